#pragma once

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <cstdint>
#include <optional>

#include "platform/glib_ptr.h"

namespace mrv {

/// The desktop's colour-scheme preference as the Settings portal says it
/// (org.freedesktop.appearance color-scheme): 0 none, 1 prefer dark, 2 prefer light.
/// Whether the window is dark: the portal's answer where it gives one (1 or 2), else the
/// toolkit's own setting as the desktop set it.
bool preferDark(std::optional<uint32_t> portalScheme, bool toolkitDark);

/// Makes the window follow the desktop's colour scheme: asks the Settings portal at start,
/// follows its SettingChanged signal, and sets the toolkit's dark preference, which the web
/// view passes on to pages as prefers-color-scheme. Without a portal the toolkit keeps what
/// the desktop set. Main thread only.
class DesktopStyle {
public:
    /// `settings` is the toolkit settings to drive; `bus` the session bus, null for none
    /// (then the toolkit's own setting holds).
    DesktopStyle(GtkSettings* settings, GDBusConnection* bus);
    ~DesktopStyle();
    DesktopStyle(const DesktopStyle&) = delete;
    DesktopStyle& operator=(const DesktopStyle&) = delete;

private:
    void setScheme(std::optional<uint32_t> scheme);
    static void onRead(GObject* source, GAsyncResult* result, gpointer self);
    static void onSettingChanged(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters,
        gpointer self);

    GRef<GtkSettings> m_settings;
    GRef<GDBusConnection> m_bus;
    GRef<GCancellable> m_cancel;
    bool m_toolkitDark = false; ///< the toolkit's dark preference before this object changed it
    guint m_subscription = 0;
};

} // namespace mrv
