#include "net/TcpServer.h"

#include <chrono>
#include <vector>

#include "runtime/DebugLog.h"
#include "runtime/PrintableText.h"

namespace zel {
namespace {

// The accept wait looks at the run flag this often; a close of the listening
// socket ends it at once.
constexpr std::chrono::milliseconds kAcceptSlice{250};

}  // namespace

TcpServer::TcpServer(LineService& service, std::uint16_t port, const std::string& listenAddress, int maxClients,
                     ClientOutputLimits limits)
    : service_(service),
      listening_(std::make_unique<ListeningSocket>(port, listenAddress)),
      collector_(*this),
      maxClients_(maxClients),
      limits_(limits) {
    // Attached before the first client can be greeted, so no line produced in
    // between is lost for a client that is already connected.
    service_.setServer(this);
    if (listening_->isListening()) start();
    collector_.start();
}

TcpServer::~TcpServer() {
    // setServer waits for a sendToAll in progress, so nothing reaches us afterwards.
    service_.setServer(nullptr);
    collector_.stop(kStopLimitMs);
    listening_->close();
    if (clients_.lock()) {
        for (auto* node = clients_.first(); node != nullptr; node = node->next.get()) node->object->close();
        clients_.unlock();
    }
    stop(kStopLimitMs);

    std::vector<ClientConnection*> remaining;
    if (clients_.lock()) {
        for (auto* node = clients_.first(); node != nullptr; node = node->next.get()) {
            remaining.push_back(node->object);
        }
        clients_.clear();
        clients_.unlock();
    }
    // Without the list lock, so that a reader finishing a command can still send its answer.
    for (ClientConnection* client : remaining) {
        if (client->shutDown(kStopLimitMs)) {
            delete client;
        } else {
            // Its thread still runs (a command that does not return): freeing
            // the client under it would be worse than keeping it.
            DebugLog::print(0, "   Client %s did not end in time\n", client->name().c_str());
        }
    }
}

int TcpServer::clientCount() { return liveClientCount(); }

int TcpServer::liveClientCount() {
    int live = 0;
    if (!clients_.lock()) return live;
    for (auto* node = clients_.first(); node != nullptr; node = node->next.get()) {
        if (!node->object->done()) ++live;
    }
    clients_.unlock();
    return live;
}

void TcpServer::run() {
    while (running() && listening_->status() == 0) {
        std::optional<ListeningSocket::Accepted> accepted = listening_->accept(kAcceptSlice);
        if (listening_->status() < 0) break;  // closed: the server is shutting down
        if (accepted) admit(std::move(*accepted));
    }
}

void TcpServer::admit(ListeningSocket::Accepted accepted) {
    admitConnection(std::move(accepted.socket), accepted.peerAddress);
}

bool TcpServer::adoptConnection(FileDescriptor socket, const std::string& name) {
    return admitConnection(std::move(socket), name);
}

bool TcpServer::admitConnection(FileDescriptor socket, const std::string& name) {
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

    auto client = std::make_unique<ClientConnection>(std::move(connection), *this, limits_);
    // The state is asked for outside the list lock (the service takes its own
    // locks first); greeting and listing then happen under it, so no broadcast
    // line comes before the greeting and a greeted client is always listed.
    std::string greeting;
    {
        TurnQueue::Turn turn(*serviceTurns_);
        greeting = service_.describeState();
    }
    if (DebugLog::wouldPrint(2)) DebugLog::print(2, "S_Sx:%s\n", printableLines(greeting).c_str());
    // Started only once listed, so that the client also receives the answers
    // to its own first line, and before the lock is left, so that the
    // collector never sees a client whose start has not returned.
    if (!clients_.lock()) return false;
    if (!greeting.empty()) client->sendLine(greeting);
    bool listed = clients_.add(client.get());
    if (listed) client.release()->start();
    clients_.unlock();
    return listed;
}

void TcpServer::sendToAll(const std::string& text) {
    if (DebugLog::wouldPrint(2)) DebugLog::print(2, "S_SX:%s\n", printableLines(text).c_str());
    if (!clients_.lock()) return;
    for (auto* node = clients_.first(); node != nullptr; node = node->next.get()) node->object->sendLine(text);
    clients_.unlock();
}

void TcpServer::onLine(ClientConnection& /*client*/, const std::string& line) {
    // Nothing of the server is touched after the wait for the turn: a reader
    // still waiting when the server's stop limit ran out outlives the server.
    std::shared_ptr<TurnQueue> turns = serviceTurns_;
    LineService& service = service_;
    TurnQueue::Turn turn(*turns);
    service.execute(line);
}

void TcpServer::collectFinishedClients() {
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

}  // namespace zel
