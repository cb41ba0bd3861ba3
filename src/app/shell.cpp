#include "app/shell.h"

#include <glib-unix.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <span>
#include <vector>

#include "app/about_window.h"
#include "app/app_del.h"
#include "app/frame_buffers.h"
#include "app/menus.h"
#include "app/page_dialogs.h"
#include "app/self_test.h"
#include "app/start_page.h"
#include "app/window_frame.h"
#include "bridge/bridge.h"
#include "bridge/desktop_commands.h"

namespace mrv {

namespace {

constexpr guint kStartTimeoutSeconds = 60;
constexpr const char* kAppId = "app.morvane.workshop";

Shell* self(gpointer data)
{
    return static_cast<Shell*>(data);
}

} // namespace

Shell::Shell(AppDel& del, Bridge& bridge, Desktop& desktop, PageDialogs& dialogs)
    : m_del(del)
    , m_bridge(bridge)
    , m_desktop(desktop)
    , m_dialogs(dialogs)
    , m_views(del.cfg(), bridge, desktop, dialogs)
    , m_popups(
          del.cfg(), desktop, [this](WebKitWebView* opener) { return m_views.make(opener); }, [this] { reload(); })
    , m_sketches(
          del.cfg().WORK, [this](const std::string& script) { evaluate(script); },
          [this](const std::string& message) {
              m_dialogs.ask(m_win, PageDialogs::Kind::Alert, message, "", [](PageDialogs::Answer) {});
          })
    , m_cancel(GRef<GCancellable>::adopt(g_cancellable_new()))
{
    m_app = GRef<GtkApplication>::adopt(gtk_application_new(
        kAppId, GApplicationFlags(G_APPLICATION_HANDLES_COMMAND_LINE | G_APPLICATION_HANDLES_OPEN)));
}

Shell::~Shell()
{
    g_cancellable_cancel(m_cancel.get());
    for (guint* source : { &m_delayedJob, &m_startTimeout, &m_sigint, &m_sigterm }) {
        if (*source)
            g_source_remove(*source);
        *source = 0;
    }
    if (m_app)
        g_signal_handlers_disconnect_by_data(m_app.get(), this);
    // Windows still open when the loop ended (quit item, signal, self-test) are closed
    // here, without the close handling that would reload a page.
    std::vector<GtkWindow*> windows = m_popups.windows();
    if (m_win)
        windows.insert(windows.begin(), m_win);
    for (GtkWindow* w : windows) {
        for (gpointer owner : { static_cast<gpointer>(this), static_cast<gpointer>(&m_popups) })
            g_signal_handlers_disconnect_by_data(w, owner);
        if (GtkWidget* child = gtk_window_get_child(w)) {
            for (gpointer owner : { static_cast<gpointer>(this), static_cast<gpointer>(&m_views) })
                g_signal_handlers_disconnect_by_data(child, owner);
        }
    }
    m_bridge.setEvaluator(nullptr);
    m_bridge.setLongSender(nullptr);
    m_web = nullptr;
    m_win = nullptr;
    m_popups.forgetAll();
    for (GtkWindow* w : windows)
        gtk_window_destroy(w);
}

int Shell::run(bool selfTest, int argc, char** argv)
{
    m_selfTest = selfTest;
    // One program per desktop session: a later launch hands its command line to the
    // running one over the session bus. A self-test run is on its own. Without a session
    // bus (as in the tests, which start several at once) every launch stands alone.
    if (selfTest)
        g_application_set_flags(G_APPLICATION(m_app.get()),
            GApplicationFlags(
                G_APPLICATION_HANDLES_COMMAND_LINE | G_APPLICATION_HANDLES_OPEN | G_APPLICATION_NON_UNIQUE));
    g_signal_connect(m_app.get(), "activate", G_CALLBACK(onActivate), this);
    g_signal_connect(m_app.get(), "command-line", G_CALLBACK(onCommandLine), this);
    g_signal_connect(m_app.get(), "open", G_CALLBACK(onOpen), this);
    g_signal_connect(m_app.get(), "shutdown", G_CALLBACK(onShutdown), this);
    auto quit = +[](gpointer app) -> gboolean {
        g_application_quit(G_APPLICATION(app));
        return G_SOURCE_CONTINUE;
    };
    m_sigint = g_unix_signal_add(SIGINT, quit, m_app.get());
    m_sigterm = g_unix_signal_add(SIGTERM, quit, m_app.get());
    // The program reads its own arguments; the application object passes them on unparsed.
    int status = g_application_run(G_APPLICATION(m_app.get()), argc, argv);
    // A launch that never opened a window handed its command line over (or could not
    // start) and reports how that went; a program that ran exits normally.
    return m_launched ? 0 : status;
}

void Shell::onActivate(GApplication*, gpointer data)
{
    self(data)->launch();
}

void Shell::onShutdown(GApplication*, gpointer data)
{
    self(data)->terminate();
}

int Shell::onCommandLine(GApplication*, GApplicationCommandLine* commandLine, gpointer data)
{
    // This program's own command line, or a later launch's: the window comes first.
    self(data)->launch();
    return self(data)->m_sketches.take(commandLine);
}

void Shell::onOpen(GApplication*, GFile** files, int count, const char*, gpointer data)
{
    // Files the desktop hands over by activation (the file manager's "open with").
    self(data)->launch();
    self(data)->m_sketches.takeFiles(std::span<GFile*>(files, size_t(std::max(count, 0))));
}

void Shell::launch()
{
    // Activation comes again when the desktop asks to show the program; launch is once.
    if (m_launched) {
        if (m_win)
            gtk_window_present(m_win);
        return;
    }
    m_launched = true;
    gtk_window_set_default_icon_name(kAppId);
    // The window follows the desktop's colour scheme, over the application's own bus
    // connection (none when the program runs without a session bus).
    m_style = std::make_unique<DesktopStyle>(
        gtk_settings_get_default(), g_application_get_dbus_connection(G_APPLICATION(m_app.get())));
    std::error_code ec;
    std::filesystem::create_directories(m_del.cfg().WORK, ec);
    installMenuBar();
    m_views.setUp(
        [this](WebKitWebView* opener, WebKitNavigationAction* action) {
            GtkWidget* view = m_popups.create(m_app.get(), opener, action);
            if (view)
                webkit_web_view_set_zoom_level(WEBKIT_WEB_VIEW(view), m_style->textScale());
            return view;
        },
        [this](WebKitWebView* view) { m_popups.closedByPage(view); });
    m_web = m_views.make(nullptr);
    // The pages' text follows the desktop's text scale, in the main window and the pop-ups;
    // their boxes keep their size (the views zoom text only), so the layout stays as it was
    // drawn and toolbars turn to icons when their labels no longer fit.
    m_style->onTextScale([this](double factor) {
        if (m_web)
            webkit_web_view_set_zoom_level(m_web, factor);
        for (GtkWindow* w : m_popups.windows()) {
            if (GtkWidget* child = gtk_window_get_child(w); child && WEBKIT_IS_WEB_VIEW(child))
                webkit_web_view_set_zoom_level(WEBKIT_WEB_VIEW(child), factor);
        }
    });
    m_bridge.setEvaluator([this](const std::string& script) {
        if (m_web)
            m_views.evaluate(m_web, script);
    });
    m_bridge.setLongSender([this](LongReply&& reply) { return m_web && m_views.sendLong(m_web, std::move(reply)); });
    createMainWindow();
    loadStartPage();
    scheduleDelayedJob();
}

void Shell::installMenuBar()
{
    MenuActions a;
    a.checkUpdate = [this] {
        if (checkUpdate)
            checkUpdate(false);
    };
    a.reload = [this] { reload(); };
    a.openWork = [this] { openWork(m_del.cfg().WORK, m_desktop); };
    a.hide = [this] { runHideCommand(m_app.get()); };
    a.quit = [this] { g_application_quit(G_APPLICATION(m_app.get())); };
    a.menuNew = [this] { menuScript("new"); };
    a.menuOpen = [this] { menuScript("open"); };
    a.menuSave = [this] { menuScript("save"); };
    a.edit = [this](const char* command) { runEditCommand(m_app.get(), command); };
    a.about = [this] { showAboutWindow(m_win, m_del.cfg()); };
    a.page = [this](const char* command) { menuScript(command); };
    installMenus(m_app.get(), m_del.cfg(), a);
}

void Shell::createMainWindow()
{
    const Config& cfg = m_del.cfg();
    auto* window = GTK_WINDOW(gtk_application_window_new(m_app.get()));
    m_win = window;
    gtk_window_set_title(window, cfg.NAME.c_str());
    WindowFrame frame = loadFrame(frameStoreFile(), kMainFrameName, kMainFrame, kMainMinWidth, kMainMinHeight);
    gtk_window_set_default_size(window, frame.width, frame.height);
    gtk_widget_set_size_request(GTK_WIDGET(window), kMainMinWidth, kMainMinHeight);
    gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(window), TRUE);
    gtk_window_set_child(window, GTK_WIDGET(m_web));
    if (frame.maximized)
        gtk_window_maximize(window);
    g_signal_connect(window, "close-request", G_CALLBACK(+[](GtkWindow* w, gpointer) -> gboolean {
        int width = 0;
        int height = 0;
        gtk_window_get_default_size(w, &width, &height);
        saveFrame(frameStoreFile(), kMainFrameName, { width, height, bool(gtk_window_is_maximized(w)) });
        return FALSE;
    }),
        this);
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
        // Replies that arrive after the main window is gone are dropped.
        Shell* s = self(data);
        s->m_win = nullptr;
        s->m_web = nullptr;
    }),
        this);
    releaseFrameBuffersWhenStill(GTK_WIDGET(window));
    gtk_window_present(window);
}

