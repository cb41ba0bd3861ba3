#include "platform/desktop.h"

#include <gio/gio.h>

#include "platform/glib_ptr.h"

namespace mrv {

void GioDesktop::openUri(const std::string& uri)
{
    GErrorPtr error;
    g_app_info_launch_default_for_uri(uri.c_str(), nullptr, GErrorOut(error));
}

void GioDesktop::openCameraPrefs()
{
    // GNOME's settings have a camera privacy page; other desktops have no common one.
    GCharPtr exe(g_find_program_in_path("gnome-control-center"));
    if (!exe)
        return;
    GErrorPtr error;
    auto info = GRef<GAppInfo>::adopt(g_app_info_create_from_commandline(
        "gnome-control-center camera", nullptr, G_APP_INFO_CREATE_NONE, GErrorOut(error)));
    if (info)
        g_app_info_launch(info.get(), nullptr, nullptr, GErrorOut(error));
}

} // namespace mrv
