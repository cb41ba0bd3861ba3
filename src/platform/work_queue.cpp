#include "platform/work_queue.h"

#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace mrv {

namespace {

// True when one of the threads `tids` of this process is running or ready to run, as the
// kernel sees it; a thread asleep (in a wait, a read, a poll) or in uninterruptible I/O is
// blocked. A thread that is gone counts as blocked.
bool anyRunning(const std::vector<int>& tids)
{
    for (int tid : tids) {
        std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
        std::string stat;
        if (!std::getline(in, stat))
            continue;
        // "tid (name) S ...": the name may hold spaces and parentheses, the state follows the last ')'.
        size_t close = stat.rfind(')');
        if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'R')
            return true;
    }
    return false;
}

} // namespace

WorkQueue::WorkQueue(std::string label, Kind kind)
    : m_label(std::move(label))
    , m_kind(kind)
{
}

WorkQueue::~WorkQueue()
{
    shutdown();
}

size_t WorkQueue::threadCount() const
{
    std::lock_guard lock(m_mutex);
    return m_threads.size() - m_finished.size();
}

size_t WorkQueue::peakThreadCount() const
{
    std::lock_guard lock(m_mutex);
    return m_peak;
}

void WorkQueue::startWorkerLocked()
{
    m_threads.emplace_back([this] { workerLoop(); });
    m_peak = std::max(m_peak, m_threads.size() - m_finished.size());
}

void WorkQueue::reapFinishedLocked(std::list<std::thread>& out)
{
    for (auto id : m_finished) {
        for (auto it = m_threads.begin(); it != m_threads.end(); ++it) {
            if (it->get_id() == id) {
                out.splice(out.end(), m_threads, it);
                break;
            }
        }
    }
    m_finished.clear();
}

bool WorkQueue::post(std::function<void()> task)
{
    std::list<std::thread> toJoin;
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping)
            return false;
        m_tasks.push_back(std::move(task));
        reapFinishedLocked(toJoin);
        size_t alive = m_threads.size() - m_finished.size();
        if (m_kind == Kind::Serial) {
            if (m_threads.empty())
                startWorkerLocked();
            else
                m_wake.notify_one();
        } else if (m_idle >= m_tasks.size()) {
            m_wake.notify_one();
        } else if (alive < kEagerThreads) {
            startWorkerLocked();
        } else {
            // Every worker is busy: the supervisor adds one if none frees up soon.
            if (!m_supervisor.joinable())
                m_supervisor = std::thread([this] { supervisorLoop(); });
            m_superviseWake.notify_one();
        }
    }
    // Finished workers have left their loop; joining them here is immediate.
    for (auto& t : toJoin)
        t.join();
    return true;
}

void WorkQueue::workerLoop()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        if (m_tasks.empty()) {
            if (m_stopping)
                break;
            if (m_kind == Kind::Concurrent && m_idle >= kMaxIdle)
                break;
            ++m_idle;
            m_wake.wait(lock, [this] { return m_stopping || !m_tasks.empty(); });
            --m_idle;
            continue;
        }
        if (m_stopping)
            break;
        auto task = std::move(m_tasks.front());
        m_tasks.pop_front();
        m_lastTaken = std::chrono::steady_clock::now();
        if (m_kind == Kind::Concurrent)
            m_busy[std::this_thread::get_id()] = ::gettid();
        lock.unlock();
        task();
        task = nullptr; // destroy captures off the lock
        lock.lock();
        m_busy.erase(std::this_thread::get_id());
    }
    // After shutdown has begun, shutdown owns and joins every thread itself.
    if (!m_stopping)
        m_finished.push_back(std::this_thread::get_id());
}

