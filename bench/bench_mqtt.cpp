// The MQTT bridge's two latencies, against Debian's mosquitto broker started
// here on a free loopback port (as the tests start it):
//   8. a command published on BASE/contrast/set to the moment the module has
//      the contrast report;
//   9. a key report sent by the module to the moment a subscriber of BASE/key
//      has the event.
// The module, controller, line server (with 100 TCP clients connected, each
// receiving every echo) and the bridge run in this process, as zelhost runs
// them; the broker and its clients' network threads are the real ones.
//   bench_mqtt [--rounds N]
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "Table.h"
#include "mqtt/MqttTestSupport.h"
#include "support/LineClient.h"

namespace zel::bench {
namespace {

using namespace std::chrono_literals;
constexpr int kTcpClients = 100;
const std::string kBase = "zelcor/bench";

void commandFigure(test::BridgeStack& stack, test::TestMqttClient& client, int rounds) {
    std::string label = format("8. MQTT command to module report, contrast/set (%d TCP clients, %d commands)",
                               kTcpClients, rounds);
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
        std::size_t before = stack.module.module->reportsReceived();
        Clock::time_point start = Clock::now();
        if (!client.publish(kBase + "/contrast/set", std::to_string(i % 200 + 1)) ||
            !stack.module.module->waitForReports(before + 1, 5s)) {
            return row(label, format("FAILED at command %d", i));
        }
        times.push_back(microsBetween(start, Clock::now()));
    }
    Percentiles result = percentiles(times);
    row(label, format("median %.0f us, p99 %.0f us", result.median, result.p99));
}

void keyFigure(test::BridgeStack& stack, test::TestMqttClient& subscriber, int rounds) {
    std::string label = format("9. key report to the MQTT event at a subscriber (%d TCP clients, %d keys)",
                               kTcpClients, rounds);
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
        auto key1 = static_cast<std::uint8_t>(i % 256);
        auto key2 = static_cast<std::uint8_t>(i / 256);
        std::string event = format(R"({"event_type":"key","codes":"%02x %02x"})", key1, key2);
        Clock::time_point start = Clock::now();
        if (!stack.module.module->sendKey(key1, key2) || !subscriber.waitFor(kBase + "/key", event, 5s)) {
            return row(label, format("FAILED at key %d", i));
        }
        times.push_back(microsBetween(start, Clock::now()));
    }
    Percentiles result = percentiles(times);
    row(label, format("median %.0f us, p99 %.0f us", result.median, result.p99));
}

}  // namespace
}  // namespace zel::bench

int main(int argc, char** argv) {
    using namespace zel;
    using namespace std::chrono_literals;
    int rounds = 1000;
    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i];
        if (argument == "--rounds" && i + 1 < argc) {
            rounds = std::max(1, std::atoi(argv[++i]));
        } else if (argument == "--quick") {
            rounds = 200;
        } else {
            std::fprintf(stderr, "usage: bench_mqtt [--rounds N] [--quick]\n");
            return 2;
        }
    }
    // openssl and the broker say what they do on standard error; the table is all this prints.
    int savedError = ::dup(STDERR_FILENO);
    int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ::dup2(null, STDERR_FILENO);
    test::TestBroker broker;
    ::dup2(savedError, STDERR_FILENO);
    ::close(null);
    ::close(savedError);
    test::BridgeStack stack;
    if (!broker.failure().empty() || !stack.failure().empty()) {
        bench::row("8./9. MQTT", "FAILED: " + broker.failure() + stack.failure());
        return 1;
    }
    std::vector<std::unique_ptr<test::LineClient>> clients;
    for (int i = 0; i < bench::kTcpClients; ++i) clients.push_back(std::make_unique<test::LineClient>(stack.linePort()));
    stack.startBridge(test::brokerSettings(broker, "bench"));
    test::TestMqttClient client(broker.port(), {bench::kBase + "/availability", bench::kBase + "/key"}, "bench");
    if (!client.ready() || !client.waitFor(bench::kBase + "/availability", "online", 10s)) {
        bench::row("8./9. MQTT", "FAILED: the bridge did not come online");
        return 1;
    }
    bench::commandFigure(stack, client, rounds);
    bench::keyFigure(stack, client, rounds);
    return 0;
}
