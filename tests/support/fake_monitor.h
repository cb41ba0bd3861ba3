#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace mrv::test {

/// Stands in for the serial monitor where no board is attached: the Monitor's interface
/// (on, port, baud, stop, start), recording every stop and start in order.
class FakeMonitor {
public:
    struct Call {
        std::string what; ///< "stop" or "start"
        std::string exe;
        std::string port;
        int64_t baud = 0;
        std::chrono::steady_clock::time_point at;
    };

    /// Puts the monitor in the state a successful start would leave.
    void openAs(std::string port, int64_t baud)
    {
        m_on = true;
        m_port = std::move(port);
        m_baud = baud;
    }

    bool on() const { return m_on; }
    std::string port() const { return m_port; }
    int64_t baud() const { return m_baud; }

    void stop()
    {
        if (onStop)
            onStop();
        calls.push_back({ "stop", {}, {}, 0, std::chrono::steady_clock::now() });
        m_on = false;
    }

    std::optional<std::string> start(const std::string& exe, const std::string& port, int64_t baud)
    {
        if (onStart)
            onStart();
        calls.push_back({ "start", exe, port, baud, std::chrono::steady_clock::now() });
        m_port = port;
        m_baud = baud;
        m_on = !startError;
        return startError;
    }

    std::vector<Call> calls;
    std::optional<std::string> startError;
    std::function<void()> onStop; ///< runs at the moment of a stop
    std::function<void()> onStart; ///< runs at the moment of a start

private:
    bool m_on = false;
    std::string m_port;
    int64_t m_baud = 9600;
};

} // namespace mrv::test
