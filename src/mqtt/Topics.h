#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zel::mqtt {

// What the bridge shows and takes commands for. Each takes commands on
// BASE/NAME/set; all but Clear and Notify have a retained state on BASE/NAME.
enum class Control : std::uint8_t {
    Row1,
    Row2,
    LedNav,
    LedF1,
    LedF2,
    LedF3,
    LedF4,
    LedF5,
    Backlight,
    Contrast,
    Relay,
    // Commands without a state of their own: both rows blank, and a message
    // over both rows (Home Assistant's notify entity).
    Clear,
    Notify,
};
inline constexpr std::size_t kControlCount = 13;
// The controls before Clear have a retained state topic.
inline constexpr std::size_t kStateControlCount = 11;

inline constexpr std::array<std::string_view, kControlCount> kControlTopics = {
    "row/1",     "row/2",    "led/nav", "led/f1", "led/f2", "led/f3", "led/f4",
    "led/f5",    "backlight", "contrast", "relay", "clear", "notify"};

inline constexpr std::string_view kAvailabilityTopic = "availability";
inline constexpr std::string_view kModuleTopic = "module";
inline constexpr std::string_view kKeyTopic = "key";
inline constexpr std::string_view kInfraredTopic = "ir";
inline constexpr std::string_view kCommandSuffix = "/set";

inline std::size_t controlIndex(Control control) { return static_cast<std::size_t>(control); }
inline std::string_view controlTopic(Control control) { return kControlTopics[controlIndex(control)]; }

inline bool hasState(Control control) { return controlIndex(control) < kStateControlCount; }
inline bool isRow(Control control) { return control == Control::Row1 || control == Control::Row2; }
inline bool isLed(Control control) { return control >= Control::LedNav && control <= Control::LedF5; }
// The display row (0 or 1) of a row control.
inline int rowNumber(Control control) { return control == Control::Row2 ? 1 : 0; }
// The bit of an LED in the LED mask: Nav is bit 0, F1 to F5 are bits 1 to 5.
inline std::uint8_t ledBit(Control control) {
    return static_cast<std::uint8_t>(1u << (static_cast<unsigned>(control) - static_cast<unsigned>(Control::LedNav)));
}
inline Control ledControl(int bit) { return static_cast<Control>(static_cast<int>(Control::LedNav) + bit); }
inline Control rowControl(int row) { return row == 1 ? Control::Row2 : Control::Row1; }

// The control whose command topic `suffix` (the part after BASE/) is.
inline std::optional<Control> controlOfCommandTopic(std::string_view suffix) {
    if (!suffix.ends_with(kCommandSuffix)) return std::nullopt;
    suffix.remove_suffix(kCommandSuffix.size());
    for (std::size_t i = 0; i < kControlCount; ++i) {
        if (kControlTopics[i] == suffix) return static_cast<Control>(i);
    }
    return std::nullopt;
}

}  // namespace zel::mqtt
