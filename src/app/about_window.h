#pragma once

#include <gtk/gtk.h>

#include <filesystem>
#include <string>

#include "core/config.h"

namespace mrv {

/// The licence page of the About window: Morvane's own licence (Resources/LICENSE) and the
/// notices of the third-party code it ships (Resources/third-party-notices.txt), each
/// replaced by a line saying it is missing when the bundle lacks it.
std::string aboutLicenceText(const std::filesystem::path& resources);

/// The version line of the About window: "1.0 (빌드 42)".
std::string aboutVersionText(const Config& cfg);

/// Shows the About window (name, version and build, licences) over `parent`. The window
/// closes itself; a second call while it is open brings it to the front.
void showAboutWindow(GtkWindow* parent, const Config& cfg);

} // namespace mrv
