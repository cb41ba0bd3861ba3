#include "app/desktop_style.h"

namespace mrv {

namespace {

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettings = "org.freedesktop.portal.Settings";
constexpr const char* kAppearance = "org.freedesktop.appearance";
constexpr const char* kColorScheme = "color-scheme";

// The portal wraps the value in one variant (SettingChanged, ReadOne) or two (Read).
std::optional<uint32_t> schemeValue(GVariant* value)
{
    GVariant* inner = value ? g_variant_ref(value) : nullptr;
    while (inner && g_variant_is_of_type(inner, G_VARIANT_TYPE_VARIANT)) {
        GVariant* next = g_variant_get_variant(inner);
        g_variant_unref(inner);
        inner = next;
    }
    std::optional<uint32_t> scheme;
    if (inner && g_variant_is_of_type(inner, G_VARIANT_TYPE_UINT32))
        scheme = g_variant_get_uint32(inner);
    if (inner)
        g_variant_unref(inner);
    return scheme;
}

} // namespace

bool preferDark(std::optional<uint32_t> portalScheme, bool toolkitDark)
{
    if (portalScheme == 1u)
        return true;
    if (portalScheme == 2u)
        return false;
    return toolkitDark;
}

DesktopStyle::DesktopStyle(GtkSettings* settings, GDBusConnection* bus)
    : m_settings(GRef<GtkSettings>::ref(settings))
    , m_cancel(GRef<GCancellable>::adopt(g_cancellable_new()))
{
    gboolean dark = FALSE;
    if (settings)
        g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, nullptr);
    m_toolkitDark = dark;
    m_bus = GRef<GDBusConnection>::ref(bus);
    if (!m_bus || !m_settings)
        return;
    m_subscription = g_dbus_connection_signal_subscribe(m_bus.get(), kPortal, kSettings, "SettingChanged", kPortalPath,
        kAppearance, G_DBUS_SIGNAL_FLAGS_NONE, onSettingChanged, this, nullptr);
    // Read is in every version of the portal (ReadOne only in newer ones). No portal, or
    // one without the setting, answers with an error and the toolkit's setting stays.
    g_dbus_connection_call(m_bus.get(), kPortal, kPortalPath, kSettings, "Read",
        g_variant_new("(ss)", kAppearance, kColorScheme), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000,
        m_cancel.get(), onRead, this);
}

DesktopStyle::~DesktopStyle()
{
    // The pending read's callback sees the cancellation and does not touch this object.
    g_cancellable_cancel(m_cancel.get());
    if (m_subscription)
        g_dbus_connection_signal_unsubscribe(m_bus.get(), m_subscription);
}

void DesktopStyle::onRead(GObject* source, GAsyncResult* result, gpointer data)
{
    GErrorPtr error;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, GErrorOut(error));
    // Cancelled (the object is gone), no portal, or a portal without the setting.
    if (!reply)
        return;
    GVariant* value = g_variant_get_child_value(reply, 0);
    static_cast<DesktopStyle*>(data)->setScheme(schemeValue(value));
    g_variant_unref(value);
    g_variant_unref(reply);
}

void DesktopStyle::onSettingChanged(GDBusConnection*, const char*, const char*, const char*, const char*,
    GVariant* parameters, gpointer data)
{
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)")))
        return;
    const char* ns = nullptr;
    const char* key = nullptr;
    GVariant* value = nullptr;
    g_variant_get(parameters, "(&s&sv)", &ns, &key, &value);
    if (g_str_equal(ns, kAppearance) && g_str_equal(key, kColorScheme))
        static_cast<DesktopStyle*>(data)->setScheme(schemeValue(value));
    g_variant_unref(value);
}

void DesktopStyle::setScheme(std::optional<uint32_t> scheme)
{
    g_object_set(m_settings.get(), "gtk-application-prefer-dark-theme", preferDark(scheme, m_toolkitDark) ? TRUE : FALSE,
        nullptr);
}

} // namespace mrv
