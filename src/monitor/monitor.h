#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "monitor/output_buffer.h"
#include "platform/unique_fd.h"

namespace mrv {

class ChildHandle;
class SerialLog;

/// What the bridge's commands use of the serial monitor; `Monitor` is the real one and
/// tests put a recording fake in its place.
class MonitorInterface {
public:
    static constexpr int64_t kDefaultBaud = 9600;

    /// What a status report shows: on, port and baud.
    struct Status {
        bool on = false;
        std::string port;
        int64_t baud = kDefaultBaud;
    };

    virtual ~MonitorInterface() = default;

    /// Ends any current child, then starts the tool in monitor mode on `port` at `baud`.
    /// Nothing on a launch, else a message for the page.
    virtual std::optional<std::string> start(const std::string& exe, const std::string& port, int64_t baud) = 0;
    /// Ends the current child; safe when nothing runs. The output stays readable.
    virtual void stop() = 0;
    /// Text since the previous read, or the whole buffer when `all`.
    virtual std::string read(bool all) = 0;
    /// Writes `text` and then `end` (the line ending the board expects) to the child;
    /// false when no child runs.
    virtual bool send(const std::string& text, std::string_view end) = 0;
    /// Writes `text` and a line feed.
    bool send(const std::string& text) { return send(text, "\n"); }
    /// on, port and baud read together, so a start or stop on another thread cannot make
    /// a report that mixes two states.
    virtual Status status() const = 0;
    /// The child of the last successful start exists and is still running.
    virtual bool on() const = 0;
    /// The port and rate of the last start request, successful or not.
    virtual std::string port() const = 0;
    virtual int64_t baud() const = 0;
    /// Attaches a log that keeps everything received and sent from now on, across starts
    /// and stops, until replaced; null detaches it. Monitors without logging ignore it.
    virtual void setLog(std::shared_ptr<SerialLog> log) { (void)log; }
    /// The attached log, or null.
    virtual std::shared_ptr<SerialLog> log() const { return nullptr; }
};

/// The serial monitor: one long-lived tool child in monitor mode, and a reader thread
/// that gathers its output into an OutputBuffer (counted in user-perceived characters,
/// handed out through a read cursor).
///
/// Threads: start and stop are serialised with each other; on, port, baud and send may
/// be called from any thread at any time; the output buffer has its own lock.
class Monitor final : public MonitorInterface {
public:
    static constexpr size_t kTrimAbove = OutputBuffer::kTrimAbove; ///< characters
    static constexpr size_t kTrimTo = OutputBuffer::kTrimTo; ///< characters

    Monitor();
    /// Stops the child, so a monitor child never outlives its Monitor.
    ~Monitor() override;
    Monitor(const Monitor&) = delete;
    Monitor& operator=(const Monitor&) = delete;

    /// Ends any current child, then starts `exe monitor -p PORT --config baudrate=BAUD --quiet`
    /// with its output and error merged into one pipe and its input on another. The child
    /// is killed by the system if the program ends (also killed or crashed) before stop.
    /// Nothing on a launch, else "시리얼을 못 열었어요: " and the reason. A launch only means
    /// the child started: the tool may still end at once (busy or wrong port).
    std::optional<std::string> start(const std::string& exe, const std::string& port, int64_t baud) override;
    /// Ends the current child: terminate signal to its process group, up to 2 seconds,
    /// then the kill signal. Safe when nothing runs. The output stays readable.
    void stop() override;
    /// Text since the previous read, or the whole buffer when `all`; the cursor then
    /// stands at the end either way.
    std::string read(bool all) override;
    /// Writes `text` and then `end` to the child; false (and nothing written) when no
    /// child runs.
    using MonitorInterface::send;
    bool send(const std::string& text, std::string_view end) override;

    Status status() const override;
    bool on() const override;
    std::string port() const override;
    int64_t baud() const override;
    void setLog(std::shared_ptr<SerialLog> log) override;
    std::shared_ptr<SerialLog> log() const override;
    /// Process id of the running child, or -1 (status and tests).
    pid_t pid() const;

    /// Adds output bytes as if the child had printed them (the reader thread's entry;
    /// also used by tests and benchmarks). Call from one thread at a time, and not while
    /// a child runs.
    void ingest(std::string_view bytes);
    /// The output has ended: a character still waiting for bytes becomes U+FFFD.
    void endOfOutput();
    /// Length of the buffer and the cursor, in characters.
    size_t length() const;
    size_t cursor() const;

private:
    class Reader;

    void stopLocked();

    // Serialises start and stop: a stop may wait 2 seconds, and the queues must not
    // interleave two of them.
    std::mutex m_life;
    // Held by the start/stop in progress (under m_life): the reader of the current child.
    std::unique_ptr<Reader> m_reader;

    // Guards m_child, m_inp, m_port and m_baud: short holds only, never across a wait.
    mutable std::mutex m_state;
    std::unique_ptr<ChildHandle> m_child; ///< `p`: the child of the last successful start until stop
    std::shared_ptr<UniqueFd> m_inp; ///< `inp`: write end of the child's input; shared with a send in progress
    std::string m_port;
    int64_t m_baud = kDefaultBaud;
    std::shared_ptr<SerialLog> m_log; ///< fed by the reader and by send

    /// Fed by whoever feeds output (the reader thread while a child runs).
    OutputBuffer m_output;
};

} // namespace mrv
