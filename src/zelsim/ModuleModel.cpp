/*
 * Imitates the module's behaviour without any input or output of its own. handle() brings a report
 * to the length of the current mode, picks an action by its first byte, changes display state or
 * memory, and returns the answers with, for the exit reports, a request to switch modes. The model
 * does not switch by itself: the caller sends the answers and later calls restart(). It takes no
 * lock, so callers on several threads must take turns.
 */
#include "zelsim/ModuleModel.h"

#include <algorithm>

#include "report/ReportIds.h"

namespace zel::sim {
namespace {

constexpr std::size_t kInternalEepromSize = 256;
constexpr std::size_t kExternalEepromSize = 8192;
constexpr std::size_t kFlashSize = 0x10000;
// A multiple of kEraseBlock, so no erase block lies partly inside the protected range.
constexpr std::size_t kBootBlockEnd = 0x2000;  // 0x0000 to 0x1FFF cannot be written or erased
constexpr std::size_t kEraseBlock = 64;
constexpr std::size_t kFlashReadCount = 32;
constexpr std::size_t kFlashWriteMax = 32;
constexpr std::size_t kEepromBlockMax = 20;
constexpr std::uint8_t kErased = 0xFF;

// Low byte first: 0x34 in byte 1 and 0x12 in byte 2 give 0x1234.
std::size_t address16(const std::vector<std::uint8_t>& report) { return report[1] | (report[2] << 8); }

// Three bytes reach up to 0xFFFFFF, far past the 64 KiB of flash, so the callers check the range:
// bytes 0x00, 0x00, 0x01 give 0x10000, the first address beyond it.
std::size_t address24(const std::vector<std::uint8_t>& report) {
    return report[1] | (report[2] << 8) | (static_cast<std::size_t>(report[3]) << 16);
}

}  // namespace

const char* modeName(Mode mode) { return mode == Mode::Keyboard ? "keyboard" : "flasher"; }

std::optional<Mode> modeFromName(const std::string& name) {
    if (name == "keyboard") return Mode::Keyboard;
    if (name == "flasher") return Mode::Flasher;
    return std::nullopt;
}

std::optional<Memory> memoryFromName(const std::string& name) {
    if (name == "flash") return Memory::Flash;
    if (name == "inte") return Memory::InternalEeprom;
    if (name == "exte") return Memory::ExternalEeprom;
    return std::nullopt;
}

std::size_t memorySize(Memory memory) {
    switch (memory) {
        case Memory::Flash: return kFlashSize;
        case Memory::InternalEeprom: return kInternalEepromSize;
        case Memory::ExternalEeprom: return kExternalEepromSize;
    }
    return 0;
}

ModuleModel::ModuleModel(Mode mode)
    : internalEeprom_(kInternalEepromSize, kErased),
      externalEeprom_(kExternalEepromSize, kErased),
      flash_(kFlashSize, kErased) {
    // The boot loader's own code: a fixed pattern that reads back as neither erased nor blank.
    for (std::size_t address = 0; address < kBootBlockEnd; ++address) {
        // The low address byte XOR the high one: address 0x1234 holds 0x34 ^ 0x12 = 0x26.
        flash_[address] = static_cast<std::uint8_t>(address ^ (address >> 8));
    }
    restart(mode);
}

std::size_t ModuleModel::reportLength() const {
    return state_.mode == Mode::Keyboard ? kKeyboardReportLength : kFlasherReportLength;
}

void ModuleModel::restart(Mode mode) {
    // Display, relay and the other settings start afresh, but the EEPROMs and the flash are
    // outside `state_` and keep their contents through a replug or a mode switch.
    state_ = ModuleState{};
    state_.mode = mode;
    for (auto& row : state_.rows) row.fill(' ');
}

Reaction ModuleModel::handle(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return {};
    // The device sees whole reports: missing bytes read as zero, extra ones are not there.
    Report report(reportLength(), 0);
    // With the length settled here, the handlers can read their fixed positions without checking
    // the size each time.
    std::copy_n(bytes.begin(), std::min(bytes.size(), report.size()), report.begin());
    return state_.mode == Mode::Keyboard ? handleKeyboard(report) : handleFlasher(report);
}

Reaction ModuleModel::handleKeyboard(const Report& report) {
    Reaction reaction;
    switch (report[0]) {
        case OUT_REPORT_LED: state_.leds = report[1]; break;
        case OUT_REPORT_BACKLIGHT: state_.backlight = report[1]; break;
        case OUT_REPORT_CONTRAST: state_.contrast = report[1]; break;
        case OUT_REPORT_LCD_CONTROL: state_.lcdControl = report[1]; break;
        case OUT_REPORT_LCD_CLEAR:
            for (auto& row : state_.rows) row.fill(' ');
            break;
        case OUT_REPORT_LCD_TEXT: placeText(report); break;
        case OUT_REPORT_LCD_FONT: {
            // The character generator has eight places; higher numbers wrap.
            auto& glyph = state_.fonts[report[1] % kFontCount];
            std::copy_n(report.begin() + 2, kFontRows, glyph.begin());
            break;
        }
        case OUT_REPORT_RELAY_ONOFF:
            state_.relay = static_cast<std::uint16_t>(address16(report));
            reaction.answers.push_back(answer({OUT_REPORT_RELAY_ONOFF, report[1], report[2]}));
            break;
        case OUT_REPORT_EXT_EE_READ:
            reaction.answers.push_back(eepromRead(IN_REPORT_EXT_EE_DATA, externalEeprom_, report));
            break;
        case OUT_REPORT_INT_EE_READ:
            reaction.answers.push_back(eepromRead(IN_REPORT_INT_EE_DATA, internalEeprom_, report));
            break;
        case OUT_REPORT_EXT_EE_WRITE:
            reaction.answers.push_back(eepromWrite(IN_REPORT_EXT_EE_DATA, externalEeprom_, report));
            break;
        case OUT_REPORT_INT_EE_WRITE:
            reaction.answers.push_back(eepromWrite(IN_REPORT_INT_EE_DATA, internalEeprom_, report));
            break;
        case HID_REPORT_EXIT_KEYBOARD:
            // The answer is built while the old mode still holds, so it has that mode's report
            // length. Bytes 1 and 2 carry the delay before the return: 0xF4 0x01 is 500 ms.
            reaction.answers.push_back(answer({HID_REPORT_EXIT_KEYBOARD, 0}));
            reaction.switchRequest = SwitchRequest{Mode::Flasher, static_cast<std::uint32_t>(address16(report))};
            break;
        default: return error(ERROR_PARAMETER_MISSING);
    }
    return reaction;
}

Reaction ModuleModel::handleFlasher(const Report& report) {
    Reaction reaction;
    switch (report[0]) {
        case HID_REPORT_GET_VERSION:
            reaction.answers.push_back(answer({HID_REPORT_GET_VERSION, kVersion[0], kVersion[1]}));
            break;
        case HID_REPORT_ERASE_MEMORY: return flashErase(report);
        case HID_REPORT_READ_MEMORY: reaction.answers.push_back(flashRead(report)); break;
        case HID_REPORT_WRITE_MEMORY: return flashWrite(report);
        case HID_REPORT_EXIT_FLASHER:
            reaction.answers.push_back(answer({HID_REPORT_EXIT_FLASHER, 0}));
            reaction.switchRequest = SwitchRequest{Mode::Keyboard, static_cast<std::uint32_t>(address16(report))};
            break;
        default: return error(ERROR_PARAMETER_MISSING);
    }
    return reaction;
}

// Places count characters from the column on; what falls beyond the row's end is dropped.
void ModuleModel::placeText(const Report& report) {
    // Any row number other than 0 means the second row. The count is cut to the bytes the report
    // has after its four leading ones, and a column past the row's end places nothing.
    auto& row = state_.rows[report[1] != 0 ? 1 : 0];
    std::size_t column = report[2];
    std::size_t count = std::min<std::size_t>(report[3], report.size() - 4);
    for (std::size_t i = 0; i < count && column + i < kRowLength; ++i) row[column + i] = report[4 + i];
}

ModuleModel::Report ModuleModel::eepromRead(std::uint8_t answerId, const std::vector<std::uint8_t>& memory,
                                            const Report& request) const {
    std::size_t start = address16(request);
    std::size_t count = std::min<std::size_t>(request[3], kEepromBlockMax);
    Report reply = answer({answerId, request[1], request[2], static_cast<std::uint8_t>(count)});
    // Addresses wrap at the end of the memory: 10 bytes from 250 in the 256-byte EEPROM come from
    // 250 to 255 and then 0 to 3. The count in the answer is the limited one, at most 20.
    for (std::size_t i = 0; i < count; ++i) reply[4 + i] = memory[(start + i) % memory.size()];
    return reply;
}

ModuleModel::Report ModuleModel::eepromWrite(std::uint8_t answerId, std::vector<std::uint8_t>& memory,
                                             const Report& request) {
    std::size_t start = address16(request);
    std::size_t count = std::min<std::size_t>(request[3], kEepromBlockMax);
    for (std::size_t i = 0; i < count; ++i) memory[(start + i) % memory.size()] = request[4 + i];
    Report reply = request;  // the answer repeats the request from byte 1 on
    reply[0] = answerId;
    return reply;
}

Reaction ModuleModel::flashErase(const Report& request) {
    std::size_t address = address24(request);
    if (address >= kFlashSize) return error(ERROR_SECTION_OVERFLOW);
    // Any address within a block erases the whole block: 0x2047 gives 0x2040 and clears 0x2040 to
    // 0x207F, while 0x1FFF gives 0x1FC0 and is refused. The answer repeats the address as asked,
    // not the block's start.
    std::size_t block = address - address % kEraseBlock;
    if (block < kBootBlockEnd) return error(ERROR_BLOCK_READONLY);
    std::fill_n(flash_.begin() + static_cast<std::ptrdiff_t>(block), kEraseBlock, kErased);
    Reaction reaction;
    reaction.answers.push_back(answer({HID_REPORT_ERASE_MEMORY, request[1], request[2], request[3]}));
    return reaction;
}

ModuleModel::Report ModuleModel::flashRead(const Report& request) const {
    std::size_t address = address24(request);
    std::size_t count = std::min<std::size_t>(request[4], kFlashReadCount);
    Report reply = answer({HID_REPORT_READ_MEMORY, request[1], request[2], request[3], static_cast<std::uint8_t>(count)});
    // Reading past the end is not an error: 4 bytes from 0xFFFE give two from flash and two zeros,
    // with the count still 4. The boot block can be read like the rest.
    for (std::size_t i = 0; i < count && address + i < kFlashSize; ++i) reply[5 + i] = flash_[address + i];
    return reply;
}

Reaction ModuleModel::flashWrite(const Report& request) {
    std::size_t address = address24(request);
    std::size_t count = std::min<std::size_t>(request[4], kFlashWriteMax);
    // The end may touch the flash size but not pass it: 16 bytes at 0xFFF0 fit, 17 do not. Testing
    // only the start against the boot block is enough, since a write runs upwards from there.
    if (address + count > kFlashSize) return error(ERROR_SECTION_OVERFLOW);
    if (address < kBootBlockEnd) return error(ERROR_BLOCK_READONLY);
    std::copy_n(request.begin() + 5, count, flash_.begin() + static_cast<std::ptrdiff_t>(address));
    Reaction reaction;
    reaction.answers.push_back(request);  // the answer repeats the request
    return reaction;
}

ModuleModel::Report ModuleModel::answer(std::initializer_list<std::uint8_t> bytes) const {
    // Answers are always as long as the current mode's reports, with zeros after the given bytes,
    // which must not outnumber that length.
    Report report(reportLength(), 0);
    std::copy(bytes.begin(), bytes.end(), report.begin());
    return report;
}

Reaction ModuleModel::error(std::uint8_t id) const {
    Reaction reaction;
    reaction.answers.push_back(answer({id}));
    return reaction;
}

std::vector<std::uint8_t>& ModuleModel::memoryOf(Memory memory) {
    switch (memory) {
        case Memory::Flash: return flash_;
        case Memory::InternalEeprom: return internalEeprom_;
        case Memory::ExternalEeprom: break;
    }
    return externalEeprom_;
}

const std::vector<std::uint8_t>& ModuleModel::memoryOf(Memory memory) const {
    // The cast only reuses the selection above; that overload changes nothing, and the result goes
    // out as const again.
    return const_cast<ModuleModel*>(this)->memoryOf(memory);
}

std::optional<std::vector<std::uint8_t>> ModuleModel::peek(Memory memory, std::size_t address,
                                                           std::size_t length) const {
    const auto& bytes = memoryOf(memory);
    // Subtracting avoids the overflow that `address + length` could have with a huge length. In
    // the 256-byte EEPROM, 6 bytes at 250 pass and 7 do not; length 0 right at the end gives an
    // empty result.
    if (address > bytes.size() || length > bytes.size() - address) return std::nullopt;
    auto first = bytes.begin() + static_cast<std::ptrdiff_t>(address);
    return std::vector<std::uint8_t>(first, first + static_cast<std::ptrdiff_t>(length));
}

bool ModuleModel::poke(Memory memory, std::size_t address, std::span<const std::uint8_t> data) {
    auto& bytes = memoryOf(memory);
    // The same bounds as in peek(), tested before copying, so a refused call writes nothing. The
    // boot block's protection does not apply here, which lets a caller set any byte of the flash.
    if (address > bytes.size() || data.size() > bytes.size() - address) return false;
    std::copy(data.begin(), data.end(), bytes.begin() + static_cast<std::ptrdiff_t>(address));
    return true;
}

}  // namespace zel::sim
