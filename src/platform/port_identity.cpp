#include "platform/port_identity.h"

#include <fstream>
#include <system_error>
#include <vector>

#include "platform/usb_devices.h"

namespace mrv {

namespace fs = std::filesystem;

namespace {

std::string attribute(const fs::path& dir, const char* name)
{
    std::ifstream in(dir / name);
    std::string value;
    std::getline(in, value);
    while (!value.empty() && (value.back() == '\n' || value.back() == ' '))
        value.pop_back();
    return value;
}

std::string hexId(const std::string& raw)
{
    return raw.empty() ? raw : "0x" + raw;
}

} // namespace

std::optional<PortIdentity> portIdentity(const fs::path& sysRoot, const std::string& port)
{
    const std::string name = fs::path(port).filename();
    if (name.empty())
        return std::nullopt;
    std::error_code ec, rootEc;
    fs::path dir = fs::canonical(sysRoot / "class/tty" / name / "device", ec);
    const fs::path root = fs::canonical(sysRoot, rootEc);
    if (ec || rootEc)
        return std::nullopt;
    // From the tty's device (an interface, or a serial converter's port) up to the USB
    // device, the first folder that has a vendor id; never above the sysfs root.
    for (int depth = 0; depth < 8 && dir != root && dir.has_relative_path(); ++depth) {
        if (fs::exists(dir / "idVendor", ec)) {
            return PortIdentity { hexId(attribute(dir, "idVendor")), hexId(attribute(dir, "idProduct")),
                attribute(dir, "serial") };
        }
        dir = dir.parent_path();
    }
    return std::nullopt;
}

std::optional<std::string> findPort(
    const fs::path& sysRoot, const fs::path& devRoot, const PortIdentity& id, const std::string& prefer)
{
    std::vector<std::string> matches;
    for (const std::string& listed : listSerialPorts(devRoot)) {
        const std::string path = (devRoot / fs::path(listed).filename()).string();
        if (portIdentity(sysRoot, path) == id) {
            if (fs::path(prefer).filename() == fs::path(path).filename())
                return path;
            matches.push_back(path);
        }
    }
    if (matches.size() == 1 || (!matches.empty() && !id.serial.empty()))
        return matches.front();
    return std::nullopt;
}

} // namespace mrv
