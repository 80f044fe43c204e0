/*
 * Talks to the server line by line and keeps a picture of what it holds. A session is opened,
 * reads its greeting, and then sends lines and waits for their confirmations; each line it
 * receives updates the picture before it is judged or returned. Reads block, so Deadline runs a
 * thread that closes the connection when the time is up, which ends the read. That makes a passed
 * deadline final: the session's connection is gone, and passed() stays true to tell a timeout from
 * a server that closed.
 */
#include "zelctl/ServerSession.h"

#include <vector>

#include "commands/CommandWords.h"
#include "net/SocketConnection.h"
#include "report/TextEscapes.h"

namespace zel::ctl {
namespace {

constexpr std::size_t kRowLength = 20;
constexpr int kUserCharacterPlaces = 8;

// Cuts or pads to exactly 20 cells: two codes get 18 blanks after them.
std::string wholeRow(std::string codes) {
    codes.resize(kRowLength, ' ');
    return codes;
}

}  // namespace

// A line that returns false has changed nothing, so the session can pass in every line it reads
// and ignore the result.
bool HeldPicture::apply(std::string_view line) {
    if (line == "notify module away" || line == "notify module back") {
        moduleAway = line == "notify module away";
        return true;
    }
    if (line == "notify mode keyboard" || line == "notify mode flasher") {
        mode = line.substr(line.rfind(' ') + 1);
        return true;
    }
    CommandWords words(line);
    if (words.next() != "set") return false;
    auto object = words.next();
    if (!object) return false;
    if (*object == "clear") {
        rows[0] = rows[1] = std::string(kRowLength, ' ');
        return true;
    }
    std::vector<std::int64_t> numbers;
    if (*object == "text") {
        auto column = words.next();
        auto row = words.next();
        if (!column || !row) return false;
        // Row 1 is the second row and any other number the first, which keeps the index within the
        // array.
        rows[readCommandNumber(*row) == 1 ? 1 : 0] = wholeRow(unescapeDisplayText(words.rest()));
        return true;
    }
    while (auto word = words.next()) numbers.push_back(readCommandNumber(*word));
    if (numbers.empty()) return false;
    auto byte = [](std::int64_t value) { return static_cast<std::uint8_t>(value & 0xFF); };
    if (*object == "led") leds = byte(numbers[0]);
    else if (*object == "lcd") lcd = byte(numbers[0]);
    else if (*object == "blight") backlight = byte(numbers[0]);
    else if (*object == "contrast") contrast = byte(numbers[0]);
    else if (*object == "font" && numbers.size() == 9) {
        int number = byte(numbers[0]);
        // A number and the one 8 above it share a place in the character RAM.
        std::erase_if(userCharacters, [&](const auto& kept) {
            // Defining character 10 drops 2, as both leave 2 when divided by 8; the map thus never
            // holds more than eight.
            return kept.first % kUserCharacterPlaces == number % kUserCharacterPlaces;
        });
        std::string glyph;
        for (std::size_t row = 1; row < numbers.size(); ++row) glyph += static_cast<char>(byte(numbers[row]));
        userCharacters[number] = glyph;
    } else {
        return false;
    }
    return true;
}

// The thread is the last member declared, so the mutex and the flags it uses exist before it
// starts.
Deadline::Deadline(SocketConnection& connection) : connection_(connection), thread_([this] { run(); }) {}

Deadline::~Deadline() {
    {
        std::lock_guard<std::mutex> hold(mutex_);
        ending_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

// Replaces any earlier deadline; the notification makes the thread wait anew for the new time.
void Deadline::arm(std::chrono::milliseconds fromNow) {
    {
        std::lock_guard<std::mutex> hold(mutex_);
        due_ = std::chrono::steady_clock::now() + fromNow;
    }
    changed_.notify_all();
}

void Deadline::clear() {
    {
        std::lock_guard<std::mutex> hold(mutex_);
        due_.reset();
    }
    changed_.notify_all();
}

bool Deadline::passed() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return passed_;
}

void Deadline::run() {
    std::unique_lock<std::mutex> hold(mutex_);
    while (!ending_) {
        // A wait can time out just as arm or clear changes due_, so the time is checked again
        // under the lock: if it was moved on, the loop waits once more instead of closing.
        if (!due_) {
            changed_.wait(hold);
        } else if (changed_.wait_until(hold, *due_) == std::cv_status::timeout && due_ &&
                   std::chrono::steady_clock::now() >= *due_) {
            // Set before the close, so that the reader it wakes finds passed() true.
            passed_ = true;
            due_.reset();
            // Closing wakes the read that waits on the connection.
            connection_.close();
        }
    }
}

// The connection is declared before the deadline and so destroyed after it: the thread has been
// joined by the time the connection goes.
ServerSession::ServerSession(std::unique_ptr<SocketConnection> connection, std::chrono::milliseconds limit)
    : connection_(std::move(connection)), limit_(limit), deadline_(*connection_) {}

// Defined here because the header only declares SocketConnection, and unique_ptr needs the whole
// type to delete it.
ServerSession::~ServerSession() = default;

std::unique_ptr<ServerSession> ServerSession::open(const std::string& host, std::uint16_t port,
                                                   std::chrono::milliseconds limit) {
    std::unique_ptr<SocketConnection> connection = SocketConnection::connectTo(host, port, limit);
    if (connection->status() < 0) return nullptr;
    return std::make_unique<ServerSession>(std::move(connection), limit);
}

std::optional<std::string> ServerSession::readLine() {
    std::string line;
    for (;;) {
        // The server ends its lines with CR LF: the LF comes out as an empty line.
        if (connection_->readLine(line) < 0) return std::nullopt;
        if (!line.empty()) return line;
    }
}

// One limit covers all six lines together; a line counts even when the picture does not take it
// in.
bool ServerSession::readGreeting() {
    deadline_.arm(limit_);
    for (int count = 0; count < kGreetingLines; ++count) {
        std::optional<std::string> line = readLine();
        if (!line) return false;
        picture_.apply(*line);
    }
    deadline_.clear();
    return true;
}

// Lines that follow the first six are taken into the picture by waitFor on its way to the answer.
WaitResult ServerSession::completeGreeting() {
    if (!send(kEndOfGreetingQuery)) return {WaitEnd::Closed, {}, {}};
    return waitFor(Confirmation::notUnderstood());
}

bool ServerSession::send(const std::string& line) { return connection_->writeLine(line) > 0; }

// The limit is set once for the whole wait, so pending lines do not extend it.
WaitResult ServerSession::waitFor(const Confirmation& confirmation) {
    deadline_.arm(limit_);
    WaitResult result;
    for (;;) {
        std::optional<std::string> line = readLine();
        if (!line) {
            result.end = deadline_.passed() ? WaitEnd::TimedOut : WaitEnd::Closed;
            return result;
        }
        picture_.apply(*line);
        Judgement judgement = confirmation.judge(*line);
        if (judgement.verdict == Verdict::Pending) continue;
        // Left armed, the deadline would later close the connection while nobody is waiting.
        deadline_.clear();
        result.end = judgement.verdict == Verdict::Confirmed ? WaitEnd::Confirmed
                     : judgement.verdict == Verdict::Away    ? WaitEnd::Away
                                                             : WaitEnd::Failed;
        result.line = *line;
        result.reason = judgement.reason;
        return result;
    }
}

std::optional<std::string> ServerSession::nextLine(std::optional<std::chrono::milliseconds> limit) {
    if (limit) deadline_.arm(*limit);
    std::optional<std::string> line = readLine();
    if (limit) deadline_.clear();
    if (line) picture_.apply(*line);
    return line;
}

}  // namespace zel::ctl