void WorkQueue::supervisorLoop()
{
    std::unique_lock lock(m_mutex);
    auto checkAgain = std::chrono::steady_clock::time_point::min();
    while (!m_stopping) {
        if (m_tasks.empty() || m_idle > 0) {
            m_superviseWake.wait(lock);
            continue;
        }
        auto due = std::max(m_lastTaken + kStallTime, checkAgain);
        if (std::chrono::steady_clock::now() < due) {
            m_superviseWake.wait_until(lock, due);
            continue;
        }
        // Tasks wait and no worker has taken one for a while. A worker that still runs will
        // come back for them soon (the machine may just be busy); another thread helps only
        // when every one of them is stuck.
        std::vector<int> tids;
        for (const auto& [id, tid] : m_busy)
            tids.push_back(tid);
        lock.unlock();
        bool running = anyRunning(tids);
        lock.lock();
        if (m_stopping)
            break;
        if (running) {
            checkAgain = std::chrono::steady_clock::now() + kStallTime;
            continue;
        }
        std::list<std::thread> toJoin;
        reapFinishedLocked(toJoin);
        startWorkerLocked();
        m_lastTaken = std::chrono::steady_clock::now();
        lock.unlock();
        for (auto& t : toJoin)
            t.join();
        lock.lock();
    }
}

void WorkQueue::shutdown()
{
    std::list<std::thread> threads;
    std::deque<std::function<void()>> dropped;
    std::thread supervisor;
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        dropped.swap(m_tasks);
        m_wake.notify_all();
        m_superviseWake.notify_all();
        threads.swap(m_threads);
        supervisor.swap(m_supervisor);
        m_finished.clear();
    }
    if (supervisor.joinable())
        supervisor.join();
    for (auto& t : threads)
        t.join();
}

namespace {

struct MainTask {
    std::function<void()> run;
    const void* owner;
};

// FIFO of main-loop work. One idle source drains it; it is re-armed when work arrives
// on an empty queue. Guarded by mainMutex.
std::mutex mainMutex;
std::deque<MainTask> mainTasks;
bool mainScheduled = false;
// While a flood's rest waits below drawing: that turn, and the one at the default priority
// that takes it instead when drawing never pauses. Whichever comes first drops the other.
guint mainBelow = 0;
guint mainCatchUp = 0;

gboolean drainMain(gpointer catchUp);

void scheduleLocked(int priority)
{
    mainScheduled = true;
    guint id = g_idle_add_full(priority, drainMain, nullptr, nullptr);
    if (priority == MainQueue::kBusyPriority) {
        mainBelow = id;
        mainCatchUp = g_timeout_add_full(
            G_PRIORITY_DEFAULT, static_cast<guint>(MainQueue::kCatchUp.count()), drainMain, &mainCatchUp, nullptr);
    }
}

gboolean drainMain(gpointer catchUp)
{
    {
        std::lock_guard lock(mainMutex);
        guint& other = catchUp ? mainBelow : mainCatchUp;
        (catchUp ? mainCatchUp : mainBelow) = 0;
        if (other)
            g_source_remove(std::exchange(other, 0u));
    }
    const auto end = std::chrono::steady_clock::now() + MainQueue::kTurnBudget;
    for (;;) {
        std::function<void()> task;
        {
            std::lock_guard lock(mainMutex);
            if (mainTasks.empty()) {
                mainScheduled = false;
                return G_SOURCE_REMOVE;
            }
            if (std::chrono::steady_clock::now() >= end) {
                // A flood of work: input and drawing go first, the rest follows in later turns.
                scheduleLocked(MainQueue::kBusyPriority);
                return G_SOURCE_REMOVE;
            }
            task = std::move(mainTasks.front().run);
            mainTasks.pop_front();
        }
        task();
    }
}

} // namespace

void MainQueue::post(std::function<void()> task, const void* owner)
{
    std::lock_guard lock(mainMutex);
    mainTasks.push_back({ std::move(task), owner });
    if (!mainScheduled)
        scheduleLocked(G_PRIORITY_DEFAULT);
}

void MainQueue::clear(const void* owner)
{
    // The dropped tasks are destroyed after the lock is released: their captures may
    // post again or take other locks.
    std::deque<MainTask> dropped;
    std::lock_guard lock(mainMutex);
    std::deque<MainTask> kept;
    for (auto& t : mainTasks)
        (t.owner == owner ? dropped : kept).push_back(std::move(t));
    mainTasks.swap(kept);
}

} // namespace mrv
