#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/delay_queue.h"

namespace mrv::test {

/// A scheduler that runs nothing by itself: the test sees what was queued with which
/// delay and runs tasks when it chooses, on its own thread.
class ManualScheduler final : public Scheduler {
public:
    void after(std::chrono::milliseconds delay, std::function<void()> task) override
    {
        std::lock_guard lock(m_mutex);
        if (!m_stopped)
            m_tasks.push_back({ delay, std::move(task) });
    }
    void shutdown() override
    {
        std::lock_guard lock(m_mutex);
        m_stopped = true;
        m_tasks.clear();
    }
    /// The delays of the tasks still pending, in the order they were queued.
    std::vector<std::chrono::milliseconds> pending() const
    {
        std::lock_guard lock(m_mutex);
        std::vector<std::chrono::milliseconds> out;
        for (const auto& t : m_tasks)
            out.push_back(t.delay);
        return out;
    }
    /// Runs and removes the oldest pending task with `delay`; false when there is none.
    bool run(std::chrono::milliseconds delay)
    {
        std::function<void()> task;
        {
            std::lock_guard lock(m_mutex);
            for (auto it = m_tasks.begin(); it != m_tasks.end(); ++it) {
                if (it->delay == delay) {
                    task = std::move(it->task);
                    m_tasks.erase(it);
                    break;
                }
            }
        }
        if (task)
            task();
        return bool(task);
    }

private:
    struct Task {
        std::chrono::milliseconds delay;
        std::function<void()> task;
    };
    mutable std::mutex m_mutex;
    std::vector<Task> m_tasks;
    bool m_stopped = false;
};

} // namespace mrv::test
