#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "monitor/monitor.h"

namespace mrv {

/// Sends bytes to a board through its monitor at a chosen pace (bytes a second), on a
/// thread of its own, so a long file neither floods a slow board nor holds up the monitor
/// commands. Stopped by `stop` or when the monitor stops taking bytes.
///
/// Threads: start, stop and progress from any thread; the sending thread is joined by stop
/// and by the destructor.
class PacedSender {
public:
    /// How often a piece is sent: a pace of R bytes a second sends R/20 bytes each time.
    static constexpr int kPiecesPerSecond = 20;

    PacedSender(std::shared_ptr<MonitorInterface> mon, std::string bytes, size_t rate);
    ~PacedSender();
    PacedSender(const PacedSender&) = delete;
    PacedSender& operator=(const PacedSender&) = delete;

    /// Ends the sending (at once, between two pieces) and joins the thread.
    void stop();

    struct Progress {
        size_t sent = 0;
        size_t total = 0;
        bool running = false;
        bool failed = false; ///< the monitor stopped taking bytes before the end
    };
    Progress progress() const;

private:
    void run();

    std::shared_ptr<MonitorInterface> m_mon;
    const std::string m_bytes;
    const size_t m_rate;
    mutable std::mutex m_lock; ///< guards everything below
    std::condition_variable m_wake;
    bool m_stop = false;
    Progress m_progress;
    std::thread m_thread; ///< last: started once the rest is ready
};

} // namespace mrv
