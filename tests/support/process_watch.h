#pragma once

#include <signal.h>

#include <cerrno>
#include <chrono>
#include <exception>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace mrv::test {

/// True when the process is gone or only a zombie is left of it (an orphan's zombie
/// waits for whoever adopted it).
inline bool processGone(pid_t pid)
{
    if (::kill(pid, 0) != 0)
        return errno == ESRCH;
    std::string text;
    try {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        text.assign(std::istreambuf_iterator<char>(stat), std::istreambuf_iterator<char>());
    } catch (const std::exception&) {
        // The process ended (or was reaped) while its entry was read.
        return ::kill(pid, 0) != 0 && errno == ESRCH;
    }
    auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

/// Waits (bounded) until the process is gone.
inline bool waitGone(pid_t pid, std::chrono::milliseconds limit)
{
    auto until = std::chrono::steady_clock::now() + limit;
    while (!processGone(pid)) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

} // namespace mrv::test
