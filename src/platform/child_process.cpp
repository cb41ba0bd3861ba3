#include "platform/child_process.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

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

// What the child needs between its creation and exec, all prepared by the parent. Until
// exec the child runs in the parent's memory (like vfork) on a stack of its own, so it
// only reads this, writes `error`, and makes raw system calls: no allocation, no lock, no
// library function another thread might hold a lock in or a sanitizer might intercept.
struct ChildPlan {
    const char* exe = nullptr;
    char* const* argv = nullptr;
    char* const* envp = nullptr;
    const char* cwd = nullptr; ///< null: the parent's working folder
    int fds[3] = { -1, -1, -1 }; ///< become the child's 0, 1 and 2
    bool newProcessGroup = false;
    bool newSession = false; ///< with newProcessGroup: a session, and so a group, of its own
    bool endWithParent = false;
    pid_t parent = -1; ///< this process, to notice that it ended before the child was ready
    int error = 0; ///< set by a child that cannot exec, before it exits
};

constexpr size_t kChildStack = 64 * 1024;

// The child's code runs where the sanitizers' bookkeeping belongs to the parent's thread.
#define MRV_CHILD_CODE __attribute__((no_sanitize("address", "thread", "undefined"), noinline))

[[noreturn]] MRV_CHILD_CODE void childFailed(ChildPlan* plan)
{
    plan->error = errno != 0 ? errno : ECHILD;
    ::syscall(SYS_exit_group, 127L);
    __builtin_unreachable();
}

MRV_CHILD_CODE int childMain(void* arg)
{
    auto* plan = static_cast<ChildPlan*>(arg);
    errno = 0;
    // Every signal back to its default action first (signals are blocked until the end):
    // none of the parent's handlers may run in its memory, and the program it becomes
    // starts as a freshly started one would, whatever this process has set up.
    // A zeroed kernel sigaction is SIG_DFL with no flags and an empty mask.
    const unsigned long defaultAction[4] = {};
    for (long sig = 1; sig < 65; ++sig) {
        if (sig != SIGKILL && sig != SIGSTOP)
            ::syscall(SYS_rt_sigaction, sig, defaultAction, nullptr, 8L);
    }
    if (plan->newProcessGroup && (plan->newSession ? ::syscall(SYS_setsid) : ::syscall(SYS_setpgid, 0L, 0L)) < 0)
        childFailed(plan);
    for (long target = 0; target < 3; ++target) {
        long fd = plan->fds[target];
        // dup3 onto the slot clears close-on-exec there; a descriptor already in its slot
        // has it cleared by hand.
        long r = fd == target ? ::syscall(SYS_fcntl, fd, static_cast<long>(F_SETFD), 0L)
                              : ::syscall(SYS_dup3, fd, target, 0L);
        if (r < 0)
            childFailed(plan);
    }
    if (plan->cwd && ::syscall(SYS_chdir, plan->cwd) != 0)
        childFailed(plan);
    if (plan->endWithParent) {
        if (::syscall(SYS_prctl, static_cast<long>(PR_SET_PDEATHSIG), static_cast<long>(SIGKILL), 0L, 0L, 0L) != 0)
            childFailed(plan);
        // If the parent ended before the line above, the signal will never come: end now.
        if (::syscall(SYS_getppid) != plan->parent)
            ::syscall(SYS_exit_group, 127L);
    }
    const unsigned long noSignals = 0;
    ::syscall(SYS_rt_sigprocmask, static_cast<long>(SIG_SETMASK), &noSignals, nullptr, 8L);
    ::syscall(SYS_execve, plan->exe, plan->argv, plan->envp);
    childFailed(plan);
}

using CloneFunction = int (*)(int (*)(void*), void*, int, void*, ...);

// What a supervisor needs. It shares the program's memory until it has started the child
// (the program waits for its report meanwhile), then uses only its own stack.
struct SupervisorPlan {
    const ChildPlan* child = nullptr;
    CloneFunction clone = nullptr;
    int ready = -1; ///< where the child's start error is reported (0: started)
    pid_t parent = -1;
};

constexpr size_t kSupervisorStack = 256 * 1024;
constexpr size_t kNestedChildStack = 64 * 1024;
constexpr long kProgramEnded = SIGUSR1; ///< the supervisor's parent-death signal

