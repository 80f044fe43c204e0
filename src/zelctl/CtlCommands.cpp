/*
 * Carries out one request as a conversation with the server and turns its outcome into an exit
 * status. Runner::run prepares text and splash lines first, then connects and reads the greeting,
 * and then either sends lines through confirm or follows the session itself for state and watch.
 * confirm derives the awaited answer from the very line it sends, and finish translates the end of
 * that wait into a message and a status. The session is shared by these steps and must be open
 * before they use the picture it holds.
 */
#include "zelctl/CtlCommands.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <memory>

#include "report/TextEscapes.h"
#include "runtime/PrintableText.h"
#include "runtime/RegularFile.h"
#include "runtime/StringFormat.h"
#include "zelctl/CtlOutput.h"
#include "zelctl/DisplayText.h"
#include "zelctl/ServerSession.h"
#include "zelctl/SplashScreens.h"

namespace zel::ctl {
namespace {

constexpr std::size_t kRowLength = 20;
// A bank of five screens in JSON is a few KiB; far more is not a bank.
constexpr std::size_t kLargestBankFile = std::size_t{256} * 1024;

// Declared apart from its definition because GCC does not accept the attribute in this place on a
// definition; with it the compiler checks the arguments against the format.
void complain(const char* format, ...) __attribute__((format(printf, 1, 2)));
void complain(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    std::string message = formatStringV(format, arguments);
    va_end(arguments);
    std::fprintf(stderr, "zelctl: %s\n", message.c_str());
}

void print(const std::string& text) {
    std::fputs(text.c_str(), stdout);
    // Standard output is buffered in blocks when it goes to a pipe, so without the flush a reader
    // of watch would see events late.
    std::fflush(stdout);
}

// What a command line is made of once it is known what to send.
struct Outgoing {
    std::string line;
    // A set command while the module is away still changes what zelhost holds.
    bool keptForReturn = false;
};

// Serves a single request. It keeps a reference to it, so the request must outlive the Runner, and
// session_ stays null until connect has opened it.
class Runner {
public:
    explicit Runner(const CtlRequest& request) : request_(request) {}

    int run() {
        // Filled for SplashSet and Text, the two kinds whose case below dereferences it. An
        // unreadable splash file ends the run here, before the server is contacted.
        std::optional<std::string> prepared;
        if (request_.kind == CommandKind::SplashSet) {
            prepared = splashLine();
            if (!prepared) return kExitUsage;
        } else if (request_.kind == CommandKind::Text) {
            prepared = textLine();
        }
        if (int status = connect(); status != kExitOk) return status;
        switch (request_.kind) {
            case CommandKind::State: return state();
            case CommandKind::Watch: return watch();
            case CommandKind::SplashGet: return splashGet();
            case CommandKind::Send: return sendLines();
            case CommandKind::Text:
            // A text counts as kept for the module's return, a splash write does not; this changes
            // the message in finish, not the status.
            case CommandKind::SplashSet: return confirm({*prepared, request_.kind == CommandKind::Text});
            default: return confirm({settingLine(), true});
        }
    }

private:
    std::string where() const { return request_.host + ":" + std::to_string(request_.port); }

    int connect() {
        session_ = ServerSession::open(request_.host, request_.port, request_.timeout);
        if (!session_) {
            complain("cannot reach zelhost at %s", where().c_str());
            return kExitUnreachable;
        }
        // A greeting that fails to arrive has two causes, a time limit or a closed connection, and
        // timedOut tells them apart. Both give the same status as a server that cannot be reached.
        if (!session_->readGreeting()) {
            if (session_->timedOut()) {
                complain("%s sent no greeting within %lld ms", where().c_str(),
                         static_cast<long long>(request_.timeout.count()));
            } else {
                complain("%s closed the connection before its greeting (it may serve as many clients as it takes)",
                         where().c_str());
            }
            return kExitUnreachable;
        }
        return kExitOk;
    }

