// Fan-out of a key report to N WebSocket clients of zelhost's web panel.
//
// The driver hosts the virtual module and starts zelhost --http as a process
// that finds it through ZELCOR_HID_ROOT. N clients upgrade to /ws on plain
// sockets; a sample is the time from the module's key report to the moment
// every client has read its "notify key" message. Prints table rows like
// figure 4 of bench_system (the TCP clients):
//   bench_web_fanout [--rounds N]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Table.h"
#include "hid/UniqueFd.h"
#include "support/ChildProcess.h"
#include "support/TempDir.h"
#include "zelsim/ModuleHost.h"

namespace zel::bench {
namespace {

using test::ChildProcess;

// One WebSocket client on a plain socket: the upgrade request, then the
// server's frames (unmasked) cut into text messages.
class WebClient {
public:
    // Every early return leaves upgraded_ false, so a caller must test upgraded() before it reads
    // messages. The socket is blocking, so the constructor returns only once the whole response
    // header has arrived or the connection has failed.
    explicit WebClient(std::uint16_t port) {
        fd_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        int one = 1;
        ::setsockopt(fd_.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return;
        std::string upgrade = "GET /ws HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                              "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
        if (::send(fd_.get(), upgrade.data(), upgrade.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(upgrade.size())) return;
        while (input_.find("\r\n\r\n") == std::string::npos) {
            if (!readSome()) return;
        }
        upgraded_ = input_.starts_with("HTTP/1.1 101");
        // Only the response header is dropped. Frames that came in the same read stay in input_
        // for takeMessage().
        input_.erase(0, input_.find("\r\n\r\n") + 4);
    }

    bool upgraded() const { return upgraded_; }
    int fd() const { return fd_.get(); }

    // One recv of at most 8192 bytes, appended to what is still unparsed. It blocks while nothing
    // has arrived; an error and a connection closed by the server both give false.
    bool readSome() {
        char chunk[8192];
        ssize_t got = ::recv(fd_.get(), chunk, sizeof chunk, 0);
        if (got <= 0) return false;
        input_.append(chunk, static_cast<std::size_t>(got));
        return true;
    }

    // The next whole text message; other frames (pings) are skipped.
    std::optional<std::string> takeMessage() {
        for (;;) {
            if (input_.size() < 2) return std::nullopt;
            auto byte = [&](std::size_t i) { return static_cast<unsigned char>(input_[i]); };
            // The low seven bits of the second byte are the payload length: 18 for "notify key x01
            // x0a", which makes a frame of 20 bytes.
            std::size_t length = byte(1) & 0x7f;
            std::size_t header = 2;
            if (length == 126) {
                if (input_.size() < 4) return std::nullopt;
                // The value 126 means that the real length follows in two bytes, high byte first:
                // 0x01 0x2c is 300, so the frame takes 304 bytes.
                length = (std::size_t{byte(2)} << 8) | byte(3);
                header = 4;
            }
            // An incomplete frame stays in input_ untouched, and the next call parses it again
            // from its first byte.
            if (input_.size() < header + length) return std::nullopt;
            std::string payload = input_.substr(header, length);
            bool text = (byte(0) & 0x0f) == 1;
            input_.erase(0, header + length);
            if (text) return payload;
        }
    }

    // Takes what is already buffered before it reads. The other order could block in recv although
    // the wanted messages are here.
    bool readMessages(std::size_t count) {
        while (count > 0) {
            if (takeMessage()) {
                --count;
            } else if (!readSome()) {
                return false;
            }
        }
        return true;
    }

private:
    UniqueFd fd_;
    std::string input_;
    bool upgraded_ = false;
};

// Takes the samples by value because it sorts them. They must not be empty, or size() - 1 would
// wrap around.
double percentile(std::vector<double> samples, double fraction) {
    std::sort(samples.begin(), samples.end());
    // Adding 0.5 rounds to the nearest index: for 200 samples, 0.99 gives 197.51 and so index 197,
    // and 0.5 gives index 100.
    std::size_t index = static_cast<std::size_t>(fraction * static_cast<double>(samples.size() - 1) + 0.5);
    return samples[std::min(index, samples.size() - 1)];
}

// Waits until every client has read `message`; false on a closed client or after `limit`.
bool waitAll(std::vector<std::unique_ptr<WebClient>>& clients, int epoll, const std::string& message,
             std::chrono::milliseconds limit) {
    std::vector<bool> seen(clients.size(), false);
    std::size_t missing = clients.size();
    auto take = [&](std::size_t i) {
        while (std::optional<std::string> text = clients[i]->takeMessage()) {
            if (!seen[i] && *text == message) {
                seen[i] = true;
                --missing;
            }
        }
    };
    // Messages may already sit in a client's buffer from an earlier read. epoll reports only bytes
    // still in the socket, so these have to be looked at first.
    for (std::size_t i = 0; i < clients.size(); ++i) take(i);
    Clock::time_point deadline = Clock::now() + limit;
    std::vector<epoll_event> events(256);
    while (missing > 0 && Clock::now() < deadline) {
        // The wait ends after 100 ms at the latest so that the deadline is tested again. Polling
        // is level-triggered: clients beyond the 256 events, or with bytes left after one read,
        // are reported by a later call.
        int count = ::epoll_wait(epoll, events.data(), static_cast<int>(events.size()), 100);
        for (int k = 0; k < count; ++k) {
            std::size_t i = events[static_cast<std::size_t>(k)].data.u64;
            if (!clients[i]->readSome()) return false;
            take(i);
        }
    }
    return missing == 0;
}

void fanOutFigure(sim::ModuleHost& module, std::vector<std::unique_ptr<WebClient>>& clients, std::uint16_t webPort,
                  std::size_t total, int rounds) {
    std::string label = format("4w. fan-out key report to %zu WebSocket clients", total);
    UniqueFd epoll(::epoll_create1(EPOLL_CLOEXEC));
    // Clients of the earlier, smaller figures are kept, so going from 10 to 100 opens 90 more.
    while (clients.size() < total) {
        auto client = std::make_unique<WebClient>(webPort);
        // The greeting: six lines, one message each.
        if (!client->upgraded() || !client->readMessages(6)) return row(label, format("FAILED at %zu clients", clients.size()));
        clients.push_back(std::move(client));
    }
    // The event carries the client's index, which waitAll uses on the same vector. All clients are
    // registered here because the epoll set is new for each figure.
    for (std::size_t i = 0; i < clients.size(); ++i) {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u64 = i;
        ::epoll_ctl(epoll.get(), EPOLL_CTL_ADD, clients[i]->fd(), &event);
    }
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
        // Runs from 1 to 251 and then starts again, so neighbouring rounds wait for different
        // messages and a leftover from the round before is not counted. The second key differs
        // between the figures: 1, 10, 100 and, for 1000 clients, 232.
        auto key1 = static_cast<std::uint8_t>(i % 251 + 1);
        auto key2 = static_cast<std::uint8_t>(total % 256);
        Clock::time_point start = Clock::now();
        module.sendKey(key1, key2);
        if (!waitAll(clients, epoll.get(), format("notify key x%02x x%02x", key1, key2), std::chrono::seconds(20))) {
            return row(label, format("FAILED in round %d", i));
        }
        times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    row(format("%s (%d rounds)", label.c_str(), rounds),
        format("median %.0f us, p99 %.0f us", percentile(times, 0.5), percentile(times, 0.99)));
}

}  // namespace
}  // namespace zel::bench

int main(int argc, char** argv) {
    using namespace zel;
    int rounds = 200;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--rounds" && i + 1 < argc) {
            // Text that is not a number gives 0 and is raised to 1, so percentile() always has a
            // sample.
            rounds = std::max(1, std::atoi(argv[++i]));
        } else if (std::string(argv[i]) != "--quick") {
            std::fprintf(stderr, "usage: bench_web_fanout [--rounds N]\n");
            return 2;
        }
    }
    std::signal(SIGPIPE, SIG_IGN);
    test::TempDir dir;
    sim::ModuleHost module(dir.path() + "/root", sim::Mode::Keyboard);
    test::ChildProcess host(test::programPath("zelhost"),
                            {"--no-tray", "--port", "0", "--http", "0", "--max-clients", "2000"},
                            {"ZELCOR_HID_ROOT=" + module.root(), "DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM",
                             "ZELHOST_TRAY_REPORT"});
    const std::string webPrefix = "Web panel started: http://127.0.0.1:";
    auto web = host.waitForLine(webPrefix, std::chrono::seconds(20));
    // The server is attached to the controller once its collector runs, which
    // the collection of a first client shows.
    auto tcp = host.waitForLine("Server socket started: ", std::chrono::seconds(20));
    if (!web || !tcp) {
        bench::row("4w", "FAILED: zelhost did not start");
        return 1;
    }
    // Both ports were requested as 0, so the real one is read from the printed line; stoi stops at
    // the first character that is not a digit.
    auto webPort = static_cast<std::uint16_t>(std::stoi(web->substr(webPrefix.size())));
    {
        // The probe disconnects at the end of this block, which leads the server to print the line
        // awaited next.
        bench::WebClient probe(webPort);
    }
    if (!host.waitForLine("   Garbage: deleting client ", std::chrono::seconds(20))) {
        bench::row("4w", "FAILED: the server did not attach");
        return 1;
    }
    std::vector<std::unique_ptr<bench::WebClient>> clients;
    // The totals must rise, since fanOutFigure only adds clients.
    for (std::size_t total : {1u, 10u, 100u, 1000u}) {
        // At 1000 clients there are at most 50 rounds; with 50 samples the p99 is index 49, the
        // slowest round.
        bench::fanOutFigure(module, clients, webPort, total, total >= 1000 ? std::min(rounds, 50) : rounds);
    }
    host.signal(SIGTERM);
    host.wait();
    return 0;
}
