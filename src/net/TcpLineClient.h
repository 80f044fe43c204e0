#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

#include "net/FileDescriptor.h"
#include "net/LineClient.h"
#include "net/LineCutter.h"
#include "net/LineHub.h"

namespace zel {

// A client on a stream socket (an accepted TCP connection, or one end of a
// socket pair): its lines are cut from what it sends, at most one of them is
// being carried out at a time, and its output is sent as soon as the socket
// takes it. Everything runs on the loop's thread; an idle client holds no
// buffer and no timer, only its descriptor.
class TcpLineClient final : public LineClient, public std::enable_shared_from_this<TcpLineClient> {
public:
    TcpLineClient(boost::asio::io_context& loop, FileDescriptor socket);
    ~TcpLineClient() override;

    // Attaches to `hub` and, when admitted, reads once it is greeted. Only on the loop's
    // thread. False (and the socket closed) when the hub refused it.
    static bool serve(LineHub& hub, FileDescriptor socket, const std::string& name);

    void deliver(const std::string& line) override;
    void close(const std::string& why) override;

private:
    void waitReadable();
    void onReadable(const boost::system::error_code& error);
    // Hands over the complete lines received, one command at a time.
    void passLines();
    // Sends at once what the socket takes and queues the rest.
    void send(const std::string& line);
    void waitWritable();
    void flush();
    void end();

    boost::asio::posix::stream_descriptor socket_;
    std::shared_ptr<LineMembership> membership_;
    LineCutter input_;        // received, not yet handed over
    std::string output_;      // delivered, not yet taken by the socket
    std::size_t sent_ = 0;    // leading bytes of output_ already sent
    bool commandRunning_ = false;
    bool greeted_ = false;  // reading starts once the greeting has gone out
    bool waitingToWrite_ = false;
    bool ended_ = false;
};

}  // namespace zel
