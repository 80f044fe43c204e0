// zelhost as a process with --mqtt, against a real broker and zelsim: rows
// set over MQTT reach the module and the TCP clients, the password comes from
// a file only its owner reads, and --mqtt-forget empties what it published.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <fstream>
#include <set>
#include <nlohmann/json.hpp>

#include "mqtt/MqttTestSupport.h"
#include "support/Conditions.h"
#include "support/LineClient.h"
#include "zelhost/HostTestSupport.h"

namespace zel::test {
namespace {

using namespace std::chrono_literals;

// The last part is the id that mqttArguments passes with --mqtt-id; the two must change together.
const std::string kBase = "zelcor/proc";

class HostMqttProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(broker.failure(), "");
        ASSERT_EQ(model.failure(), "");
    }

    // The broker's user and password in a configuration file of `mode`.
    std::string configFile(mode_t mode) {
        std::string path = files.file("zelhost.conf");
        // The stream is a temporary, so the file is written and closed before its mode changes.
        // The password stands on the second line, which the refusal test expects in the message as
        // ":2:".
        std::ofstream(path, std::ios::trunc) << "mqtt-user = " << kBrokerUser << "\nmqtt-password = " << kBrokerPassword
                                             << "\n";
        ::chmod(path.c_str(), mode);
        return path;
    }
    std::vector<std::string> mqttArguments(mode_t mode = 0600) {
        return {"--config", configFile(mode), "--mqtt", "mqtt://127.0.0.1:" + std::to_string(broker.port()),
                "--mqtt-id", "proc"};
    }
    // zelhost with what it writes to standard error among its output.
    std::unique_ptr<ChildProcess> hostWithErrors(std::vector<std::string> arguments) {
        // The shell gets the program as $0 and its arguments as "$@", so nothing needs quoting.
        // Because of exec, zelhost replaces the shell, and the exit status the tests read is its
        // own.
        arguments.insert(arguments.begin(), {"-c", "exec \"$0\" \"$@\" 2>&1", programPath("zelhost"), "--no-tray"});
        return std::make_unique<ChildProcess>("/bin/sh", arguments, headlessEnvironment());
    }
    // Returns "?" for a refused or unreadable reply instead of failing, so that waitUntil can
    // simply ask again.
    std::string moduleRow(int row) {
        std::string reply = model.control("state");
        if (!reply.starts_with("ok ")) return "?";
        nlohmann::json state = nlohmann::json::parse(reply.substr(3), nullptr, false);
        return state.is_discarded() ? "?" : state["rows"][row].get<std::string>();
    }

    TestBroker broker;
    ModelProcess model;
    TempDir files;
};

TEST_F(HostMqttProcessTest, ARowSetOverMqttReachesTheModuleAndTheTcpClients) {
    // Subscribes before the host starts, to see its messages from the first one on.
    TestMqttClient watcher(broker.port(), {kBase + "/#"}, "watcher");
    ASSERT_TRUE(watcher.ready());
    auto host = HostProcess::plainService(model.root(), mqttArguments());
    std::uint16_t port = host->waitForPort();
    ASSERT_NE(port, 0) << host->process().output();
    ASSERT_TRUE(host->waitUntilAttached(port)) << host->process().output();
    ASSERT_TRUE(watcher.waitFor(kBase + "/availability", "online", 10s)) << host->process().output();
    EXPECT_TRUE(watcher.waitFor(kBase + "/module", "present"));
    LineClient tcp(port);
    // The greeting has to be read off completely, or the next readLine would return one of its
    // lines instead of the row set below.
    ASSERT_EQ(tcp.readLines(kStartupGreeting.size()).size(), kStartupGreeting.size());

    ASSERT_TRUE(watcher.publish(kBase + "/row/1/set", "21.5\u00b0C"));
    // The display's degree sign is its code 0xDF; zelsim names each code by the code point of its value.
    std::string shown = "21.5\u00df" "C" + std::string(14, ' ');
    // Six characters and 14 blanks fill the twenty cells of the row.
    EXPECT_TRUE(waitUntil([&] { return moduleRow(0) == shown; }, 5s)) << moduleRow(0);
    // The literal is split because a hex escape takes in all hex digits that follow, and C is one.
    // TCP clients get the display's raw code, while MQTT below gets the degree sign back as UTF-8.
    EXPECT_EQ(tcp.readLine(), "set text 0 0 21.5\xdf" "C" + std::string(14, ' '));
    EXPECT_TRUE(watcher.waitFor(kBase + "/row/1", "21.5\u00b0C"));
    // The password is never written out.
    EXPECT_EQ(host->process().output().find(kBrokerPassword), std::string::npos);

    // A clean stop says offline.
    host->process().signal(SIGTERM);
    // The host must end by itself with status 0 within the time, so SIGTERM has to lead to an
    // orderly exit.
    EXPECT_EQ(host->process().wait(10s), 0) << host->process().output();
    EXPECT_TRUE(watcher.waitFor(kBase + "/availability", "offline"));
}

