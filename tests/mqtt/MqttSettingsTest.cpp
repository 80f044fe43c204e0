// The broker URL, the id and the topic prefixes, as the user gives them.
#include <gtest/gtest.h>

#include "mqtt/MqttSettings.h"

namespace zel::mqtt {
namespace {

TEST(MqttSettingsTest, BrokerUrlsGiveHostPortAndTls) {
    struct Case {
        const char* url;
        const char* host;
        std::uint16_t port;
        bool tls;
    };
    const Case cases[] = {
        {"mqtt://broker.local", "broker.local", 1883, false},
        {"mqtt://broker.local:1884", "broker.local", 1884, false},
        {"mqtts://broker.local", "broker.local", 8883, true},
        {"mqtts://10.0.0.5:18883/", "10.0.0.5", 18883, true},
        {"mqtt://[::1]:1885", "::1", 1885, false},
        {"mqtts://[fe80::1]", "fe80::1", 8883, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        BrokerUrlResult result = parseBrokerUrl(c.url);
        ASSERT_TRUE(result.url) << result.error;
        EXPECT_EQ(result.url->host, c.host);
        EXPECT_EQ(result.url->port, c.port);
        EXPECT_EQ(result.url->tls, c.tls);
    }
}

TEST(MqttSettingsTest, BadBrokerUrlsAreRefusedWithTheReason) {
    struct Case {
        const char* url;
        const char* reason;
    };
    const Case cases[] = {
        {"broker.local", "must start with mqtt://"},
        {"http://broker.local", "must start with mqtt://"},
        {"mqtt://", "no host"},
        {"mqtt://:1883", "no host"},
        {"mqtt://broker:", "empty port"},
        {"mqtt://broker:0", "port must be a number from 1 to 65535"},
        {"mqtt://broker:65536", "port must be a number from 1 to 65535"},
        {"mqtt://broker:18x3", "port must be a number from 1 to 65535"},
        {"mqtt://user:secret@broker", "may not hold a user or password"},
        {"mqtt://broker/topic", "may not have a path"},
        {"mqtt://[::1", "without its ']'"},
        {"mqtt://bro ker", "characters a host name cannot have"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        BrokerUrlResult result = parseBrokerUrl(c.url);
        EXPECT_FALSE(result.url);
        EXPECT_NE(result.error.find(c.reason), std::string::npos) << result.error;
        // The password of a URL never reaches a message.
        EXPECT_EQ(result.error.find("secret"), std::string::npos);
    }
}

TEST(MqttSettingsTest, IdsAreLowercaseLettersDigitsDashAndUnderscore) {
    EXPECT_EQ(mqttIdProblem("kitchen-display_2"), "");
    EXPECT_EQ(mqttIdProblem(std::string(64, 'a')), "");
    for (const char* bad : {"", "Kitchen", "kitchen display", "kitchen/1", "k+", "k#", "k\xc3\xa9"}) {
        EXPECT_NE(mqttIdProblem(bad), "") << bad;
    }
    EXPECT_NE(mqttIdProblem(std::string(65, 'a')), "");
}

TEST(MqttSettingsTest, TheDefaultIdComesFromTheHostName) {
    EXPECT_EQ(mqttIdFromHostName("kiosk"), "kiosk");
    EXPECT_EQ(mqttIdFromHostName("Media-Box.fritz.box"), "media-box");
    EXPECT_EQ(mqttIdFromHostName("rack_7"), "rack_7");
    EXPECT_EQ(mqttIdFromHostName("odd+name"), "odd-name");
    EXPECT_EQ(mqttIdFromHostName(""), "zelhost");
    EXPECT_EQ(mqttIdProblem(defaultMqttId()), "");
}

TEST(MqttSettingsTest, PrefixesAreTopicsWithoutWildcardsOrEmptyLevels) {
    EXPECT_EQ(topicPrefixProblem("zelcor", "mqtt-prefix"), "");
    EXPECT_EQ(topicPrefixProblem("home/displays", "mqtt-prefix"), "");
    for (const char* bad : {"", "/zelcor", "zelcor/", "home//displays", "zel+cor", "zel#"}) {
        std::string problem = topicPrefixProblem(bad, "mqtt-prefix");
        EXPECT_NE(problem, "") << bad;
        EXPECT_TRUE(problem.starts_with("mqtt-prefix")) << problem;
    }
}

TEST(MqttSettingsTest, WholeSettingsAreCheckedTogether) {
    MqttSettings settings;
    settings.host = "broker.local";
    settings.id = "kiosk";
    EXPECT_EQ(mqttSettingsProblem(settings), "");
    EXPECT_EQ(settings.baseTopic(), "zelcor/kiosk");
    EXPECT_EQ(settings.brokerText(), "mqtt://broker.local:1883");

    MqttSettings noUser = settings;
    noUser.password = "pw";
    EXPECT_EQ(mqttSettingsProblem(noUser), "mqtt-password needs mqtt-user");
    MqttSettings caWithoutTls = settings;
    caWithoutTls.caFile = "/etc/ssl/ca.pem";
    EXPECT_EQ(mqttSettingsProblem(caWithoutTls), "mqtt-ca needs an mqtts:// broker URL");
    MqttSettings badDiscovery = settings;
    badDiscovery.discoveryPrefix = "home/#";
    EXPECT_NE(mqttSettingsProblem(badDiscovery).find("mqtt-discovery-prefix"), std::string::npos);
}

}  // namespace
}  // namespace zel::mqtt
