#include "commands/CommandInterpreter.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "commands/CommandWords.h"
#include "commands/ScreenPresets.h"
#include "commands/WorkingFiles.h"
#include "hex/HexImage.h"
#include "report/TextEscapes.h"
#include "runtime/DebugLog.h"
#include "runtime/PrintableText.h"

namespace zel {

// Which bank a splash command reaches, as its lines name it.
struct ScreenBank {
    MemoryType type;
    const char* name;       // "inte" or "exte"
    const char* imageFile;  // what set programs
    const char* dumpFile;   // what get reads into
};

namespace {

// The screen records of set inte and set exte start at the tenth character,
// whatever the spacing of the words was.
constexpr std::size_t kScreenTextStart = 9;
// set exte ends by writing the byte 5 at internal EEPROM address 255.
constexpr std::uint8_t kExternalScreensMark = 5;
constexpr std::uint16_t kExternalScreensMarkAddress = 0x00FF;
constexpr ScreenBank kInternalBank{MemoryType::InternalEeprom, "inte", "ieprom.hex", "ieprom_read.hex"};
constexpr ScreenBank kExternalBank{MemoryType::ExternalEeprom, "exte", "eeprom.hex", "eeprom_read.hex"};

// A get command reads whole 20-byte blocks from 0 up to the end of the five screens.
constexpr std::uint32_t kScreenReadEnd = kScreenImageSize;

const ScreenBank* screenBank(std::string_view keyword) {
    if (keyword == kInternalBank.name) return &kInternalBank;
    if (keyword == kExternalBank.name) return &kExternalBank;
    return nullptr;
}

void answerSender(const ReplyToSender& replyToSender, const std::string& text) {
    if (replyToSender) replyToSender(text);
}

std::uint8_t low8(std::int64_t value) { return static_cast<std::uint8_t>(value & 0xFF); }

// A signed byte clamped to [0, highest].
std::uint32_t clampedSignedByte(std::int64_t value, int highest) {
    int byte = low8(value);
    if (byte > 0x7F) byte -= 0x100;  // two's complement: 0x80..0xFF are -128..-1
    return static_cast<std::uint32_t>(std::clamp(byte, 0, highest));
}

}  // namespace

CommandInterpreter::CommandInterpreter(DeviceController& controller, MemoryTransfer& transfer)
    : controller_(controller), transfer_(transfer) {
    WorkingFiles::directory();
}

bool CommandInterpreter::executeFrom(const std::string& line, const ReplyToSender& replyToSender) {
    if (line.empty()) return false;
    bool understood = false;
    bool refused = false;  // by a module in flasher mode, which every client hears of
    {
        LockHolder hold(controller_.operationLock());
        CommandWords words(line);
        auto first = words.next();
        auto second = words.next();
        if (first == "set" || first == "get") {
            if (controller_.isFlasherMode()) {
                controller_.sendToClients("err flasher");
                refused = true;
            } else if (second && *first == "set") {
                understood = executeSet(*second, words, line, replyToSender);
            } else if (const ScreenBank* bank = second ? screenBank(*second) : nullptr) {
                answerScreens(*bank, replyToSender);
                understood = true;
            }
        }
    }
    if (!understood) {
        // A comment is a client's own marker (zelctl sends one to learn where its
        // greeting ends): answered like any line not understood, but not a fault
        // worth a line in the journal of a daemon that scripts call every minute.
        int level = line.front() == '#' ? 2 : 0;
        DebugLog::print(level, "ERROR: (Unknown command: %s)\n", printableText(line).c_str());
        if (!refused && replyToSender) replyToSender("err not understood");
    }
    return understood;
}

bool CommandInterpreter::executeSet(std::string_view keyword, CommandWords& words, const std::string& line,
                                    const ReplyToSender& replyToSender) {
    if (keyword == "led" || keyword == "lcd" || keyword == "blight" || keyword == "contrast") {
        auto word = words.next();
        if (!word) return false;
        std::uint8_t value = low8(readCommandNumber(*word));
        if (keyword == "led") controller_.setLeds(value);
        else if (keyword == "lcd") controller_.setLcdControl(value);
        else if (keyword == "blight") controller_.setBacklight(value);
        else controller_.setContrast(value);
        return true;
    }
    if (keyword == "clear") {
        controller_.clearDisplay();
        return true;
    }
    if (keyword == "text") return executeText(words);
    if (keyword == "font") return executeFont(words);
    if (keyword == "relay") {
        auto word = words.next();
        if (!word) return false;
        controller_.setRelay(static_cast<std::int32_t>(readDecimalNumber(*word)));
        return true;
    }
    if (const ScreenBank* bank = screenBank(keyword)) {
        std::string_view screens = line.size() > kScreenTextStart
                                       ? std::string_view(line).substr(kScreenTextStart)
                                       : std::string_view();
        programScreens(*bank, screens, replyToSender);
        return true;
    }
    return false;
}

bool CommandInterpreter::executeText(CommandWords& words) {
    auto x = words.next();
    auto y = words.next();
    if (!x || !y) return false;
    std::string_view rest = words.rest();
    if (rest.empty()) return false;
    std::uint32_t column = clampedSignedByte(readCommandNumber(*x), static_cast<int>(DeviceController::kRowLength) - 1);
    std::uint32_t row = clampedSignedByte(readCommandNumber(*y), 1);
    std::string text = unescapeDisplayText(rest);
    // The unescaped text is never empty, so its length is never the "up to the zero byte" 0.
    controller_.setText(column, row, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    return true;
}

bool CommandInterpreter::executeFont(CommandWords& words) {
    auto character = words.next();
    if (!character) return false;
    std::array<std::uint8_t, 8> rows{};
    for (auto& row : rows) {
        auto word = words.next();
        if (!word) return false;
        row = low8(readCommandNumber(*word));
    }
    controller_.setFont(low8(readCommandNumber(*character)), rows);
    return true;
}

// A splash command whose write or read the module's leaving cuts off says so
// to its sender just as if the module had been away from the start.
void CommandInterpreter::programScreens(const ScreenBank& bank, std::string_view text,
                                        const ReplyToSender& replyToSender) {
    // No module to write to: say so at once instead of waiting out the reply limit.
    if (controller_.isModuleGone()) return answerSender(replyToSender, "err module away");
    std::string path = WorkingFiles::path(bank.imageFile);
    bool written = buildScreenImage(path, text);
    if (!written) {
        DebugLog::print(0, "Cannot write the working file %s (nothing written)\n", printableText(path).c_str());
    } else {
        // writeHexFile has logged its outcome itself.
        written = transfer_.writeHexFile(1, bank.type, path);
        if (bank.type == MemoryType::ExternalEeprom) written = writeExternalScreensMark() && written;
    }
    if (written) {
        controller_.sendToClients("notify %s written", bank.name);
    } else {
        answerSender(replyToSender,
                     controller_.isModuleGone() ? "err module away" : std::string("err ") + bank.name + " not written");
    }
}

bool CommandInterpreter::writeExternalScreensMark() {
    ReportBuffer report;
    report.build(DeviceController::writeReportId(MemoryType::InternalEeprom), 4,
                 {static_cast<std::uint8_t>(kExternalScreensMarkAddress & 0xFF),
                  static_cast<std::uint8_t>(kExternalScreensMarkAddress >> 8), 1, kExternalScreensMark});
    ReplyWait::Answer answer = controller_.sendAndWait(report);
    DebugLog::print(1, "write: addr: %x (%d)\n", kExternalScreensMarkAddress, 1);
    return answer.status == 0;
}

void CommandInterpreter::answerScreens(const ScreenBank& bank, const ReplyToSender& replyToSender) {
    if (controller_.isModuleGone()) return answerSender(replyToSender, "err module away");
    std::string path = WorkingFiles::path(bank.dumpFile);
    ScreenImage image;
    if (!transfer_.readToHexFile(1, bank.type, path, 0, kScreenReadEnd) ||
        !HexImage::load(image.data(), image.size(), path)) {
        answerSender(replyToSender,
                     controller_.isModuleGone() ? "err module away" : std::string("err ") + bank.name + " not read");
        return;
    }
    std::string text = withLineEndsReplaced(screenTextFromImage(image));
    controller_.sendToClients("get %s %s", bank.name, text.c_str());
}

}  // namespace zel
