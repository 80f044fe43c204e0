/*
 * Checks how the panel's command line is parsed and how the result steers the first connection.
 * PanelOptions::parse turns the arguments into optional values or an error text, and
 * reachServerAtStart uses them to choose between a direct connect and the dialog. Both actions are
 * passed in as functions, so no network or window is needed here.
 */
#include <gtest/gtest.h>

#include <string>

#include "zelpanel/PanelOptions.h"

namespace zel {
namespace {

TEST(PanelOptionsTest, ReadsHostPortHelpAndVersion) {
    PanelOptions none = PanelOptions::parse({});
    EXPECT_TRUE(none.error.empty());
    // An option that was not given converts to false, which keeps it apart from any given value.
    EXPECT_FALSE(none.host || none.port || none.help || none.version);

    PanelOptions given = PanelOptions::parse({"--host", "10.0.0.7", "--port", "10001", "--version"});
    EXPECT_TRUE(given.error.empty());
    EXPECT_EQ(given.host, "10.0.0.7");
    EXPECT_EQ(given.port, 10001);
    EXPECT_TRUE(given.version);
    EXPECT_TRUE(PanelOptions::parse({"--help"}).help);
}

TEST(PanelOptionsTest, RefusalsNameTheOptionAndWhatIsWrong) {
    // 0 and 65536 lie just outside the range, and "12x" shows that digits followed by other text
    // are refused. A valid option before the faulty one does not hide the error.
    const struct {
        std::vector<std::string> arguments;
        std::string error;
    } cases[] = {
        {{"--port"}, "--port needs a value"},
        {{"--port", "10000", "--host"}, "--host needs a value"},
        {{"--port", "ten"}, "--port needs a TCP port from 1 to 65535, not 'ten'"},
        {{"--port", "-1"}, "--port needs a TCP port from 1 to 65535, not '-1'"},
        {{"--port", "0"}, "--port needs a TCP port from 1 to 65535, not '0'"},
        {{"--port", "65536"}, "--port needs a TCP port from 1 to 65535, not '65536'"},
        {{"--port", "12x"}, "--port needs a TCP port from 1 to 65535, not '12x'"},
        {{"--colour"}, "unknown option: --colour"},
        {{"--help", "extra"}, "unknown option: extra"},
    };
    for (const auto& [arguments, error] : cases) EXPECT_EQ(PanelOptions::parse(arguments).error, error) << error;
}

// With --host or --port the dialog shows only after the direct connect failed;
// without them it shows first and the direct connect is never tried.
TEST(PanelOptionsTest, CommandLineServerIsConnectedAtOnceAndTheDialogFollowsAFailure) {
    // `steps` is the expected order of calls. With a host given, a failing connect and a
    // successful dialog, the record is "connect ask " and the result is true.
    const struct {
        std::vector<std::string> arguments;
        bool connectWorks;
        bool dialogConnects;
        std::string steps;
        bool connected;
    } cases[] = {
        {{}, true, true, "ask ", true},
        {{}, true, false, "ask ", false},
        {{"--host", "10.0.0.7"}, true, true, "connect ", true},
        {{"--port", "10001"}, true, true, "connect ", true},
        {{"--host", "h", "--port", "1"}, true, false, "connect ", true},
        {{"--host", "h", "--port", "1"}, false, true, "connect ask ", true},
        {{"--port", "10001"}, false, false, "connect ask ", false},
    };
    for (const auto& [arguments, connectWorks, dialogConnects, steps, connected] : cases) {
        std::string taken;
        // The two flags are copied by name into the lambdas because C++17 does not let a lambda
        // capture a structured binding.
        bool result = reachServerAtStart(
            PanelOptions::parse(arguments),
            [&, works = connectWorks] {
                taken += "connect ";
                return works;
            },
            [&, connects = dialogConnects] {
                taken += "ask ";
                return connects;
            });
        EXPECT_EQ(taken, steps) << arguments.size() << " arguments, connect works " << connectWorks;
        EXPECT_EQ(result, connected) << taken;
    }
}

}  // namespace
}  // namespace zel
