#include "sim/sim_host.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace mrv {
namespace {

constexpr auto kStopGrace = std::chrono::seconds(2);
constexpr size_t kMaxEventLine = 64 * 1024;

/// The script that hands one event to the page, when the page has the function for it.
std::string eventScript(const nlohmann::json& event)
{
    // ASCII only (so no line separator ends the script early), and "/" escaped so that no
    // text can close a script element.
    std::string text = event.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
    std::string safe;
    safe.reserve(text.size() + 8);
    for (char c : text) {
        if (c == '/')
            safe += '\\';
        safe += c;
    }
    return "window.__mrvSim&&window.__mrvSim(" + safe + ")";
}

} // namespace

SimHost::SimHost(std::filesystem::path exe)
    : m_exe(std::move(exe))
{
}

SimHost::~SimHost()
{
    stop();
}

void SimHost::setProgram(std::filesystem::path exe)
{
    std::lock_guard lock(m_mutex);
    m_exe = std::move(exe);
}

void SimHost::setSink(Sink sink)
{
    std::lock_guard lock(m_mutex);
    m_sink = std::move(sink);
}

bool SimHost::boardFits(const std::string& fqbn)
{
    // The options after the third colon choose among variants: the Nano's and the Pro Mini's
    // chip, the Pro Mini's clock.
    size_t third = fqbn.find(':', fqbn.find(':', fqbn.find(':') + 1) + 1);
    std::string base = fqbn.substr(0, third);
    std::string options = third == std::string::npos ? std::string() : "," + fqbn.substr(third + 1) + ",";
    auto has = [&](const char* option) { return options.find(std::string(",") + option + ",") != std::string::npos; };
    bool cpuGiven = options.find(",cpu=") != std::string::npos;
    if (base == "arduino:avr:uno")
        return true;
    // The Nano also comes with an ATmega168; without a choice it is the ATmega328P.
    if (base == "arduino:avr:nano")
        return !cpuGiven || has("cpu=atmega328") || has("cpu=atmega328old");
    if (base == "arduino:avr:pro")
        return has("cpu=16MHzatmega328");
    return false;
}

std::optional<std::string> SimHost::start(const std::string& board)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_child && m_status.on) {
            m_status.board = board;
            return std::nullopt;
        }
    }
    stop(); // a simulator that ended on its own is reaped first

    int in[2];
    int out[2];
    if (pipe2(in, O_CLOEXEC) != 0)
        return "시뮬레이터를 시작하지 못했어요";
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]);
        close(in[1]);
        return "시뮬레이터를 시작하지 못했어요";
    }
    SpawnSpec spec;
    {
        std::lock_guard lock(m_mutex);
        spec.exe = m_exe.string();
    }
    spec.env = environWithPath("/usr/bin:/bin");
    spec.stdinFd = in[0];
    spec.stdoutFd = out[1];
    spec.stderrFd = -1;
    spec.newProcessGroup = true;
    spec.endWith = SpawnSpec::EndWith::Program;
    SpawnResult r = spawnChild(spec);
    close(in[0]);
    close(out[1]);
    if (r.pid <= 0) {
        close(in[1]);
        close(out[0]);
        return "시뮬레이터 프로그램이 없어요: " + spec.exe;
    }

    std::unique_lock lock(m_mutex);
    m_child = ChildHandle(std::move(r));
    m_in = in[1];
    m_status = Status {};
    m_status.board = board;
    m_pendingPins = nullptr;
    uint64_t generation = ++m_generation;
    m_reader = std::thread([this, fd = out[0]] { readEvents(fd); });
    bool ready = m_answered.wait_for(
        lock, kAnswerTime, [&] { return m_generation != generation || !m_status.port.empty() || !m_child; });
    if (!ready || m_status.port.empty()) {
        lock.unlock();
        stop();
        return "시뮬레이터가 응답하지 않아요";
    }
    m_status.on = true;
    return std::nullopt;
}

