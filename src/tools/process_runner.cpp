#include "tools/process_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <memory>
#include <system_error>
#include <thread>

#include "core/text.h"
#include "platform/child_process.h"

namespace mrv {

namespace {

using Clock = std::chrono::steady_clock;

RunResult launchFailure(int error)
{
    RunResult r;
    r.err = "실행 못 함: " + std::error_code(error, std::generic_category()).message();
    return r;
}

// Milliseconds for a poll timeout that ends no earlier than `seconds` from now.
// `extra` keeps a strict "greater than" comparison from spinning at the boundary.
int pollMs(double seconds, int extra = 0)
{
    constexpr double kCap = 3600.0 * 1000; // wake at least hourly; also keeps the cast defined
    double ms = std::ceil(seconds * 1000) + extra;
    if (!(ms < kCap))
        return static_cast<int>(kCap);
    return ms > 0 ? static_cast<int>(ms) : 0;
}

double secondsBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}

// Where a cut at or just after `from` falls outside a UTF-8 character: past at most three
// continuation bytes (bytes that are not UTF-8 are cut where they are).
size_t characterStart(std::string_view text, size_t from)
{
    size_t at = from;
    while (at < text.size() && at < from + 3 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80)
        ++at;
    return at;
}

// One captured output stream.
struct Stream {
    Stream(UniqueFd readEnd, bool streamedToo, bool keepWhole)
        : fd(std::move(readEnd))
        , streamed(streamedToo)
        , whole(keepWhole)
    {
        ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) | O_NONBLOCK);
    }

    UniqueFd fd;
    /// The stream's bytes: all of them when `whole` (up to kWholeOutputBytes), else a tail
    /// of at least kKeptOutputBytes and at most twice that, cut rarely so cutting stays cheap.
    std::string bytes;
    const bool streamed; ///< whether `pending` gathers text for the run's OutputFn
    const bool whole;
    bool tooLarge = false; ///< `whole` and more than kWholeOutputBytes came; `bytes` is emptied
    Utf8StreamDecoder decoder; ///< holds a character split between reads back for the next one
    std::string pending; ///< text read since the last OutputFn call, its newest part
    uint64_t leftOut = 0; ///< bytes of text cut from the front of `pending` since the last call

    // Reads what is available now, up to a bound so that a tool writing as fast as this
    // reads cannot keep the run from its clock, its stop and its pieces; closes the
    // stream at end of file or on an error.
    void readAvailable()
    {
        constexpr int kReadsPerTurn = 16;
        char chunk[64 * 1024];
        for (int reads = 0; reads < kReadsPerTurn;) {
            ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
            if (n > 0) {
                ++reads;
                keep(std::string_view(chunk, static_cast<size_t>(n)));
                if (streamed) {
                    decoder.decode(std::string_view(chunk, static_cast<size_t>(n)), pending);
                    if (pending.size() > 2 * kOutputPieceBytes)
                        trimPending();
                }
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno == EAGAIN)
                return;
            fd.reset();
            return;
        }
    }

    void keep(std::string_view chunk)
    {
        if (whole) {
            if (tooLarge)
                return;
            if (bytes.size() + chunk.size() > kWholeOutputBytes) {
                tooLarge = true;
                std::string().swap(bytes);
                return;
            }
            bytes.append(chunk);
            return;
        }
        bytes.append(chunk);
        if (bytes.size() > 2 * kKeptOutputBytes)
            bytes.erase(0, characterStart(bytes, bytes.size() - kKeptOutputBytes));
    }

    // Keeps the newest kOutputPieceBytes of `pending`, whole characters only.
    void trimPending()
    {
        if (pending.size() <= kOutputPieceBytes)
            return;
        size_t cut = characterStart(pending, pending.size() - kOutputPieceBytes);
        leftOut += cut;
        pending.erase(0, cut);
    }
};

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
    const RunCancel* cancel = control.cancel;
    const RunStop* stop = control.stop;
    if (cancel && cancel->cancelled())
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

    const bool streamed = static_cast<bool>(control.onOutput);
    Stream out(std::move(outPipe.read), streamed, control.wholeOut);
    Stream err(std::move(errPipe.read), streamed, false);
    // The first output goes out as soon as it comes; later calls keep kOutputInterval apart.
    Clock::time_point nextOutput = start;
    auto outputWaits = [&] { return !out.pending.empty() || !err.pending.empty(); };
    auto sendOutput = [&] {
        out.trimPending();
        err.trimPending();
        control.onOutput(OutputPiece { out.pending, err.pending, out.leftOut + err.leftOut });
        out.pending.clear();
        err.pending.clear();
        out.leftOut = 0;
        err.leftOut = 0;
        nextOutput = Clock::now() + kOutputInterval;
    };
    // Readable when the child has ended; without it (old kernels) the wait checks every 10 ms.
    const bool pidfd = child.pidfd() >= 0;

    bool termSent = false;
    bool killSent = false;
    bool cancelSeen = false;
    bool stopSeen = false;
    bool stopped = false; // the stop came while the child still ran
    Clock::time_point killAt;
    Clock::time_point drainUntil;

    for (;;) {
        auto now = Clock::now();
        double elapsed = secondsBetween(start, now);
        if (streamed && outputWaits() && now >= nextOutput)
            sendOutput();
        if (!child.reaped()) {
            if (stopSeen)
                stopped = true;
            if (!termSent && (elapsed > timeout || cancelSeen || stopSeen)) {
                child.signalGroup(SIGTERM);
                termSent = true;
                killAt = now + kKillGrace;
            }
            if (termSent && !killSent && now >= killAt) {
                child.signalGroup(SIGKILL);
                killSent = true;
            }
        } else if ((!out.fd && !err.fd) || now >= drainUntil) {
            break;
        }

        pollfd fds[5];
        nfds_t count = 0;
        Stream* streams[2] = {};
        for (Stream* s : { &out, &err }) {
            if (s->fd) {
                streams[count] = s;
                fds[count++] = { s->fd.get(), POLLIN, 0 };
            }
        }
        const nfds_t streamCount = count;
        nfds_t pidIndex = 5;
        nfds_t cancelIndex = 5;
        nfds_t stopIndex = 5;
        int waitMs;
        if (!child.reaped()) {
            if (pidfd) {
                pidIndex = count;
                fds[count++] = { child.pidfd(), POLLIN, 0 };
            }
            if (cancel && !cancelSeen && cancel->fd() >= 0) {
                cancelIndex = count;
                fds[count++] = { cancel->fd(), POLLIN, 0 };
            }
            if (stop && !stopSeen && stop->fd() >= 0) {
                stopIndex = count;
                fds[count++] = { stop->fd(), POLLIN, 0 };
            }
            if (!termSent)
                waitMs = pollMs(timeout - elapsed, 1);
            else if (!killSent)
                waitMs = pollMs(secondsBetween(now, killAt));
            else
                waitMs = -1;
            if (!pidfd && (waitMs < 0 || waitMs > 10))
                waitMs = 10;
        } else {
            waitMs = pollMs(secondsBetween(now, drainUntil));
        }
        if (streamed && outputWaits()) {
            int outputMs = pollMs(secondsBetween(now, nextOutput));
            if (waitMs < 0 || outputMs < waitMs)
                waitMs = outputMs;
        }

        int ready = ::poll(fds, count, waitMs);
        if (ready < 0)
            continue; // EINTR (nothing else is possible with these arguments)

        for (nfds_t i = 0; i < streamCount; ++i) {
            if (fds[i].revents)
                streams[i]->readAvailable();
        }
        if (cancelIndex < count && fds[cancelIndex].revents)
            cancelSeen = true;
        if (cancel && !cancelSeen && cancel->cancelled())
            cancelSeen = true;
        if (stopIndex < count && fds[stopIndex].revents)
            stopSeen = true;
        if (stop && !stopSeen && stop->requested())
            stopSeen = true;
        // More than the caller can take: nothing the tool prints from now on is of use.
        if (out.tooLarge)
            cancelSeen = true;
        if (!child.reaped()) {
            bool ended = pidIndex < count && fds[pidIndex].revents;
            if ((ended || !pidfd) && child.tryReap(ended))
                drainUntil = Clock::now() + kDrainLimit;
        }
    }

    if (streamed) {
        // The last pieces, a character left unfinished becoming U+FFFD as in the result;
        // still no sooner than the interval allows.
        out.decoder.finish(out.pending);
        err.decoder.finish(err.pending);
        if (outputWaits()) {
            auto now = Clock::now();
            if (now < nextOutput)
                std::this_thread::sleep_for(nextOutput - now);
            sendOutput();
        }
    }

    RunResult result;
    result.code = child.code();
    result.stopped = stopped;
    result.tooLarge = out.tooLarge;
    result.out = control.wholeOut ? decodeUtf8Lossy(out.bytes) : outputText(out.bytes);
    result.err = outputText(err.bytes);
    result.launched = true;
    const auto end = Clock::now();
    result.ms = static_cast<int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(end - start).count());
    result.timedOut = secondsBetween(start, end) > timeout;
    return result;
}

} // namespace mrv
