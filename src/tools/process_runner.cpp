#include "tools/process_runner.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>
#include <utility>

#include "core/text.h"
#include "platform/child_process.h"
#include "tools/run_loop.h"

namespace mrv {

namespace {

using Clock = std::chrono::steady_clock;

RunResult launchFailure(int error)
{
    RunResult r;
    r.err = "실행 못 함: " + std::error_code(error, std::generic_category()).message();
    return r;
}

// Drains an eventfd so that it polls unreadable again.
void drainEvent(int fd)
{
    uint64_t count = 0;
    if (fd >= 0)
        (void)!::read(fd, &count, sizeof count);
}

} // namespace

RunStop::RunStop()
    : m_event(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
}

bool RunStop::stop()
{
    std::lock_guard guard(m_lock);
    if (!m_held)
        return false;
    m_requested.store(true, std::memory_order_release);
    uint64_t one = 1;
    if (m_event)
        (void)!::write(m_event.get(), &one, sizeof one);
    return true;
}

bool RunStop::stop(std::string_view name)
{
    std::lock_guard guard(m_lock);
    if (!m_held || m_name != name)
        return false;
    m_requested.store(true, std::memory_order_release);
    uint64_t one = 1;
    if (m_event)
        (void)!::write(m_event.get(), &one, sizeof one);
    return true;
}

void RunStop::rearm(bool held, std::string name)
{
    std::lock_guard guard(m_lock);
    m_held = held;
    m_name = std::move(name);
    m_requested.store(false, std::memory_order_release);
    drainEvent(m_event.get());
}

RunStop::Hold::Hold(RunStop& stop, std::string name)
    : m_stop(stop)
{
    m_stop.rearm(true, std::move(name));
}

RunStop::Hold::~Hold()
{
    m_stop.rearm(false, {});
}

std::string outputText(std::string_view bytes)
{
    return decodeUtf8LossyTail(bytes, kMaxOutputChars);
}

RunResult run(const std::string& exe, const std::vector<std::string>& args, double timeout,
    const std::optional<std::filesystem::path>& cwd, const RunCancel* cancel)
{
    return run(exe, args, timeout, cwd, RunControl { .cancel = cancel });
}

RunResult run(const std::string& exe, const std::vector<std::string>& args, double timeout,
    const std::optional<std::filesystem::path>& cwd, const RunControl& control)
{
    if (control.cancel && control.cancel->cancelled())
        return launchFailure(ECANCELED);

    Pipe outPipe;
    Pipe errPipe;
    if (int e = outPipe.open())
        return launchFailure(e);
    if (int e = errPipe.open())
        return launchFailure(e);

    SpawnSpec spec;
    spec.exe = exe;
    spec.args = args;
    spec.cwd = cwd;
    spec.env = environWithPath(std::string(kChildPath));
    spec.stdoutFd = outPipe.write.get();
    spec.stderrFd = errPipe.write.get();
    spec.newProcessGroup = true;
    // This thread reaps the child before it returns, so it outlives the child.
    spec.endWith = SpawnSpec::EndWith::CallingThread;
    // The tool's own children end with the program too, not only the tool.
    spec.supervised = true;

    const auto start = Clock::now();
    SpawnResult spawned = spawnChild(spec);
    if (spawned.pid <= 0)
        return launchFailure(spawned.error);
    // Whatever way run leaves, the child is ended and reaped, so no zombie and no stray
    // process group outlives the call.
    ChildHandle child(std::move(spawned));
    // Only the child may hold the write ends now, so end of file means the child (and
    // whatever it passed them on to) is done writing.
    outPipe.write.reset();
    errPipe.write.reset();

    CapturedStream out(std::move(outPipe.read), static_cast<bool>(control.onOutput), control.wholeOut);
    CapturedStream err(std::move(errPipe.read), static_cast<bool>(control.onOutput), false);
    RunLoop loop(child, out, err, control, timeout, start);
    loop.run();

    RunResult result;
    result.code = child.code();
    result.stopped = loop.stopped();
    result.tooLarge = out.tooLarge;
    // A whole answer can be tens of MB: when it is UTF-8 already (the usual case) it is
    // taken as it is; a decoded copy would cost a fresh buffer of that size.
    if (!control.wholeOut)
        result.out = outputText(out.bytes);
    else if (isValidUtf8(out.bytes))
        result.out = std::move(out.bytes);
    else
        result.out = decodeUtf8Lossy(out.bytes);
    result.err = outputText(err.bytes);
    result.launched = true;
    const auto end = Clock::now();
    result.ms = static_cast<int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(end - start).count());
    result.timedOut = std::chrono::duration<double>(end - start).count() > timeout;
    return result;
}

} // namespace mrv
