#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/TempDir.h"
#include "zelhost/HostTestSupport.h"

namespace zel::test {

// One run of zelctl: its exit status and what it wrote.
struct CtlRun {
    int status = -1;  // -1: still running after the limit (then killed)
    std::string out;
    std::string err;
};

// zelctl with `arguments`, fed `input` on standard input; ZELHOST is removed
// from its environment.
CtlRun runZelctl(const std::vector<std::string>& arguments, const std::string& input = "");

// The bytes of a JSON string that carries one byte per character (as zelsim
// writes the rows: "\u00df" is the byte 0xDF).
std::string bytesOf(const nlohmann::json& text);

// zelsim and zelhost serving it, and zelctl pointed at them.
class CtlServerFixture {
public:
    // Empty when both came up, otherwise what went wrong.
    std::string start(const std::string& mode = "keyboard");
    ~CtlServerFixture();

    CtlRun ctl(std::vector<std::string> arguments, const std::string& input = "");
    // zelsim's picture of the module ("state" on its control socket).
    nlohmann::json moduleState();

    std::unique_ptr<ModelProcess> model;
    std::unique_ptr<HostProcess> host;
    std::uint16_t port = 0;
};

}  // namespace zel::test
