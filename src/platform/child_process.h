#pragma once

#include <sys/types.h>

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

} // namespace mrv
