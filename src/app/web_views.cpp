#include "app/web_views.h"

#include <gio/gunixfdlist.h>

#include "app/bootstrap.h"
#include "app/navigation.h"
#include "app/page_dialogs.h"
#include "app/start_page.h"
#include "bridge/bridge.h"
#include "bridge/origin.h"

namespace mrv {

namespace {

WebViews* self(gpointer data)
{
    return static_cast<WebViews*>(data);
}

} // namespace

WebViews::WebViews(const Config& cfg, Bridge& bridge, Desktop& desktop, PageDialogs& dialogs)
    : m_cfg(cfg)
    , m_bridge(bridge)
    , m_desktop(desktop)
    , m_dialogs(dialogs)
{
}

WebViews::~WebViews()
{
    m_channels.clear();
    g_signal_handlers_disconnect_by_data(webkit_web_context_get_default(), this);
}

void WebViews::setUp(Create create, Closed closed)
{
    m_create = std::move(create);
    m_closed = std::move(closed);
    WebKitWebContext* context = webkit_web_context_get_default();
    // The bundled workshop is one local page that never navigates: the library's default,
    // a browser's caches of pages, resources and the back-forward list, only holds memory.
    if (isBundledPage(startAddress(m_cfg)))
        webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    // The bridge lives in the web-process extension. The web process runs in a sandbox
    // and silently loads nothing from a folder it cannot see; the folder must be added
    // before the first web process starts.
    std::string extensions = (m_cfg.bundle / "lib" / "webext").string();
    webkit_web_context_add_path_to_sandbox(context, extensions.c_str(), TRUE);
    g_signal_connect(context, "initialize-web-process-extensions",
        G_CALLBACK(+[](WebKitWebContext* ctx, gpointer data) {
            std::string dir = (self(data)->m_cfg.bundle / "lib" / "webext").string();
            webkit_web_context_set_web_process_extensions_directory(ctx, dir.c_str());
        }),
        this);
    std::string scheme(kPageScheme);
    webkit_web_context_register_uri_scheme(
        context, scheme.c_str(),
        [](WebKitURISchemeRequest* request, gpointer data) { self(data)->serveBundledPage(request); }, this, nullptr);

    m_content = GRef<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
    std::string boot = bootstrapScript(m_cfg);
    GOwned<WebKitUserScript, webkit_user_script_unref> script(webkit_user_script_new(boot.c_str(),
        WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
    webkit_user_content_manager_add_script(m_content.get(), script.get());

    m_settings = GRef<WebKitSettings>::adopt(webkit_settings_new());
    webkit_settings_set_javascript_can_open_windows_automatically(m_settings.get(), TRUE);
    webkit_settings_set_enable_developer_extras(m_settings.get(), TRUE);
    // Zoom (the desktop's text scale) grows the text, not the page's boxes.
    webkit_settings_set_zoom_text_only(m_settings.get(), TRUE);
    // When the page is painted by the CPU (no graphics device), compositing would still put
    // its layers together with GL, which there runs on a software rasterizer in the web
    // process: its threads take CPU on every frame, its buffers tens of megabytes, and the
    // page's first layer (a virtual list's rows, an animation) stops the page's frames while
    // it is set up. Without compositing the page's changed parts are painted straight into
    // the buffers the toolkit shows. (That painter can leave a removed part on screen; the
    // page repaints itself whole after a build ends, see web/src/ui/repaint.ts.)
    if (g_strcmp0(g_getenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING"), "1") == 0)
        webkit_settings_set_hardware_acceleration_policy(m_settings.get(), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

WebKitWebView* WebViews::make(WebKitWebView* related)
{
    // Pop-ups share the opener's web process, so a window.open() reference works both ways.
    auto* view
        = WEBKIT_WEB_VIEW(related ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "settings",
                              m_settings.get(), "user-content-manager", m_content.get(), nullptr)
                                  : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", webkit_web_context_get_default(),
                                      "settings", m_settings.get(), "user-content-manager", m_content.get(), nullptr));
    g_signal_connect(view, "user-message-received",
        G_CALLBACK(+[](WebKitWebView* v, WebKitUserMessage* message, gpointer data) -> gboolean {
            const char* name = webkit_user_message_get_name(message);
            if (!g_strcmp0(name, "mrv"))
                self(data)->receive(message);
            else if (!g_strcmp0(name, "mrv-channel"))
                self(data)->openChannel(v, message);
            else
                return FALSE;
            return TRUE;
        }),
        this);
    g_signal_connect(view, "create",
        G_CALLBACK(+[](WebKitWebView* opener, WebKitNavigationAction* action, gpointer data) -> GtkWidget* {
            return self(data)->m_create ? self(data)->m_create(opener, action) : nullptr;
        }),
        this);
    g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView* v, gpointer data) {
        if (self(data)->m_closed)
            self(data)->m_closed(v);
    }),
        this);
    g_signal_connect(view, "decide-policy",
        G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType t, gpointer data) -> gboolean {
            return decidePolicy(self(data)->m_cfg, self(data)->m_desktop, d, t);
        }),
        this);
    g_signal_connect(view, "script-dialog",
        G_CALLBACK(+[](WebKitWebView* v, WebKitScriptDialog* d, gpointer data) -> gboolean {
            return answerScriptDialog(self(data)->m_dialogs, v, d);
        }),
        this);
    // A view whose web process ended shows its page again.
    g_signal_connect(view, "web-process-terminated",
        G_CALLBACK(+[](WebKitWebView* v, WebKitWebProcessTerminationReason reason, gpointer) {
            const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED   ? "crashed"
                : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "exceeded its memory limit"
                                                                     : "was ended";
            g_warning("the page's web process %s; showing the page again", why);
            webkit_web_view_reload(v);
        }),
        this);
    return view;
}

