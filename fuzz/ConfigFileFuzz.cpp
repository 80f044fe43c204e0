// zelhost's configuration file (loadHostOptions with --config) on arbitrary
// file contents. Checks: whatever the file holds, what zelhost would print
// about it (the error and the warnings) is printable ASCII apart from the
// warnings' line breaks, and stays short however long a value is; a file
// that is taken gives options within their ranges.

#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "zelhost/ConfigFile.h"

namespace {

bool printable(const std::string& text, bool lineBreaks) {
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 || byte >= 0x7F) && !(lineBreaks && c == '\n')) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string path = zel::fuzz::scratch().file("zelhost.conf");
    zel::fuzz::writeWholeFile(path, data, size);
    // Its owner's alone, so that a password in it is taken like any other key.
    ::chmod(path.c_str(), 0600);

    zel::HostOptionsLoad load = zel::loadHostOptions({"--config", path}, "/nonexistent/zelhost.conf");
    zel::fuzz::check(printable(load.error, false), "an error message holds a byte that is not printable ASCII");
    zel::fuzz::check(printable(load.notice, true), "a warning holds a byte that is not printable ASCII");
    zel::fuzz::check(load.error.size() <= path.size() + 600, "an error message echoes too much of the file");
    zel::fuzz::check(load.options.has_value() == load.error.empty(), "options and an error, or neither");
    if (load.options) {
        zel::fuzz::check(load.options->debugLevel >= 0 && load.options->debugLevel <= 5, "a debug level out of range");
        zel::fuzz::check(load.options->maxClients >= 1, "a client limit below one");
    }
    return 0;
}
