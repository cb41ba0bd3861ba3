#pragma once

// The camera catalogue: the video sources the platform reports, their stable ids and
// kinds, and the choice of one for a photo.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/glib_ptr.h"

typedef struct _GstDevice GstDevice;

namespace mrv {

/// A video capture device as the platform's device monitor reports it.
struct CaptureDevice {
    GRef<GstDevice> device;
    /// Stable across calls and restarts: the /dev/v4l/by-id name where there is one,
    /// else the device node, else the platform's name for it.
    std::string uniqueID;
    /// The display name, as the platform gives it.
    std::string localizedName;
};

// Kind labels. They are data: the device choice looks for them.
inline constexpr std::string_view kDeskViewCamera = "데스크 뷰(책상 위)";
inline constexpr std::string_view kContinuityCamera = "아이폰 카메라";
inline constexpr std::string_view kBuiltInCamera = "맥북 카메라";
inline constexpr std::string_view kExternalCamera = "외부 카메라";

/// Initialises the media framework once; thread-safe.
void ensureGstreamer();

/// The video sources the platform reports now, in its order. Asks afresh every call.
std::vector<CaptureDevice> captureDevices(const std::filesystem::path& byIdDir = "/dev/v4l/by-id");

/// The kind label of a device: built in when it sits on a USB device the kernel marks as
/// fixed, else external. No Linux device is a desk-view or continuity camera.
std::string captureDeviceKind(const CaptureDevice& device);

/// The device a photo is taken with: the one whose id is `devId`, else a desk-view
/// camera, else an external one, else the first. `list` must not be empty.
const CaptureDevice& chooseCaptureDevice(
    const std::vector<CaptureDevice>& list, const std::optional<std::string>& devId);

} // namespace mrv
