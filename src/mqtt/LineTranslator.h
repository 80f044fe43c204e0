#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zel::mqtt {

// One message for the broker, its topic under BASE/.
struct Publication {
    std::string topic;
    std::string payload;
    bool event = false;  // an event is sent once and not retained; the rest is retained state
};

struct Translation {
    std::vector<Publication> publications;
    // "set relay T": the low 16 bits of T, for the bridge to time a pulse.
    std::optional<std::uint16_t> relayTime;
    // "notify key": the key's codes as the event gives them ("1a 02").
    std::optional<std::string> keyCodes;
};

// Reads the lines a line server sends (greeting, echoes, notifications) and
// says what they mean on MQTT. Keeps what later commands need: the LED mask.
class LineTranslator {
public:
    Translation translate(std::string_view line);

    // The LED mask the server showed last (0 before any).
    std::uint8_t ledMask() const { return ledMask_; }

private:
    void leds(std::string_view value, Translation& out);
    void text(std::string_view rest, Translation& out);

    std::uint8_t ledMask_ = 0;
};

// The relay's state topic payload for a "set relay" time.
inline std::string relayPayload(std::uint16_t time) { return time == 0 ? "OFF" : "ON"; }

// The relay's state until the first "set relay" line: neither the module nor
// the line server reports it, so whatever a previous run left retained would
// be stale. Home Assistant reads "None" as unknown.
inline constexpr std::string_view kUnknownState = "None";

// What the bridge publishes when it starts, before any line: the states that
// no greeting line will set.
std::vector<Publication> statesAtStart();

}  // namespace zel::mqtt
