#pragma once

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <cstdint>
#include <functional>
#include <optional>

#include "platform/glib_ptr.h"

namespace mrv {

/// The desktop's colour-scheme preference as the Settings portal says it
/// (org.freedesktop.appearance color-scheme): 0 none, 1 prefer dark, 2 prefer light.
/// Whether the window is dark: the portal's answer where it gives one (1 or 2), else the
/// toolkit's own setting as the desktop set it.
bool preferDark(std::optional<uint32_t> portalScheme, bool toolkitDark);

/// The desktop's text scale: the Settings portal's factor (org.gnome.desktop.interface
/// text-scaling-factor) where it gives a usable one, else the toolkit's font resolution
/// (gtk-xft-dpi, in 1/1024 dots per inch; 96 dpi is a factor of 1). Kept within 0.5..3 so
/// a stray value cannot make the page unreadable; 1 when neither says anything.
double textScale(std::optional<double> portalFactor, int toolkitDpi);

/// Makes the window follow the desktop's colour scheme: asks the Settings portal at start,
/// follows its SettingChanged signal, and sets the toolkit's dark preference, which the web
/// view passes on to pages as prefers-color-scheme. Without a portal the toolkit keeps what
/// the desktop set. It follows the text scale the same way and hands it to a listener.
/// Main thread only.
class DesktopStyle {
public:
    /// `settings` is the toolkit settings to drive; `bus` the session bus, null for none
    /// (then the toolkit's own setting holds).
    DesktopStyle(GtkSettings* settings, GDBusConnection* bus);
    ~DesktopStyle();
    DesktopStyle(const DesktopStyle&) = delete;
    DesktopStyle& operator=(const DesktopStyle&) = delete;

    using TextScaleListener = std::function<void(double factor)>;
    /// `listener` hears the text scale now and on every change after; null for none.
    void onTextScale(TextScaleListener listener);
    double textScale() const { return mrv::textScale(m_portalText, m_toolkitDpi); }

private:
    void setScheme(std::optional<uint32_t> scheme);
    void setTextFactor(std::optional<double> factor);
    void announceTextScale();
    static void onRead(GObject* source, GAsyncResult* result, gpointer self);
    static void onTextRead(GObject* source, GAsyncResult* result, gpointer self);
    static void onDpiChanged(GObject*, GParamSpec*, gpointer self);
    static void onSettingChanged(
        GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters, gpointer self);

    GRef<GtkSettings> m_settings;
    GRef<GDBusConnection> m_bus;
    GRef<GCancellable> m_cancel;
    bool m_toolkitDark = false; ///< the toolkit's dark preference before this object changed it
    guint m_subscription = 0;
    guint m_textSubscription = 0;
    std::optional<double> m_portalText; ///< the portal's text-scaling-factor, once it has said one
    int m_toolkitDpi = 0; ///< the toolkit's gtk-xft-dpi, 0 or less for unset
    double m_announced = 0; ///< the scale the listener last heard
    TextScaleListener m_textListener;
};

} // namespace mrv