void Shell::loadStartPage()
{
    WebKitWebView* web = m_web;
    g_signal_connect(web, "load-changed", G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
        Shell* s = self(data);
        if (event == WEBKIT_LOAD_COMMITTED) {
            const char* uri = webkit_web_view_get_uri(view);
            setReloadKeys(s->m_app.get(), uri && isBundledPage(uri));
        }
        if (event == WEBKIT_LOAD_STARTED || event == WEBKIT_LOAD_FINISHED)
            s->m_sketches.pageLoaded(event == WEBKIT_LOAD_FINISHED);
        if (event == WEBKIT_LOAD_COMMITTED && !s->m_startCommitted) {
            s->m_startCommitted = true;
            if (s->m_startTimeout)
                g_source_remove(std::exchange(s->m_startTimeout, 0u));
        }
    }),
        this);
    // The start request gives up when no response has arrived after a minute.
    m_startTimeout = g_timeout_add_seconds(
        kStartTimeoutSeconds,
        [](gpointer data) {
            Shell* s = self(data);
            s->m_startTimeout = 0;
            if (!s->m_startCommitted && s->m_web)
                webkit_web_view_stop_loading(s->m_web);
            return G_SOURCE_REMOVE;
        },
        this);
    webkit_web_view_load_uri(web, startAddress(m_del.cfg()).c_str());
}

