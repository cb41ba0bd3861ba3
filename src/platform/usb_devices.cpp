#include "platform/usb_devices.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <string_view>
#include <system_error>

#include "core/text.h"

namespace mrv {

namespace {

/// Where a device sits: its bus and the hub ports leading to it ("1-3.2" → bus 1, ports 3, 2).
/// A root hub ("usb1") has no ports.
struct Place {
    int bus = 0;
    std::vector<int> ports;

    auto operator<=>(const Place&) const = default;
};

std::optional<int> parseNumber(std::string_view s)
{
    int value = 0;
    if (s.empty())
        return std::nullopt;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc() || end != s.data() + s.size() || value < 0)
        return std::nullopt;
    return value;
}

/// Parses a sysfs entry name. Interfaces ("1-3:1.0") and anything else that is not a
/// device name give nothing.
std::optional<Place> parsePlace(std::string_view name)
{
    Place place;
    if (name.starts_with("usb")) {
        auto bus = parseNumber(name.substr(3));
        if (!bus)
            return std::nullopt;
        place.bus = *bus;
        return place;
    }
    size_t dash = name.find('-');
    if (dash == std::string_view::npos || name.find(':') != std::string_view::npos)
        return std::nullopt;
    auto bus = parseNumber(name.substr(0, dash));
    if (!bus)
        return std::nullopt;
    place.bus = *bus;
    std::string_view rest = name.substr(dash + 1);
    while (true) {
        size_t dot = rest.find('.');
        auto port = parseNumber(rest.substr(0, dot));
        if (!port)
            return std::nullopt;
        place.ports.push_back(*port);
        if (dot == std::string_view::npos)
            break;
        rest = rest.substr(dot + 1);
    }
    return place;
}

/// A sysfs attribute without the line feed the kernel appends; nothing when absent.
std::optional<std::string> readAttribute(const std::filesystem::path& dir, const char* name)
{
    std::ifstream in(dir / name, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        return std::nullopt;
    if (text.ends_with('\n'))
        text.pop_back();
    // Device strings come from the device itself; keep them valid text for the page.
    return decodeUtf8Lossy(text);
}

/// "0x" + 4 lower-case hex digits, or "" when the attribute is absent or not a 16-bit hex number.
std::string hexId(const std::optional<std::string>& text)
{
    if (!text || text->empty() || text->size() > 4)
        return "";
    unsigned value = 0;
    auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value, 16);
    if (ec != std::errc() || end != text->data() + text->size())
        return "";
    char out[8];
    std::snprintf(out, sizeof out, "0x%04x", value);
    return out;
}

struct Node {
    std::filesystem::path dir;
    std::vector<const Place*> children;
};

} // namespace

UsbDevices::UsbDevices(std::filesystem::path sysRoot)
    : m_sysRoot(std::move(sysRoot))
{
}

std::vector<UsbDevice> UsbDevices::list() const
{
    std::map<Place, Node> nodes; // ordered: buses, then ports, in ascending number
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(m_sysRoot / "bus/usb/devices", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (auto place = parsePlace(it->path().filename().string()))
            nodes[*place].dir = it->path();
    }

    // Each device hangs below its nearest listed ancestor; a bus whose root hub is not
    // listed still has its devices walked.
    std::vector<const Place*> roots;
    for (const auto& [place, node] : nodes) {
        if (place.ports.empty())
            roots.push_back(&place);
    }
    for (const auto& [place, node] : nodes) {
        if (place.ports.empty())
            continue;
        Place parent = place;
        Node* found = nullptr;
        while (!parent.ports.empty()) {
            parent.ports.pop_back();
            auto it = nodes.find(parent);
            if (it != nodes.end()) {
                found = &it->second;
                break;
            }
        }
        if (found)
            found->children.push_back(&place);
        else
            roots.push_back(&place);
    }
    std::sort(roots.begin(), roots.end(), [](const Place* a, const Place* b) { return *a < *b; });

    std::vector<UsbDevice> out;
    auto walk = [&](auto&& self, const Place& place) -> void {
        const Node& node = nodes.at(place);
        std::string vid = hexId(readAttribute(node.dir, "idVendor"));
        bool builtIn = place.ports.empty() || readAttribute(node.dir, "removable") == "fixed";
        if (!vid.empty() && !builtIn) {
            out.push_back(UsbDevice {
                .name = readAttribute(node.dir, "product").value_or(""),
                .vid = vid,
                .pid = hexId(readAttribute(node.dir, "idProduct")),
                .vendor = readAttribute(node.dir, "manufacturer").value_or(""),
                .serial = readAttribute(node.dir, "serial").value_or(""),
                .speed = readAttribute(node.dir, "speed").value_or(""),
            });
        }
        // Children were collected in map order, which is ascending port order.
        for (const Place* child : node.children)
            self(self, *child);
    };
    for (const Place* root : roots)
        walk(walk, *root);
    return out;
}

std::vector<std::string> listSerialPorts(const std::filesystem::path& devRoot)
{
    std::vector<std::string> ports;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(devRoot, ec); !ec && it != std::filesystem::directory_iterator();
         it.increment(ec)) {
        std::string name = it->path().filename().string();
        bool serial = name.starts_with("ttyACM") || name.starts_with("ttyUSB") || name.starts_with("cu.");
        bool excluded = name.find("Bluetooth") != std::string::npos || name.find("debug-console") != std::string::npos
            || name.find("wlan") != std::string::npos;
        if (serial && !excluded)
            ports.push_back("/dev/" + name);
    }
    std::sort(ports.begin(), ports.end());
    return ports;
}

} // namespace mrv
