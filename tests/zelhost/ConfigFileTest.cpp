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

// Each call writes the same name in `dir` and truncates it, so a second call replaces the earlier
// text; a test with several texts in one folder must load each before it writes the next. The
// default mode 0600 lets a text with mqtt-password load; a test about permissions passes a wider
// mode.
std::string writeFile(const TempDir& dir, const std::string& text, mode_t mode = 0600) {
    std::string path = dir.file("zelhost.conf");
    // The unnamed stream is closed at the end of this statement, so the text is on file before the
    // mode changes and before a caller loads it. The mode is set by chmod because a mode given at
    // creation would be narrowed by the umask.
    std::ofstream(path, std::ios::trunc) << text;
    ::chmod(path.c_str(), mode);
    return path;
}

// Puts --config and the path ahead of the given arguments. The default path names a file that does
// not exist, so no settings can come from there.
HostOptionsLoad load(const std::string& path, std::vector<std::string> arguments = {}) {
    arguments.insert(arguments.begin(), {"--config", path});
    return loadHostOptions(arguments, "/nonexistent/zelhost.conf");
}

// Mixes the layouts the reader must accept: a CRLF ending, blanks around a line, = with and
// without spaces, an indented comment, a repeated key and a quoted value.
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
    // A repeated http-host adds to the list, in the order of the file.
    EXPECT_EQ(o.httpHosts, (std::vector<std::string>{"panel.local", "kiosk"}));
    EXPECT_EQ(o.maxClients, 64);
    EXPECT_TRUE(o.maxClientsGiven);
    EXPECT_FALSE(o.echoLines);
    EXPECT_TRUE(o.noTray);
    EXPECT_EQ(o.simulate, SimulatedMode::Flasher);
    EXPECT_EQ(o.debugLevel, 2);
    EXPECT_EQ(o.device, "hidraw3");
    EXPECT_EQ(o.mqtt.host, "broker.lan");
    // The URL in the file names no port, so 8883 comes from the mqtts scheme.
    EXPECT_EQ(o.mqtt.port, 8883);
    EXPECT_TRUE(o.mqtt.tls);
    EXPECT_EQ(o.mqtt.user, "display");
    // The quotes are dropped but the blanks inside them stay. Only the first = splits name from
    // value, and a # within the value starts no comment.
    EXPECT_EQ(o.mqtt.password, " pa#ss = word ");
    EXPECT_EQ(o.mqtt.caFile, "/etc/ssl/broker-ca.crt");
    EXPECT_EQ(o.mqtt.id, "kitchen");
    EXPECT_EQ(o.mqtt.prefix, "home/displays");
    EXPECT_EQ(o.mqtt.discoveryPrefix, "ha");

    // Uses both spellings, "--port 10600" and "--http-host=other", over the same file.
    HostOptionsLoad overridden =
        load(path, {"--port", "10600", "--http-host=other", "--echo-lines", "on", "--mqtt", "mqtts://[::1]:8884"});
    ASSERT_TRUE(overridden.options) << overridden.error;
    EXPECT_EQ(overridden.options->port, 10600);
    // The command line's list replaces the two names of the file; it is not appended to them.
    EXPECT_EQ(overridden.options->httpHosts, (std::vector<std::string>{"other"}));
    EXPECT_TRUE(overridden.options->echoLines);
    // The brackets of the IPv6 address only separate it from the port and are not part of the
    // host.
    EXPECT_EQ(overridden.options->mqtt.host, "::1");
    EXPECT_EQ(overridden.options->mqtt.port, 8884);
    // What the command line leaves alone stays as the file says.
    EXPECT_EQ(overridden.options->listenAddress, "0.0.0.0");
    // A broker URL on the command line replaces what the URL carries, not the other mqtt keys of
    // the file.
    EXPECT_EQ(overridden.options->mqtt.id, "kitchen");
}

