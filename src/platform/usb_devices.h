#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace mrv {

/// One attached USB device as the page sees it: six texts, "" where the device has none.
struct UsbDevice {
    std::string name; ///< the product string
    std::string vid; ///< "0x" + 4 lower-case hex digits
    std::string pid; ///< "0x" + 4 lower-case hex digits, "" when unreadable
    std::string vendor; ///< the manufacturer string
    std::string serial;
    std::string speed; ///< link speed in Mbit/s as the kernel reports it ("12", "480", "5000")

    bool operator==(const UsbDevice&) const = default;
};

/// The USB device tree read from sysfs (`<sysRoot>/bus/usb/devices`).
class UsbDevices {
public:
    explicit UsbDevices(std::filesystem::path sysRoot = "/sys");

    /// Every attached device, walked depth-first from each root hub (buses and ports in
    /// ascending number), each device before the devices behind it. Root hubs, devices the
    /// kernel marks as fixed (built in) and devices without a vendor id are left out, but
    /// the devices behind them are still walked. An unreadable tree gives an empty list.
    std::vector<UsbDevice> list() const;

private:
    std::filesystem::path m_sysRoot;
};

/// The serial ports a board can be reached on: "/dev/" + each name in `devRoot` that
/// begins with "ttyACM", "ttyUSB" or "cu." and contains none of "Bluetooth",
/// "debug-console" and "wlan", in ascending text order. An unreadable folder gives none.
std::vector<std::string> listSerialPorts(const std::filesystem::path& devRoot = "/dev");

} // namespace mrv
