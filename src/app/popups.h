#pragma once

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/config.h"

namespace mrv {

class Desktop;

/// The panel an in-app address tears off ("monitor" or "plotter" from ".../tearoff.html#NAME"),
/// or "" when it is no tear-off.
std::string tearOffName(std::string_view uri);

/// The pop-up windows: in-app pages that the page opens in a new window get a small
/// "로그인" window of their own; other new-window requests go to the browser. The main
/// page is reloaded whenever a pop-up goes away. A panel the page tears off into a window
/// of its own (the in-app "tearoff.html#NAME") is titled after the panel, keeps its size
/// between runs and leaves the main page as it is when it closes. Main thread only.
class Popups {
public:
    /// Makes a web view related to `opener`, with the program's settings and signals.
    using MakeView = std::function<WebKitWebView*(WebKitWebView* opener)>;

    Popups(const Config& cfg, Desktop& desktop, MakeView makeView, std::function<void()> reloadMain);
    Popups(const Popups&) = delete;
    Popups& operator=(const Popups&) = delete;

    /// The "create" request of `opener`'s page: the new pop-up's web view, or null when
    /// the address went to the browser (or there is none).
    GtkWidget* create(GtkApplication* app, WebKitWebView* opener, WebKitNavigationAction* action);
    /// The page of `view` closed its own window.
    void closedByPage(WebKitWebView* view);

    /// Every open pop-up window, in opening order.
    std::vector<GtkWindow*> windows() const;
    /// Forgets every pop-up without the close handling (teardown: the windows are
    /// destroyed by their owner).
    void forgetAll() { m_pops.clear(); }

private:
    /// One pop-up window and its web view.
    struct Pop {
        GtkWindow* win;
        WebKitWebView* web;
        std::string tearOff; ///< the torn-off panel ("monitor", "plotter"), or "" for a sign-in pop-up
    };

    /// A pop-up went away: a torn-off panel's size is remembered, the main page of a
    /// sign-in pop-up reloaded.
    void gone(const Pop& pop);
    void windowClosing(GtkWindow* window);

    const Config& m_cfg;
    Desktop& m_desktop;
    MakeView m_makeView;
    std::function<void()> m_reloadMain;
    std::vector<Pop> m_pops; ///< open pop-ups, in opening order; the toolkit owns the windows
};

} // namespace mrv
