/*
 * Starts a program with its standard output on a pipe, which a reader thread drains into output_
 * while the test waits for lines or for the child's end. The reader shares output_ and
 * outputEnded_ with the callers under mutex_ and announces changes through changed_. A set status_
 * means that the child is reaped and its pid no longer used. pid_ and status_ are not covered by
 * the mutex, so signal and wait belong on one thread.
 */
#include "support/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace zel::test {
namespace {

// Each change first drops the entries of its name and then adds itself if it has a value, so the
// last of several changes to one name wins.
std::vector<std::string> mergedEnvironment(const std::vector<std::string>& changes) {
    std::vector<std::string> result;
    for (char** entry = environ; *entry != nullptr; ++entry) result.emplace_back(*entry);
    for (const std::string& change : changes) {
        std::string name = change.substr(0, change.find('='));
        // The "=" is part of the comparison, so a change to PATH leaves PATHEXT alone.
        std::erase_if(result, [&name](const std::string& entry) {
            return entry.compare(0, name.size() + 1, name + "=") == 0;
        });
        if (change.find('=') != std::string::npos) result.push_back(change);
    }
    return result;
}

// The result points into the strings' own buffers, so they must stay alive and unchanged while it
// is used. The closing null ends the list, as argv and envp require.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> result;
    for (std::string& text : strings) result.push_back(text.data());
    result.push_back(nullptr);
    return result;
}

// An exit code of 3 stays 3, and an end by SIGTERM (15) gives 143; a child that exits with 143
// itself looks the same.
int decodeStatus(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

}  // namespace

std::string programPath(const std::string& name) { return std::string(ZEL_PROGRAM_DIR) + "/" + name; }

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                           const std::vector<std::string>& environment) {
    int ends[2];
    // Close-on-exec keeps both pipe ends out of the child; the copy that dup2 makes on standard
    // output lacks the flag and stays open.
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        error_ = std::string("pipe: ") + std::strerror(errno);
        return;
    }
    UniqueFd readEnd(ends[0]);
    // Closed when the constructor returns. While this process held a write end, the reader would
    // never see the end of the output.
    UniqueFd writeEnd(ends[1]);

    std::vector<std::string> argumentStrings = {program};
    argumentStrings.insert(argumentStrings.end(), arguments.begin(), arguments.end());
    std::vector<std::string> environmentStrings = mergedEnvironment(environment);
    std::vector<char*> argv = pointers(argumentStrings);
    std::vector<char*> envp = pointers(environmentStrings);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), STDOUT_FILENO);
    // The child starts with the default signal dispositions and an empty mask,
    // whatever the test process changed.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    int failure = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // posix_spawn returns the error number instead of setting errno.
    if (failure != 0) {
        error_ = "cannot start " + program + ": " + std::strerror(failure);
        return;
    }
    pid_ = pid;
    // Where the kernel lacks this call it yields -1, which leaves processFd_ invalid and makes
    // wait poll at short intervals.
    processFd_.reset(static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0)));
    outputPipe_ = std::move(readEnd);
    stopReader_.reset(::eventfd(0, EFD_CLOEXEC));
    // Started last, because the thread uses both descriptors at once.
    reader_ = std::thread(&ChildProcess::readOutput, this);
}

ChildProcess::~ChildProcess() {
    if (started() && !status_) {
        ::kill(pid_, SIGKILL);
        wait(std::chrono::seconds(10));
    }
    // The reader must be joined before the members go: it uses the mutex and the output, and
    // destroying a joinable std::thread ends the program. An eventfd takes an eight-byte count,
    // and a non-zero one wakes the reader's poll.
    if (reader_.joinable()) {
        std::uint64_t one = 1;
        [[maybe_unused]] ssize_t ignored = ::write(stopReader_.get(), &one, sizeof one);
        reader_.join();
    }
}

// Until the output ends, or the object goes (a grandchild may hold the pipe open).
void ChildProcess::readOutput() {
    char buffer[4096];
    for (;;) {
        pollfd fds[2] = {{outputPipe_.get(), POLLIN, 0}, {stopReader_.get(), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[1].revents != 0) break;
        // poll has reported the pipe, so this does not block: it gives data, or 0 once the write
        // ends are closed.
        ssize_t count = ::read(outputPipe_.get(), buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) break;
        std::lock_guard<std::mutex> guard(mutex_);
        output_.append(buffer, static_cast<std::size_t>(count));
        changed_.notify_all();
    }
    // Reached from each break above, so a failed read also releases the waiters instead of letting
    // them sit out their time.
    std::lock_guard<std::mutex> guard(mutex_);
    outputEnded_ = true;
    changed_.notify_all();
}

std::optional<std::string> ChildProcess::waitForLine(const std::string& prefix, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    std::optional<std::string> found;
    // Runs under mutex_ at the start and after each wake-up. True ends the wait, and found tells
    // whether there was a match. searchFrom_ moves only on a match, so lines skipped by a failed
    // wait can still be found by a later one.
    auto search = [&] {
        std::size_t start = searchFrom_;
        while (start < output_.size()) {
            std::size_t end = output_.find('\n', start);
            if (end == std::string::npos && !outputEnded_) return false;  // the line is not complete yet
            if (end == std::string::npos) end = output_.size();
            // The length check turns down a prefix that itself contains a line end and would match
            // across two lines.
            if (output_.compare(start, prefix.size(), prefix) == 0 && end - start >= prefix.size()) {
                found = output_.substr(start, end - start);
                // For a last line without a line end this is one past the size, which the loop
                // condition copes with.
                searchFrom_ = end + 1;
                return true;
            }
            start = end + 1;
        }
        return outputEnded_;
    };
    changed_.wait_for(lock, timeout, search);
    return found;
}

std::string ChildProcess::output() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return output_;
}

bool ChildProcess::signal(int signalNumber) {
    // Once reaped, the pid may be given to another process, which must not get the signal.
    if (!started() || status_) return false;
    return ::kill(pid_, signalNumber) == 0;
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout) {
    if (!started()) return std::nullopt;
    if (status_) return status_;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        // Does not block, so the time-out can be kept. It comes before the deadline check, so even
        // a time-out of 0 reaps a child that has already ended.
        pid_t reaped = ::waitpid(pid_, &status, WNOHANG);
        if (reaped == pid_) {
            status_ = decodeStatus(status);
            // What the child wrote before it ended is read to the end of its
            // output (for a moment at most, should a grandchild hold the pipe),
            // so output() has all of it once wait returns.
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait_for(lock, std::chrono::seconds(1), [this] { return outputEnded_; });
            return status_;
        }
        if (reaped < 0 && errno != EINTR) return std::nullopt;
        // The cast drops fractions, so less than a millisecond left counts as time run out.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        if (processFd_.valid()) {
            pollfd entry{processFd_.get(), POLLIN, 0};
            ::poll(&entry, 1, static_cast<int>(left.count()));
        } else {
            ::usleep(2000);  // no pidfd on this kernel: look again shortly
        }
    }
}

}  // namespace zel::test
