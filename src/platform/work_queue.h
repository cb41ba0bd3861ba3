#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace mrv {

/// A queue of tasks run off the main thread.
///
/// Serial: one worker thread runs tasks one at a time in submission order.
/// Concurrent: an idle worker takes a new task at once; up to `kEagerThreads` workers are
/// started on demand. Beyond that a supervisor adds a worker when tasks wait, no worker
/// has taken one for `kStallTime` and every busy worker is blocked (asleep in a wait, a
/// read or a child's end, not running or ready to run), so a task that blocks for minutes
/// never holds up the tasks behind it for long, while a flood of quick tasks stays on the
/// workers there are, however loaded the machine. Idle workers beyond `kMaxIdle` end
/// themselves.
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
    /// The most worker threads that were alive at once.
    size_t peakThreadCount() const;

    static constexpr size_t kMaxIdle = 4;
    static constexpr size_t kEagerThreads = 8;
    static constexpr std::chrono::milliseconds kStallTime { 2 };

private:
    void workerLoop();
    void supervisorLoop();
    void startWorkerLocked();
    void reapFinishedLocked(std::list<std::thread>& out);

    const std::string m_label;
    const Kind m_kind;

    // All fields below are guarded by m_mutex.
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_tasks;
    std::list<std::thread> m_threads;
    std::list<std::thread::id> m_finished; ///< workers that have left their loop and wait to be joined
    std::map<std::thread::id, int> m_busy; ///< workers running a task, with their kernel thread ids
    size_t m_idle = 0;
    size_t m_peak = 0;
    bool m_stopping = false;
    // Concurrent queues: when a worker last took a task, and the thread that adds workers
    // while every worker is stuck in a long task.
    std::chrono::steady_clock::time_point m_lastTaken;
    std::condition_variable m_superviseWake;
    std::thread m_supervisor;
};

/// Work posted to the GLib main loop of the default main context, run strictly in
/// the order it was posted, from any thread. One turn of the loop runs tasks for about
/// `kTurnBudget`; what is left then waits behind input and drawing (`kBusyPriority`), so a
/// flood of work never freezes the window, but no longer than about `kCatchUp`: drawing
/// that never pauses (a slow window with an animation) would keep it waiting for good.
class MainQueue {
public:
    static constexpr std::chrono::milliseconds kTurnBudget { 8 };
    /// Just below the toolkit's drawing (G_PRIORITY_HIGH_IDLE + 20); input comes at the
    /// default priority, before either.
    static constexpr int kBusyPriority = 100 + 30;
    /// Work left below drawing gets a turn at the default priority after this long.
    static constexpr std::chrono::milliseconds kCatchUp { 50 };

    /// Posts `task` to run on the main loop. Safe from any thread. `owner` tags the task
    /// so that its owner can drop it with `clear` before the objects it refers to go away.
    static void post(std::function<void()> task, const void* owner = nullptr);
    /// Drops the tasks of `owner` that have not run yet; other owners' tasks stay queued.
    static void clear(const void* owner);
};

} // namespace mrv
