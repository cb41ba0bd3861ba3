#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>

namespace mrv {

/// A queue of tasks run off the main thread.
///
/// Serial: one worker thread runs tasks one at a time in submission order.
/// Concurrent: every task starts as soon as it is submitted; an idle worker is reused,
/// otherwise a new one is started, so a task that blocks for minutes never holds up
/// the tasks behind it. Idle workers beyond `kMaxIdle` end themselves.
///
/// `shutdown` (also run by the destructor) drops tasks that have not started, waits for
/// running ones and joins every thread. Tasks that may block long must be made to
/// return first (the process runner's cancellation does that for child processes).
class WorkQueue {
public:
    enum class Kind { Serial, Concurrent };

    WorkQueue(std::string label, Kind kind);
    ~WorkQueue();
    WorkQueue(const WorkQueue&) = delete;
    WorkQueue& operator=(const WorkQueue&) = delete;

    /// Queues a task. Returns false (and drops the task) after shutdown has begun.
    bool post(std::function<void()> task);
    void shutdown();

    const std::string& label() const { return m_label; }
    /// Number of worker threads alive now (for tests and diagnostics).
    size_t threadCount() const;

    static constexpr size_t kMaxIdle = 4;

private:
    void workerLoop();
    void reapFinishedLocked(std::list<std::thread>& out);

    const std::string m_label;
    const Kind m_kind;

    // All fields below are guarded by m_mutex.
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_tasks;
    std::list<std::thread> m_threads;
    std::list<std::thread::id> m_finished; ///< workers that have left their loop and wait to be joined
    size_t m_idle = 0;
    bool m_stopping = false;
};

/// Work posted to the GLib main loop of the default main context, run strictly in
/// the order it was posted, from any thread.
class MainQueue {
public:
    /// Posts `task` to run on the main loop. Safe from any thread.
    static void post(std::function<void()> task);
    /// Drops everything not yet run (used at exit, after the loop has stopped).
    static void clear();
};

} // namespace mrv
