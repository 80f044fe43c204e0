#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "support/TempDir.h"

namespace zel::burn_test {

// A gate a fake transfer stops at, so that a test can look at the program's
// state while the transfer runs on its worker thread.
class Gate {
public:
    void arriveAndWait() {
        std::unique_lock lock(mutex_);
        arrived_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return opened_; });
    }
    bool arrived() {
        std::lock_guard lock(mutex_);
        return arrived_;
    }
    bool waitForArrival() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(5), [this] { return arrived_; });
    }
    void open() {
        std::lock_guard lock(mutex_);
        opened_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool arrived_ = false;
    bool opened_ = false;
};

// Makes `directory` the current directory for a scope (the flasher's working
// files live in the current directory).
class CurrentDirectory {
public:
    explicit CurrentDirectory(const std::string& directory) : previous_(std::filesystem::current_path()) {
        std::filesystem::current_path(directory);
    }
    ~CurrentDirectory() {
        std::error_code ignored;
        std::filesystem::current_path(previous_, ignored);
    }
    CurrentDirectory(const CurrentDirectory&) = delete;
    CurrentDirectory& operator=(const CurrentDirectory&) = delete;

private:
    std::filesystem::path previous_;
};

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void writeFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// One Intel HEX data record for `bytes` at the 16-bit `address`.
inline std::string hexRecord(std::uint16_t address, const std::vector<std::uint8_t>& bytes, std::uint8_t type = 0) {
    char field[16];
    std::string line = ":";
    unsigned sum = static_cast<unsigned>(bytes.size()) + (address >> 8) + (address & 0xFF) + type;
    std::snprintf(field, sizeof field, "%02X%04X%02X", static_cast<unsigned>(bytes.size()), address,
                  static_cast<unsigned>(type));
    line += field;
    for (std::uint8_t byte : bytes) {
        std::snprintf(field, sizeof field, "%02X", static_cast<unsigned>(byte));
        line += field;
        sum += byte;
    }
    std::snprintf(field, sizeof field, "%02X", (0x100 - (sum & 0xFF)) & 0xFF);
    return line + field + "\n";
}

inline std::string hexEnd() { return ":00000001FF\n"; }

// Data records of `size` bytes from `start`, 16 per record, byte i = (i * 7 + salt) & 0xFF.
inline std::string patternRecords(std::uint32_t start, std::uint32_t size, std::uint8_t salt = 0) {
    std::string text;
    for (std::uint32_t offset = 0; offset < size; offset += 16) {
        std::vector<std::uint8_t> bytes;
        for (std::uint32_t i = offset; i < offset + 16 && i < size; ++i) {
            bytes.push_back(static_cast<std::uint8_t>((i * 7 + salt) & 0xFF));
        }
        text += hexRecord(static_cast<std::uint16_t>(start + offset), bytes);
    }
    return text;
}

// The same as a whole HEX file.
inline std::string patternHex(std::uint32_t start, std::uint32_t size, std::uint8_t salt = 0) {
    return patternRecords(start, size, salt) + hexEnd();
}

// A HEX file damaged in one way, and the reader's words that name the place.
struct FileDamage {
    const char* name;
    std::string text;
    std::string says;
};

// Ways a download of `patternHex(start, 0x80)` (8 records, lines 1 to 8, end
// record on line 9) can arrive damaged. Every one must be refused whole.
inline std::vector<FileDamage> damagedFiles(std::uint32_t start) {
    std::vector<std::string> lines;
    std::istringstream good(patternHex(start, 0x80));
    for (std::string line; std::getline(good, line);) lines.push_back(line);
    auto file = [&](auto change) {
        std::vector<std::string> changed = lines;
        change(changed);
        std::string text;
        for (const std::string& line : changed) text += line + "\n";
        return text;
    };
    auto badChecksum = [](std::string& line) { line.back() = line.back() == '0' ? '1' : '0'; };
    return {
        {"bad checksum in the first record", file([&](auto& l) { badChecksum(l[0]); }), "Invalid checksum at line 1"},
        {"bad checksum in a middle record", file([&](auto& l) { badChecksum(l[4]); }), "Invalid checksum at line 5"},
        {"bad checksum in the last record", file([&](auto& l) { badChecksum(l[7]); }), "Invalid checksum at line 8"},
        {"bad digit", file([](auto& l) { l[3][15] = 'G'; }), "Invalid hex digit at line 4"},
        {"short record", file([](auto& l) { l[5].resize(30); }), "Invalid length at line 6"},
        {"wrong length", file([](auto& l) { l[2].replace(1, 2, "0F"); }), "at line 3"},
        {"missing end record", file([](auto& l) { l.pop_back(); }), "Missing end record: the file ends after line 8"},
        {"unknown type", file([](auto& l) { l[6] = ":0400000600000000F6"; }), "Error - unknown type: 6 at line 7"},
    };
}

}  // namespace zel::burn_test
