#pragma once

#include <functional>
#include <thread>

namespace zel {

// Runs the long part of a flow (a transfer, a mode switch) and then its
// completion on the window's thread. One job at a time.
class JobRunner {
public:
    virtual ~JobRunner() = default;
    virtual void run(std::function<void()> work, std::function<void()> done) = 0;
    // Returns when the work of the last job has returned (its completion may still be queued).
    virtual void wait() = 0;
};

// Runs both parts at once in the caller's thread: the command line, and tests.
class InlineJobRunner final : public JobRunner {
public:
    void run(std::function<void()> work, std::function<void()> done) override {
        work();
        done();
    }
    void wait() override {}
};

// Runs the work on a thread of its own and hands the completion to `post`,
// which must run it on the window's thread.
class ThreadJobRunner final : public JobRunner {
public:
    using Post = std::function<void(std::function<void()>)>;
    explicit ThreadJobRunner(Post post) : post_(std::move(post)) {}
    ~ThreadJobRunner() override { wait(); }
    ThreadJobRunner(const ThreadJobRunner&) = delete;
    ThreadJobRunner& operator=(const ThreadJobRunner&) = delete;

    void run(std::function<void()> work, std::function<void()> done) override {
        wait();
        thread_ = std::thread([this, work = std::move(work), done = std::move(done)]() mutable {
            work();
            post_(std::move(done));
        });
    }
    void wait() override {
        if (thread_.joinable()) thread_.join();
    }

private:
    Post post_;
    std::thread thread_;
};

}  // namespace zel
