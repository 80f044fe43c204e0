// The bridge in a process of its own, for the tests that kill it or weigh
// it: the virtual module, a controller, a line server and the bridge on the
// test broker's plain listener, until SIGTERM.
//   mqtt_bridge_rig BROKER_PORT ID
#include <cstdio>
#include <cstdlib>
#include <string>

#include "mqtt/MqttTestSupport.h"
#include "runtime/SignalWatch.h"

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc != 3) {
        std::fprintf(stderr, "usage: mqtt_bridge_rig BROKER_PORT ID\n");
        return 2;
    }
    zel::SignalWatch signals;
    zel::test::BridgeStack stack;
    if (!stack.failure().empty()) {
        std::printf("rig failed: %s\n", stack.failure().c_str());
        return 1;
    }
    zel::mqtt::MqttSettings settings;
    settings.host = "127.0.0.1";
    settings.port = static_cast<std::uint16_t>(std::atoi(argv[1]));
    settings.user = zel::test::kBrokerUser;
    settings.password = zel::test::kBrokerPassword;
    settings.id = argv[2];
    stack.startBridge(settings);
    std::printf("rig ready: line port %u, module control %s\n", stack.linePort(),
                stack.module.module->controlPath().c_str());
    signals.wait();
    return 0;
}
