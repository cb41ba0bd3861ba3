#include "app/popups.h"

#include "app/window_frame.h"
#include "bridge/origin.h"
#include "platform/desktop.h"

namespace mrv {

namespace {

constexpr int kPopupWidth = 520;
constexpr int kPopupHeight = 720;
constexpr const char* kPopupTitle = "로그인";
constexpr WindowFrame kTearOffFrame { 640, 420, false };
constexpr int kTearOffMinWidth = 320;
constexpr int kTearOffMinHeight = 200;

std::string frameName(const std::string& tearOff)
{
    return "mrv-tearoff-" + tearOff;
}

} // namespace

std::string tearOffName(std::string_view uri)
{
    constexpr std::string_view kPage = "/tearoff.html#";
    size_t at = uri.find(kPage);
    if (at == std::string_view::npos || uri.find('?') < at)
        return {};
    std::string_view name = uri.substr(at + kPage.size());
    return name == "monitor" || name == "plotter" ? std::string(name) : std::string();
}

Popups::Popups(const Config& cfg, Desktop& desktop, MakeView makeView, std::function<void()> reloadMain)
    : m_cfg(cfg)
    , m_desktop(desktop)
    , m_makeView(std::move(makeView))
    , m_reloadMain(std::move(reloadMain))
{
}

GtkWidget* Popups::create(GtkApplication* app, WebKitWebView* opener, WebKitNavigationAction* action)
{
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    if (!uri || !*uri)
        return nullptr;
    if (!inApp(m_cfg, uri)) {
        m_desktop.openUri(uri);
        return nullptr;
    }
    const std::string tearOff = tearOffName(uri);
    WebKitWebView* view = m_makeView(opener);
    auto* window = GTK_WINDOW(gtk_window_new());
    gtk_window_set_application(window, app);
    if (tearOff.empty()) {
        gtk_window_set_title(window, kPopupTitle);
        gtk_window_set_default_size(window, kPopupWidth, kPopupHeight);
    } else {
        // The desktop places windows; what can be remembered is the size.
        WindowFrame frame
            = loadFrame(frameStoreFile(), frameName(tearOff), kTearOffFrame, kTearOffMinWidth, kTearOffMinHeight);
        gtk_window_set_title(window, tearOff == "monitor" ? "시리얼 모니터" : "시리얼 플로터");
        gtk_window_set_default_size(window, frame.width, frame.height);
    }
    // Titled and closable, not minimizable: a title bar of its own with only the close button.
    GtkWidget* bar = gtk_header_bar_new();
    gtk_header_bar_set_decoration_layout(GTK_HEADER_BAR(bar), ":close");
    gtk_window_set_titlebar(window, bar);
    gtk_window_set_child(window, GTK_WIDGET(view));
    g_signal_connect(window, "close-request", G_CALLBACK(+[](GtkWindow* w, gpointer data) -> gboolean {
        static_cast<Popups*>(data)->windowClosing(w);
        return FALSE;
    }),
        this);
    m_pops.push_back({ window, view, tearOff });
    gtk_window_present(window);
    return GTK_WIDGET(view);
}

void Popups::closedByPage(WebKitWebView* view)
{
    for (auto it = m_pops.begin(); it != m_pops.end(); ++it) {
        if (it->web != view)
            continue;
        Pop pop = *it;
        m_pops.erase(it);
        g_signal_handlers_disconnect_by_data(pop.win, this);
        gone(pop);
        gtk_window_destroy(pop.win);
        return;
    }
}

void Popups::windowClosing(GtkWindow* window)
{
    for (auto it = m_pops.begin(); it != m_pops.end(); ++it) {
        if (it->win != window)
            continue;
        Pop pop = *it;
        m_pops.erase(it);
        gone(pop);
        return;
    }
}

void Popups::gone(const Pop& pop)
{
    if (pop.tearOff.empty()) {
        m_reloadMain();
        return;
    }
    int width = gtk_widget_get_width(GTK_WIDGET(pop.win));
    int height = gtk_widget_get_height(GTK_WIDGET(pop.win));
    if (width > 0 && height > 0)
        saveFrame(frameStoreFile(), frameName(pop.tearOff), WindowFrame { width, height, false });
}

std::vector<GtkWindow*> Popups::windows() const
{
    std::vector<GtkWindow*> out;
    for (const Pop& pop : m_pops)
        out.push_back(pop.win);
    return out;
}

} // namespace mrv
