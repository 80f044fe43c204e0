#pragma once

#include <cstdint>
#include <memory>

#include "runtime/WorkerThread.h"

namespace zel {

class ServerCore;

// Deletes the server's clients whose reader has ended. It sleeps until a
// client's reader ends (which wakes it) or it is stopped: an idle server costs
// no wake-up.
class ClientCollector final : public WorkerThread {
public:
    explicit ClientCollector(std::shared_ptr<ServerCore> core);
    ~ClientCollector() override;

    bool start() override;
    // Ends the sleep at once, then waits for the thread.
    bool stop(std::uint32_t limitMs) override;

protected:
    void run() override;

private:
    const std::shared_ptr<ServerCore> core_;
};

}  // namespace zel
