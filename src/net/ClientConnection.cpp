/*
 * Runs one client's reading loop and ties the lifetimes of its reader and writer threads together.
 * Lines read go to the core with a callback that queues replies on this client's writer. After the
 * loop the writer is stopped before the client is reported to the core as finished.
 */
#include "net/ClientConnection.h"

#include <cstdio>

#include "net/ServerCore.h"
#include "runtime/DebugLog.h"
#include "runtime/PrintableText.h"

namespace zel {

ClientConnection::ClientConnection(std::unique_ptr<SocketConnection> connection, std::shared_ptr<ServerCore> core,
                                   ClientOutputLimits limits)
    : connection_(std::move(connection)), core_(std::move(core)), writer_(*connection_, limits) {}

ClientConnection::~ClientConnection() { shutDown(kStopLimitMs); }

bool ClientConnection::start() { return writer_.start() && WorkerThread::start(); }

// run never executes when the start failed, so the done mark and the report to the core are made
// here.
void ClientConnection::abandonStart() {
    shutDown(kStopLimitMs);
    done_ = true;
    core_->clientFinished();
}

bool ClientConnection::shutDown(std::uint32_t limitMs) {
    close();
    // Both results are stored first, since joining the calls with && would skip stopping the
    // writer whenever the reader had not ended in time.
    bool readerEnded = stop(limitMs);
    bool writerEnded = writer_.stop(limitMs);
    return readerEnded && writerEnded;
}

bool ClientConnection::sendLine(std::string_view text) { return writer_.sendLine(text); }

void ClientConnection::close() {
    connection_->close();
    writer_.wake();
}

void ClientConnection::run() {
    std::string line;
    while (running() && connection_->status() == 0) {
        int length = connection_->readLine(line, SocketConnection::kLineCapacity);
        if (length < 0) {
            DebugLog::print(0, "CLIENT disconnected from IP %s\n", name().c_str());
            close();
        } else if (length > 0) {
            if (core_->echoesLines()) {
                std::printf("S_RX(%s):%s\n", name().c_str(), printableText(line).c_str());
                std::fflush(stdout);
            }
            core_->onLine(line, [this](const std::string& text) { sendLine(text); });
        }
    }
    close();
    writer_.stop(kStopLimitMs);
    DebugLog::print(0, "   Exiting thread %s\n", name().c_str());
    // The core outlives this call: the client holds it.
    std::shared_ptr<ServerCore> core = core_;
    // Once this is set the collector may delete the client, so the last call goes through the
    // local pointer and touches no member.
    done_ = true;
    core->clientFinished();
}

}  // namespace zel