void WebViews::receive(WebKitUserMessage* message)
{
    GVariant* params = webkit_user_message_get_parameters(message);
    if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE("(ssb)")))
        return;
    const char* origin = nullptr;
    const char* body = nullptr;
    gboolean tooDeep = FALSE;
    g_variant_get(params, "(&s&sb)", &origin, &body, &tooDeep);
    m_bridge.receive(origin, body, tooDeep);
}

void WebViews::evaluate(WebKitWebView* view, const std::string& script)
{
    // The newest channel is the view's current page's: a page that replaced another in a
    // new web process announces its channel before the old one's end is seen.
    for (auto it = m_channels.rbegin(); it != m_channels.rend(); ++it) {
        if (it->view == view && it->channel->send(script))
            return;
    }
    webkit_web_view_evaluate_javascript(
        view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr, nullptr, nullptr);
}

bool WebViews::sendLong(WebKitWebView* view, LongReply&& reply)
{
    size_t length = 0;
    for (const std::string& text : reply.texts)
        length += text.size();
    for (auto it = m_channels.rbegin(); it != m_channels.rend(); ++it) {
        if (it->view == view && it->channel->open()) {
            std::string prefix = longReplyFramePrefix(reply.head, length);
            return !prefix.empty() && it->channel->sendLong(std::move(prefix), std::move(reply.texts));
        }
    }
    return false;
}

void WebViews::openChannel(WebKitWebView* view, WebKitUserMessage* message)
{
    // The socket comes from the extension in the view's own web process, through the
    // view's message path: it carries the same origin-tagged messages, only faster.
    GVariant* params = webkit_user_message_get_parameters(message);
    GUnixFDList* fds = webkit_user_message_get_fd_list(message);
    if (!params || !fds || !g_variant_is_of_type(params, G_VARIANT_TYPE_HANDLE))
        return;
    UniqueFd fd(g_unix_fd_list_get(fds, g_variant_get_handle(params), nullptr));
    if (!fd)
        return;
    auto it = m_channels.emplace(m_channels.end());
    it->view = view;
    it->channel = std::make_unique<PageChannel>(
        std::move(fd), [this](const ChannelMessage& m) { m_bridge.receive(m.origin, m.body, m.tooDeep); },
        [this, it] { m_channels.erase(it); },
        [this](bool begins) { begins ? m_bridge.holdReplies() : m_bridge.sendHeldReplies(); });
}

void WebViews::serveBundledPage(WebKitURISchemeRequest* request)
{
    auto fail = [request] {
        GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found"));
        webkit_uri_scheme_request_finish_error(request, error.get());
    };
    auto host = urlHost(webkit_uri_scheme_request_get_uri(request));
    auto file = host && *host == "localhost" ? pageFile(pageRoot(m_cfg), webkit_uri_scheme_request_get_path(request))
                                             : std::nullopt;
    gchar* contents = nullptr;
    gsize length = 0;
    if (!file || !g_file_get_contents(file->c_str(), &contents, &length, nullptr))
        return fail();
    GBytesPtr bytes(g_bytes_new_take(contents, length));
    auto stream = GRef<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
    std::string type(pageContentType(*file));
    webkit_uri_scheme_request_finish(request, stream.get(), static_cast<gint64>(length), type.c_str());
}

} // namespace mrv
