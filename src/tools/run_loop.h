#pragma once

// The wait of one tool run: its child's output taken in, streamed on, and the child ended
// when its time is up or it is asked to end.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/text.h"
#include "platform/child_process.h"
#include "platform/unique_fd.h"
#include "tools/process_runner.h"

namespace mrv {

/// One captured output stream of a running child.
struct CapturedStream {
    /// Takes the read end of the stream's pipe and makes it non-blocking. `streamedToo`:
    /// `pending` gathers text for the run's OutputFn; `keepWhole`: every byte is kept (up
    /// to kWholeOutputBytes) rather than a tail.
    CapturedStream(UniqueFd readEnd, bool streamedToo, bool keepWhole);

    UniqueFd fd; ///< empty once the stream has ended
    /// The stream's bytes: all of them when `whole` (up to kWholeOutputBytes), else a tail
    /// of at least kKeptOutputBytes and at most twice that, cut rarely so cutting stays cheap.
    std::string bytes;
    const bool streamed; ///< whether `pending` gathers text for the run's OutputFn
    const bool whole;
    bool tooLarge = false; ///< `whole` and more than kWholeOutputBytes came; `bytes` is emptied
    Utf8StreamDecoder decoder; ///< holds a character split between reads back for the next one
    std::string pending; ///< text read since the last OutputFn call, its newest part
    uint64_t leftOut = 0; ///< bytes of text cut from the front of `pending` since the last call

    /// Reads what is available now, up to a bound so that a tool writing as fast as this
    /// reads cannot keep the run from its clock, its stop and its pieces; closes the
    /// stream at end of file or on an error.
    void readAvailable();
    /// Keeps the newest kOutputPieceBytes of `pending`, whole characters only.
    void trimPending();

private:
    void keep(std::string_view chunk);
};

/// Waits for one run's child while taking in its two streams. The child is ended (the
/// terminate signal to its group, the kill signal kKillGrace later) once its time is up,
/// the run is cancelled or stopped, or its whole output has grown too large. Streamed
/// output goes to the run's OutputFn at most once per kOutputInterval. The wait ends once
/// the child is reaped and both streams have ended, or kDrainLimit after the reaping
/// while descendants still hold them open.
class RunLoop {
public:
    using Clock = std::chrono::steady_clock;

    RunLoop(ChildHandle& child, CapturedStream& out, CapturedStream& err, const RunControl& control, double timeout,
        Clock::time_point start);
    RunLoop(const RunLoop&) = delete;
    RunLoop& operator=(const RunLoop&) = delete;

    /// Runs the wait to its end, then hands on the last streamed output (a character
    /// left unfinished becomes U+FFFD, as in the result).
    void run();
    /// Whether a stop came while the child still ran.
    bool stopped() const { return m_stopped; }

private:
    /// How far ending the child has gone.
    enum class Ending {
        None,
        Terminated, ///< the terminate signal went to the group; the kill signal follows at m_killAt
        Killed,
    };

    bool streamed() const { return static_cast<bool>(m_control.onOutput); }
    bool outputWaits() const;
    bool streamsEnded() const { return !m_out.fd && !m_err.fd; }
    /// Hands the gathered output on when the interval allows.
    void passOutputOn(Clock::time_point now);
    void sendOutput();
    /// Sends the signal that is due, if any.
    void endChildWhenDue(Clock::time_point now);
    /// One poll of the streams, the child and the asks to end it, and what it found taken in.
    void waitOnce(Clock::time_point now);
    /// How long the poll may wait: until the next thing that is due.
    int waitMs(Clock::time_point now) const;
    void finishOutput();

    ChildHandle& m_child;
    CapturedStream& m_out;
    CapturedStream& m_err;
    const RunControl& m_control;
    const double m_timeout;
    const Clock::time_point m_start;

    /// Asks to end the child, each noted once (their descriptors are no longer watched).
    bool m_cancelled = false; ///< shutdown, or whole output too large
    bool m_stopAsked = false; ///< the page's stop
    bool m_stopped = false; ///< the stop came while the child still ran
    Ending m_ending = Ending::None;
    Clock::time_point m_killAt; ///< when Terminated: when the kill signal is due
    Clock::time_point m_drainUntil; ///< once reaped: how long the streams may still take
    /// The first output goes out as soon as it comes; later pieces keep kOutputInterval apart.
    Clock::time_point m_nextOutput;
};

} // namespace mrv
