#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zel::ctl {

// The line that makes an end to this client's wait after it sent a line.
enum class Verdict {
    Pending,    // not the line we wait for
    Confirmed,  // the echo or answer of our line
    Failed,     // an error answer
    Away,       // the module is away or in flasher mode
};

struct Judgement {
    Verdict verdict = Verdict::Pending;
    std::string reason;  // for Failed and Away: what the server said
};

// What confirms one protocol line, worked out as the server reads the line:
// the echo of a set command (which every client gets), the answer of a get,
// "notify inte|exte written" after a splash write. A line the server does not
// know is answered "err not understood" (to its sender only): a failure.
class Confirmation {
public:
    static Confirmation forLine(std::string_view line);
    // For a line sent on purpose for its "err not understood", which then
    // tells that everything the server sent before it has arrived.
    static Confirmation notUnderstood();

    Judgement judge(std::string_view incoming) const;

private:
    enum class Kind { Exact, TextRow, Relay, Answer, Written, Unknown, NotUnderstood };

    Confirmation() = default;
    bool matches(std::string_view incoming) const;

    Kind kind_ = Kind::Unknown;
    std::string expected_;  // Exact: the line; Answer: its start; Written: the notification
    int row_ = 0;           // TextRow: where the text lands in the echoed row
    std::size_t column_ = 0;
    std::string cells_;
    std::uint16_t relay_ = 0;  // Relay: the low 16 bits of the time
};

}  // namespace zel::ctl
