#pragma once

#include <string>
#include <vector>

namespace mrv::test {

/// A camera that the in-process fake device provider reports to GStreamer's device monitor.
struct FakeCamera {
    std::string name;
    std::string path; ///< "device.path"; "" for none
    std::string sysfsPath; ///< "sysfs.path"; "" for none
    /// Pipeline text of the device's source element; "" for a device that cannot make one.
    std::string source;
    int width = 320; ///< the frame size the device advertises (0: no caps)
    int height = 240;
};

/// Source text of a live test-pattern camera with the given frame size.
std::string testPattern(int width, int height);

/// Replaces the cameras the fake provider reports; registers the provider on first use.
void setFakeCameras(std::vector<FakeCamera> cameras);

/// Per test: no fake cameras before or after.
struct FakeCameraScope {
    FakeCameraScope(std::vector<FakeCamera> cameras = {}) { setFakeCameras(std::move(cameras)); }
    ~FakeCameraScope() { setFakeCameras({}); }
    FakeCameraScope(const FakeCameraScope&) = delete;
    FakeCameraScope& operator=(const FakeCameraScope&) = delete;
};

} // namespace mrv::test
