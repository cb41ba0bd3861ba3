// Loaded into every web process. It gives each frame the page's bridge entry point,
// window.webkit.messageHandlers.mrv.postMessage, and tags every message with the real
// security origin of the frame that posted it, so the application can refuse messages
// from frames that are not its own. The origin is read in a private script world,
// where nothing the page defines can stand in for it; a sandboxed frame reads "null".

#include <webkit/webkit-web-process-extension.h>

#include <string>

#include "platform/glib_ptr.h"

namespace {

using mrv::GCharPtr;
using mrv::GRef;

/// Seen by no page script: the world in which the posting frame's origin is read.
WebKitScriptWorld* originWorld = nullptr;

/// One per frame document: the frame and page the installed function posts for. Weak,
/// so a function kept alive by a script never keeps a gone frame alive.
struct Poster {
    GWeakRef frame;
    GWeakRef page;
    // The frame's origin, read once per address of the document: reading it costs a
    // script evaluation, and a document keeps its origin for its whole life.
    std::string uri;
    std::string origin;
    bool known = false;
};

void freePoster(gpointer data)
{
    auto* p = static_cast<Poster*>(data);
    g_weak_ref_clear(&p->frame);
    g_weak_ref_clear(&p->page);
    delete p;
}

GCharPtr frameOrigin(WebKitFrame* frame)
{
    auto ctx = GRef<JSCContext>::adopt(webkit_frame_get_js_context_for_script_world(frame, originWorld));
    if (!ctx)
        return nullptr;
    auto value = GRef<JSCValue>::adopt(jsc_context_evaluate(ctx.get(), "self.origin", -1));
    if (!value || !jsc_value_is_string(value.get())) {
        jsc_context_clear_exception(ctx.get());
        return nullptr;
    }
    return GCharPtr(jsc_value_to_string(value.get()));
}

void postMessage(JSCValue* body, gpointer data)
{
    auto* poster = static_cast<Poster*>(data);
    auto frame = GRef<WebKitFrame>::adopt(static_cast<WebKitFrame*>(g_weak_ref_get(&poster->frame)));
    auto page = GRef<WebKitWebPage>::adopt(static_cast<WebKitWebPage*>(g_weak_ref_get(&poster->page)));
    if (!frame || !page)
        return;
    // The body travels as JSON text. A value JSON cannot carry (a cycle, a function,
    // undefined) yields nothing, and the message is dropped as malformed.
    GCharPtr json(jsc_value_to_json(body, 0));
    if (!json) {
        jsc_context_clear_exception(jsc_value_get_context(body));
        return;
    }
    const char* uri = webkit_frame_get_uri(frame.get());
    if (!poster->known || poster->uri != (uri ? uri : "")) {
        GCharPtr origin = frameOrigin(frame.get());
        if (!origin)
            return;
        poster->origin = origin.get();
        poster->uri = uri ? uri : "";
        poster->known = true;
    }
    WebKitUserMessage* message
        = webkit_user_message_new("mrv", g_variant_new("(ss)", poster->origin.c_str(), json.get()));
    // Floating reference: the send takes it. No reply is expected.
    webkit_web_page_send_message_to_view(page.get(), message, nullptr, nullptr, nullptr);
}

// Installs the entry point as read-only properties, the shape a page expects.
constexpr char kInstall[] = R"JS((function (post) {
    'use strict';
    const freeze = Object.freeze;
    const handlers = freeze({ mrv: freeze({ postMessage: function (body) { post(body); } }) });
    try {
        Object.defineProperty(window, 'webkit', { value: freeze({ messageHandlers: handlers }) });
    } catch (e) {
    }
}))JS";

void windowObjectCleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer)
{
    auto ctx = GRef<JSCContext>::adopt(webkit_frame_get_js_context_for_script_world(frame, world));
    if (!ctx)
        return;
    auto* poster = new Poster;
    g_weak_ref_init(&poster->frame, frame);
    g_weak_ref_init(&poster->page, page);
    auto post = GRef<JSCValue>::adopt(jsc_value_new_function(
        ctx.get(), nullptr, G_CALLBACK(postMessage), poster, freePoster, G_TYPE_NONE, 1, JSC_TYPE_VALUE));
    auto install = GRef<JSCValue>::adopt(jsc_context_evaluate(ctx.get(), kInstall, -1));
    if (install && jsc_value_is_function(install.get())) {
        auto done
            = GRef<JSCValue>::adopt(jsc_value_function_call(install.get(), JSC_TYPE_VALUE, post.get(), G_TYPE_NONE));
    }
    jsc_context_clear_exception(ctx.get());
}

} // namespace

extern "C" G_MODULE_EXPORT void webkit_web_process_extension_initialize(WebKitWebProcessExtension*)
{
    originWorld = webkit_script_world_new();
    g_signal_connect(
        webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(windowObjectCleared), nullptr);
}
