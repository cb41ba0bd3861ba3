#pragma once

#include <sys/types.h>

#include <filesystem>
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
};

struct SpawnResult {
    pid_t pid = -1; ///< > 0 when started
    int error = 0; ///< errno of the failure when not started
};

/// Starts the child. A missing executable or an unusable working folder is reported
/// here, synchronously, as `error`.
SpawnResult spawnChild(const SpawnSpec& spec);

/// This process's environment with PATH set to `path` (replaced, or added when absent).
std::vector<std::string> environWithPath(const std::string& path);

/// The exit code of a wait status: the exit status, or the number of the signal that ended it.
int exitCodeOf(int waitStatus);

} // namespace mrv
