#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/unique_fd.h"

namespace mrv {

/// A file that keeps everything a monitor receives as it arrives, and what is sent to the
/// board marked as such, until a size limit. It outlives the monitor's runs, so one file
/// goes on across the closing and reopening around an upload.
///
/// Threads: received is called by the monitor's reader, sent by whoever sends, state by
/// status reports; all are serialised by one lock.
class SerialLog {
public:
    static constexpr uint64_t kDefaultLimit = 100ull * 1024 * 1024;
    /// What goes before each line of sent text.
    static constexpr std::string_view kSentMark = "[보냄] ";

    /// Local wall-clock time as "HH:MM:SS.mmm", put before each line when stamps are on.
    using Clock = std::function<std::string()>;

    /// Writes to `fd` (opened for writing), known to the page as `name`. With `stamps`
    /// every line begins with the time it began to arrive.
    SerialLog(UniqueFd fd, std::string name, uint64_t limit, bool stamps, Clock clock = {});

    void received(std::string_view bytes);
    /// Text sent to the board: on a line of its own, after the mark.
    void sent(std::string_view bytes);

    struct State {
        std::string name;
        uint64_t bytes = 0;
        bool full = false; ///< the limit was reached: nothing more is written
        int error = 0; ///< errno of a failed write (then nothing more is written either)
    };
    State state() const;

private:
    void write(std::string_view bytes); // under m_lock
    void line(std::string_view bytes); // under m_lock: stamps at line starts

    mutable std::mutex m_lock; ///< guards everything below
    UniqueFd m_fd;
    std::string m_name;
    uint64_t m_limit;
    bool m_stamps;
    Clock m_clock;
    uint64_t m_bytes = 0;
    bool m_full = false;
    int m_error = 0;
    bool m_atLineStart = true;
    std::string m_pending; ///< what one call writes, gathered so it goes out in one write
};

/// The local time now as "HH:MM:SS.mmm".
std::string wallClockStamp();

} // namespace mrv
