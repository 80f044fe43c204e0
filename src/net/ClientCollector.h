#pragma once

#include <memory>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "runtime/WorkerThread.h"

namespace zel {

class ServerCore;

// Deletes, about every 250 ms, the server's clients whose reader has ended.
class ClientCollector final : public WorkerThread {
public:
    static constexpr std::chrono::milliseconds kCycle{250};

    explicit ClientCollector(std::shared_ptr<ServerCore> core);
    ~ClientCollector() override;

    bool start() override;
    // Ends the wait between cycles at once, then waits for the thread.
    bool stop(std::uint32_t limitMs) override;

protected:
    void run() override;

private:
    const std::shared_ptr<ServerCore> core_;
    std::mutex mutex_;
    std::condition_variable stopRequested_;
    bool stopping_ = false;
};

}  // namespace zel
