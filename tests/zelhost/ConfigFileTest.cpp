// The configuration file: what it sets, how the command line wins over it,
// and how a bad line or an exposed password stops zelhost.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "support/TempDir.h"
#include "zelhost/ConfigFile.h"

namespace zel {
namespace {

using test::TempDir;

std::string writeFile(const TempDir& dir, const std::string& text, mode_t mode = 0600) {
    std::string path = dir.file("zelhost.conf");
    std::ofstream(path, std::ios::trunc) << text;
    ::chmod(path.c_str(), mode);
    return path;
}

HostOptionsLoad load(const std::string& path, std::vector<std::string> arguments = {}) {
    arguments.insert(arguments.begin(), {"--config", path});
    return loadHostOptions(arguments, "/nonexistent/zelhost.conf");
}

const std::string kFullFile =
    "# every kind of line\n"
    "\n"
    "port = 10500\r\n"
    "   listen=0.0.0.0   \n"
    "http = 127.0.0.1:8080\n"
    "http-host = panel.local\n"
    "http-host = kiosk\n"
    "  # an indented comment\n"
    "max-clients = 64\n"
    "echo-lines = off\n"
    "no-tray = yes\n"
    "simulate = flasher\n"
    "debug = 2\n"
    "device = hidraw3\n"
    "mqtt = mqtts://broker.lan\n"
    "mqtt-user = display\n"
    "mqtt-password = \" pa#ss = word \"\n"
    "mqtt-ca = /etc/ssl/broker-ca.crt\n"
    "mqtt-id = kitchen\n"
    "mqtt-prefix = home/displays\n"
    "mqtt-discovery-prefix = ha\n";

TEST(ConfigFile, EveryKeyIsReadAndTheCommandLineWinsOverTheFile) {
    TempDir dir;
    std::string path = writeFile(dir, kFullFile);
    HostOptionsLoad fromFile = load(path);
    ASSERT_TRUE(fromFile.options) << fromFile.error;
    const HostOptions& o = *fromFile.options;
    EXPECT_EQ(o.port, 10500);
    EXPECT_EQ(o.listenAddress, "0.0.0.0");
    EXPECT_EQ(o.httpPort, 8080);
    EXPECT_EQ(o.httpHosts, (std::vector<std::string>{"panel.local", "kiosk"}));
    EXPECT_EQ(o.maxClients, 64);
    EXPECT_TRUE(o.maxClientsGiven);
    EXPECT_FALSE(o.echoLines);
    EXPECT_TRUE(o.noTray);
    EXPECT_EQ(o.simulate, SimulatedMode::Flasher);
    EXPECT_EQ(o.debugLevel, 2);
    EXPECT_EQ(o.device, "hidraw3");
    EXPECT_EQ(o.mqtt.host, "broker.lan");
    EXPECT_EQ(o.mqtt.port, 8883);
    EXPECT_TRUE(o.mqtt.tls);
    EXPECT_EQ(o.mqtt.user, "display");
    EXPECT_EQ(o.mqtt.password, " pa#ss = word ");
    EXPECT_EQ(o.mqtt.caFile, "/etc/ssl/broker-ca.crt");
    EXPECT_EQ(o.mqtt.id, "kitchen");
    EXPECT_EQ(o.mqtt.prefix, "home/displays");
    EXPECT_EQ(o.mqtt.discoveryPrefix, "ha");

    HostOptionsLoad overridden =
        load(path, {"--port", "10600", "--http-host=other", "--echo-lines", "on", "--mqtt", "mqtts://[::1]:8884"});
    ASSERT_TRUE(overridden.options) << overridden.error;
    EXPECT_EQ(overridden.options->port, 10600);
    EXPECT_EQ(overridden.options->httpHosts, (std::vector<std::string>{"other"}));
    EXPECT_TRUE(overridden.options->echoLines);
    EXPECT_EQ(overridden.options->mqtt.host, "::1");
    EXPECT_EQ(overridden.options->mqtt.port, 8884);
    // What the command line leaves alone stays as the file says.
    EXPECT_EQ(overridden.options->listenAddress, "0.0.0.0");
    EXPECT_EQ(overridden.options->mqtt.id, "kitchen");
}

TEST(ConfigFile, ABadLineStopsWithTheFileAndLineAndWhatIsWrong) {
    const struct {
        std::string text;
        mode_t mode;
        std::string error;  // after "FILE:"
    } cases[] = {
        {"# port\nport = 70000\n", 0644, "2: port needs a TCP port from 0 to 65535"},
        {"port = 10000 # trailing comment\n", 0644,
         "1: port needs a TCP port from 0 to 65535 (a # starts a comment only at the start of a line)"},
        {"bogus = 1\n", 0644, "1: unknown key 'bogus'"},
        {"--port = 1\n", 0644, "1: unknown key '--port'"},
        // Outside bytes are shown escaped, never raw: no escape sequence reaches the terminal.
        {"\x1b]0;owned\x07 = 1\n", 0644, "1: unknown key '\\x1b]0;owned\\x07'"},
        {std::string("no-tray = a\0b\n", 14), 0644, "1: no-tray takes yes or no, not 'a\\x00b'"},
        {"no-tray = " + std::string(100000, 'y') + "\n", 0644,
         "1: no-tray takes yes or no, not '" + std::string(64, 'y') + "... (99936 more bytes)'"},
        // Actions and the file's own name belong to the command line.
        {"config = /etc/other.conf\n", 0644,
         "1: config is for the command line only (zelhost --config), not for the configuration file"},
        {"help = yes\n", 0644, "1: help is for the command line only (zelhost --help), not for the configuration file"},
        {"mqtt-forget = yes\n", 0644,
         "1: mqtt-forget is for the command line only (zelhost --mqtt-forget), not for the configuration file"},
        {"port 10000\n", 0644, "1: expected NAME = VALUE, e.g. port = 10000"},
        {"\n= 5\n", 0644, "2: expected NAME = VALUE, e.g. port = 10000"},
        {"no-tray = maybe\n", 0644, "1: no-tray takes yes or no, not 'maybe'"},
        {"simulate =\n", 0644, "1: simulate needs a value"},
        {"listen =\n", 0644, "1: listen needs an IP address, e.g. 0.0.0.0 or ::"},
        {"mqtt = http://broker\n", 0644,
         "1: mqtt: the broker URL must start with mqtt:// or mqtts:// (e.g. mqtt://localhost)"},
        {"mqtt-id = Kitchen\n", 0644, "1: mqtt-id: the MQTT id may hold only a-z, 0-9, '_' and '-'"},
        {"mqtt-prefix = home/#\n", 0644, "1: mqtt-prefix may not hold the wildcards + or #"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        TempDir dir;
        std::string path = writeFile(dir, c.text, c.mode);
        HostOptionsLoad loaded = load(path);
        EXPECT_FALSE(loaded.options);
        EXPECT_EQ(loaded.error, path + ":" + c.error);
        EXPECT_FALSE(loaded.usageError);
    }
}

TEST(ConfigFile, WhichFileIsReadAndWhatOnlyTheCommandLineMayCarry) {
    TempDir dir;
    std::string broken = writeFile(dir, "port = x\n", 0644);

    // The default file is read when it exists; a missing one is no error.
    EXPECT_EQ(loadHostOptions({}, broken).error, broken + ":1: port needs a TCP port from 0 to 65535");
    HostOptionsLoad none = loadHostOptions({}, dir.file("missing.conf"));
    ASSERT_TRUE(none.options);
    EXPECT_EQ(none.options->port, 10000);
    EXPECT_EQ(none.notice, "");
    // --config replaces the default; /dev/null stands for no file at all.
    EXPECT_TRUE(loadHostOptions({"--config", "/dev/null"}, broken).options);
    // --help and --version read no file, so a broken one does not hide them.
    EXPECT_TRUE(loadHostOptions({"--help"}, broken).options);

    const struct {
        std::vector<std::string> arguments;
        std::string error;
    } cases[] = {
        {{"--config", dir.file("missing.conf")},
         "cannot read the configuration file " + dir.file("missing.conf") + ": No such file or directory"},
        {{"--config", dir.path()},
         "cannot read the configuration file " + dir.path() + ": a directory, not a regular file"},
        {{"--config"}, "--config needs a file, e.g. /etc/zelcor/zelhost.conf"},
        {{"--mqtt-password", "secret"},
         "--mqtt-password is not taken on the command line, where every user of the machine can read it: put it in "
         "the configuration file (mqtt-password = ..., a file only its owner can read: chmod 600)"},
        {{"--mqtt-password=secret"},
         "--mqtt-password is not taken on the command line, where every user of the machine can read it: put it in "
         "the configuration file (mqtt-password = ..., a file only its owner can read: chmod 600)"},
        {{"--mqtt-forget"}, "--mqtt-forget needs the broker: --mqtt URL, or mqtt in the configuration file"},
        {{"--mqtt", "mqtt://broker", "--mqtt-ca", "/ca.crt"}, "mqtt-ca needs an mqtts:// broker URL"},
        {{"--no-tray=yes"}, "--no-tray takes no value"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.front());
        HostOptionsLoad loaded = loadHostOptions(c.arguments, dir.file("missing.conf"));
        EXPECT_FALSE(loaded.options);
        EXPECT_EQ(loaded.error, c.error);
    }
}

TEST(ConfigFile, TheMqttIdDefaultsToTheHostNamesAndAPasswordNeedsAUser) {
    TempDir dir;
    HostOptionsLoad noId = load(writeFile(dir, "mqtt = mqtt://localhost\n"));
    ASSERT_TRUE(noId.options) << noId.error;
    EXPECT_EQ(noId.options->mqtt.id, mqtt::defaultMqttId());
    EXPECT_EQ(noId.options->mqtt.port, 1883);

    HostOptionsLoad noUser = load(writeFile(dir, "mqtt = mqtt://localhost\nmqtt-password = p\n"));
    EXPECT_FALSE(noUser.options);
    EXPECT_EQ(noUser.error, "mqtt-password needs mqtt-user");
    // Without a broker the bridge is off, and its keys wait unused.
    HostOptionsLoad off = load(writeFile(dir, "mqtt-user = u\nmqtt-password = p\n"));
    ASSERT_TRUE(off.options) << off.error;
    EXPECT_EQ(off.options->mqtt.host, "");
}

TEST(ConfigFile, APasswordIsTakenOnlyFromAFileThatOnlyItsOwnerCanReadOrWrite) {
    const std::string text = "mqtt-user = u\nmqtt-password = p\n";
    const std::string refusal =
        ":2: mqtt-password is refused in a file that group or others can read or write; "
        "make it readable and writable by its owner only: chmod 600 ";
    // Others who may write it may point mqtt at a broker of their own and receive the password.
    for (mode_t mode : {0644, 0640, 0604, 0622, 0602, 0620, 0660}) {
        SCOPED_TRACE(mode);
        TempDir dir;
        std::string path = writeFile(dir, text, mode);
        HostOptionsLoad loaded = load(path);
        EXPECT_FALSE(loaded.options);
        EXPECT_EQ(loaded.error, path + refusal + path);
    }
    for (mode_t mode : {0600, 0400}) {
        TempDir dir;
        EXPECT_TRUE(load(writeFile(dir, text, mode)).options) << mode;
    }

    // A private copy (a systemd credential) is judged by the mode of its origin.
    TempDir dir;
    std::string copy = writeFile(dir, text, 0600);
    std::string origin = dir.file("origin.conf");
    std::ofstream(origin) << text;
    ::chmod(origin.c_str(), 0622);
    HostOptionsLoad exposed = load(copy, {"--config-origin", origin});
    EXPECT_FALSE(exposed.options);
    EXPECT_EQ(exposed.error, copy + refusal + origin);
    ::chmod(origin.c_str(), 0600);
    EXPECT_TRUE(load(copy, {"--config-origin", origin}).options);
    HostOptionsLoad missing = load(copy, {"--config-origin", dir.file("gone.conf")});
    EXPECT_EQ(missing.error, copy + ":2: mqtt-password is refused: the mode of " + dir.file("gone.conf") +
                                 " (--config-origin) cannot be checked: No such file or directory");
    // Without a password the origin does not matter.
    EXPECT_TRUE(load(writeFile(dir, "port = 1\n"), {"--config-origin", dir.file("gone.conf")}).options);
}

TEST(ConfigFile, OnlyARegularFileOfBoundedSizeIsReadAndNothingWaitsForAWriter) {
    TempDir dir;
    std::string fifo = dir.file("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string large = dir.file("large.conf");
    std::ofstream(large) << "# " << std::string(1 << 20, 'x') << "\n";
    const struct {
        std::string path;
        std::string reason;
    } cases[] = {
        {fifo, "a FIFO, not a regular file"},
        {"/dev/zero", "a character device, not a regular file"},
        {large, "larger than 1024 KiB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        HostOptionsLoad loaded = load(c.path);
        EXPECT_FALSE(loaded.options);
        EXPECT_EQ(loaded.error, "cannot read the configuration file " + c.path + ": " + c.reason);
    }
    // The default file, when it is one of these, is said and left out.
    HostOptionsLoad byDefault = loadHostOptions({}, fifo);
    ASSERT_TRUE(byDefault.options);
    EXPECT_EQ(byDefault.notice, "zelhost: " + fifo +
                                    " is not read (a FIFO, not a regular file): running without it; --config FILE "
                                    "names another");
}

TEST(ConfigFile, WhatIsTakenButMayNotBeMeantIsSaid) {
    TempDir dir;
    // A byte order mark, as some editors write it, is no part of the first key.
    std::string path = writeFile(dir,
                                 "\xEF\xBB\xBFport = 10700\nhttp-host = panel.local # my panel\n"
                                 "debug = 1\nhttp-host = kiosk\ndebug = 3\n");
    HostOptionsLoad loaded = load(path);
    ASSERT_TRUE(loaded.options) << loaded.error;
    EXPECT_EQ(loaded.options->port, 10700);
    EXPECT_EQ(loaded.options->debugLevel, 3);
    EXPECT_EQ(loaded.options->httpHosts, (std::vector<std::string>{"panel.local # my panel", "kiosk"}));
    // A warning comes with the error that stops zelhost as well.
    HostOptionsLoad stopped = load(writeFile(dir, "port = 1\nport = 2 # two\n"));
    EXPECT_FALSE(stopped.options);
    EXPECT_EQ(stopped.notice, "zelhost: " + path + ":2: port replaces the value given on line 1");
    EXPECT_EQ(loaded.notice, "zelhost: " + path + ":5: debug replaces the value given on line 3\nzelhost: " + path +
                                 ":2: http-host is taken with all of its value, ' #' included: a # starts a comment "
                                 "only at the start of a line");
}

}  // namespace
}  // namespace zel
