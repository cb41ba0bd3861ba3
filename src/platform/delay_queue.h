#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace mrv {

/// Runs work once after a delay, on a thread of its own. The seam through which timed
/// behaviour is driven: tests substitute a scheduler they advance by hand.
class Scheduler {
public:
    virtual ~Scheduler() = default;
    /// Queues `task` to run once, `delay` from now. Dropped after shutdown.
    virtual void after(std::chrono::milliseconds delay, std::function<void()> task) = 0;
    /// Drops every task not yet started and waits for a running one. Idempotent.
    virtual void shutdown() = 0;
};

/// The real scheduler: one thread, started with the first task, running tasks in
/// deadline order (equal deadlines in the order they were queued).
class DelayQueue final : public Scheduler {
public:
    DelayQueue() = default;
    ~DelayQueue() override;
    DelayQueue(const DelayQueue&) = delete;
    DelayQueue& operator=(const DelayQueue&) = delete;

    void after(std::chrono::milliseconds delay, std::function<void()> task) override;
    void shutdown() override;

private:
    using Clock = std::chrono::steady_clock;
    void loop();

    // All fields are guarded by m_mutex.
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::multimap<Clock::time_point, std::function<void()>> m_tasks;
    std::thread m_thread;
    bool m_stopping = false;
};

} // namespace mrv
