#include "net/ServerCore.h"

#include <chrono>
#include <mutex>

#include "net/ClientConnection.h"
#include "runtime/DebugLog.h"
#include "runtime/PrintableText.h"

namespace zel {
namespace {

// No time limit: a close of the listening socket ends the wait at once.
constexpr std::chrono::milliseconds kAcceptUntilClosed{-1};

}  // namespace

ServerCore::ServerCore(LineService& service, std::unique_ptr<ListeningSocket> listening, int maxClients,
                       ClientOutputLimits limits, LineEcho echo)
    : service_(&service),
      listening_(std::move(listening)),
      maxClients_(maxClients),
      limits_(limits),
      echo_(echo) {}

ServerCore::~ServerCore() {
    for (ClientConnection* client : takeClients()) delete client;
}

void ServerCore::acceptClients() {
    while (listening_->status() == 0) {
        std::optional<ListeningSocket::Accepted> accepted = listening_->accept(kAcceptUntilClosed);
        if (listening_->status() < 0) break;  // closed: the server is shutting down
        if (accepted) admit(std::move(*accepted));
    }
}

int ServerCore::liveClientCount() {
    int live = 0;
    if (!clients_.lock()) return live;
    for (auto* node = clients_.first(); node != nullptr; node = node->next.get()) {
        if (!node->object->done()) ++live;
    }
    clients_.unlock();
    return live;
}

void ServerCore::admit(ListeningSocket::Accepted accepted) {
    admitConnection(std::move(accepted.socket), accepted.peerAddress);
}

bool ServerCore::admitConnection(FileDescriptor socket, const std::string& name) {
    const char* address = name.c_str();
    int live = liveClientCount();
    if (live >= maxClients_) {
        DebugLog::print(0, "CLIENT refused from IP %s: %d clients connected (limit %d)\n", address, live,
                        maxClients_);
        return false;  // the socket closes here
    }
    DebugLog::print(0, "CLIENT connected from IP %s\n", address);
    auto connection = std::make_unique<SocketConnection>(std::move(socket), name, listening_->boundPort());
    connection->setNonBlocking();
    if (connection->status() != 0) return false;
    auto client = std::make_unique<ClientConnection>(std::move(connection), shared_from_this(), limits_);
    // The greeting never waits for a command: the service hands it over while
    // no echo can go out, and the client is listed in that same moment, so it
    // sees every line after its greeting and none that the greeting shows.
    std::shared_lock<std::shared_mutex> serviceInUse(serviceGuard_);
    if (service_ == nullptr) return false;
    bool listed = false;
    service_->greet([&](const std::string& greeting) {
        if (DebugLog::wouldPrint(2)) DebugLog::print(2, "S_Sx:%s\n", printableLines(greeting).c_str());
        if (!clients_.lock()) return;
        if (!greeting.empty()) client->sendLine(greeting);
        listed = clients_.add(client.get());
        clients_.unlock();
    });
    if (!listed) return false;
    ClientConnection* started = client.release();
    // A client whose threads could not start is done at once: the collector
    // frees it and it never counts against the limit.
    if (!started->start()) {
        DebugLog::print(0, "CLIENT %s dropped: its thread could not be started\n", started->name().c_str());
        started->abandonStart();
    }
    return true;
}

void ServerCore::sendToAll(const std::string& text) {
    if (DebugLog::wouldPrint(2)) DebugLog::print(2, "S_SX:%s\n", printableLines(text).c_str());
    if (!clients_.lock()) return;
    for (auto* node = clients_.first(); node != nullptr; node = node->next.get()) node->object->sendLine(text);
    clients_.unlock();
}

void ServerCore::onLine(const std::string& line, const ReplyToSender& replyToSender) {
    TurnQueue::Turn turn(turns_);
    std::shared_lock<std::shared_mutex> serviceInUse(serviceGuard_);
    if (service_ != nullptr) service_->executeFrom(line, replyToSender);
}

void ServerCore::clientFinished() {
    {
        std::lock_guard<std::mutex> guard(finishedMutex_);
        someFinished_ = true;
    }
    finishedOrStop_.notify_all();
}

bool ServerCore::waitForFinishedClient() {
    std::unique_lock<std::mutex> lock(finishedMutex_);
    finishedOrStop_.wait(lock, [this] { return someFinished_ || collectorStopping_; });
    if (collectorStopping_) return false;
    someFinished_ = false;
    return true;
}

void ServerCore::setCollectorStopping(bool stopping) {
    {
        std::lock_guard<std::mutex> guard(finishedMutex_);
        collectorStopping_ = stopping;
    }
    finishedOrStop_.notify_all();
}

void ServerCore::collectFinishedClients() {
    if (!clients_.lock()) return;
    LockedList<ClientConnection>::Node* previous = nullptr;
    auto* node = clients_.first();
    while (node != nullptr) {
        auto* next = node->next.get();
        ClientConnection* client = node->object;
        if (client->done()) {
            DebugLog::print(0, "   Garbage: deleting client %s\n", client->name().c_str());
            clients_.removeAfter(previous, node);
            delete client;  // its reader has ended, so this returns at once
        } else {
            previous = node;
        }
        node = next;
    }
    clients_.unlock();
}

void ServerCore::closeClients() {
    if (!clients_.lock()) return;
    for (auto* node = clients_.first(); node != nullptr; node = node->next.get()) node->object->close();
    clients_.unlock();
}

void ServerCore::releaseService() {
    LineService* service = nullptr;
    {
        std::shared_lock<std::shared_mutex> serviceInUse(serviceGuard_);
        service = service_;
    }
    if (service == nullptr) return;
    service->abandonWaits();
    {
        std::unique_lock<std::shared_mutex> letGo(serviceGuard_);
        service_ = nullptr;
    }
    // Nothing of this server reaches the service now; its owner may wait again.
    service->resumeWaits();
}

std::vector<ClientConnection*> ServerCore::takeClients() {
    std::vector<ClientConnection*> taken;
    if (!clients_.lock()) return taken;
    for (auto* node = clients_.first(); node != nullptr; node = node->next.get()) taken.push_back(node->object);
    clients_.clear();
    clients_.unlock();
    return taken;
}

}  // namespace zel
