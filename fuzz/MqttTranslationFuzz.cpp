// The MQTT bridge's translations on arbitrary input, both ways:
// - a payload on every command topic is refused or becomes one protocol line
//   without a line end, and a row's line, echoed back by the server, gives a
//   state Home Assistant takes (not empty, at most the declared code points,
//   valid UTF-8);
// - lines from the server become states that are never empty (an empty
//   retained message deletes the topic), rows within their maximum, events
//   and key triggers as valid JSON on valid topics.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "FuzzSupport.h"
#include "lcd/Utf8.h"
#include "mqtt/CommandSlots.h"
#include "mqtt/Commands.h"
#include "mqtt/Discovery.h"
#include "mqtt/LineTranslator.h"
#include "mqtt/RowText.h"

namespace {

using zel::fuzz::check;
using namespace zel::mqtt;

bool isJsonObject(const std::string& text) {
    return nlohmann::json::parse(text, nullptr, false).is_object();
}

void checkPublications(const Translation& translation) {
    for (const Publication& publication : translation.publications) {
        if (publication.event) {
            check(isJsonObject(publication.payload), "an event is not a JSON object");
            continue;
        }
        check(!publication.payload.empty(), "an empty retained state");
        if (publication.topic.starts_with("row/")) {
            check(zel::isValidUtf8(publication.payload), "a row state is not valid UTF-8");
            check(codePointCount(publication.payload) <= kRowStateMax, "a row state longer than its maximum");
        }
    }
    if (translation.keyCodes) {
        MqttSettings settings;
        settings.id = "fuzz";
        DiscoveryMessage trigger = keyTriggerMessage(settings, "0", *translation.keyCodes);
        check(trigger.topic.find_first_of("+#") == std::string::npos && trigger.topic.find("//") == std::string::npos,
              "a key trigger's topic is not a valid discovery topic");
        check(isJsonObject(trigger.payload), "a key trigger is not a JSON object");
    }
}

void checkCommands(std::string_view payload) {
    for (std::size_t index = 0; index < kControlCount; ++index) {
        auto control = static_cast<Control>(index);
        ParsedCommand parsed = parseCommand(control, payload);
        if (!parsed.command) {
            check(!parsed.expected.empty(), "a refusal without what the topic takes");
            continue;
        }
        CommandSlots slots;
        slots.put(*parsed.command);
        LineTranslator translator;
        while (std::optional<Command> command = slots.take()) {
            if (isRow(command->control)) check(command->row.size() == kRowLength, "a row that is not 20 cells");
            std::string line = commandLine(*command, 0);
            check(line.find_first_of(std::string("\r\n\0", 3)) == std::string::npos, "a line end inside a command");
            check(line.starts_with(echoPrefix(*command)), "a command that its own echo does not confirm");
            checkPublications(translator.translate(line));
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    zel::fuzz::silenceOutput();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes = zel::fuzz::asText(data, size);
    checkCommands(bytes);
    LineTranslator translator;
    for (std::string_view line : zel::fuzz::receivedLines(bytes)) checkPublications(translator.translate(line));
    return 0;
}
