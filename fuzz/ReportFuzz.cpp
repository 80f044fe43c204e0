// DeviceController::onReport with arbitrary input reports, as a module (or
// something posing as one) could send them: a sequence of reports, each a
// length byte (0 to 63) and that many bytes. The controller has no port here,
// so nothing waits; every line it produces for the clients is checked.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "LineRecorder.h"
#include "device/DeviceController.h"

namespace {

using zel::fuzz::check;

struct Rig {
    zel::fuzz::CheckingServer clients;
    zel::DeviceController controller{nullptr};
    Rig() { controller.setServer(&clients); }
    ~Rig() { controller.setServer(nullptr); }
};

Rig& rig() {
    static Rig instance;
    return instance;
}

// "notify ir N" and one " xHH" per code that the report holds, never more than N.
void checkInfraredLine(const std::string& line, std::span<const std::uint8_t> report) {
    std::size_t codes = 0;
    for (std::size_t at = line.find(" x"); at != std::string::npos; at = line.find(" x", at + 1)) ++codes;
    std::size_t present = report.size() > 2 ? report.size() - 2 : 0;
    check(line.rfind("notify ir " + std::to_string(report[1]), 0) == 0, "an infrared line with the wrong count");
    check(codes == std::min<std::size_t>(report[1], present), "an infrared line with the wrong number of codes");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    zel::fuzz::silenceOutput();
    rig();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Rig& r = rig();
    std::size_t at = 0;
    while (at < size) {
        std::size_t wanted = data[at] % 64;
        ++at;
        std::size_t length = std::min(wanted, size - at);
        std::span<const std::uint8_t> bytes(data + at, length);
        at += length;
        r.controller.onReport(zel::ReportBuffer(bytes));
        std::vector<std::string> lines = r.clients.take();
        if (length >= 2 && bytes[0] == zel::IN_REPORT_IR && !lines.empty()) checkInfraredLine(lines.back(), bytes);
        check(r.controller.lastReport().bytes().size() == length, "the last report is not the one received");
    }
    return 0;
}
