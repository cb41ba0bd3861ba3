#include "tools/run_loop.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <thread>

namespace mrv {

namespace {

using Clock = RunLoop::Clock;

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

// Where the kernel has no pidfds, how often the wait looks whether the child has ended.
constexpr int kReapPollMs = 10;

// Where a cut at or just after `from` falls outside a UTF-8 character: past at most three
// continuation bytes (bytes that are not UTF-8 are cut where they are).
size_t characterStart(std::string_view text, size_t from)
{
    size_t at = from;
    while (at < text.size() && at < from + 3 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80)
        ++at;
    return at;
}

} // namespace

CapturedStream::CapturedStream(UniqueFd readEnd, bool streamedToo, bool keepWhole)
    : fd(std::move(readEnd))
    , streamed(streamedToo)
    , whole(keepWhole)
{
    ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) | O_NONBLOCK);
}

void CapturedStream::readAvailable()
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

void CapturedStream::keep(std::string_view chunk)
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

void CapturedStream::trimPending()
{
    if (pending.size() <= kOutputPieceBytes)
        return;
    size_t cut = characterStart(pending, pending.size() - kOutputPieceBytes);
    leftOut += cut;
    pending.erase(0, cut);
}

RunLoop::RunLoop(ChildHandle& child, CapturedStream& out, CapturedStream& err, const RunControl& control,
    double timeout, Clock::time_point start)
    : m_child(child)
    , m_out(out)
    , m_err(err)
    , m_control(control)
    , m_timeout(timeout)
    , m_start(start)
    , m_nextOutput(start)
{
}

void RunLoop::run()
{
    for (;;) {
        const auto now = Clock::now();
        passOutputOn(now);
        if (!m_child.reaped())
            endChildWhenDue(now);
        else if (streamsEnded() || now >= m_drainUntil)
            break;
        waitOnce(now);
    }
    finishOutput();
}

bool RunLoop::outputWaits() const
{
    return !m_out.pending.empty() || !m_err.pending.empty();
}

void RunLoop::passOutputOn(Clock::time_point now)
{
    if (streamed() && outputWaits() && now >= m_nextOutput)
        sendOutput();
}

void RunLoop::sendOutput()
{
    m_out.trimPending();
    m_err.trimPending();
    m_control.onOutput(OutputPiece { m_out.pending, m_err.pending, m_out.leftOut + m_err.leftOut });
    m_out.pending.clear();
    m_err.pending.clear();
    m_out.leftOut = 0;
    m_err.leftOut = 0;
    m_nextOutput = Clock::now() + kOutputInterval;
}

void RunLoop::endChildWhenDue(Clock::time_point now)
{
    if (m_stopAsked)
        m_stopped = true;
    const bool asked = m_cancelled || m_stopAsked || secondsBetween(m_start, now) > m_timeout;
    if (m_ending == Ending::None && asked) {
        m_child.signalGroup(SIGTERM);
        m_ending = Ending::Terminated;
        m_killAt = now + kKillGrace;
    }
    if (m_ending == Ending::Terminated && now >= m_killAt) {
        m_child.signalGroup(SIGKILL);
        m_ending = Ending::Killed;
    }
}

int RunLoop::waitMs(Clock::time_point now) const
{
    int ms = -1; // killed: only the child's end is waited for
    if (!m_child.reaped()) {
        if (m_ending == Ending::None)
            ms = pollMs(m_timeout - secondsBetween(m_start, now), 1);
        else if (m_ending == Ending::Terminated)
            ms = pollMs(secondsBetween(now, m_killAt));
        if (m_child.pidfd() < 0 && (ms < 0 || ms > kReapPollMs))
            ms = kReapPollMs;
    } else {
        ms = pollMs(secondsBetween(now, m_drainUntil));
    }
    if (streamed() && outputWaits()) {
        int outputMs = pollMs(secondsBetween(now, m_nextOutput));
        if (ms < 0 || outputMs < ms)
            ms = outputMs;
    }
    return ms;
}

void RunLoop::waitOnce(Clock::time_point now)
{
    const RunCancel* cancel = m_control.cancel;
    const RunStop* stop = m_control.stop;
    constexpr nfds_t kNone = 5;
    pollfd fds[kNone];
    nfds_t count = 0;
    CapturedStream* streams[2] = {};
    for (CapturedStream* s : { &m_out, &m_err }) {
        if (s->fd) {
            streams[count] = s;
            fds[count++] = { s->fd.get(), POLLIN, 0 };
        }
    }
    const nfds_t streamCount = count;
    nfds_t pidIndex = kNone;
    nfds_t cancelIndex = kNone;
    nfds_t stopIndex = kNone;
    const bool running = !m_child.reaped();
    const bool pidfd = m_child.pidfd() >= 0;
    if (running) {
        if (pidfd) {
            pidIndex = count;
            fds[count++] = { m_child.pidfd(), POLLIN, 0 };
        }
        if (cancel && !m_cancelled && cancel->fd() >= 0) {
            cancelIndex = count;
            fds[count++] = { cancel->fd(), POLLIN, 0 };
        }
        if (stop && !m_stopAsked && stop->fd() >= 0) {
            stopIndex = count;
            fds[count++] = { stop->fd(), POLLIN, 0 };
        }
    }

    if (::poll(fds, count, waitMs(now)) < 0)
        return; // EINTR (nothing else is possible with these arguments)

    for (nfds_t i = 0; i < streamCount; ++i) {
        if (fds[i].revents)
            streams[i]->readAvailable();
    }
    if ((cancelIndex < count && fds[cancelIndex].revents) || (cancel && cancel->cancelled()))
        m_cancelled = true;
    if ((stopIndex < count && fds[stopIndex].revents) || (stop && stop->requested()))
        m_stopAsked = true;
    // More than the caller can take: nothing the tool prints from now on is of use.
    if (m_out.tooLarge)
        m_cancelled = true;
    if (running) {
        bool ended = pidIndex < count && fds[pidIndex].revents;
        if ((ended || !pidfd) && m_child.tryReap(ended))
            m_drainUntil = Clock::now() + kDrainLimit;
    }
}

void RunLoop::finishOutput()
{
    if (!streamed())
        return;
    // Still no sooner than the interval allows.
    m_out.decoder.finish(m_out.pending);
    m_err.decoder.finish(m_err.pending);
    if (outputWaits()) {
        auto now = Clock::now();
        if (now < m_nextOutput)
            std::this_thread::sleep_for(m_nextOutput - now);
        sendOutput();
    }
}

} // namespace mrv
