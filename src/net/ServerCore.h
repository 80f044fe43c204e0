#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "net/ClientWriter.h"
#include "net/ListeningSocket.h"
#include "net/TurnQueue.h"
#include "runtime/LineService.h"
#include "runtime/LockedList.h"

namespace zel {

class ClientConnection;

// Whether every line a client sends is also written to standard output
// ("S_RX(IP):LINE"): handy on a terminal, a flood in a service's journal.
enum class LineEcho { On, Off };

// What a server's threads work on: the listening socket, the client list, the
// queue of command turns and the link to the service. The accept thread and
// every client's reader hold it, so one that is still running when its server
// has given it up at a stop limit finds all of it in place, and a service the
// server has let go is never reached again.
class ServerCore : public std::enable_shared_from_this<ServerCore> {
public:
    ServerCore(LineService& service, std::unique_ptr<ListeningSocket> listening, int maxClients,
               ClientOutputLimits limits, LineEcho echo = LineEcho::On);
    ~ServerCore();

    ListeningSocket& listening() { return *listening_; }
    bool echoesLines() const { return echo_ == LineEcho::On; }

    // Accepts and greets clients until the listening socket is closed.
    void acceptClients();
    // The text and "\r\n" to every listed client. Only queues.
    void sendToAll(const std::string& text);
    // A client's line, carried out by the service in its turn; what is meant
    // for that client alone goes to `replyToSender`.
    void onLine(const std::string& line, const ReplyToSender& replyToSender);
    // Deletes the listed clients whose reader has ended.
    void collectFinishedClients();
    // A client's reader, as its very last act: wakes the collector.
    void clientFinished();
    // The collector's sleep: blocks until a client has finished since the last
    // return (true), or the collector is asked to stop (false).
    bool waitForFinishedClient();
    void setCollectorStopping(bool stopping);
    int liveClientCount();
    // Greets and lists a connected socket as a client, like an accepted one;
    // false (and the socket closed) when it was refused.
    bool admitConnection(FileDescriptor socket, const std::string& name);

    // Closes every client's connection, so each reader returns within one poll.
    void closeClients();
    // Ends the waits of a command in progress, waits for it to return and lets
    // go of the service: no thread of this server reaches it afterwards.
    void releaseService();
    // Takes every client out of the list; the caller deletes them.
    std::vector<ClientConnection*> takeClients();

private:
    void admit(ListeningSocket::Accepted accepted);

    std::shared_mutex serviceGuard_;  // shared while the service is used, exclusive to let it go
    LineService* service_;
    // Commands reach the service in arrival order; greetings take no turn.
    TurnQueue turns_;
    std::unique_ptr<ListeningSocket> listening_;
    LockedList<ClientConnection> clients_;
    const int maxClients_;
    const ClientOutputLimits limits_;
    const LineEcho echo_;

    std::mutex finishedMutex_;
    std::condition_variable finishedOrStop_;
    bool someFinished_ = false;       // under finishedMutex_
    bool collectorStopping_ = false;  // under finishedMutex_
};

}  // namespace zel
