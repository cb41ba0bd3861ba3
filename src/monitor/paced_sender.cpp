#include "monitor/paced_sender.h"

#include <algorithm>
#include <chrono>

namespace mrv {

PacedSender::PacedSender(std::shared_ptr<MonitorInterface> mon, std::string bytes, size_t rate)
    : m_mon(std::move(mon))
    , m_bytes(std::move(bytes))
    , m_rate(std::max<size_t>(rate, 1))
{
    m_progress.total = m_bytes.size();
    m_progress.running = true;
    m_thread = std::thread([this] { run(); });
}

PacedSender::~PacedSender()
{
    stop();
}

void PacedSender::stop()
{
    {
        std::lock_guard lock(m_lock);
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id())
        m_thread.join();
}

PacedSender::Progress PacedSender::progress() const
{
    std::lock_guard lock(m_lock);
    return m_progress;
}

void PacedSender::run()
{
    const size_t piece = std::max<size_t>(1, m_rate / kPiecesPerSecond);
    const auto start = std::chrono::steady_clock::now();
    size_t sent = 0;
    bool failed = false;
    while (sent < m_bytes.size()) {
        size_t n = std::min(piece, m_bytes.size() - sent);
        // Written outside the lock: a board that reads slowly may hold the write up.
        if (!m_mon->send(m_bytes.substr(sent, n), "")) {
            failed = true;
            break;
        }
        sent += n;
        std::unique_lock lock(m_lock);
        m_progress.sent = sent;
        // The pace is kept over the whole file, not per piece, so slow writes catch up.
        auto due = start + std::chrono::microseconds(sent * 1000000 / m_rate);
        if (m_wake.wait_until(lock, due, [this] { return m_stop; }))
            break;
    }
    std::lock_guard lock(m_lock);
    m_progress.sent = sent;
    m_progress.running = false;
    m_progress.failed = failed;
}

} // namespace mrv
