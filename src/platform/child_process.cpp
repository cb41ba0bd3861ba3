#include "platform/child_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/unique_fd.h"

extern char** environ;

namespace mrv {

int Pipe::open()
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return errno;
    read.reset(fds[0]);
    write.reset(fds[1]);
    return 0;
}

namespace {

// RAII for the spawn attribute objects.
struct FileActions {
    posix_spawn_file_actions_t actions;
    FileActions() { posix_spawn_file_actions_init(&actions); }
    ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
};
struct SpawnAttr {
    posix_spawnattr_t attr;
    SpawnAttr() { posix_spawnattr_init(&attr); }
    ~SpawnAttr() { posix_spawnattr_destroy(&attr); }
};

} // namespace

SpawnResult spawnChild(const SpawnSpec& spec)
{
    FileActions fa;
    UniqueFd devNull;
    if (spec.stdinFd < 0 || spec.stdoutFd < 0 || spec.stderrFd < 0) {
        devNull.reset(::open("/dev/null", O_RDWR | O_CLOEXEC));
        if (!devNull)
            return { -1, errno };
    }
    int fds[3] = { spec.stdinFd, spec.stdoutFd, spec.stderrFd };
    for (int target = 0; target < 3; ++target) {
        int fd = fds[target] >= 0 ? fds[target] : devNull.get();
        // dup2 onto the standard slot clears close-on-exec there (glibc also clears it
        // when fd already is that slot).
        posix_spawn_file_actions_adddup2(&fa.actions, fd, target);
    }
    if (spec.cwd)
        posix_spawn_file_actions_addchdir_np(&fa.actions, spec.cwd->c_str());

    SpawnAttr sa;
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (spec.newProcessGroup) {
        flags |= POSIX_SPAWN_SETPGROUP;
        posix_spawnattr_setpgroup(&sa.attr, 0);
    }
    // The child starts with no blocked signals and default handlers, whatever this
    // process (GLib's signal handling, test runners) has set up.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&sa.attr, &none);
    sigset_t all;
    sigfillset(&all);
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    posix_spawnattr_setsigdefault(&sa.attr, &all);
    posix_spawnattr_setflags(&sa.attr, flags);

    std::vector<char*> argv;
    argv.reserve(spec.args.size() + 2);
    argv.push_back(const_cast<char*>(spec.exe.c_str()));
    for (const auto& a : spec.args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    envp.reserve(spec.env.size() + 1);
    for (const auto& e : spec.env)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    pid_t pid = -1;
    int rc = posix_spawn(&pid, spec.exe.c_str(), &fa.actions, &sa.attr, argv.data(), envp.data());
    if (rc != 0)
        return { -1, rc };
    return { pid, 0 };
}

std::vector<std::string> environWithPath(const std::string& path)
{
    std::vector<std::string> env;
    bool replaced = false;
    for (char** e = environ; e && *e; ++e) {
        if (std::strncmp(*e, "PATH=", 5) == 0) {
            if (!replaced)
                env.push_back("PATH=" + path);
            replaced = true;
            continue;
        }
        env.emplace_back(*e);
    }
    if (!replaced)
        env.push_back("PATH=" + path);
    return env;
}

int exitCodeOf(int status)
{
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return WTERMSIG(status);
    return -1;
}

} // namespace mrv
