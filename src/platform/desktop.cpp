/*
 * Hands addresses and the camera settings page to other applications through GIO, asking for a
 * launch context at each launch and dropping any error.
 */
#include "platform/desktop.h"

#include <gio/gio.h>

#include "platform/glib_ptr.h"

namespace mrv {

GioDesktop::GioDesktop(LaunchContext launchContext)
    : m_launchContext(std::move(launchContext))
{
}

void GioDesktop::openUri(const std::string& uri)
{
    // Without a factory the context is null, which GIO accepts.
    auto context = GRef<GAppLaunchContext>::adopt(m_launchContext ? m_launchContext() : nullptr);
    GErrorPtr error;
    g_app_info_launch_default_for_uri(uri.c_str(), context.get(), GErrorOut(error));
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
    auto context = GRef<GAppLaunchContext>::adopt(m_launchContext ? m_launchContext() : nullptr);
    // A null info means creation failed and set the error; otherwise it is still unset, as GLib
    // requires for reuse.
    if (info)
        g_app_info_launch(info.get(), nullptr, context.get(), GErrorOut(error));
}

} // namespace mrv
