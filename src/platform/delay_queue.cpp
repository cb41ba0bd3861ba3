#include "platform/delay_queue.h"

namespace mrv {

DelayQueue::~DelayQueue()
{
    shutdown();
}

void DelayQueue::after(std::chrono::milliseconds delay, std::function<void()> task)
{
    std::lock_guard lock(m_mutex);
    if (m_stopping)
        return;
    // multimap keeps equal keys in insertion order.
    m_tasks.emplace(Clock::now() + delay, std::move(task));
    if (!m_thread.joinable())
        m_thread = std::thread([this] { loop(); });
    m_wake.notify_one();
}

void DelayQueue::shutdown()
{
    std::thread thread;
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        m_tasks.clear();
        m_wake.notify_one();
        // From one of its own tasks the thread cannot be joined here; the loop ends after
        // the task and the destructor, called from elsewhere, joins it.
        if (m_thread.get_id() != std::this_thread::get_id())
            thread = std::move(m_thread);
    }
    if (thread.joinable())
        thread.join();
}

void DelayQueue::loop()
{
    std::unique_lock lock(m_mutex);
    while (!m_stopping) {
        if (m_tasks.empty()) {
            m_wake.wait(lock);
            continue;
        }
        auto first = m_tasks.begin();
        // A copy: the task, and its key, may be gone by the time the wait ends.
        Clock::time_point deadline = first->first;
        if (Clock::now() < deadline) {
            m_wake.wait_until(lock, deadline);
            continue;
        }
        std::function<void()> task = std::move(first->second);
        m_tasks.erase(first);
        lock.unlock();
        task();
        lock.lock();
    }
}

} // namespace mrv
