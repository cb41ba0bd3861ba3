#include "support/fake_camera.h"

#include <mutex>

#include <gst/gst.h>

// A GStreamer device provider living in the test process. The real device monitor,
// pipeline and encoder run against it; only the hardware is missing.

namespace {

struct MrvFakeDevice {
    GstDevice parent;
    char* source;
};
struct MrvFakeDeviceClass {
    GstDeviceClass parent;
};

G_DEFINE_TYPE(MrvFakeDevice, mrv_fake_device, GST_TYPE_DEVICE)

void mrv_fake_device_init(MrvFakeDevice*)
{
}

void mrvFakeDeviceFinalize(GObject* object)
{
    g_free(reinterpret_cast<MrvFakeDevice*>(object)->source);
    G_OBJECT_CLASS(mrv_fake_device_parent_class)->finalize(object);
}

GstElement* mrvFakeDeviceCreate(GstDevice* device, const gchar* name)
{
    const char* source = reinterpret_cast<MrvFakeDevice*>(device)->source;
    if (!source || !*source)
        return nullptr;
    GstElement* bin = gst_parse_bin_from_description(source, TRUE, nullptr);
    if (bin && name)
        gst_element_set_name(bin, name);
    return bin;
}

void mrv_fake_device_class_init(MrvFakeDeviceClass* klass)
{
    G_OBJECT_CLASS(klass)->finalize = mrvFakeDeviceFinalize;
    GST_DEVICE_CLASS(klass)->create_element = mrvFakeDeviceCreate;
}

struct MrvFakeProvider {
    GstDeviceProvider parent;
};
struct MrvFakeProviderClass {
    GstDeviceProviderClass parent;
};

G_DEFINE_TYPE(MrvFakeProvider, mrv_fake_provider, GST_TYPE_DEVICE_PROVIDER)

std::mutex camerasLock;
std::vector<mrv::test::FakeCamera> cameras; // guarded by camerasLock

GList* mrvFakeProviderProbe(GstDeviceProvider*)
{
    std::lock_guard lock(camerasLock);
    GList* list = nullptr;
    for (const auto& c : cameras) {
        GstStructure* props = gst_structure_new_empty("mrv-fake-camera");
        if (!c.path.empty())
            gst_structure_set(props, "device.path", G_TYPE_STRING, c.path.c_str(), nullptr);
        if (!c.sysfsPath.empty())
            gst_structure_set(props, "sysfs.path", G_TYPE_STRING, c.sysfsPath.c_str(), nullptr);
        GstCaps* caps = c.width > 0
            ? gst_caps_new_simple("video/x-raw", "width", G_TYPE_INT, c.width, "height", G_TYPE_INT, c.height, nullptr)
            : gst_caps_new_any();
        auto* device = static_cast<MrvFakeDevice*>(g_object_new(mrv_fake_device_get_type(), "display-name",
            c.name.c_str(), "device-class", "Video/Source", "caps", caps, "properties", props, nullptr));
        device->source = g_strdup(c.source.c_str());
        gst_caps_unref(caps);
        gst_structure_free(props);
        list = g_list_append(list, gst_object_ref_sink(device));
    }
    return list;
}

void mrv_fake_provider_init(MrvFakeProvider*)
{
}

void mrv_fake_provider_class_init(MrvFakeProviderClass* klass)
{
    GST_DEVICE_PROVIDER_CLASS(klass)->probe = mrvFakeProviderProbe;
    gst_device_provider_class_set_static_metadata(
        GST_DEVICE_PROVIDER_CLASS(klass), "Fake cameras", "Source/Video", "Cameras for tests", "Morvane");
}

} // namespace

namespace mrv::test {

std::string testPattern(int width, int height)
{
    return "videotestsrc is-live=true pattern=smpte ! capsfilter caps=\"video/x-raw,format=I420,framerate=10/1,width="
        + std::to_string(width) + ",height=" + std::to_string(height) + "\"";
}

void setFakeCameras(std::vector<FakeCamera> list)
{
    static std::once_flag once;
    std::call_once(once, [] {
        gst_init(nullptr, nullptr);
        gst_device_provider_register(nullptr, "mrvfakecams", GST_RANK_PRIMARY, mrv_fake_provider_get_type());
    });
    std::lock_guard lock(camerasLock);
    cameras = std::move(list);
}

} // namespace mrv::test
