#include "monitor/monitor.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <system_error>
#include <vector>

#include "monitor/serial_log.h"
#include "platform/child_process.h"
#include "platform/file_io.h"

extern char** environ;

namespace mrv {

namespace {

constexpr std::string_view kLaunchFailed = "시리얼을 못 열었어요: ";
constexpr auto kGrace = std::chrono::seconds(2);
constexpr size_t kReadChunk = 256 * 1024;
constexpr size_t kPipeSize = 1024 * 1024;
// When stop wakes the reader it takes what is already in the pipe, at most this much
// (a grandchild that survived could otherwise keep it reading forever).
constexpr size_t kFinalDrainLimit = 4 * 1024 * 1024;

std::string launchFailure(int error)
{
    return std::string(kLaunchFailed) + std::error_code(error, std::generic_category()).message();
}

std::vector<std::string> currentEnvironment()
{
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e)
        env.emplace_back(*e);
    return env;
}

// Writes all of `bytes` to a pipe. A reader that is gone gives EPIPE instead of a
// SIGPIPE that would end the program: the signal is blocked on this thread for the
// write and, if the write raised it, taken back before unblocking.
bool writeToPipe(int fd, std::string_view bytes)
{
    sigset_t pipeOnly, old;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeOnly, &old);
    sigset_t pending;
    sigpending(&pending);
    bool wasPending = sigismember(&pending, SIGPIPE);

    int error = writeAll(fd, bytes);
    bool ok = error == 0;
    if (error == EPIPE && !wasPending) {
        timespec zero {};
        while (sigtimedwait(&pipeOnly, nullptr, &zero) < 0 && errno == EINTR) { }
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return ok;
}

} // namespace

/// The thread that drains one child's output pipe into the monitor. Ends at the end of
/// the output, or when woken by stop after the child is gone.
class Monitor::Reader {
public:
    explicit Reader(Monitor& owner)
        : m_owner(owner)
    {
    }
    ~Reader() { wakeAndJoin(); }

    /// Creates the wake-up pipe; returns errno or 0.
    int prepare() { return m_wake.open(); }

    /// Starts draining `out`, the read end of the child's output pipe.
    void run(UniqueFd out)
    {
        m_out = std::move(out);
        int flags = ::fcntl(m_out.get(), F_GETFL);
        ::fcntl(m_out.get(), F_SETFL, flags | O_NONBLOCK);
        m_thread = std::thread([this] { loop(); });
    }

    void wakeAndJoin()
    {
        if (!m_thread.joinable())
            return;
        char one = 1;
        ssize_t ignored = ::write(m_wake.write.get(), &one, 1);
        (void)ignored;
        m_thread.join();
    }

private:
    // Returns false at the end of the output or on a read error.
    bool readSome(std::vector<char>& chunk)
    {
        ssize_t n = ::read(m_out.get(), chunk.data(), chunk.size());
        if (n > 0) {
            m_owner.ingest(std::string_view(chunk.data(), static_cast<size_t>(n)));
            return true;
        }
        return n < 0 && (errno == EINTR || errno == EAGAIN);
    }

    void loop()
    {
        std::vector<char> chunk(kReadChunk);
        for (;;) {
            // No time limit: the output ends with the child, and stop wakes us after it.
            pollfd fds[2] = { { m_out.get(), POLLIN, 0 }, { m_wake.read.get(), POLLIN, 0 } };
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                break;
            }
            if (fds[1].revents) {
                // Take what the ended child left in the pipe, then stop.
                size_t taken = 0;
                ssize_t n;
                while (taken < kFinalDrainLimit && (n = ::read(m_out.get(), chunk.data(), chunk.size())) != 0) {
                    if (n < 0) {
                        if (errno == EINTR)
                            continue;
                        break;
                    }
                    m_owner.ingest(std::string_view(chunk.data(), static_cast<size_t>(n)));
                    taken += static_cast<size_t>(n);
                }
                break;
            }
            if (fds[0].revents && !readSome(chunk))
                break;
        }
        m_owner.endOfOutput();
    }

    Monitor& m_owner;
    Pipe m_wake;
    UniqueFd m_out;
    std::thread m_thread;
};

Monitor::Monitor() = default;

Monitor::~Monitor()
{
    stop();
}