    // The line of a one-line setting, some of which start from what the greeting holds.
    std::string settingLine() const {
        char line[128];
        // Needs the session that connect opened: Led and Lcd change single bits of the held
        // picture, while the other settings are written from the request alone.
        const HeldPicture& picture = session_->picture();
        switch (request_.kind) {
            case CommandKind::Clear: return "set clear";
            case CommandKind::Led: {
                // With 0x21 held, switching on 0x02 gives 0x23, and switching off 0x01 gives 0x20;
                // the other LEDs keep their state.
                unsigned mask = request_.on ? picture.leds | request_.ledMask : picture.leds & ~request_.ledMask;
                std::snprintf(line, sizeof line, "set led x%02x", mask & 0xFF);
                return line;
            }
            case CommandKind::Leds: std::snprintf(line, sizeof line, "set led x%02x", request_.ledMask); return line;
            case CommandKind::Backlight: return request_.on ? "set blight 1" : "set blight 0";
            case CommandKind::Contrast: return "set contrast " + std::to_string(request_.value);
            case CommandKind::Lcd: {
                // Clears the bits that were named, then sets those asked to be on. With 0x06 held,
                // "cursor off blink on" has lcdChanged 0x03 and lcdValues 0x01, so 0x06 becomes
                // 0x04 and then 0x05.
                unsigned value = (picture.lcd & ~request_.lcdChanged) | request_.lcdValues;
                std::snprintf(line, sizeof line, "set lcd x%02x", value & 0xFF);
                return line;
            }
            // The value is -1 for on, 0 for off, and otherwise the time in milliseconds.
            case CommandKind::Relay: return "set relay " + std::to_string(request_.value);
            case CommandKind::Font: {
                std::string font = "set font " + std::to_string(request_.value);
                for (std::uint8_t row : request_.fontRows) {
                    std::snprintf(line, sizeof line, " x%02x", row);
                    font += line;
                }
                return font;
            }
            default: return {};
        }
    }

    // The text command's line; the warnings about the text come first, once.
    std::string textLine() const {
        // No --at and --at 1 both start at column 0; the last argument of rowCells tells them
        // apart, since without --at the text stands for the whole row.
        std::size_t column = request_.column.value_or(0);
        RowCells row = rowCells(request_.text, request_.raw, kRowLength - column, !request_.column);
        if (std::string warning = unmappedWarning(row.unmapped); !warning.empty()) complain("%s", warning.c_str());
        if (row.cut > 0) {
            // Row and column count from 0 in the request and in the protocol, but from 1 in
            // messages, as the user typed them.
            complain("the text does not fit row %d from column %zu: %zu character%s cut", request_.row + 1,
                     column + 1, row.cut, row.cut == 1 ? "" : "s");
        }
        std::string cells = row.cells;
        return "set text " + std::to_string(column) + " " + std::to_string(request_.row) + " " +
               escapeDisplayText(std::span(reinterpret_cast<const unsigned char*>(cells.data()), cells.size()));
    }

    std::optional<std::string> splashLine() const {
        std::string name = request_.file == "-" ? "standard input" : printableText(request_.file);
        // Bounded, and never waiting on a FIFO or reading a device without end.
        FileRead file = request_.file == "-" ? readStreamAtMost(STDIN_FILENO, kLargestBankFile)
                                             : readRegularFile(request_.file, kLargestBankFile);
        if (!file.ok()) {
            complain("cannot read %s: %s", name.c_str(), file.why().c_str());
            return std::nullopt;
        }
        const std::string& text = file.text;
        BankReading reading = bankFromJson(text);
        if (!reading.bank) {
            complain("%s: %s", name.c_str(), reading.error.c_str());
            return std::nullopt;
        }
        // Characters without a match and lines that are too long are reported but do not stop the
        // write; the bank is sent with what is left.
        if (std::string warning = unmappedWarning(reading.unmapped); !warning.empty()) complain("%s", warning.c_str());
        for (const std::string& line : reading.cut) complain("%s is longer than 20 characters; the rest is cut", line.c_str());
        return std::string(request_.external ? "set exte " : "set inte ") + screenTextFromBank(*reading.bank);
    }

    // Sends `outgoing` and waits for its confirmation; the status to exit with.
    int confirm(const Outgoing& outgoing, std::string* confirmation = nullptr) {
        if (!session_->send(outgoing.line)) {
            complain("zelhost at %s closed the connection", where().c_str());
            return kExitFailed;
        }
        WaitResult result = session_->waitFor(Confirmation::forLine(outgoing.line));
        // Filled for a confirmed wait and left untouched otherwise, so a caller that passes an
        // empty string can tell from it whether an answer came.
        if (confirmation != nullptr && result.end == WaitEnd::Confirmed) *confirmation = result.line;
        return finish(result, outgoing);
    }

