#include "net/TcpLineClient.h"

#include <sys/socket.h>
#include <sys/uio.h>

#include <cerrno>

#include "runtime/DebugLog.h"

namespace zel {
namespace {

constexpr std::size_t kReceiveChunk = 16384;
// Sent bytes are cut off the front of the queue once they are this many and half of it.
constexpr std::size_t kCompactAfter = std::size_t{64} * 1024;
// An output buffer left this large by a burst is given back once it is empty
// again: ten thousand idle clients must not each keep one.
constexpr std::size_t kKeptCapacity = 1024;

bool wouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

void releaseIfEmpty(std::string& buffer) {
    if (buffer.empty() && buffer.capacity() > kKeptCapacity) std::string().swap(buffer);
}

}  // namespace

TcpLineClient::TcpLineClient(boost::asio::io_context& loop, FileDescriptor socket) : socket_(loop) {
    boost::system::error_code error;
    socket_.assign(socket.release(), error);
}

TcpLineClient::~TcpLineClient() = default;

bool TcpLineClient::serve(LineHub& hub, FileDescriptor socket, const std::string& name) {
    auto client = std::make_shared<TcpLineClient>(hub.loop(), std::move(socket));
    std::shared_ptr<LineMembership> membership = hub.attach(client, name);
    if (!membership) return false;  // the socket closes with the client
    // On the loop, so the greeting, which the hub has posted, comes only now.
    // Reading waits for it: a client that sends its lines and shuts its side
    // at once (a script's `printf ... | nc -q1`) still gets its greeting and
    // its echoes before the end of its input ends it.
    client->membership_ = std::move(membership);
    return true;
}

void TcpLineClient::waitReadable() {
    if (ended_) return;
    socket_.async_wait(boost::asio::posix::stream_descriptor::wait_read,
                       [self = shared_from_this()](const boost::system::error_code& error) { self->onReadable(error); });
}

void TcpLineClient::onReadable(const boost::system::error_code& error) {
    if (ended_) return;
    if (error) {
        end();
        return;
    }
    // One receive per wake-up: a client that floods takes its turn like the others.
    thread_local char chunk[kReceiveChunk];
    ssize_t received = ::recv(socket_.native_handle(), chunk, sizeof chunk, MSG_DONTWAIT);
    if (received == 0 || (received < 0 && !wouldBlock(errno))) {
        DebugLog::print(1, "Socket error read: %d - socket closed [%s]\n", received == 0 ? 0 : errno,
                        membership_->name().c_str());
        end();
        return;
    }
    if (received > 0) input_.append(std::string_view(chunk, static_cast<std::size_t>(received)));
    passLines();
}

void TcpLineClient::passLines() {
    while (!ended_ && !commandRunning_) {
        std::optional<std::string> line = input_.next();
        if (!line) break;
        if (line->empty()) continue;
        commandRunning_ = true;
        membership_->submit(std::move(*line), [self = shared_from_this()] {
            self->commandRunning_ = false;
            self->passLines();
        });
    }
    input_.compact();
    // Read on only once the commands handed over have been carried out.
    if (!commandRunning_ && !ended_) waitReadable();
}

void TcpLineClient::deliver(const std::string& line) {
    if (ended_) return;
    if (!greeted_) {
        greeted_ = true;
        send(line);
        waitReadable();
        return;
    }
    send(line);
}

void TcpLineClient::send(const std::string& line) {
    if (output_.empty()) {
        // The usual case: the socket takes the whole line at once, without a copy.
        static const char kLineEnd[] = "\r\n";
        iovec parts[2] = {{const_cast<char*>(line.data()), line.size()}, {const_cast<char*>(kLineEnd), 2}};
        msghdr message{};
        message.msg_iov = parts;
        message.msg_iovlen = 2;
        ssize_t sent = ::sendmsg(socket_.native_handle(), &message, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent < 0 && !wouldBlock(errno)) {
            end();
            return;
        }
        std::size_t taken = sent > 0 ? static_cast<std::size_t>(sent) : 0;
        membership_->outputTaken(taken);
        std::size_t total = line.size() + 2;
        if (taken == total) return;
        if (taken < line.size()) output_.append(line, taken);
        output_.append(kLineEnd + (taken > line.size() ? taken - line.size() : 0));
        sent_ = 0;
        waitWritable();
        return;
    }
    output_.append(line).append("\r\n");
}

void TcpLineClient::waitWritable() {
    if (waitingToWrite_ || ended_) return;
    waitingToWrite_ = true;
    socket_.async_wait(boost::asio::posix::stream_descriptor::wait_write,
                       [self = shared_from_this()](const boost::system::error_code& error) {
                           self->waitingToWrite_ = false;
                           if (error || self->ended_) return;
                           self->flush();
                       });
}

void TcpLineClient::flush() {
    while (sent_ < output_.size()) {
        ssize_t sent = ::send(socket_.native_handle(), output_.data() + sent_, output_.size() - sent_,
                              MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent < 0 && wouldBlock(errno)) break;
        if (sent <= 0) {
            end();
            return;
        }
        sent_ += static_cast<std::size_t>(sent);
        membership_->outputTaken(static_cast<std::size_t>(sent));
    }
    if (sent_ == output_.size()) {
        output_.clear();
        sent_ = 0;
        releaseIfEmpty(output_);
        return;
    }
    if (sent_ >= kCompactAfter && sent_ * 2 >= output_.size()) {
        output_.erase(0, sent_);
        sent_ = 0;
    }
    waitWritable();
}

void TcpLineClient::close(const std::string& why) {
    static_cast<void>(why);
    end();
}

void TcpLineClient::end() {
    if (ended_) return;
    ended_ = true;
    output_.clear();
    input_.clear();
    boost::system::error_code ignored;
    ::shutdown(socket_.native_handle(), SHUT_RDWR);
    socket_.cancel(ignored);
    socket_.close(ignored);
    if (membership_) membership_->leave();
}

}  // namespace zel
