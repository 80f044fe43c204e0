#include <gtest/gtest.h>

#include "zelpanel/PanelOptions.h"

namespace zel {
namespace {

TEST(PanelOptionsTest, ReadsHostPortHelpAndVersion) {
    PanelOptions none = PanelOptions::parse({});
    EXPECT_TRUE(none.error.empty());
    EXPECT_FALSE(none.host || none.port || none.help || none.version);

    PanelOptions given = PanelOptions::parse({"--host", "10.0.0.7", "--port", "10001", "--version"});
    EXPECT_TRUE(given.error.empty());
    EXPECT_EQ(given.host, "10.0.0.7");
    EXPECT_EQ(given.port, 10001);
    EXPECT_TRUE(given.version);
    EXPECT_TRUE(PanelOptions::parse({"--help"}).help);
}

TEST(PanelOptionsTest, RefusesWhatItCannotRead) {
    for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
             {"--port"}, {"--host"}, {"--port", "ten"}, {"--port", "-1"}, {"--port", "12x"}, {"--colour"}, {"extra"}}) {
        EXPECT_FALSE(PanelOptions::parse(arguments).error.empty()) << arguments.front();
    }
}

}  // namespace
}  // namespace zel