// A system call that returns -errno on failure and writes no errno: the supervisor runs
// beside the program's threads on the thread-local storage of the one that started it,
// so it must not touch errno there.
MRV_CHILD_CODE long sys(long n, long a = 0, long b = 0, long c = 0, long d = 0, long e = 0)
{
#if defined(__x86_64__)
    long ret;
    register long r10 asm("r10") = d;
    register long r8 asm("r8") = e;
    asm volatile("syscall" : "=a"(ret) : "a"(n), "D"(a), "S"(b), "d"(c), "r"(r10), "r"(r8) : "rcx", "r11", "memory");
    return ret;
#elif defined(__aarch64__)
    register long x8 asm("x8") = n;
    register long x0 asm("x0") = a;
    register long x1 asm("x1") = b;
    register long x2 asm("x2") = c;
    register long x3 asm("x3") = d;
    register long x4 asm("x4") = e;
    asm volatile("svc 0" : "+r"(x0) : "r"(x8), "r"(x1), "r"(x2), "r"(x3), "r"(x4) : "memory");
    return x0;
#else
    long r = ::syscall(n, a, b, c, d, e);
    return r < 0 ? -errno : r;
#endif
}

MRV_CHILD_CODE unsigned long signalBit(long sig)
{
    return 1UL << (sig - 1);
}

MRV_CHILD_CODE void reapAll(long child, int* childStatus, bool* childEnded)
{
    for (;;) {
        int status = 0;
        long r = sys(SYS_wait4, -1L, reinterpret_cast<long>(&status), WNOHANG, 0L);
        if (r <= 0)
            return;
        if (r == child) {
            *childStatus = status;
            *childEnded = true;
        }
    }
}

