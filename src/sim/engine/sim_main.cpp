// The simulated Uno as a program of its own. It owns one board, bridges the board's UART to
// a pseudo-terminal (the port a monitor opens), keeps simulated time to the wall clock, and
// speaks a line protocol on its standard input and output (see control.h).

#include "sim/engine/control.h"
#include "sim/engine/firmware.h"
#include "sim/engine/uno_board.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

namespace mrv::sim {
namespace {

using Clock = std::chrono::steady_clock;

constexpr uint64_t kSliceCycles = kClockHz / 1000; // 1 ms of simulated time between looks outside
constexpr auto kPinsInterval = std::chrono::microseconds(1'000'000 / 60);
constexpr auto kSpeedInterval = std::chrono::seconds(1);
constexpr auto kIdleWait = std::chrono::milliseconds(20);
constexpr auto kPortCheck = std::chrono::milliseconds(10);
/// Further behind than this, the simulation stops trying to catch up and starts afresh from now.
constexpr auto kMaxLag = std::chrono::milliseconds(250);
/// Serial output that the port's reader has not taken yet; more is dropped, as a USB serial
/// bridge drops what its host does not read.
constexpr size_t kMaxPendingOut = 64 * 1024;
constexpr size_t kMaxRxQueue = 4096;
constexpr size_t kMaxControlLine = 8192;

const char* haltReason(Halt h)
{
    switch (h) {
    case Halt::SleepWithInterruptsOff: return "sleep";
    case Halt::Nowhere: return "nowhere";
    case Halt::Crashed: return "crashed";
    case Halt::None: break;
    }
    return "";
}

class Session {
public:
    Session(int controlIn, int controlOut, bool freeRunning)
        : m_in(controlIn)
        , m_out(controlOut)
        , m_free(freeRunning)
    {
        m_board.setSerialOut([this](uint8_t byte) {
            if (m_portOpen && m_pendingOut.size() < kMaxPendingOut)
                m_pendingOut.push_back(static_cast<char>(byte));
        });
    }

    bool openPort()
    {
        m_master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (m_master < 0 || grantpt(m_master) != 0 || unlockpt(m_master) != 0)
            return false;
        const char* name = ptsname(m_master);
        if (!name)
            return false;
        m_portName = name;
        // Open the far end once to make it raw (no echo, no line editing: a board's port carries
        // bytes), then close it, so that the first real opening shows as one.
        int slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (slave < 0)
            return false;
        termios tio {};
        tcgetattr(slave, &tio);
        cfmakeraw(&tio);
        cfsetspeed(&tio, B115200);
        tcsetattr(slave, TCSANOW, &tio);
        close(slave);
        return true;
    }

    int run()
    {
        emit(nlohmann::json { { "ev", "ready" }, { "port", m_portName } }.dump());
        m_wall0 = Clock::now();
        m_lastSpeed = m_wall0;
        m_lastPins = m_wall0;
        m_lastPortCheck = m_wall0 - kPortCheck;
        while (!m_quit) {
            if (running())
                step();
            Clock::time_point now = Clock::now();
            if (!m_portOpen && now - m_lastPortCheck >= kPortCheck)
                checkPort(now);
            report(now);
            if (!service(waitTime(now)))
                break;
        }
        return 0;
    }

private:
    bool running() const { return m_board.loaded() && !m_halted; }

    void step()
    {
        Halt h = m_board.run(m_board.cycle() + kSliceCycles);
        Pins pins = m_board.pins();
        if (pins != m_pins) {
            m_pins = pins;
            m_changedMs = m_board.cycle() / (kClockHz / 1000);
            m_pinsDirty = true;
        }
        if (h != Halt::None) {
            m_halted = true;
            nlohmann::json j { { "ev", "crash" }, { "reason", haltReason(h) }, { "pc", m_board.pc() } };
            if (!m_board.lastLog().empty())
                j["detail"] = m_board.lastLog();
            emit(j.dump());
        }
    }

    /// Starts simulated time afresh against the wall clock (after a load, a reset, a stall).
    void rebase()
    {
        m_wall0 = Clock::now();
        m_cycle0 = m_board.cycle();
        m_speedCycle = m_cycle0;
        m_lastSpeed = m_wall0;
    }