TEST_F(HostMqttProcessTest, APasswordInAFileOthersCanReadOrOnTheCommandLineIsRefused) {
    // The modes open the file to group and others, to the group alone and to others alone, so each
    // of the two is tried separately.
    for (mode_t mode : {0644, 0640, 0604}) {
        auto host = hostWithErrors(mqttArguments(mode));
        EXPECT_EQ(host->wait(10s), 2) << host->output();
        std::string path = files.file("zelhost.conf");
        EXPECT_TRUE(host->waitForLine("zelhost: " + path +
                                      ":2: mqtt-password is refused in a file that group or "
                                      "others can read or write; make it readable and writable by its owner "
                                      "only: chmod 600 " +
                                      path))
            << host->output();
    }
    // The rest of the command line is complete, so the password option is what the refusal is
    // about.
    auto host = hostWithErrors({"--mqtt", "mqtt://127.0.0.1", "--mqtt-user", "u", "--mqtt-password", "p"});
    EXPECT_EQ(host->wait(10s), 2) << host->output();
    EXPECT_TRUE(host->waitForLine("zelhost: --mqtt-password is not taken on the command line")) << host->output();
    // The refusal has to come before the server opens its socket.
    EXPECT_EQ(host->output().find("Server socket started"), std::string::npos) << host->output();
}

TEST_F(HostMqttProcessTest, ForgetEmptiesEveryRetainedTopicItPublished) {
    TestMqttClient watcher(broker.port(), {"homeassistant/#", kBase + "/#"}, "watcher");
    ASSERT_TRUE(watcher.ready());
    {
        // The host lives only in this block, so it is gone before the forgetting run starts with
        // the same id.
        auto host = HostProcess::plainService(model.root(), mqttArguments());
        ASSERT_TRUE(watcher.waitFor(kBase + "/availability", "online", 10s)) << host->process().output();
        ASSERT_TRUE(watcher.waitFor(kBase + "/row/1", "    ZEL-COR-2x20"));
    }
    std::set<std::string> published;
    // Collects the topics from what was really seen instead of from a list, so a topic added to
    // the bridge later is covered without a change here. The set keeps a topic with several
    // messages once.
    for (const ReceivedMessage& message : watcher.messages()) {
        if (!message.payload.empty()) published.insert(message.topic);
    }
    // Keeps the loop over these topics from passing just because little or nothing was collected.
    ASSERT_GE(published.size(), 10u);

    // The same broker and id as in the run before, so that the topics to empty are the same.
    std::vector<std::string> arguments = mqttArguments();
    arguments.push_back("--mqtt-forget");
    auto forget = hostWithErrors(arguments);
    EXPECT_EQ(forget->wait(15s), 0) << forget->output();
    EXPECT_NE(forget->output().find("MQTT: zelcor/proc is forgotten"), std::string::npos) << forget->output();
    EXPECT_EQ(forget->output().find("Server socket started"), std::string::npos) << forget->output();
    // An empty retained message deletes what the broker holds for a topic, and a client already
    // subscribed receives it as an empty payload.
    for (const std::string& topic : published) EXPECT_TRUE(watcher.waitFor(topic, "")) << topic;

    // Nothing of the device stays retained for a newcomer.
    TestMqttClient later(broker.port(), {"homeassistant/#", kBase + "/#"}, "later");
    ASSERT_TRUE(later.ready());
    EXPECT_FALSE(later.waitForCount("", 1, 1s)) << later.messages().front().topic;
}

}  // namespace
}  // namespace zel::test
