#pragma once

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <functional>
#include <memory>

#include "app/command_line_sketches.h"
#include "app/desktop_style.h"
#include "app/popups.h"
#include "app/web_views.h"
#include "platform/glib_ptr.h"

namespace mrv {

class AppDel;
class Bridge;
class Desktop;
class PageDialogs;

/// The quiet update check's delay, counted from the start request.
inline constexpr unsigned kQuietUpdateDelaySeconds = 8;

/// The application: its object and lifetime, the menus, the main window with the start
/// page, and the one delayed job after launch (the quiet update check or the self-test).
/// The web views and pop-ups are its parts. Main thread only.
class Shell {
public:
    Shell(AppDel& del, Bridge& bridge, Desktop& desktop, PageDialogs& dialogs);
    /// Closes every window that is still open and leaves no callback behind.
    ~Shell();
    Shell(const Shell&) = delete;
    Shell& operator=(const Shell&) = delete;

    /// Runs the application until it quits. `selfTest` schedules the self-test instead of
    /// the quiet update check. Sketches named among the arguments open in the workshop; a
    /// later launch hands its arguments to this program (a self-test run stands alone).
    /// Returns the exit status: 0, or for a launch that handed its command line over, 1
    /// when the running program refused a file.
    int run(bool selfTest, int argc = 0, char** argv = nullptr);

    /// Starts an update check; quiet true shows only a found update. The menu item and
    /// the delayed check after launch come here. Empty: no check.
    std::function<void(bool quiet)> checkUpdate;

    /// The main window, once launch has made it and until it is gone.
    GtkWindow* mainWindow() const { return m_win; }

    /// Quits through the application's normal termination (the termination hook runs).
    void quit();

private:
    static void onActivate(GApplication* app, gpointer self);
    static void onShutdown(GApplication* app, gpointer self);
    static int onCommandLine(GApplication* app, GApplicationCommandLine* commandLine, gpointer self);
    static void onOpen(GApplication* app, GFile** files, int count, const char* hint, gpointer self);

    void launch();
    void installMenuBar();
    void createMainWindow();
    void loadStartPage();
    void scheduleDelayedJob();

    void evaluate(const std::string& script);
    void menuScript(const char* command);
    void reload();

    void terminate();

    AppDel& m_del;
    Bridge& m_bridge;
    Desktop& m_desktop;
    PageDialogs& m_dialogs;
    WebViews m_views;
    Popups m_popups;
    CommandLineSketches m_sketches;
    bool m_selfTest = false;
    bool m_launched = false;
    bool m_startCommitted = false;

    GRef<GtkApplication> m_app;
    // The main window and its view: owned by the toolkit, set and read on the main thread.
    GtkWindow* m_win = nullptr; ///< the main window, once launch has made it
    WebKitWebView* m_web = nullptr; ///< the main web view; replies are evaluated in it
    GRef<GCancellable> m_cancel; ///< cancelled at teardown: pending callbacks find no shell
    std::unique_ptr<DesktopStyle> m_style; ///< made at launch, when the toolkit has its settings
    guint m_delayedJob = 0;
    guint m_startTimeout = 0;
    guint m_sigint = 0;
    guint m_sigterm = 0;
};

} // namespace mrv
