#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace mrv {

/// How to start one child process. The child gets exactly the descriptors named here
/// on 0, 1 and 2; every other descriptor of ours is close-on-exec.
struct SpawnSpec {
    std::string exe; ///< run directly, never through a shell
    std::vector<std::string> args; ///< arguments after the program name
    std::optional<std::filesystem::path> cwd;
    std::vector<std::string> env; ///< the whole environment, "NAME=value"
    int stdinFd = -1; ///< -1: /dev/null
    int stdoutFd = -1; ///< -1: /dev/null
    int stderrFd = -1; ///< -1: /dev/null
    bool newProcessGroup = true; ///< the child leads its own group, so its whole tree can be signalled
    /// The child also leads a session of its own (with newProcessGroup, not supervised).
    /// The scheduler then shares the processor between it and this program as between two
    /// programs, instead of giving the program's share to both; no terminal is involved.
    bool newSession = false;
    /// When the system ends the child with the kill signal (its parent-death signal).
    enum class EndWith {
        /// When this program ends, however it ends (also killed or crashed).
        Program,
        /// When the calling thread ends, or the program. Only for a child that the calling
        /// thread waits for before it can end; it saves the hand-over to the thread that
        /// starts the children of Program.
        CallingThread,
        /// Never: the child outlives the program.
        Nothing,
    };
    EndWith endWith = EndWith::Program;
    /// The child runs under a small supervisor that leads its process group, is the
    /// subreaper of its tree and ends that whole tree (grandchildren that left the group
    /// included) when the program ends, however it ends: the parent-death signal alone
    /// reaches only the child. The pid returned is the supervisor's; it ends as the child
    /// ended (its exit status, or killed by the same signal) and passes on no signal the
    /// group gets, so signalling the group reaches the child as before. Needs
    /// newProcessGroup and an endWith other than Nothing.
    bool supervised = false;
};

struct SpawnResult {
    pid_t pid = -1; ///< > 0 when started
    int error = 0; ///< errno of the failure when not started
    /// What must stay until the child has been reaped (a supervisor's stack); drop it after.
    std::shared_ptr<void> keep;
};

/// Starts the child. A missing executable or an unusable working folder is reported
/// here, synchronously, as `error`. Thread-safe.
///
/// The child starts with no blocked signals and every signal at its default action.
/// The parent-death signal belongs to the thread that started the child, so children
/// that end with the program are all started by one thread that lives as long as the
/// program: the calling thread may end at any time without taking them along.
SpawnResult spawnChild(const SpawnSpec& spec);

/// This process's environment with PATH set to `path` (replaced, or added when absent).
std::vector<std::string> environWithPath(const std::string& path);

/// The exit code of a wait status: the exit status, or the number of the signal that ended it.
int exitCodeOf(int waitStatus);

/// One started child, owned until it is reaped: its pid, a pidfd to wait on where the
/// kernel has them, and what it needs until then (`SpawnResult::keep`). Ending it
/// signals its process group, so the helpers it started end with it.
///
/// Not thread-safe: its owner serialises the calls (the run's thread, or the monitor
/// under its lock).
class ChildHandle {
public:
    using Duration = std::chrono::steady_clock::duration;
    /// After the kill signal a child ends at once unless it is stuck in the kernel; this
    /// only bounds the wait for its exit status.
    static constexpr Duration kReapAfterKill = std::chrono::seconds(2);

    ChildHandle() = default;
    /// Takes a started child (`spawned.pid` > 0) and opens its pidfd.
    explicit ChildHandle(SpawnResult spawned);
    /// A child not yet reaped gets the kill signal (its group) and is reaped, waiting at
    /// most kReapAfterKill: no zombie and no stray group outlives the handle.
    ~ChildHandle();
    ChildHandle(ChildHandle&& other) noexcept;
    ChildHandle& operator=(ChildHandle&& other) noexcept;
    ChildHandle(const ChildHandle&) = delete;
    ChildHandle& operator=(const ChildHandle&) = delete;

    /// Whether the handle holds a child (reaped or not).
    explicit operator bool() const { return m_pid > 0; }
    pid_t pid() const { return m_pid; }
    /// Readable once the child has ended; -1 where the kernel has no pidfds (then the
    /// waits below look every few milliseconds).
    int pidfd() const { return m_pidfd; }
    bool reaped() const { return m_reaped; }
    /// The exit code once reaped: the exit status or the ending signal's number; -1 while
    /// it runs, or when someone else reaped it and the status could not be learnt.
    int code() const { return m_known ? exitCodeOf(m_status) : -1; }

    /// Sends `sig` to the child's whole process group, or to the child alone when the
    /// group is gone (it left it, or never led one). Nothing once reaped: the pid may
    /// then name another process.
    void signalGroup(int sig) const;
    /// Reaps the child if it has ended; with `block`, waits until it has (for a child
    /// known to have ended). True when reaped, now or before; safe to call again after.
    bool tryReap(bool block = false);
    /// Waits up to `limit` for the child to end and reaps it; true when it has ended.
    bool waitFor(Duration limit);
    /// Ends the child: the terminate signal to its group, up to `grace` for it to end,
    /// then the kill signal and up to `afterKill` for its exit status. True when reaped.
    bool stop(Duration grace, Duration afterKill = kReapAfterKill);

private:
    void closePidfd();

    pid_t m_pid = -1;
    int m_pidfd = -1; ///< owned; -1 where the kernel has none
    std::shared_ptr<void> m_keep; ///< what the child needs until it is reaped; dropped after
    bool m_reaped = false; ///< set once reaped; no signal is sent after that
    bool m_known = false; ///< whether m_status holds the child's wait status
    int m_status = 0;
};

} // namespace mrv