// Kills every process below the supervisor: its children, then the orphans of each that
// the kernel hands to it as their subreaper, round after round, then its whole group and
// itself with it.
[[noreturn]] MRV_CHILD_CODE void endTree(long child)
{
    int status = 0;
    bool ended = false;
    for (int round = 0; round < 200; ++round) {
        long fd = sys(SYS_openat, AT_FDCWD, reinterpret_cast<long>("/proc/thread-self/children"), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            break;
        char buf[4096];
        long n = sys(SYS_read, fd, reinterpret_cast<long>(buf), sizeof buf);
        sys(SYS_close, fd);
        if (n <= 0)
            break;
        long pid = 0;
        for (long i = 0; i <= n; ++i) {
            if (i < n && buf[i] >= '0' && buf[i] <= '9') {
                pid = pid * 10 + (buf[i] - '0');
                continue;
            }
            if (pid > 0)
                sys(SYS_kill, pid, SIGKILL);
            pid = 0;
        }
        const struct timespec pause = { 0, 5 * 1000 * 1000 };
        sys(SYS_nanosleep, reinterpret_cast<long>(&pause), 0L);
        reapAll(child, &status, &ended);
    }
    sys(SYS_kill, 0L, SIGKILL);
    sys(SYS_exit_group, 137L);
    __builtin_unreachable();
}

// Ends as the child ended: with its exit status, or killed by the signal that killed it.
[[noreturn]] MRV_CHILD_CODE void endLikeChild(int status)
{
    if (WIFSIGNALED(status)) {
        const long sig = WTERMSIG(status);
        const unsigned long defaultAction[4] = {};
        sys(SYS_rt_sigaction, sig, reinterpret_cast<long>(defaultAction), 0L, 8L);
        sys(SYS_kill, sys(SYS_getpid), sig);
        const unsigned long one = signalBit(sig);
        sys(SYS_rt_sigprocmask, SIG_UNBLOCK, reinterpret_cast<long>(&one), 0L, 8L);
        sys(SYS_exit_group, 128L + sig);
    }
    sys(SYS_exit_group, WIFEXITED(status) ? WEXITSTATUS(status) : 127L);
    __builtin_unreachable();
}

[[noreturn]] MRV_CHILD_CODE void reportAndEnd(long fd, long error)
{
    int value = static_cast<int>(error);
    sys(SYS_write, fd, reinterpret_cast<long>(&value), sizeof value);
    sys(SYS_exit_group, 127L);
    __builtin_unreachable();
}

MRV_CHILD_CODE int supervisorMain(void* arg)
{
    const auto* sp = static_cast<const SupervisorPlan*>(arg);
    // Every signal stays blocked (as the program left them for the clone): the group's
    // signals are meant for the child, and the two this waits for are taken with
    // sigtimedwait. Handlers back to default, as in a child.
    const unsigned long defaultAction[4] = {};
    for (long sig = 1; sig < 65; ++sig) {
        if (sig != SIGKILL && sig != SIGSTOP)
            sys(SYS_rt_sigaction, sig, reinterpret_cast<long>(defaultAction), 0L, 8L);
    }
    ChildPlan plan = *sp->child;
    const long ready = sp->ready;
    const long parent = sp->parent;
    const CloneFunction cloneFn = sp->clone;
    long r = sys(SYS_setpgid, 0L, 0L);
    if (r == 0)
        r = sys(SYS_prctl, PR_SET_PDEATHSIG, kProgramEnded, 0L, 0L, 0L);
    if (r == 0)
        r = sys(SYS_prctl, PR_SET_CHILD_SUBREAPER, 1L, 0L, 0L, 0L);
    if (r < 0)
        reportAndEnd(ready, -r);
    if (sys(SYS_getppid) != parent)
        sys(SYS_exit_group, 127L);
    // The child's descriptors on 0, 1 and 2, the report on 3, and nothing else of the
    // program's: another run's pipe kept open here would hold that run's output open.
    for (long target = 0; target < 3; ++target) {
        long fd = plan.fds[target];
        if (fd != target && (r = sys(SYS_dup3, fd, target, 0L)) < 0)
            reportAndEnd(ready, -r);
        plan.fds[target] = static_cast<int>(target);
    }
    const long report = 3;
    if (ready != report && (r = sys(SYS_dup3, ready, report, O_CLOEXEC)) < 0)
        reportAndEnd(ready, -r);
    if (sys(SYS_close_range, 4L, static_cast<long>(~0U), 0L) != 0) {
        for (long fd = 4; fd < 4096; ++fd)
            sys(SYS_close, fd);
    }

    plan.newProcessGroup = false;
    plan.endWithParent = true;
    plan.parent = static_cast<pid_t>(sys(SYS_getpid));
    plan.error = 0;
    alignas(16) char stack[kNestedChildStack];
    long child = cloneFn(childMain, stack + sizeof stack, CLONE_VM | CLONE_VFORK | SIGCHLD, &plan);
    if (child < 0)
        reportAndEnd(report, ECHILD);
    if (plan.error != 0) {
        int status = 0;
        sys(SYS_wait4, child, reinterpret_cast<long>(&status), 0L, 0L);
        reportAndEnd(report, plan.error);
    }
    int started = 0;
    sys(SYS_write, report, reinterpret_cast<long>(&started), sizeof started);
    for (long fd = 0; fd <= report; ++fd)
        sys(SYS_close, fd);

    const unsigned long waitFor = signalBit(SIGCHLD) | signalBit(kProgramEnded);
    int status = 0;
    bool ended = false;
    for (;;) {
        const struct timespec tick = { 1, 0 };
        long sig = sys(SYS_rt_sigtimedwait, reinterpret_cast<long>(&waitFor), 0L, reinterpret_cast<long>(&tick), 8L);
        reapAll(child, &status, &ended);
        if (ended)
            endLikeChild(status);
        if (sig == kProgramEnded || sys(SYS_getppid) != parent)
            endTree(child);
    }
}

// The C library's clone. Under ThreadSanitizer the program's `clone` is the sanitizer's,
// which runs its fork bookkeeping inside the child; in a child that shares our memory
// that bookkeeping overwrites the parent's. The child runs no instrumented code, so the
// sanitizer has nothing to see there and is bypassed.
CloneFunction libcClone()
{
#if defined(__SANITIZE_THREAD__)
    static const CloneFunction fn = [] {
        void* libc = ::dlopen("libc.so.6", RTLD_NOLOAD | RTLD_LAZY);
        void* sym = libc ? ::dlsym(libc, "clone") : nullptr;
        return sym ? reinterpret_cast<CloneFunction>(sym) : &::clone;
    }();
    return fn;
#else
    return &::clone;
#endif
}

// Creates the child on the calling thread, which waits until the child has called exec
// (or failed and exited); the calling thread is the one its parent-death signal follows.
SpawnResult cloneAndExec(ChildPlan& plan)
{
    void* stack = ::mmap(nullptr, kChildStack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (stack == MAP_FAILED)
        return { -1, errno, {} };
    // Blocked until the child has reset its handlers; the child unblocks them just before exec.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    pid_t pid
        = libcClone()(childMain, static_cast<char*>(stack) + kChildStack, CLONE_VM | CLONE_VFORK | SIGCHLD, &plan);
    int cloneError = errno;
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    // The child no longer runs on it: it has exec'd or exited.
    ::munmap(stack, kChildStack);
    if (pid < 0)
        return { -1, cloneError, {} };
    if (plan.error != 0) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
        return { -1, plan.error, {} };
    }
    return { pid, 0, {} };
}

// Starts a supervisor that starts the child, on the calling thread (the one its
// parent-death signal follows), and waits for its report on the child's start.
SpawnResult cloneSupervisor(const ChildPlan& plan)
{
    Pipe ready;
    if (int e = ready.open())
        return { -1, e, {} };
    void* stack
        = ::mmap(nullptr, kSupervisorStack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (stack == MAP_FAILED)
        return { -1, errno, {} };
    // The supervisor runs on it until it is reaped, which the owner of `keep` waits for.
    std::shared_ptr<void> keep(stack, [](void* p) { ::munmap(p, kSupervisorStack); });
    SupervisorPlan sp { &plan, libcClone(), ready.write.get(), ::getpid() };
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    pid_t pid = libcClone()(supervisorMain, static_cast<char*>(stack) + kSupervisorStack, CLONE_VM | SIGCHLD, &sp);
    int cloneError = errno;
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (pid < 0)
        return { -1, cloneError, {} };
    ready.write.reset();
    int error = 0;
    ssize_t n;
    do
        n = ::read(ready.read.get(), &error, sizeof error);
    while (n < 0 && errno == EINTR);
    if (n != static_cast<ssize_t>(sizeof error) || error != 0) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
        return { -1, n == static_cast<ssize_t>(sizeof error) ? error : ECHILD, {} };
    }
    return { pid, 0, std::move(keep) };
}

// The one thread that starts every child that must end with the program. A child's
// parent-death signal fires when the thread that started it ends, and work-queue threads
// come and go; this one lives until the program's static objects are destroyed at exit.
class SpawnThread {
public:
    SpawnThread() = default;
    ~SpawnThread()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_all();
        if (m_thread.joinable())
            m_thread.join();
    }
    SpawnThread(const SpawnThread&) = delete;
    SpawnThread& operator=(const SpawnThread&) = delete;

    /// Runs `task` on the thread and waits for it. Returns 0, or an errno when it could
    /// not run (the thread could not start, or the program is exiting).
    int run(const std::function<void()>& task)
    {
        Job job { &task };
        std::unique_lock lock(m_mutex);
        if (m_stopping)
            return ECANCELED;
        if (!m_thread.joinable()) {
            try {
                m_thread = std::thread([this] { loop(); });
            } catch (const std::system_error& e) {
                return e.code().value();
            }
        }
        m_jobs.push_back(&job);
        m_wake.notify_all();
        m_done.wait(lock, [&] { return job.done; });
        return 0;
    }

private:
    struct Job {
        const std::function<void()>* task;
        bool done = false;
    };

    void loop()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [&] { return m_stopping || !m_jobs.empty(); });
            if (m_jobs.empty())
                return;
            Job* job = m_jobs.front();
            m_jobs.pop_front();
            lock.unlock();
            (*job->task)();
            lock.lock();
            job->done = true;
            m_done.notify_all();
        }
    }

    // Guards m_jobs, m_stopping and each queued job's `done`.
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    std::deque<Job*> m_jobs;
    bool m_stopping = false;
    std::thread m_thread;
};

