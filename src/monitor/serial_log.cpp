/*
 * Appends monitor traffic to a file descriptor, optionally stamping line starts, and stops for
 * good at a byte limit or a write error. Incoming and sent bytes take the same path under the
 * lock: the pending buffer is cleared, filled line by line, then written out. Whether the last
 * text ended in a newline is remembered between calls, so a line split over several chunks is
 * stamped once.
 */
#include "monitor/serial_log.h"

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "platform/file_io.h"

namespace mrv {

SerialLog::SerialLog(UniqueFd fd, std::string name, uint64_t limit, bool stamps, Clock clock)
    : m_fd(std::move(fd))
    , m_name(std::move(name))
    , m_limit(limit)
    , m_stamps(stamps)
    , m_clock(clock ? std::move(clock) : Clock(wallClockStamp))
{
}

void SerialLog::received(std::string_view bytes)
{
    std::lock_guard lock(m_lock);
    m_pending.clear();
    line(bytes);
    write(m_pending);
}

void SerialLog::sent(std::string_view bytes)
{
    std::lock_guard lock(m_lock);
    m_pending.clear();
    // Without this break the mark would land in the middle of a partly received line.
    if (!m_atLineStart) {
        // The board's line goes on after this; the sent text still gets a line of its own.
        m_pending.push_back('\n');
        m_atLineStart = true;
    }
    std::string marked(kSentMark);
    marked.append(bytes);
    if (marked.back() != '\n')
        marked.push_back('\n');
    line(marked);
    write(m_pending);
}

void SerialLog::line(std::string_view bytes)
{
    if (!m_stamps) {
        m_pending.append(bytes);
        if (!bytes.empty())
            m_atLineStart = bytes.back() == '\n';
        return;
    }
    std::string stamp;
    while (!bytes.empty()) {
        if (m_atLineStart) {
            // The clock is read at most once a call, so "a\nb\n" arriving together gets one time
            // for both lines.
            if (stamp.empty())
                stamp = m_clock() + " ";
            m_pending.append(stamp);
            m_atLineStart = false;
        }
        size_t nl = bytes.find('\n');
        size_t take = nl == std::string_view::npos ? bytes.size() : nl + 1;
        m_pending.append(bytes.substr(0, take));
        if (nl != std::string_view::npos)
            m_atLineStart = true;
        bytes.remove_prefix(take);
    }
}

void SerialLog::write(std::string_view bytes)
{
    if (m_full || m_error || bytes.empty())
        return;
    // Cannot wrap below zero, because the count grows only by sizes already cut to the room left.
    uint64_t room = m_limit - m_bytes;
    if (bytes.size() >= room) {
        bytes = bytes.substr(0, static_cast<size_t>(room));
        m_full = true;
    }
    // After a failure the count stays as it was, even if part of the data reached the file.
    if (int e = writeAll(m_fd.get(), bytes)) {
        m_error = e;
        return;
    }
    m_bytes += bytes.size();
}

SerialLog::State SerialLog::state() const
{
    std::lock_guard lock(m_lock);
    return State { m_name, m_bytes, m_full, m_error };
}

std::string wallClockStamp()
{
    auto now = std::chrono::system_clock::now();
    time_t seconds = std::chrono::system_clock::to_time_t(now);
    // Taken from the same clock reading as the seconds, so the two parts belong together.
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    struct tm local { };
    localtime_r(&seconds, &local);
    char text[64];
    std::snprintf(
        text, sizeof text, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(ms));
    return text;
}

} // namespace mrv
