#include "camera/camera_catalog.h"

#include <algorithm>
#include <mutex>
#include <system_error>

#include <gst/gst.h>

#include "core/strings.h"
#include "core/text.h"
#include "platform/file_io.h"

namespace mrv {

namespace {

using StructurePtr = GOwned<GstStructure, gst_structure_free>;

StructurePtr properties(GstDevice* device)
{
    return StructurePtr(gst_device_get_properties(device));
}

std::string propertyText(const GstStructure* props, std::initializer_list<const char*> keys)
{
    for (const char* key : keys) {
        const char* value = props ? gst_structure_get_string(props, key) : nullptr;
        if (value && *value)
            return value;
    }
    return "";
}

std::string devicePath(const GstStructure* props)
{
    return propertyText(props, { "api.v4l2.path", "device.path" });
}

/// The /dev/v4l/by-id name of a device node: unlike videoN it survives replugging and
/// does not depend on the order devices were found in.
std::string byIdName(const std::filesystem::path& node, const std::filesystem::path& byIdDir)
{
    std::error_code ec;
    auto target = std::filesystem::canonical(node, ec);
    if (ec)
        return "";
    std::vector<std::string> names;
    for (auto it = std::filesystem::directory_iterator(byIdDir, ec); !ec && it != std::filesystem::directory_iterator();
         it.increment(ec)) {
        std::error_code ignore;
        if (std::filesystem::canonical(it->path(), ignore) == target && !ignore)
            names.push_back(it->path().string());
    }
    std::sort(names.begin(), names.end());
    return names.empty() ? "" : names.front();
}

} // namespace

void ensureGstreamer()
{
    static std::once_flag once;
    std::call_once(once, [] { gst_init(nullptr, nullptr); });
}

std::vector<CaptureDevice> captureDevices(const std::filesystem::path& byIdDir)
{
    ensureGstreamer();
    std::vector<CaptureDevice> out;
    GRef<GstDeviceMonitor> monitor = GRef<GstDeviceMonitor>::adopt(gst_device_monitor_new());
    gst_device_monitor_add_filter(monitor.get(), "Video/Source", nullptr);
    // Without start() this probes every provider now, so the list is always current.
    GList* list = gst_device_monitor_get_devices(monitor.get());
    for (GList* item = list; item; item = item->next) {
        CaptureDevice d;
        d.device = GRef<GstDevice>::adopt(GST_DEVICE(item->data));
        GCharPtr name(gst_device_get_display_name(d.device.get()));
        d.localizedName = decodeUtf8Lossy(name ? name.get() : "");
        StructurePtr props = properties(d.device.get());
        std::string path = devicePath(props.get());
        if (!path.empty()) {
            d.uniqueID = byIdName(path, byIdDir);
            if (d.uniqueID.empty())
                d.uniqueID = path;
        } else {
            d.uniqueID = propertyText(props.get(), { "object.path", "node.name" });
            if (d.uniqueID.empty())
                d.uniqueID = d.localizedName;
        }
        d.uniqueID = decodeUtf8Lossy(d.uniqueID);
        out.push_back(std::move(d));
    }
    g_list_free(list);
    return out;
}

std::string captureDeviceKind(const CaptureDevice& device)
{
    StructurePtr props = properties(device.device.get());
    std::filesystem::path sysfs = propertyText(props.get(), { "sysfs.path" });
    if (sysfs.empty()) {
        std::string path = devicePath(props.get());
        if (!path.empty())
            sysfs = std::filesystem::path("/sys/class/video4linux") / std::filesystem::path(path).filename();
    }
    std::error_code ec;
    std::filesystem::path dir = sysfs.empty() ? sysfs : std::filesystem::canonical(sysfs, ec);
    if (ec)
        return std::string(kExternalCamera);
    // The video node sits below a USB interface, which sits below the USB device.
    for (; !dir.empty() && dir != dir.root_path(); dir = dir.parent_path()) {
        if (std::filesystem::exists(dir / "idVendor", ec))
            return std::string(firstLine(readSmall(dir / "removable")) == "fixed" ? kBuiltInCamera : kExternalCamera);
    }
    return std::string(kExternalCamera);
}

const CaptureDevice& chooseCaptureDevice(
    const std::vector<CaptureDevice>& list, const std::optional<std::string>& devId)
{
    if (devId) {
        for (const auto& d : list) {
            if (d.uniqueID == *devId)
                return d;
        }
    }
    std::vector<std::string> kinds;
    for (const auto& d : list)
        kinds.push_back(captureDeviceKind(d));
    for (size_t i = 0; i < list.size(); ++i) {
        if (kinds[i] == kDeskViewCamera)
            return list[i];
    }
    for (size_t i = 0; i < list.size(); ++i) {
        if (kinds[i] == kExternalCamera)
            return list[i];
    }
    return list.front();
}

} // namespace mrv
