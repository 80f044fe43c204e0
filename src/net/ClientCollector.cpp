#include "net/ClientCollector.h"

#include "net/ServerCore.h"

namespace zel {

ClientCollector::ClientCollector(std::shared_ptr<ServerCore> core) : core_(std::move(core)) {}

ClientCollector::~ClientCollector() { stop(kStopLimitMs); }

bool ClientCollector::start() {
    core_->setCollectorStopping(false);
    return WorkerThread::start();
}

bool ClientCollector::stop(std::uint32_t limitMs) {
    core_->setCollectorStopping(true);
    return WorkerThread::stop(limitMs);
}

// A client that ended before the collector started is collected at once.
void ClientCollector::run() {
    do {
        core_->collectFinishedClients();
    } while (running() && core_->waitForFinishedClient());
}

}  // namespace zel
