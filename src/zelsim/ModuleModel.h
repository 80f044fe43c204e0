#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zel::sim {

enum class Mode { Keyboard, Flasher };
enum class Memory { Flash, InternalEeprom, ExternalEeprom };

const char* modeName(Mode mode);                          // "keyboard", "flasher"
std::optional<Mode> modeFromName(const std::string& name);
std::optional<Memory> memoryFromName(const std::string& name);  // "flash", "inte", "exte"
std::size_t memorySize(Memory memory);

constexpr std::size_t kRowLength = 20;
constexpr std::size_t kFontCount = 8;
constexpr std::size_t kFontRows = 8;

// What the module shows and holds apart from its memories.
struct ModuleState {
    Mode mode = Mode::Keyboard;
    std::array<std::array<std::uint8_t, kRowLength>, 2> rows{};
    std::uint8_t leds = 0;
    std::uint8_t lcdControl = 0;
    std::uint8_t backlight = 0;
    std::uint8_t contrast = 0;
    std::uint16_t relay = 0;
    std::array<std::array<std::uint8_t, kFontRows>, kFontCount> fonts{};
};

// A request to re-enumerate in another mode after a pause.
struct SwitchRequest {
    Mode mode = Mode::Keyboard;
    std::uint32_t delayMs = 0;
};

// What the module does with one output report: the input reports it answers
// with (each of the full report length), and possibly a mode switch that
// follows once the answers have left.
struct Reaction {
    std::vector<std::vector<std::uint8_t>> answers;
    std::optional<SwitchRequest> switchRequest;
};

// The module's behaviour, without any input or output: one report in, the
// reaction out. Not thread-safe; its owner serialises the calls.
class ModuleModel {
public:
    explicit ModuleModel(Mode mode);

    Mode mode() const { return state_.mode; }
    std::size_t reportLength() const;

    Reaction handle(std::span<const std::uint8_t> report);

    // The module starts again (power-up or re-enumeration) in `mode`: the display,
    // LEDs, relay and user characters are reset; the memories keep their contents.
    void restart(Mode mode);

    const ModuleState& state() const { return state_; }
    std::optional<std::vector<std::uint8_t>> peek(Memory memory, std::size_t address, std::size_t length) const;
    // Writes regardless of the boot block's protection (a test's back door).
    bool poke(Memory memory, std::size_t address, std::span<const std::uint8_t> bytes);

    // The version bytes the flasher answers with after the id.
    static constexpr std::array<std::uint8_t, 2> kVersion{0x01, 0x00};

private:
    using Report = std::vector<std::uint8_t>;

    Reaction handleKeyboard(const Report& report);
    Reaction handleFlasher(const Report& report);
    void placeText(const Report& report);
    Report eepromRead(std::uint8_t answerId, const std::vector<std::uint8_t>& memory, const Report& request) const;
    Report eepromWrite(std::uint8_t answerId, std::vector<std::uint8_t>& memory, const Report& request);
    Reaction flashErase(const Report& request);
    Report flashRead(const Report& request) const;
    Reaction flashWrite(const Report& request);
    Report answer(std::initializer_list<std::uint8_t> bytes) const;
    Reaction error(std::uint8_t id) const;
    std::vector<std::uint8_t>& memoryOf(Memory memory);
    const std::vector<std::uint8_t>& memoryOf(Memory memory) const;

    ModuleState state_;
    std::vector<std::uint8_t> internalEeprom_;
    std::vector<std::uint8_t> externalEeprom_;
    std::vector<std::uint8_t> flash_;
};

}  // namespace zel::sim