    Clock::duration ahead(Clock::time_point now) const
    {
        auto sim = std::chrono::nanoseconds((m_board.cycle() - m_cycle0) * 1000 / (kClockHz / 1'000'000));
        return sim - (now - m_wall0);
    }

    Clock::duration waitTime(Clock::time_point now)
    {
        if (!running())
            return kIdleWait;
        if (m_free)
            return Clock::duration::zero();
        Clock::duration a = ahead(now);
        if (a < -kMaxLag) {
            m_lagMs += std::chrono::duration_cast<std::chrono::milliseconds>(-a).count();
            m_wall0 = now;
            m_cycle0 = m_board.cycle();
            return Clock::duration::zero();
        }
        return a > Clock::duration::zero() ? a : Clock::duration::zero();
    }

    void report(Clock::time_point now)
    {
        if (m_pinsDirty && now - m_lastPins >= kPinsInterval) {
            m_pinsDirty = false;
            m_lastPins = now;
            emit(pinsEvent(m_pins, m_changedMs));
        }
        if (now - m_lastSpeed >= kSpeedInterval) {
            double wall = std::chrono::duration<double>(now - m_lastSpeed).count();
            double sim = static_cast<double>(m_board.cycle() - m_speedCycle) / kClockHz;
            long long behind = 0;
            if (running() && !m_free) {
                auto a = std::chrono::duration_cast<std::chrono::milliseconds>(ahead(now)).count();
                behind = m_lagMs + (a < 0 ? -a : 0);
            }
            m_lagMs = 0;
            emit(nlohmann::json { { "ev", "speed" }, { "speed", running() ? sim / wall : 0.0 }, { "behind", behind },
                { "simMs", m_board.cycle() / (kClockHz / 1000) } }
                     .dump());
            m_lastSpeed = now;
            m_speedCycle = m_board.cycle();
        }
    }

    /// Notices a program opening or closing the port. Opening it resets the board, as the
    /// auto-reset line of a real Uno does.
    void checkPort(Clock::time_point now)
    {
        m_lastPortCheck = now;
        pollfd p { m_master, 0, 0 };
        poll(&p, 1, 0);
        bool open = !(p.revents & POLLHUP);
        if (open == m_portOpen)
            return;
        m_portOpen = open;
        m_pendingOut.clear();
        m_board.clearSerial();
        if (open) {
            tcflush(m_master, TCIOFLUSH); // nothing the board sent before belongs to this opening
            if (m_board.loaded())
                resetBoard("port");
        }
    }

    void resetBoard(const char* cause)
    {
        m_board.reset();
        m_halted = false;
        rebase();
        emit(nlohmann::json { { "ev", "reset" }, { "cause", cause } }.dump());
    }

