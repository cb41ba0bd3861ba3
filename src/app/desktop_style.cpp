#include "app/desktop_style.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace mrv {

namespace {

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettings = "org.freedesktop.portal.Settings";
constexpr const char* kAppearance = "org.freedesktop.appearance";
constexpr const char* kColorScheme = "color-scheme";
constexpr const char* kInterface = "org.gnome.desktop.interface";
constexpr const char* kTextScaling = "text-scaling-factor";
constexpr double kBaseDpi = 96.0 * 1024.0;
constexpr double kMinScale = 0.5;
constexpr double kMaxScale = 3.0;

// The portal wraps the value in one variant (SettingChanged, ReadOne) or two (Read).
GVariant* unwrapped(GVariant* value)
{
    GVariant* inner = value ? g_variant_ref(value) : nullptr;
    while (inner && g_variant_is_of_type(inner, G_VARIANT_TYPE_VARIANT)) {
        GVariant* next = g_variant_get_variant(inner);
        g_variant_unref(inner);
        inner = next;
    }
    return inner;
}

std::optional<uint32_t> schemeValue(GVariant* value)
{
    GVariant* inner = unwrapped(value);
    std::optional<uint32_t> scheme;
    if (inner && g_variant_is_of_type(inner, G_VARIANT_TYPE_UINT32))
        scheme = g_variant_get_uint32(inner);
    if (inner)
        g_variant_unref(inner);
    return scheme;
}

std::optional<double> factorValue(GVariant* value)
{
    GVariant* inner = unwrapped(value);
    std::optional<double> factor;
    if (inner && g_variant_is_of_type(inner, G_VARIANT_TYPE_DOUBLE))
        factor = g_variant_get_double(inner);
    if (inner)
        g_variant_unref(inner);
    return factor;
}

// The variant of a Read reply, or null for an error (cancelled, no portal, no such setting).
GVariant* readReply(GObject* source, GAsyncResult* result)
{
    GErrorPtr error;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, GErrorOut(error));
    if (!reply)
        return nullptr;
    GVariant* value = g_variant_get_child_value(reply, 0);
    g_variant_unref(reply);
    return value;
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

double textScale(std::optional<double> portalFactor, int toolkitDpi)
{
    double factor = 1.0;
    if (portalFactor && std::isfinite(*portalFactor) && *portalFactor > 0)
        factor = *portalFactor;
    else if (toolkitDpi > 0)
        factor = toolkitDpi / kBaseDpi;
    return std::clamp(factor, kMinScale, kMaxScale);
}

DesktopStyle::DesktopStyle(GtkSettings* settings, GDBusConnection* bus)
    : m_settings(GRef<GtkSettings>::ref(settings))
    , m_cancel(GRef<GCancellable>::adopt(g_cancellable_new()))
{
    gboolean dark = FALSE;
    if (settings)
        g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, nullptr);
    m_toolkitDark = dark;
    if (settings) {
        g_object_get(settings, "gtk-xft-dpi", &m_toolkitDpi, nullptr);
        g_signal_connect(settings, "notify::gtk-xft-dpi", G_CALLBACK(onDpiChanged), this);
    }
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
    m_textSubscription = g_dbus_connection_signal_subscribe(m_bus.get(), kPortal, kSettings, "SettingChanged",
        kPortalPath, kInterface, G_DBUS_SIGNAL_FLAGS_NONE, onSettingChanged, this, nullptr);
    g_dbus_connection_call(m_bus.get(), kPortal, kPortalPath, kSettings, "Read",
        g_variant_new("(ss)", kInterface, kTextScaling), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000,
        m_cancel.get(), onTextRead, this);
}

DesktopStyle::~DesktopStyle()
{
    // The pending read's callback sees the cancellation and does not touch this object.
    g_cancellable_cancel(m_cancel.get());
    if (m_subscription)
        g_dbus_connection_signal_unsubscribe(m_bus.get(), m_subscription);
    if (m_textSubscription)
        g_dbus_connection_signal_unsubscribe(m_bus.get(), m_textSubscription);
    if (m_settings)
        g_signal_handlers_disconnect_by_data(m_settings.get(), this);
}

void DesktopStyle::onRead(GObject* source, GAsyncResult* result, gpointer data)
{
    // Cancelled (the object is gone), no portal, or a portal without the setting.
    GVariant* value = readReply(source, result);
    if (!value)
        return;
    static_cast<DesktopStyle*>(data)->setScheme(schemeValue(value));
    g_variant_unref(value);
}

void DesktopStyle::onTextRead(GObject* source, GAsyncResult* result, gpointer data)
{
    GVariant* value = readReply(source, result);
    if (!value)
        return;
    static_cast<DesktopStyle*>(data)->setTextFactor(factorValue(value));
    g_variant_unref(value);
}

void DesktopStyle::onDpiChanged(GObject* settings, GParamSpec*, gpointer data)
{
    auto* style = static_cast<DesktopStyle*>(data);
    g_object_get(settings, "gtk-xft-dpi", &style->m_toolkitDpi, nullptr);
    style->announceTextScale();
}

void DesktopStyle::onSettingChanged(
    GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters, gpointer data)
{
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)")))
        return;
    const char* ns = nullptr;
    const char* key = nullptr;
    GVariant* value = nullptr;
    g_variant_get(parameters, "(&s&sv)", &ns, &key, &value);
    if (g_str_equal(ns, kAppearance) && g_str_equal(key, kColorScheme))
        static_cast<DesktopStyle*>(data)->setScheme(schemeValue(value));
    else if (g_str_equal(ns, kInterface) && g_str_equal(key, kTextScaling))
        static_cast<DesktopStyle*>(data)->setTextFactor(factorValue(value));
    g_variant_unref(value);
}

void DesktopStyle::setScheme(std::optional<uint32_t> scheme)
{
    g_object_set(m_settings.get(), "gtk-application-prefer-dark-theme",
        preferDark(scheme, m_toolkitDark) ? TRUE : FALSE, nullptr);
}

void DesktopStyle::setTextFactor(std::optional<double> factor)
{
    m_portalText = factor;
    announceTextScale();
}

void DesktopStyle::onTextScale(TextScaleListener listener)
{
    m_textListener = std::move(listener);
    m_announced = 0;
    announceTextScale();
}

void DesktopStyle::announceTextScale()
{
    double scale = textScale();
    if (!m_textListener || scale == m_announced)
        return;
    m_announced = scale;
    m_textListener(scale);
}

} // namespace mrv