SpawnThread& spawnThread()
{
    static SpawnThread thread;
    return thread;
}

} // namespace

SpawnResult spawnChild(const SpawnSpec& spec)
{
    UniqueFd devNull;
    if (spec.stdinFd < 0 || spec.stdoutFd < 0 || spec.stderrFd < 0) {
        devNull.reset(::open("/dev/null", O_RDWR | O_CLOEXEC));
        if (!devNull)
            return { -1, errno, {} };
    }
    ChildPlan plan;
    int fds[3] = { spec.stdinFd, spec.stdoutFd, spec.stderrFd };
    for (int target = 0; target < 3; ++target)
        plan.fds[target] = fds[target] >= 0 ? fds[target] : devNull.get();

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

    plan.exe = spec.exe.c_str();
    plan.argv = argv.data();
    plan.envp = envp.data();
    plan.cwd = spec.cwd ? spec.cwd->c_str() : nullptr;
    plan.newProcessGroup = spec.newProcessGroup;
    plan.newSession = spec.newSession;
    plan.endWithParent = spec.endWith != SpawnSpec::EndWith::Nothing;
    plan.parent = ::getpid();

    const bool supervised = spec.supervised && spec.newProcessGroup && spec.endWith != SpawnSpec::EndWith::Nothing;
    auto start = [&] { return supervised ? cloneSupervisor(plan) : cloneAndExec(plan); };
    if (spec.endWith != SpawnSpec::EndWith::Program)
        return start();
    SpawnResult result { -1, ECANCELED, {} };
    if (int e = spawnThread().run([&] { result = start(); }))
        return { -1, e, {} };
    return result;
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

namespace {

// Where the kernel has no pidfds, how often a wait looks whether the child has ended.
constexpr auto kReapPoll = std::chrono::milliseconds(10);

// Called directly: some C libraries declare the wrapper without C linkage for C++.
int openPidfd(pid_t pid)
{
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    return -1;
#endif
}

} // namespace

ChildHandle::ChildHandle(SpawnResult spawned)
    : m_pid(spawned.pid)
    , m_pidfd(spawned.pid > 0 ? openPidfd(spawned.pid) : -1)
    , m_keep(std::move(spawned.keep))
{
}

ChildHandle::~ChildHandle()
{
    if (m_pid > 0 && !m_reaped) {
        signalGroup(SIGKILL);
        if (!waitFor(kReapAfterKill) && m_keep) {
            // Stuck in the kernel: what it runs on must stay, since it may still touch
            // it; leaking it once is the lesser harm.
            new std::shared_ptr<void>(std::move(m_keep));
        }
    }
    closePidfd();
}

ChildHandle::ChildHandle(ChildHandle&& other) noexcept
    : m_pid(std::exchange(other.m_pid, -1))
    , m_pidfd(std::exchange(other.m_pidfd, -1))
    , m_keep(std::move(other.m_keep))
    , m_reaped(other.m_reaped)
    , m_known(other.m_known)
    , m_status(other.m_status)
{
}

ChildHandle& ChildHandle::operator=(ChildHandle&& other) noexcept
{
    if (this != &other) {
        ChildHandle old(std::move(*this));
        m_pid = std::exchange(other.m_pid, -1);
        m_pidfd = std::exchange(other.m_pidfd, -1);
        m_keep = std::move(other.m_keep);
        m_reaped = other.m_reaped;
        m_known = other.m_known;
        m_status = other.m_status;
    }
    return *this;
}

void ChildHandle::closePidfd()
{
    if (m_pidfd >= 0)
        ::close(m_pidfd);
    m_pidfd = -1;
}

void ChildHandle::signalGroup(int sig) const
{
    // Only before reaping: until then neither the pid nor the group id can be reused.
    if (m_pid <= 0 || m_reaped)
        return;
    if (::kill(-m_pid, sig) != 0 && errno == ESRCH)
        ::kill(m_pid, sig);
}

bool ChildHandle::tryReap(bool block)
{
    if (m_pid <= 0 || m_reaped)
        return m_reaped;
    int status = 0;
    pid_t r;
    do
        r = ::waitpid(m_pid, &status, block ? 0 : WNOHANG);
    while (r < 0 && errno == EINTR);
    if (r == m_pid) {
        m_reaped = true;
        m_known = true;
        m_status = status;
    } else if (r < 0 && errno == ECHILD) {
        // Someone else reaped it (a process-wide SIGCHLD policy): it has ended, with a
        // status that cannot be known and must not read as success.
        m_reaped = true;
    }
    if (m_reaped) {
        closePidfd();
        m_keep.reset();
    }
    return m_reaped;
}

bool ChildHandle::waitFor(Duration limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!tryReap()) {
        auto left = deadline - std::chrono::steady_clock::now();
        if (left <= Duration::zero())
            return false;
        if (m_pidfd >= 0) {
            // Readable when the child ends: no polling delay.
            auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
            pollfd p { m_pidfd, POLLIN, 0 };
            ::poll(&p, 1, static_cast<int>(std::min<decltype(ms)>(ms, 3600 * 1000)));
        } else {
            std::this_thread::sleep_for(std::min<Duration>(left, kReapPoll));
        }
    }
    return true;
}

bool ChildHandle::stop(Duration grace, Duration afterKill)
{
    if (m_pid <= 0 || tryReap())
        return m_pid > 0;
    signalGroup(SIGTERM);
    if (waitFor(grace))
        return true;
    signalGroup(SIGKILL);
    return waitFor(afterKill);
}

} // namespace mrv