void Shell::scheduleDelayedJob()
{
    // Exactly one delayed job: the self-test, or the quiet update check.
    if (m_selfTest) {
        m_delayedJob = g_timeout_add(
            kSelfTestDelaySeconds * 1000,
            [](gpointer data) {
                Shell* s = self(data);
                s->m_delayedJob = 0;
                runSelfTest(s->m_web, s->m_cancel.get(), [s] { s->quit(); });
                return G_SOURCE_REMOVE;
            },
            this);
    } else {
        m_delayedJob = g_timeout_add(
            kQuietUpdateDelaySeconds * 1000,
            [](gpointer data) {
                Shell* s = self(data);
                s->m_delayedJob = 0;
                if (s->checkUpdate)
                    s->checkUpdate(true);
                return G_SOURCE_REMOVE;
            },
            this);
    }
}

void Shell::evaluate(const std::string& script)
{
    if (!m_web)
        return;
    webkit_web_view_evaluate_javascript(
        m_web, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr, nullptr, nullptr);
}

void Shell::menuScript(const char* command)
{
    evaluate(std::string("window.__mrvMenu && __mrvMenu('") + command + "')");
}

void Shell::reload()
{
    if (m_web)
        webkit_web_view_reload(m_web);
}

void Shell::quit()
{
    g_application_quit(G_APPLICATION(m_app.get()));
}

void Shell::terminate()
{
    if (m_win) {
        int width = 0;
        int height = 0;
        gtk_window_get_default_size(m_win, &width, &height);
        saveFrame(frameStoreFile(), kMainFrameName, { width, height, bool(gtk_window_is_maximized(m_win)) });
    }
    m_bridge.shutdown();
}

} // namespace mrv