std::optional<std::string> Monitor::start(const std::string& exe, const std::string& port, int64_t baud)
{
    std::lock_guard life(m_life);
    stopLocked();
    {
        std::lock_guard state(m_state);
        m_port = port;
        m_baud = baud;
    }

    Pipe out, in;
    auto reader = std::make_unique<Reader>(*this);
    for (int e : { out.open(), in.open(), reader->prepare() }) {
        if (e)
            return launchFailure(e);
    }

    SpawnSpec spec;
    spec.exe = exe;
    spec.args = { "monitor", "-p", port, "--config", "baudrate=" + std::to_string(baud), "--quiet" };
    spec.env = currentEnvironment();
    spec.stdinFd = in.read.get();
    spec.stdoutFd = out.write.get();
    spec.stderrFd = out.write.get();
    spec.newProcessGroup = true;
    // Outlives this call and the queue thread that made it, but never the program.
    spec.endWith = SpawnSpec::EndWith::Program;
    SpawnResult r = spawnChild(spec);
    if (r.pid <= 0)
        return launchFailure(r.error);
    // A roomier output pipe lets a fast writer hand over more per wake-up (best effort).
    ::fcntl(out.read.get(), F_SETPIPE_SZ, static_cast<int>(kPipeSize));
    // Only the child keeps these ends: its output ends when it does.
    in.read.reset();
    out.write.reset();

    auto child = std::make_unique<ChildHandle>(std::move(r));

    // No reader runs now (stop joined it), so the stream state can start afresh.
    m_output.reset();
    {
        std::lock_guard state(m_state);
        m_child = std::move(child);
        m_inp = std::make_shared<UniqueFd>(std::move(in.write));
    }
    try {
        reader->run(std::move(out.read));
    } catch (const std::system_error& e) {
        stopLocked();
        return launchFailure(e.code().value());
    }
    m_reader = std::move(reader);
    return std::nullopt;
}

void Monitor::stop()
{
    std::lock_guard life(m_life);
    stopLocked();
}

void Monitor::stopLocked()
{
    std::unique_ptr<ChildHandle> child;
    std::shared_ptr<UniqueFd> inp;
    {
        // Observers see the monitor off from here on; the wait below holds no lock of theirs.
        std::lock_guard state(m_state);
        child = std::move(m_child);
        inp = std::move(m_inp);
    }
    // The terminate signal to its whole group (the tool may have started helpers that hold
    // the port), then the kill signal after the grace.
    if (child)
        child->stop(kGrace);
    // Closing our end of its input; a send still writing holds its own reference and
    // fails with EPIPE now that the child is gone.
    inp.reset();
    if (m_reader) {
        m_reader->wakeAndJoin();
        m_reader.reset();
    }
}

std::string Monitor::read(bool all)
{
    return m_output.read(all);
}

bool Monitor::send(const std::string& text, std::string_view end)
{
    std::shared_ptr<UniqueFd> inp;
    std::shared_ptr<SerialLog> log;
    {
        std::lock_guard state(m_state);
        if (!m_inp || !m_child || m_child->tryReap())
            return false;
        inp = m_inp;
        log = m_log;
    }
    // Written outside the lock: a child that does not read its input may block us, and
    // stop must still be able to end it (which then fails this write).
    std::string line = text;
    line.append(end);
    bool wrote = writeToPipe(inp->get(), line);
    if (wrote && log)
        log->sent(line);
    return wrote;
}

void Monitor::setLog(std::shared_ptr<SerialLog> log)
{
    std::lock_guard state(m_state);
    m_log = std::move(log);
}

std::shared_ptr<SerialLog> Monitor::log() const
{
    std::lock_guard state(m_state);
    return m_log;
}

Monitor::Status Monitor::status() const
{
    std::lock_guard state(m_state);
    return Status { m_child && !m_child->tryReap(), m_port, m_baud };
}

bool Monitor::on() const
{
    std::lock_guard state(m_state);
    return m_child && !m_child->tryReap();
}

std::string Monitor::port() const
{
    std::lock_guard state(m_state);
    return m_port;
}

int64_t Monitor::baud() const
{
    std::lock_guard state(m_state);
    return m_baud;
}

pid_t Monitor::pid() const
{
    std::lock_guard state(m_state);
    return m_child && !m_child->tryReap() ? m_child->pid() : -1;
}

void Monitor::ingest(std::string_view bytes)
{
    std::shared_ptr<SerialLog> log;
    {
        std::lock_guard state(m_state);
        log = m_log;
    }
    // The bytes as they came, before decoding: the file keeps what the board sent.
    if (log)
        log->received(bytes);
    m_output.ingest(bytes);
}

void Monitor::endOfOutput()
{
    m_output.endOfOutput();
}

size_t Monitor::length() const
{
    return m_output.length();
}

size_t Monitor::cursor() const
{
    return m_output.cursor();
}

} // namespace mrv
