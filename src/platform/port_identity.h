#pragma once

// Which USB device a serial port belongs to, so a board can be found again when it comes
// back on another port (after a reset, an upload or a replug).

#include <filesystem>
#include <optional>
#include <string>

namespace mrv {

/// A USB device as the kernel names it: vendor and product ids ("0x" + 4 lower-case hex
/// digits) and the serial number ("" when it has none).
struct PortIdentity {
    std::string vid;
    std::string pid;
    std::string serial;

    bool operator==(const PortIdentity&) const = default;
};

/// The USB device behind the serial port `port` (its last path component names the tty in
/// `<sysRoot>/class/tty`), or nothing for a port that is not on USB or unreadable.
std::optional<PortIdentity> portIdentity(const std::filesystem::path& sysRoot, const std::string& port);

/// The serial port in `devRoot` (as listed by `listSerialPorts`) whose USB device is `id`,
/// as `devRoot`/name; the port named like `prefer` wins when it matches too. Nothing when no port matches, or
/// when a device without a serial number matches more than one port (it cannot be told apart).
std::optional<std::string> findPort(const std::filesystem::path& sysRoot, const std::filesystem::path& devRoot,
    const PortIdentity& id, const std::string& prefer = {});

} // namespace mrv
