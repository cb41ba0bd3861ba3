#pragma once

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <functional>
#include <list>
#include <memory>
#include <string>

#include "bridge/page_channel.h"
#include "bridge/reply_text.h"
#include "core/config.h"
#include "platform/glib_ptr.h"

namespace mrv {

class Bridge;
class Desktop;
class PageDialogs;

/// The web views and what they share: the web context with the web-process extension and
/// the bundled page's scheme, the bootstrap script and the settings; every view's
/// messages go to the bridge, its navigations through the navigation rules and its
/// dialogs to the page dialogs. Main thread only.
class WebViews {
public:
    /// A view's page asks for a new window: the new view, or null.
    using Create = std::function<GtkWidget*(WebKitWebView* opener, WebKitNavigationAction* action)>;
    /// A view's page closed its window.
    using Closed = std::function<void(WebKitWebView* view)>;

    WebViews(const Config& cfg, Bridge& bridge, Desktop& desktop, PageDialogs& dialogs);
    /// Closes the page channels and disconnects from the web context.
    ~WebViews();
    WebViews(const WebViews&) = delete;
    WebViews& operator=(const WebViews&) = delete;

    /// Prepares the web context, the user content and the settings. Once, before the first view.
    void setUp(Create create, Closed closed);
    /// A new view; related to `opener` (a pop-up's) when given, so both share one web process.
    WebKitWebView* make(WebKitWebView* opener);

    /// Sends a script to `view`'s page through its channel, to be evaluated in its main
    /// frame after every script sent before it; without a channel (none set up yet, or
    /// its page has gone) the view evaluates it. The channel's way skips the web view's
    /// thread hand-offs in both processes.
    void evaluate(WebKitWebView* view, const std::string& script);
    /// Sends a long reply to `view`'s page through its channel, after every script sent
    /// before it. False, and `reply` untouched, when the page has no channel.
    bool sendLong(WebKitWebView* view, LongReply&& reply);

private:
    struct ViewChannel {
        WebKitWebView* view = nullptr; ///< only compared, never used: the view may be gone
        std::unique_ptr<PageChannel> channel;
    };

    void receive(WebKitUserMessage* message);
    void openChannel(WebKitWebView* view, WebKitUserMessage* message);
    void serveBundledPage(WebKitURISchemeRequest* request);

    const Config& m_cfg;
    Bridge& m_bridge;
    Desktop& m_desktop;
    PageDialogs& m_dialogs;
    Create m_create;
    Closed m_closed;
    GRef<WebKitUserContentManager> m_content;
    GRef<WebKitSettings> m_settings;
    std::list<ViewChannel> m_channels; ///< one per page of every view, newest last
};

} // namespace mrv