TEST(ConfigFile, ABadLineStopsWithTheFileAndLineAndWhatIsWrong) {
    const struct {
        std::string text;
        mode_t mode;
        std::string error;  // after "FILE:"
    } cases[] = {
        {"# port\nport = 70000\n", 0644, "2: port needs a TCP port from 0 to 65535"},
        {"port = 10000 # trailing comment\n", 0644, "1: port needs a TCP port from 0 to 65535"},
        {"bogus = 1\n", 0644, "1: unknown key 'bogus'"},
        {"--port = 1\n", 0644, "1: unknown key '--port'"},
        // Actions and the file's own name belong to the command line.
        {"config = /etc/other.conf\n", 0644, "1: unknown key 'config'"},
        {"mqtt-forget = yes\n", 0644, "1: unknown key 'mqtt-forget'"},
        {"port 10000\n", 0644, "1: expected NAME = VALUE, e.g. port = 10000"},
        {"\n= 5\n", 0644, "2: expected NAME = VALUE, e.g. port = 10000"},
        {"no-tray = maybe\n", 0644, "1: no-tray takes yes or no, not 'maybe'"},
        {"simulate =\n", 0644, "1: simulate needs a value"},
        {"listen =\n", 0644, "1: listen needs an IP address, e.g. 0.0.0.0 or ::"},
        {"mqtt = http://broker\n", 0644,
         "1: mqtt: the broker URL must start with mqtt:// or mqtts:// (e.g. mqtt://localhost)"},
        {"mqtt-id = Kitchen\n", 0644, "1: mqtt-id: the MQTT id may hold only a-z, 0-9, '_' and '-'"},
        {"mqtt-prefix = home/#\n", 0644, "1: mqtt-prefix may not hold the wildcards + or #"},
        {"mqtt-user = u\nmqtt-password = p\n", 0644,
         "2: mqtt-password is refused in a file that group or others can read; make it readable by its owner "
         "only: chmod 600 FILE"},
        {"mqtt-user = u\nmqtt-password = p\n", 0640,
         "2: mqtt-password is refused in a file that group or others can read; make it readable by its owner "
         "only: chmod 600 FILE"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        TempDir dir;
        std::string path = writeFile(dir, c.text, c.mode);
        HostOptionsLoad loaded = load(path);
        EXPECT_FALSE(loaded.options);
        std::string expected = path + ":" + c.error;
        // The table cannot know the temporary path, so FILE stands in for it. "chmod 600 " is 10
        // characters long, so at + 10 is where the 4 characters of FILE begin. Cases without that
        // text are left as they are.
        if (std::size_t at = expected.find("chmod 600 FILE"); at != std::string::npos) {
            expected.replace(at + 10, 4, path);
        }
        EXPECT_EQ(loaded.error, expected);
        // An error in the file is told apart from a usage error on the command line.
        EXPECT_FALSE(loaded.usageError);
    }
}

// `broken` fails whenever it is read, so a load that succeeds with it as the default file proves
// that it was not read.
TEST(ConfigFile, WhichFileIsReadAndWhatOnlyTheCommandLineMayCarry) {
    TempDir dir;
    std::string broken = writeFile(dir, "port = x\n", 0644);

    // The default file is read when it exists; a missing one is no error.
    EXPECT_EQ(loadHostOptions({}, broken).error, broken + ":1: port needs a TCP port from 0 to 65535");
    // Being absent is fine for the default file only; the first case below names the same missing
    // file with --config and gets an error.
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
        {{"--config", dir.path()}, "cannot read the configuration file " + dir.path() + ": Is a directory"},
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
        // The default file is missing here, so each error comes from the arguments alone.
        HostOptionsLoad loaded = loadHostOptions(c.arguments, dir.file("missing.conf"));
        EXPECT_FALSE(loaded.options);
        EXPECT_EQ(loaded.error, c.error);
    }
}

TEST(ConfigFile, TheMqttIdDefaultsToTheHostNamesAndAPasswordNeedsAUser) {
    TempDir dir;
    HostOptionsLoad noId = load(writeFile(dir, "mqtt = mqtt://localhost\n"));
    ASSERT_TRUE(noId.options) << noId.error;
    // The expected id is computed, not written out, because it differs from machine to machine.
    EXPECT_EQ(noId.options->mqtt.id, mqtt::defaultMqttId());
    EXPECT_EQ(noId.options->mqtt.port, 1883);

    HostOptionsLoad noUser = load(writeFile(dir, "mqtt = mqtt://localhost\nmqtt-password = p\n"));
    EXPECT_FALSE(noUser.options);
    // No file and line in front, unlike a bad line: the fault lies in the combination of keys, not
    // in one line.
    EXPECT_EQ(noUser.error, "mqtt-password needs mqtt-user");
    // Without a broker the bridge is off, and its keys wait unused.
    HostOptionsLoad off = load(writeFile(dir, "mqtt-user = u\nmqtt-password = p\n"));
    // The same two lines are refused at mode 0644 above; here they pass because writeFile defaults
    // to 0600.
    ASSERT_TRUE(off.options) << off.error;
    EXPECT_EQ(off.options->mqtt.host, "");
}

}  // namespace
}  // namespace zel