    /// Waits up to `wait` for control input or port traffic and handles it. False: the control
    /// channel has closed.
    bool service(Clock::duration wait)
    {
        flushOut();
        pollfd fds[2] = { { m_in, POLLIN, 0 }, { m_master, 0, 0 } };
        nfds_t n = 1;
        if (m_portOpen) {
            fds[1].events = static_cast<short>(
                (m_board.serialQueued() < kMaxRxQueue ? POLLIN : 0) | (m_pendingOut.empty() ? 0 : POLLOUT));
            n = 2;
        }
        auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
        timespec ts { static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000) };
        int r = ppoll(fds, n, &ts, nullptr);
        if (r < 0)
            return errno == EINTR;
        if (n == 2 && (fds[1].revents & POLLIN)) {
            char buf[512];
            ssize_t got = read(m_master, buf, std::min(sizeof buf, kMaxRxQueue - m_board.serialQueued()));
            if (got > 0)
                m_board.sendSerial(buf, static_cast<size_t>(got));
        }
        if (n == 2 && (fds[1].revents & POLLHUP))
            checkPort(Clock::now());
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR))
            return readControl();
        return true;
    }

    void flushOut()
    {
        if (!m_portOpen || m_pendingOut.empty())
            return;
        ssize_t wrote = write(m_master, m_pendingOut.data(), m_pendingOut.size());
        if (wrote > 0)
            m_pendingOut.erase(0, static_cast<size_t>(wrote));
    }

    bool readControl()
    {
        char buf[4096];
        ssize_t got = read(m_in, buf, sizeof buf);
        if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN))
            return false;
        if (got < 0)
            return true;
        m_line.append(buf, static_cast<size_t>(got));
        size_t nl;
        while ((nl = m_line.find('\n')) != std::string::npos) {
            std::string line = m_line.substr(0, nl);
            m_line.erase(0, nl + 1);
            handle(line);
        }
        if (m_line.size() > kMaxControlLine) {
            m_line.clear();
            emit(R"({"ev":"error","code":"command"})");
        }
        return true;
    }

    void handle(const std::string& line)
    {
        auto cmd = parseControl(line);
        if (!cmd) {
            emit(R"({"ev":"error","code":"command"})");
            return;
        }
        switch (cmd->kind) {
        case ControlCommand::Kind::Load: load(cmd->path); break;
        case ControlCommand::Kind::Reset:
            if (m_board.loaded())
                resetBoard("command");
            break;
        case ControlCommand::Kind::Pin: m_board.setDrive(cmd->index, cmd->drive); break;
        case ControlCommand::Kind::Analog: m_board.setAnalog(cmd->index, cmd->millivolts); break;
        case ControlCommand::Kind::Quit: m_quit = true; break;
        }
    }

    void load(const std::string& path)
    {
        FirmwareResult r = readFirmware(path);
        if (auto* e = std::get_if<FirmwareError>(&r)) {
            emit(nlohmann::json { { "ev", "error" }, { "code", e->code }, { "detail", e->detail } }.dump(
                -1, ' ', false, nlohmann::json::error_handler_t::replace));
            return;
        }
        const Firmware& fw = std::get<Firmware>(r);
        m_board.load(fw);
        m_halted = false;
        m_pendingOut.clear();
        m_board.clearSerial();
        rebase();
        emit(nlohmann::json { { "ev", "loaded" }, { "bytes", fw.flash.size() }, { "chip", fw.chip } }.dump());
    }

    void emit(const std::string& line)
    {
        std::string out = line + "\n";
        const char* p = out.data();
        size_t left = out.size();
        while (left > 0) {
            ssize_t w = write(m_out, p, left);
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0) {
                m_quit = true; // nobody listens any more
                return;
            }
            p += w;
            left -= static_cast<size_t>(w);
        }
    }

    int m_in;
    int m_out;
    bool m_free;
    UnoBoard m_board;
    int m_master = -1;
    std::string m_portName;
    bool m_portOpen = false;
    bool m_halted = false;
    bool m_quit = false;
    std::string m_pendingOut; ///< serial bytes for the port, at most kMaxPendingOut
    std::string m_line; ///< control input up to its next line end
    Pins m_pins {};
    uint64_t m_changedMs = 0;
    bool m_pinsDirty = false;
    Clock::time_point m_wall0;
    uint64_t m_cycle0 = 0;
    Clock::time_point m_lastSpeed;
    uint64_t m_speedCycle = 0;
    long long m_lagMs = 0; ///< time given up since the last speed report
    Clock::time_point m_lastPins;
    Clock::time_point m_lastPortCheck;
};

} // namespace
} // namespace mrv::sim

int main(int argc, char** argv)
{
    bool freeRunning = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--free") == 0)
            freeRunning = true;
        else {
            std::fprintf(stderr, "usage: %s [--free]\n", argv[0]);
            return 2;
        }
    }
    signal(SIGPIPE, SIG_IGN);
    // Standard output is the control channel; anything else that prints goes to the error stream.
    int controlOut = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (controlOut < 0 || dup2(STDERR_FILENO, STDOUT_FILENO) < 0)
        return 1;
    mrv::sim::Session session(STDIN_FILENO, controlOut, freeRunning);
    if (!session.openPort()) {
        std::fprintf(stderr, "no pseudo-terminal: %s\n", std::strerror(errno));
        return 1;
    }
    return session.run();
}
