#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace mrv {

/// The serial monitor: one long-lived tool child in monitor mode, its output gathered
/// in a buffer handed out through a read cursor.
class Monitor {
public:
    Monitor();
    ~Monitor();
    Monitor(const Monitor&) = delete;
    Monitor& operator=(const Monitor&) = delete;

    /// Starts the monitor child for `port` at `baud`; nothing on success, else a message.
    std::optional<std::string> start(const std::string& exe, const std::string& port, int64_t baud);
    /// Ends the current child, if any. Always succeeds.
    void stop();
    /// Text since the previous read, or the whole buffer when `all`.
    std::string read(bool all);
    /// Writes `text` and a line feed to the child; false when no child runs.
    bool send(const std::string& text);

    bool on() const;
    std::string port() const;
    int64_t baud() const;
};

} // namespace mrv
