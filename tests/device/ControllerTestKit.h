/*
 * Lets a test record what a transfer reports, answer for a module's memories and handle files on
 * disk. A FakeMemory is put behind a ScriptedModule through script(), so each request reaches
 * answer(), which reads or changes the byte arrays that a test can preset and inspect. The file
 * helpers build Intel HEX lines, write them to disk and read results back.
 */
#pragma once

// Small recorders for tests of the device controller: the lines it sends to
// the clients, the debug log, the progress of its transfers, and a fake
// module memory that answers memory reports like a well-behaved module.

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "device/ScriptedModule.h"
#include "transfer/ProgressListener.h"
#include "runtime/DebugLog.h"
#include "runtime/LineService.h"
#include "support/LineRecorder.h"
#include "support/LogCapture.h"

namespace zel::test {

struct ProgressEvent {
    std::uint8_t quiet;
    ProgressCode code;
    int a;
    int b;
    bool operator==(const ProgressEvent&) const = default;
};

class ProgressRecorder : public ProgressListener {
public:
    struct Explanation {
        FailureCause cause;
        std::string detail;
        bool operator==(const Explanation&) const = default;
    };

    void notify(std::uint8_t quiet, ProgressCode code, int a, int b) override {
        events.push_back({quiet, code, a, b});
    }
    void explainFailure(std::uint8_t, FailureCause cause, const std::string& detail) override {
        explanations.push_back({cause, detail});
        // Keeps how many events came before the explanation, so a test can check their order; a
        // second explanation overwrites the count.
        eventsBeforeExplanation = events.size();
    }
    std::vector<int> steps(ProgressCode code) const {
        std::vector<int> found;
        for (const auto& event : events) {
            if (event.code == code) found.push_back(event.b);
        }
        return found;
    }
    // With no events this gives an all-zero event, which can look like a real one; check events
    // first where that matters.
    ProgressEvent last() const { return events.empty() ? ProgressEvent{} : events.back(); }
    std::vector<ProgressEvent> events;  // filled on the transferring thread
    std::vector<Explanation> explanations;
    std::size_t eventsBeforeExplanation = 0;
};

// The memories of a module that answers every memory report as it should.
class FakeMemory {
public:
    std::vector<std::uint8_t> flash = std::vector<std::uint8_t>(0x10000, 0xFF);
    std::vector<std::uint8_t> internalEeprom = std::vector<std::uint8_t>(256, 0xFF);
    std::vector<std::uint8_t> externalEeprom = std::vector<std::uint8_t>(256, 0xFF);
    std::vector<std::uint32_t> erased;  // addresses of the erase reports

    // Byte 0 of the request selects the case, and the result lists the reports to send back; an
    // empty list means silence. Bytes 1 to 3 are read before the case is known, so a request needs
    // at least four bytes.
    std::vector<Bytes> answer(const Bytes& request) {
        std::lock_guard<std::mutex> hold(mutex_);
        std::uint8_t id = request.at(0);
        // Addresses come low byte first: 00 20 00 is 0x2000.
        std::uint32_t flashAddress = request[1] | (request[2] << 8) | (request[3] << 16);
        std::uint32_t eepromAddress = request[1] | (request[2] << 8);
        switch (id) {
            // The version queries of the open sequence get no answer here: a late
            // answer would end whatever wait a test starts next.
            case 0xF1: return {};
            case 0xF2:
                erased.push_back(flashAddress);
                // The 64 bytes start at the address as given, without rounding, so it must be at
                // most 0xFFC0.
                std::fill_n(flash.begin() + flashAddress, 64, 0xFF);
                return {{0xF2}};
            case 0xF3: {
                Bytes reply = {0xF3, request[1], request[2], request[3], 32};
                reply.insert(reply.end(), flash.begin() + flashAddress, flash.begin() + flashAddress + 32);
                return {reply};
            }
            case 0xF4:
                // Byte 4 is the data length. The new bytes replace the old ones outright, so the
                // contents do not show whether an erase came before the write.
                std::copy_n(request.begin() + 5, request[4], flash.begin() + flashAddress);
                return {request};
            case 0xA1:
            case 0xA3: {
                auto& eeprom = id == 0xA1 ? externalEeprom : internalEeprom;
                Bytes reply = {static_cast<std::uint8_t>(id == 0xA1 ? 0x31 : 0x32), request[1], request[2], 20};
                // The address wraps within 256 bytes: a read at 250 takes 250 to 255 and then 0 to
                // 13.
                for (std::uint32_t i = 0; i < 20; ++i) reply.push_back(eeprom[(eepromAddress + i) & 0xFF]);
                return {reply};
            }
            case 0xA2:
            case 0xA4: {
                auto& eeprom = id == 0xA2 ? externalEeprom : internalEeprom;
                for (std::uint32_t i = 0; i < request[3]; ++i) eeprom[(eepromAddress + i) & 0xFF] = request[4 + i];
                Bytes reply = request;
                // A write is answered with its own request, under the id that a read of the same
                // memory answers with.
                reply[0] = id == 0xA2 ? 0x31 : 0x32;
                return {reply};
            }
            case 0xEF:
            case 0xFF: return {{id, 0}};
            default: return {};
        }
    }

    std::vector<std::uint32_t> erasedAddresses() const {
        std::lock_guard<std::mutex> hold(mutex_);
        return erased;
    }

    // The script holds a pointer to this object, which must outlive its use.
    ScriptedModule::Script script() {
        return [this](const Bytes& request) { return answer(request); };
    }

private:
    mutable std::mutex mutex_;
};

}  // namespace zel::test

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace zel::test {

// A temporary folder, removed with everything in it.
class TempFolder {
public:
    TempFolder() {
        char pattern[] = "/tmp/zel-test-XXXXXX";
        // mkdtemp fills in the X characters in place, so the pattern must be a writable array.
        if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp");
        path_ = pattern;
    }
    ~TempFolder() {
        std::error_code ignored;
        // The error code overload reports a failed removal instead of throwing; an exception
        // leaving a destructor would end the program.
        std::filesystem::remove_all(path_, ignored);
    }
    // A copy would remove the same folder while the other object still uses it.
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    std::string file(const std::string& name) const { return path_ + "/" + name; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

inline std::string readWholeFile(const std::string& path) {
    // A file that cannot be opened reads as an empty string.
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

inline void writeWholeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// One Intel HEX line (without its line end), with a correct checksum unless `checksumError` is set.
inline std::string hexRecord(std::uint8_t type, std::uint16_t offset, const Bytes& data, int checksumError = 0) {
    static const char* digits = "0123456789ABCDEF";
    Bytes fields = {static_cast<std::uint8_t>(data.size()), static_cast<std::uint8_t>(offset >> 8),
                    static_cast<std::uint8_t>(offset & 0xFF), type};
    fields.insert(fields.end(), data.begin(), data.end());
    unsigned sum = 0;
    std::string line = ":";
    for (std::uint8_t byte : fields) {
        sum += byte;
        line += digits[byte >> 4];
        line += digits[byte & 0xF];
    }
    // The checksum brings the sum of all bytes to 0 modulo 256: 02 00 00 04 00 00 adds up to 6 and
    // gets FA.
    auto checksum = static_cast<std::uint8_t>(0x100 - (sum & 0xFF) + checksumError);
    line += digits[checksum >> 4];
    line += digits[checksum & 0xF];
    return line;
}

}  // namespace zel::test
