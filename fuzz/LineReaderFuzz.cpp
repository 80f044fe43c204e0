// SocketConnection::readLine over a Unix socket pair, fed with arbitrary bytes
// in packets of a size the input chooses and with a line capacity it chooses.
// The lines read must be exactly the lines the bytes hold: cut at CR, LF and
// zero, over-long ones cut at capacity - 1, and the unfinished rest lost when
// the peer closes.
//
// Input: byte 0 the capacity (0 to 63, or the server's 10000 for 255), byte 1
// the packet size (1 to 64), the rest the bytes sent.

#include <sys/socket.h>

#include <cstdint>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "FuzzSupport.h"
#include "net/SocketConnection.h"

namespace {

using zel::fuzz::check;

// The lines readLine must give, empty ones included (the readers drop those themselves).
std::vector<std::string> expectedLines(std::string_view bytes, std::size_t capacity) {
    std::size_t longest = std::max<std::size_t>(capacity, 2) - 1;
    std::vector<std::string> lines;
    std::string current;
    for (char c : bytes) {
        if (c == '\r' || c == '\n' || c == '\0') {
            lines.push_back(std::exchange(current, {}));
            continue;
        }
        current += c;
        if (current.size() == longest) lines.push_back(std::exchange(current, {}));
    }
    return lines;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    zel::fuzz::silenceOutput();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    std::size_t capacity = data[0] == 0xFF ? zel::SocketConnection::kLineCapacity : data[0] % 64;
    std::size_t packet = 1 + data[1] % 64;
    std::string_view bytes = zel::fuzz::asText(data + 2, size - 2);

    // Sequenced packets keep the chosen pieces apart, so each receive gets one piece.
    int ends[2];
    check(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) == 0, "no socket pair");
    zel::FileDescriptor writer(ends[1]);
    zel::SocketConnection reader(zel::FileDescriptor(ends[0]), "fuzz", 0);
    check(reader.setNonBlocking(), "no non-blocking mode");
    // Many small packets outgrow the socket buffer: a second thread sends
    // while this one reads.
    std::thread sender([&writer, bytes, packet] {
        for (std::size_t at = 0; at < bytes.size(); at += packet) {
            std::size_t length = std::min(packet, bytes.size() - at);
            check(::send(writer.get(), bytes.data() + at, length, MSG_NOSIGNAL) == static_cast<ssize_t>(length),
                  "the input could not be sent");
        }
        ::shutdown(writer.get(), SHUT_WR);
    });

    std::vector<std::string> lines;
    std::string line;
    for (;;) {
        int length = reader.readLine(line, capacity);
        if (length < 0) {
            check(line.empty(), "a line is handed out with the closed status");
            break;
        }
        check(static_cast<std::size_t>(length) == line.size(), "readLine's length is not the line's");
        lines.push_back(line);
    }
    sender.join();
    check(lines == expectedLines(bytes, capacity), "the lines read are not the lines sent");
    return 0;
}