nlohmann::json SimHost::load(const std::filesystem::path& firmware)
{
    std::unique_lock lock(m_mutex);
    if (!m_child)
        return { { "code", "off" } };
    m_loadDone = false;
    m_loadAnswer = nullptr;
    std::string line = "load " + firmware.string() + "\n";
    if (line.find('\n') != line.size() - 1 || write(m_in, line.data(), line.size()) != ssize_t(line.size()))
        return { { "code", "open" } };
    uint64_t generation = m_generation;
    if (!m_answered.wait_for(lock, kAnswerTime, [&] { return m_loadDone || m_generation != generation; })
        || !m_loadDone)
        return { { "code", "timeout" } };
    return m_loadAnswer;
}

bool SimHost::send(const std::string& line)
{
    std::lock_guard lock(m_mutex);
    if (!m_child || line.find('\n') != std::string::npos)
        return false;
    std::string l = line + "\n";
    return write(m_in, l.data(), l.size()) == ssize_t(l.size());
}

void SimHost::stop()
{
    ChildHandle child;
    std::thread reader;
    {
        std::lock_guard lock(m_mutex);
        child = std::move(m_child);
        if (m_in >= 0) {
            // "quit", then the end of its input: either ends it.
            (void)!write(m_in, "quit\n", 5);
            close(m_in);
            m_in = -1;
        }
        reader = std::move(m_reader);
        ++m_generation;
        m_status.on = false;
        m_answered.notify_all();
    }
    // Given its time to quit, then ended by force; one stuck in the kernel holds us at
    // most ChildHandle::kReapAfterKill more.
    if (child && !child.waitFor(kStopGrace))
        child.stop(std::chrono::milliseconds(0));
    // Its output ends with it, and so does the reader.
    if (reader.joinable())
        reader.join();
}

SimHost::Status SimHost::status() const
{
    std::lock_guard lock(m_mutex);
    return m_status;
}

void SimHost::readEvents(int fd)
{
    std::string buf;
    char chunk[8192];
    for (;;) {
        ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        buf.append(chunk, static_cast<size_t>(n));
        size_t nl;
        while ((nl = buf.find('\n')) != std::string::npos) {
            handle(buf.substr(0, nl));
            buf.erase(0, nl + 1);
        }
        if (buf.size() > kMaxEventLine)
            buf.clear();
    }
    close(fd);
    std::lock_guard lock(m_mutex);
    if (m_status.on) {
        m_status.on = false;
        m_answered.notify_all();
        if (m_sink.post)
            m_sink.post(eventScript({ { "ev", "exit" } }));
    }
}

void SimHost::handle(const std::string& line)
{
    nlohmann::json ev = nlohmann::json::parse(line, nullptr, false);
    if (!ev.is_object() || !ev.contains("ev") || !ev["ev"].is_string())
        return;
    const std::string kind = ev["ev"];
    std::lock_guard lock(m_mutex);
    if (kind == "ready") {
        m_status.port = ev.value("port", "");
        m_answered.notify_all();
        return;
    }
    if (kind == "loaded" || kind == "error") {
        if (!m_loadDone) {
            m_loadDone = true;
            m_loadAnswer = kind == "loaded" ? nlohmann::json() : ev;
            m_answered.notify_all();
        }
        if (kind == "loaded")
            m_status.crash = nullptr;
    } else if (kind == "reset") {
        m_status.crash = nullptr;
    } else if (kind == "crash") {
        m_status.crash = ev;
    } else if (kind == "speed") {
        m_status.speed = ev.value("speed", 0.0);
    } else if (kind == "pins") {
        m_status.pins = ev;
        // Only the newest report waits; it leaves when the list before it has gone out.
        m_pendingPins = ev;
        if (!m_pinsScheduled && m_sink.later) {
            m_pinsScheduled = true;
            m_sink.later([this] { flushPins(); });
        }
        return;
    }
    if (m_sink.post)
        m_sink.post(eventScript(ev));
}

void SimHost::flushPins()
{
    std::lock_guard lock(m_mutex);
    m_pinsScheduled = false;
    if (m_pendingPins.is_null() || !m_sink.post)
        return;
    m_sink.post(eventScript(m_pendingPins));
    m_pendingPins = nullptr;
}

} // namespace mrv