    // The status to exit with after the wait for `outgoing`'s confirmation.
    int finish(const WaitResult& result, const Outgoing& outgoing) {
        switch (result.end) {
            case WaitEnd::Confirmed:
                // A set command can be confirmed by its echo while the module is away, so a
                // confirmed wait alone is not yet a success.
                if (!session_->moduleAway()) return kExitOk;
                if (outgoing.keptForReturn) {
                    complain("the module is away; zelhost holds the change and gives it to the module when it is back");
                } else {
                    complain("the module is away");
                }
                return kExitModuleAway;
            case WaitEnd::Away: complain("%s", result.reason.c_str()); return kExitModuleAway;
            case WaitEnd::Failed:
                // A splash line holds a whole bank; its first 40 characters are enough to
                // recognise it in a message.
                complain("%s: %s", outgoing.line.substr(0, 40).c_str(), result.reason.c_str());
                return kExitFailed;
            case WaitEnd::TimedOut:
                complain("no confirmation of \"%s\" within %lld ms", outgoing.line.substr(0, 40).c_str(),
                         static_cast<long long>(request_.timeout.count()));
                return kExitFailed;
            case WaitEnd::Closed: break;
        }
        complain("zelhost at %s closed the connection", where().c_str());
        return kExitFailed;
    }

    int state() {
        int status = finish(session_->completeGreeting(), {ServerSession::kEndOfGreetingQuery, false});
        // Stops for a failure but not for an absent module: what the server holds is still printed
        // then, and the status tells the rest.
        if (status == kExitFailed) return status;
        const HeldPicture& picture = session_->picture();
        print(request_.json ? stateJson(picture) + "\n" : stateText(picture));
        // Present but in flasher mode takes no command: as good as away to a script.
        if (status == kExitOk && picture.mode == "flasher") {
            complain("the module is in flasher mode; it takes no commands until it is switched back");
            return kExitModuleAway;
        }
        return status;
    }

    int watch() {
        // A module that is away when the watch starts is no event of the watch:
        // the server says so right after the greeting's user characters, and
        // the answer to the query ends that part.
        bool greeting = session_->send(ServerSession::kEndOfGreetingQuery);
        std::size_t events = 0;
        // The greeting's end comes within the time limit; events only when
        // --timeout asks for one, since a watch may wait for a key all day.
        auto limit = [&]() -> std::optional<std::chrono::milliseconds> {
            if (greeting || request_.timeoutGiven) return request_.timeout;
            return std::nullopt;
        };
        // The limit is worked out anew for each line, so it is lifted as soon as the greeting
        // ends, unless --timeout was given.
        while (auto line = session_->nextLine(limit())) {
            if (greeting) {
                if (*line == "err not understood") {
                    greeting = false;
                    continue;
                }
                if (*line == "notify module away") {
                    complain("the module is away; watching for its return");
                    continue;
                }
                if (*line == "notify mode flasher") {
                    complain("the module is in flasher mode; watching for its return in keyboard mode");
                    continue;
                }
                if (line->starts_with("notify mode ")) continue;
                // User characters keep the greeting part open. Another line that gets this far
                // ends it, even before the query is answered, and is then offered to eventLine as
                // a possible event.
                greeting = line->starts_with("set font ");
            }
            std::optional<std::string> event = eventLine(*line, request_.json);
            if (!event) continue;
            print(*event + "\n");
            // Lines that are no event were skipped above and do not count. Without --count there
            // is no number to reach, and the watch runs until the connection closes or a time
            // limit ends it.
            if (request_.count && ++events == *request_.count) return kExitOk;
        }
        if (session_->timedOut()) {
            auto ms = static_cast<long long>(request_.timeout.count());
            if (greeting) {
                complain("%s did not complete its greeting within %lld ms", where().c_str(), ms);
            } else {
                complain("no event within %lld ms", ms);
            }
            return kExitFailed;
        }
        complain("zelhost at %s closed the connection", where().c_str());
        return kExitFailed;
    }

    int splashGet() {
        std::string answer;
        std::string command = request_.external ? "get exte" : "get inte";
        int status = confirm({command, false}, &answer);
        if (status != kExitOk) return status;
        // Confirmed means that the answer starts with the command and a space, so the cut stays
        // inside the string; for "get exte" it removes 9 characters.
        SplashBank bank = bankFromScreenText(std::string_view(answer).substr(command.size() + 1));
        print(request_.json ? bankJson(bank, request_.external) + "\n" : bankTable(bank, request_.external));
        return kExitOk;
    }

    int sendLines() {
        for (const std::string& line : request_.lines) {
            std::string answer;
            int status = confirm({line, false}, &answer);
            // Printed before the status is looked at, because an answer can be confirmed while the
            // module is away. The first line without success ends the run; the lines before it
            // have already been sent.
            if (!answer.empty()) print(answer + "\n");
            if (status != kExitOk) return status;
        }
        return kExitOk;
    }

    const CtlRequest& request_;
    std::unique_ptr<ServerSession> session_;
};

}  // namespace

int runRequest(const CtlRequest& request) { return Runner(request).run(); }

}  // namespace zel::ctl
