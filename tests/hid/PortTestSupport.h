/*
 * Connects a HidPort to a socket peer in a temporary folder and supplies numbered reports and a
 * listener that records their arrival. The sequence number written into a report is read back by
 * the listener, so tests can compare order and delivering thread. Closing the listener's gate
 * holds up onReport() while takeAnswerNow() stays free to record.
 */
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "SeqpacketPeer.h"
#include "hid/HidPort.h"
#include "support/TempDir.h"

namespace zel {

using Bytes = std::vector<std::uint8_t>;

inline std::unique_ptr<HidDeviceInfo> moduleAt(const std::string& path, std::uint16_t length = 24) {
    auto info = std::make_unique<HidDeviceInfo>();
    info->devicePath = path;
    info->productId = 2;
    info->capabilities.inputReportLength = length;
    info->capabilities.outputReportLength = length;
    return info;
}

// Values wrap after 255: numbered(3, 0xFF) gives FF 00 01.
inline Bytes numbered(std::size_t length, std::uint8_t first) {
    Bytes bytes(length);
    for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<std::uint8_t>(first + i);
    return bytes;
}

// A report numbered `sequence` (bytes 1 and 2).
inline Bytes numberedReport(std::uint8_t id, int sequence) {
    Bytes bytes(24, 0);
    bytes[0] = id;
    // High byte first: 258 is stored as 1 and 2, and sequenceOf() reads 258 again. Numbers above
    // 65535 lose their upper bits.
    bytes[1] = static_cast<std::uint8_t>(sequence >> 8);
    bytes[2] = static_cast<std::uint8_t>(sequence);
    return bytes;
}

inline Bytes keyReport(int sequence) { return numberedReport(0x11, sequence); }

// What the answer-taking listeners below take on the reader thread.
constexpr std::uint8_t kAnswerId = 0xA0;
inline Bytes answerReport(int sequence) { return numberedReport(kAnswerId, sequence); }

inline int sequenceOf(const ReportBuffer& report) { return report.at(1) << 8 | report.at(2); }

class HidPortTest : public ::testing::Test {
protected:
    // The peer has to listen before the port is made, and accept() needs the port's connection.
    void SetUp() override {
        ASSERT_TRUE(peer.listening());
        port = std::make_unique<HidPort>(moduleAt(socketPath));
        ASSERT_TRUE(peer.accept());
    }

    test::TempDir dir;
    std::string socketPath = dir.file("hidraw0");
    test::SeqpacketPeer peer{socketPath};
    // Declared last so that it is destroyed first, while the peer and the folder still exist.
    std::unique_ptr<HidPort> port;
};


class AnswerTakingListener : public ReportListener {
public:
    struct Seen {
        int sequence;
        bool onReader;
        pid_t thread;
    };
    enum class First { Delivered, HeldUntilOpened };

    explicit AnswerTakingListener(HidPort* port, First first = First::Delivered)
        : ReportListener(port, AttachLater{}), gateOpen_(first == First::Delivered) {
        // Attached only here, once the mutex and the gate exist, because reports may arrive on
        // another thread.
        attachToPort();
    }
    ~AnswerTakingListener() override {
        // A delivery waiting at the gate must be let go before detaching, or it would never
        // return.
        openGate();
        detachFromPort();
    }

    bool takeAnswerNow(const ReportBuffer& report) override {
        if (report.id() != kAnswerId) return false;
        note(report, true);
        return true;
    }
    void onReport(const ReportBuffer& report) override {
        {
            // This scope releases the mutex before note() locks it again; std::mutex is not
            // recursive.
            std::unique_lock<std::mutex> lock(mutex_);
            held_ = true;
            changed_.notify_all();
            changed_.wait(lock, [this] { return gateOpen_; });
        }
        note(report, false);
    }

    void openGate() {
        std::lock_guard<std::mutex> guard(mutex_);
        gateOpen_ = true;
        changed_.notify_all();
    }
    // True once onReport() has been entered, even with the gate open; held_ is never reset.
    bool waitUntilHeld() {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(5), [this] { return held_; });
    }
    bool waitFor(std::size_t count) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(5), [&] { return seen_.size() >= count; });
    }
    std::vector<Seen> seen() {
        std::lock_guard<std::mutex> guard(mutex_);
        return seen_;
    }

private:
    void note(const ReportBuffer& report, bool onReader) {
        std::lock_guard<std::mutex> guard(mutex_);
        seen_.push_back({sequenceOf(report), onReader, ::gettid()});
        changed_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Seen> seen_;
    bool gateOpen_;
    bool held_ = false;
};


}  // namespace zel
