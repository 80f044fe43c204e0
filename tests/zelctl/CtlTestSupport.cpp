/*
 * Runs zelctl as a real process and collects its status, output and errors, either alone or
 * against a zelsim and zelhost pair that the fixture starts. Input and errors go through files in
 * a temporary directory, while output comes from the child's own pipe. The fixture's start() has
 * to succeed before ctl() or moduleState() is used, because they need its port and model.
 */
#include "zelctl/CtlTestSupport.h"

#include <csignal>
#include <fstream>
#include <sstream>

#include "support/Conditions.h"

namespace zel::test {

CtlRun runZelctl(const std::vector<std::string>& arguments, const std::string& input) {
    TempDir dir;
    std::string inputFile = dir.file("in");
    std::string errorFile = dir.file("err");
    std::ofstream(inputFile, std::ios::binary) << input;
    // The shell only sets up the redirections: $0 is the program and "$@" its arguments, passed on
    // without another round of quoting. With exec, zelctl takes the shell's place, so the status
    // and any signal are its own.
    std::vector<std::string> shellArguments = {"-c", "exec \"$0\" \"$@\" <\"$ZELCTL_IN\" 2>\"$ZELCTL_ERR\"",
                                               programPath("zelctl")};
    shellArguments.insert(shellArguments.end(), arguments.begin(), arguments.end());
    ChildProcess child("/bin/sh", shellArguments, {"ZELCTL_IN=" + inputFile, "ZELCTL_ERR=" + errorFile, "ZELHOST"});
    CtlRun run;
    if (!child.started()) {
        run.err = child.error();
        return run;
    }
    run.status = child.wait(std::chrono::seconds(30) * kSlowdown).value_or(-1);
    child.waitForLine("\x1f", std::chrono::seconds(5));  // matches nothing: returns once the output has ended
    run.out = child.output();
    std::ostringstream error;
    error << std::ifstream(errorFile, std::ios::binary).rdbuf();
    run.err = error.str();
    return run;
}

std::string bytesOf(const nlohmann::json& text) {
    std::string utf8 = text.get<std::string>();
    std::string bytes;
    for (std::size_t at = 0; at < utf8.size(); ++at) {
        // For 0xDF the text holds C3 9F: the low two bits of C3 give 0xC0, the low six of 9F give
        // 0x1F, together 0xDF.
        auto lead = static_cast<unsigned char>(utf8[at]);
        if (lead < 0x80) {
            bytes += static_cast<char>(lead);
        } else {
            // Two bytes: U+0080 to U+00FF.
            bytes += static_cast<char>(((lead & 0x03) << 6) | (static_cast<unsigned char>(utf8[at + 1]) & 0x3F));
            ++at;
        }
    }
    return bytes;
}

std::string CtlServerFixture::start(const std::string& mode) {
    model = std::make_unique<ModelProcess>(mode);
    if (!model->failure().empty()) return model->failure();
    host = HostProcess::plainService(model->root());
    port = host->waitForPort();
    if (port == 0) return "zelhost did not serve: " + host->process().output();
    if (!host->waitUntilAttached(port)) return "zelhost did not attach: " + host->process().output();
    return {};
}

CtlServerFixture::~CtlServerFixture() {
    if (host) {
        // Members are destroyed after this body, so zelhost ends while the model it serves still
        // exists.
        host->process().signal(SIGTERM);
        host->process().wait();
    }
}

CtlRun CtlServerFixture::ctl(std::vector<std::string> arguments, const std::string& input) {
    arguments.insert(arguments.begin(), {"--port", std::to_string(port)});
    return runZelctl(arguments, input);
}

nlohmann::json CtlServerFixture::moduleState() {
    std::string reply = model->control("state");
    if (reply.rfind("ok ", 0) != 0) return nlohmann::json();
    // Text that does not parse gives a discarded value instead of an exception, so callers check
    // for that and for null.
    return nlohmann::json::parse(reply.substr(3), nullptr, false);
}

}  // namespace zel::test
