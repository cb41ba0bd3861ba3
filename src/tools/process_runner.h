#pragma once

// Runs outside tools: one child per call, under a time limit, with its output captured.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/run_cancel.h"
#include "platform/unique_fd.h"

namespace mrv {

/// PATH as every child sees it, whatever the program's own PATH is.
inline constexpr std::string_view kChildPath = "/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin";
/// "out" and "err" keep at most this many user-perceived characters: the last ones.
inline constexpr size_t kMaxOutputChars = 200000;
inline constexpr double kDefaultRunTimeout = 600;
/// After the termination request the child's group has this long before it is killed.
inline constexpr std::chrono::milliseconds kKillGrace { 1000 };
/// While a child runs each of its streams keeps at most about its last this many bytes
/// (far more than kMaxOutputChars characters need), so a tool that floods its output
/// cannot fill the memory.
inline constexpr size_t kKeptOutputBytes = 4 * 1024 * 1024;
/// Standard output asked for whole (RunControl::wholeOut) is kept up to this many bytes;
/// a tool that prints more is stopped and its result says tooLarge.
inline constexpr size_t kWholeOutputBytes = 64 * 1024 * 1024;
/// After the child has ended, how long output may still arrive from descendants that
/// hold the pipes open before the result is built without it.
inline constexpr std::chrono::milliseconds kDrainLimit { 100 };

/// Lets another thread stop the run in progress on one serial queue, as its time limit
/// would. The queue's thread holds it for the length of each run (`Hold`); a stop while no
/// run holds it finds nothing to stop. Thread-safe; held by one run at a time.
class RunStop {
public:
    RunStop();
    RunStop(const RunStop&) = delete;
    RunStop& operator=(const RunStop&) = delete;

    /// Asks the run that holds this to end. False when no run holds it.
    bool stop();
    /// Asks the run that holds this to end only when it is the run named `name`; false
    /// otherwise, so a stop meant for one run never reaches the next.
    bool stop(std::string_view name);

    /// Holds the stop for one run: from its construction to its end, `stop` reaches the run.
    class Hold {
    public:
        explicit Hold(RunStop& stop, std::string name = {});
        ~Hold();
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

    private:
        RunStop& m_stop;
    };

    /// Whether the run holding this has been asked to end.
    bool requested() const { return m_requested.load(std::memory_order_acquire); }
    /// Readable once the holding run has been asked to end (for poll).
    int fd() const { return m_event.get(); }

private:
    void rearm(bool held, std::string name);

    std::mutex m_lock;
    bool m_held = false; ///< guarded by m_lock
    std::string m_name; ///< the holding run's name; guarded by m_lock
    /// Written under m_lock; read by the holding run without it.
    std::atomic<bool> m_requested { false };
    UniqueFd m_event; ///< written under m_lock; drained when a hold begins or ends
};

/// One piece of a running child's output: the text each stream wrote since the last piece
/// (either may be empty, never both), whole UTF-8 characters, decoded as outputText does.
/// A stream that wrote more than kOutputPieceBytes in between keeps its newest text; what
/// was left out before this piece is counted in `leftOut` (bytes of text).
struct OutputPiece {
    std::string_view out;
    std::string_view err;
    uint64_t leftOut = 0;
};
/// Called with each piece on the run's thread, in order, before run returns.
using OutputFn = std::function<void(const OutputPiece& piece)>;
/// The least time between two calls of a run's OutputFn; output in between is gathered.
inline constexpr std::chrono::milliseconds kOutputInterval { 50 };
/// The most text of each stream one piece carries.
inline constexpr size_t kOutputPieceBytes = 64 * 1024;

/// What may end a run early, and where its output goes while it runs.
struct RunControl {
    const RunCancel* cancel = nullptr; ///< shutdown
    const RunStop* stop = nullptr; ///< the page's stop of this run
    OutputFn onOutput = {}; ///< streamed output; empty: only the result carries it
    /// Standard output kept whole rather than cut to its last kMaxOutputChars characters,
    /// up to kWholeOutputBytes (for a document such as a JSON answer, which is useless cut).
    bool wholeOut = false;
};

/// The outcome of one run.
struct RunResult {
    int code = -1; ///< exit status, or the number of the signal that ended the child; -1 when unknown
    std::string out; ///< standard output as text (see outputText)
    std::string err; ///< standard error as text, or "실행 못 함: " + the reason when not launched
    bool launched = false; ///< false: no child was started, and ms and timedOut say nothing
    int64_t ms = 0; ///< from launch until the output was in
    bool timedOut = false; ///< the run outlasted its time limit
    bool stopped = false; ///< a RunStop ended the child before it ended on its own
    /// Whole output was asked for and the tool printed more than kWholeOutputBytes: the
    /// child was stopped and `out` is empty.
    bool tooLarge = false;
};

/// Runs `exe` (directly, never through a shell) with `args`, `cwd` as working folder when
/// given, this program's environment with PATH set to kChildPath, standard input from
/// /dev/null and both outputs captured. Blocks until the child has ended and its output is
/// in. The child leads its own process group; when `timeout` seconds have passed (or
/// `cancel` fires) the group gets SIGTERM once and SIGKILL after kKillGrace. If the
/// program ends during the run, however it ends, the system kills the child.
///
/// When the child could not be started: code -1, no output, err "실행 못 함: " + the
/// system's description, launched false.
RunResult run(const std::string& exe, const std::vector<std::string>& args, double timeout = kDefaultRunTimeout,
    const std::optional<std::filesystem::path>& cwd = std::nullopt, const RunCancel* cancel = nullptr);
/// The same, with a stop (ended like a time-out: SIGTERM to the group, SIGKILL after
/// kKillGrace) and streamed output, at most once per kOutputInterval.
RunResult run(const std::string& exe, const std::vector<std::string>& args, double timeout,
    const std::optional<std::filesystem::path>& cwd, const RunControl& control);

/// Child output as text: decoded as UTF-8 with U+FFFD for ill-formed bytes and cut to its
/// last kMaxOutputChars user-perceived characters.
std::string outputText(std::string_view bytes);

} // namespace mrv
