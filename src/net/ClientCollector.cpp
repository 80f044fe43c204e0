#include "net/ClientCollector.h"

#include "net/ServerCore.h"

namespace zel {

ClientCollector::ClientCollector(std::shared_ptr<ServerCore> core) : core_(std::move(core)) {}

ClientCollector::~ClientCollector() { stop(kStopLimitMs); }

bool ClientCollector::start() {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        stopping_ = false;
    }
    return WorkerThread::start();
}

bool ClientCollector::stop(std::uint32_t limitMs) {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        stopping_ = true;
    }
    stopRequested_.notify_all();
    return WorkerThread::stop(limitMs);
}

void ClientCollector::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (running() && !stopping_) {
        lock.unlock();
        core_->collectFinishedClients();
        lock.lock();
        stopRequested_.wait_for(lock, kCycle, [this] { return stopping_; });
    }
}

}  // namespace zel
