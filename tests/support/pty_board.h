#pragma once

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include "monitor/monitor.h"
#include "platform/unique_fd.h"

namespace mrv::test {

/// A pseudo-terminal pair standing in for a board on a serial port: the monitor's tool
/// opens `path()`, the test talks through the other side.
class PtyBoard {
public:
    PtyBoard()
    {
        m_master.reset(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
        if (!m_master || ::grantpt(m_master.get()) != 0 || ::unlockpt(m_master.get()) != 0)
            return;
        char name[128];
        if (::ptsname_r(m_master.get(), name, sizeof name) != 0)
            return;
        // Kept open so the line stays up while the tool closes and reopens it; raw, so
        // bytes pass unchanged and nothing is echoed.
        m_slave.reset(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
        termios t {};
        if (!m_slave || ::tcgetattr(m_slave.get(), &t) != 0)
            return;
        ::cfmakeraw(&t);
        ::tcsetattr(m_slave.get(), TCSANOW, &t);
        ::fcntl(m_master.get(), F_SETFL, ::fcntl(m_master.get(), F_GETFL) | O_NONBLOCK);
        m_path = name;
    }

    bool ok() const { return !m_path.empty(); }
    const std::string& path() const { return m_path; }

    /// The board sends `bytes`; false if they could not all go within `timeout`.
    bool write(std::string_view bytes, std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!bytes.empty()) {
            ssize_t n = ::write(m_master.get(), bytes.data(), bytes.size());
            if (n > 0) {
                bytes.remove_prefix(static_cast<size_t>(n));
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EINTR)
                return false;
            if (!waitFor(POLLOUT, deadline))
                return false;
        }
        return true;
    }

    /// What the board has received, read until `done` holds or `timeout` passes.
    std::string readUntil(const std::function<bool(const std::string&)>& done,
        std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        std::string got;
        char chunk[4096];
        while (!done(got)) {
            ssize_t n = ::read(m_master.get(), chunk, sizeof chunk);
            if (n > 0) {
                got.append(chunk, static_cast<size_t>(n));
                continue;
            }
            if (!waitFor(POLLIN, deadline))
                break;
        }
        return got;
    }

private:
    bool waitFor(short events, std::chrono::steady_clock::time_point deadline)
    {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd p { m_master.get(), events, 0 };
        ::poll(&p, 1, static_cast<int>(std::min<long>(left.count(), 50)));
        return true;
    }

    UniqueFd m_master;
    UniqueFd m_slave;
    std::string m_path;
};

/// Polls `check` every few milliseconds until it holds or `timeout` passes.
inline bool eventually(const std::function<bool()>& check, std::chrono::milliseconds timeout = std::chrono::seconds(10))
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!check()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

/// Gathers the monitor's incremental reads until the gathered text satisfies `done`.
inline std::string readMonitorUntil(Monitor& mon, const std::function<bool(const std::string&)>& done,
    std::chrono::milliseconds timeout = std::chrono::seconds(10))
{
    std::string got;
    eventually(
        [&] {
            got += mon.read(false);
            return done(got);
        },
        timeout);
    return got;
}

inline std::function<bool(const std::string&)> contains(std::string needle)
{
    return [needle = std::move(needle)](const std::string& s) { return s.find(needle) != std::string::npos; };
}

} // namespace mrv::test
