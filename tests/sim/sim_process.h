#pragma once

// Test helpers for the simulator program: firmware built from the C fixtures with the AVR
// compiler, and the program itself run as a child with its control pipes and its port.

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace mrv::test {

/// Runs a program (no shell) and waits for it; its exit code, or -1.
inline int runProgram(const std::vector<std::string>& argv)
{
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

/// Builds tests/fixtures/sim/<name>.c for `mcu` into `dir`: <name>.elf and <name>.hex.
inline std::filesystem::path buildFirmware(
    const std::filesystem::path& dir, const std::string& name, const std::string& mcu = "atmega328p")
{
    std::filesystem::path src = std::filesystem::path(MRV_SIM_FIXTURES) / (name + ".c");
    std::filesystem::path elf = dir / (name + "-" + mcu + ".elf");
    std::filesystem::path hex = dir / (name + "-" + mcu + ".hex");
    if (runProgram({ MRV_AVR_GCC, "-mmcu=" + mcu, "-DF_CPU=16000000UL", "-Os", "-o", elf.string(), src.string() }) != 0)
        return {};
    if (runProgram({ MRV_AVR_OBJCOPY, "-O", "ihex", "-R", ".eeprom", elf.string(), hex.string() }) != 0)
        return {};
    return elf;
}

inline std::filesystem::path hexOf(const std::filesystem::path& elf)
{
    std::filesystem::path p = elf;
    return p.replace_extension(".hex");
}

/// The simulator program as a child: commands to its input, events from its output.
class SimProcess {
public:
    using Clock = std::chrono::steady_clock;

    explicit SimProcess(std::vector<std::string> extra = {})
    {
        int in[2];
        int out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        std::vector<std::string> argv { MRV_SIM_EXE };
        argv.insert(argv.end(), extra.begin(), extra.end());
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        posix_spawn(&m_pid, MRV_SIM_EXE, &fa, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        close(in[0]);
        close(out[1]);
        m_in = in[1];
        m_out = out[0];
        if (auto ready = next("ready", std::chrono::seconds(5)))
            m_port = (*ready)["port"].get<std::string>();
    }

    ~SimProcess()
    {
        closePort();
        if (m_in >= 0)
            close(m_in);
        if (m_pid > 0) {
            // Closing its input ends it; the kill is only for a wedged one.
            for (int i = 0; i < 200 && waitpid(m_pid, nullptr, WNOHANG) == 0; ++i)
                usleep(10'000);
            if (waitpid(m_pid, nullptr, WNOHANG) == 0) {
                kill(m_pid, SIGKILL);
                waitpid(m_pid, nullptr, 0);
            }
        }
        if (m_out >= 0)
            close(m_out);
    }

    const std::string& port() const { return m_port; }
    pid_t pid() const { return m_pid; }

    void send(const std::string& line)
    {
        std::string l = line + "\n";
        (void)!write(m_in, l.data(), l.size());
    }

    /// The next event of kind `ev` for which `accept` holds, within `timeout`; events before it
    /// are passed to `seen` when given.
    std::optional<nlohmann::json> next(
        const std::string& ev, Clock::duration timeout, std::function<bool(const nlohmann::json&)> accept = {})
    {
        Clock::time_point end = Clock::now() + timeout;
        for (;;) {
            size_t nl;
            while ((nl = m_buf.find('\n')) != std::string::npos) {
                std::string line = m_buf.substr(0, nl);
                m_buf.erase(0, nl + 1);
                nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
                if (j.is_discarded())
                    continue;
                events.push_back(j);
                if (j.value("ev", "") == ev && (!accept || accept(j)))
                    return j;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
            if (left <= 0)
                return std::nullopt;
            pollfd p { m_out, POLLIN, 0 };
            if (poll(&p, 1, static_cast<int>(left)) <= 0)
                continue;
            char buf[4096];
            ssize_t n = read(m_out, buf, sizeof buf);
            if (n <= 0)
                return std::nullopt;
            m_buf.append(buf, static_cast<size_t>(n));
        }
    }

    /// Opens the board's port as a monitor would.
    bool openPort()
    {
        m_portFd = open(m_port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        return m_portFd >= 0;
    }

    void closePort()
    {
        if (m_portFd >= 0)
            close(m_portFd);
        m_portFd = -1;
    }

    void writePort(const std::string& bytes) { (void)!write(m_portFd, bytes.data(), bytes.size()); }

    /// Reads the port until `text` has arrived; returns what came up to its end (everything
    /// read when it did not come in time).
    std::string readPortUntil(const std::string& text, Clock::duration timeout)
    {
        Clock::time_point end = Clock::now() + timeout;
        while (m_serial.find(text) == std::string::npos) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
            if (left <= 0)
                break;
            pollfd p { m_portFd, POLLIN, 0 };
            if (poll(&p, 1, static_cast<int>(left)) <= 0)
                continue;
            char buf[4096];
            ssize_t n = read(m_portFd, buf, sizeof buf);
            if (n > 0)
                m_serial.append(buf, static_cast<size_t>(n));
        }
        size_t at = m_serial.find(text);
        size_t take = at == std::string::npos ? m_serial.size() : at + text.size();
        std::string got = m_serial.substr(0, take);
        m_serial.erase(0, take);
        return got;
    }

    /// The child's resident memory in kB; 0 in a sanitizer build, whose shadow memory is no
    /// measure of the program's own.
    long residentKb() const
    {
#ifdef MRV_SANITIZED
        return 0;
#endif
        std::ifstream status("/proc/" + std::to_string(m_pid) + "/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("VmRSS:", 0) == 0)
                return std::stol(line.substr(6));
        }
        return -1;
    }

    std::vector<nlohmann::json> events; ///< every event read so far, in order

private:
    pid_t m_pid = -1;
    int m_in = -1;
    int m_out = -1;
    int m_portFd = -1;
    std::string m_port;
    std::string m_buf;
    std::string m_serial;
};

} // namespace mrv::test
