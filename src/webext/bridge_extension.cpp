// Loaded into every web process. It gives each document the page's bridge entry point,
// window.webkit.messageHandlers.mrv.postMessage, and tags every message with the real
// security origin of the document the called function was made for, so the application
// can refuse messages from documents that are not its own. The origin is read in a
// private script world, where nothing the page defines can stand in for it; a sandboxed
// frame reads "null". A function kept after its document has left the frame posts
// nothing, whoever calls it.

#include <gio/gunixfdlist.h>
#include <glib-unix.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>
#include <webkit/webkit-web-process-extension.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <utility>

#include "platform/channel_frame.h"
#include "platform/glib_ptr.h"
#include "platform/unique_fd.h"

namespace {

using mrv::GCharPtr;
using mrv::GErrorOut;
using mrv::GErrorPtr;
using mrv::GRef;
using mrv::UniqueFd;

/// Seen by no page script: the world in which each document's origin is read and its
/// number kept (below).
WebKitScriptWorld* originWorld = nullptr;

/// The page's own socket to the application, handed over when the page is created. A
/// round trip through the web view's message path costs several thread hand-offs on
/// each side; this socket costs one wake-up. Messages keep their order: a page uses
/// its channel for every message or, when it could not be set up, never.
struct Channel {
    UniqueFd fd;
    mrv::ChannelOutbox out; ///< frames not yet taken by the socket
    guint watch = 0; ///< waits for room in the socket while `out` is not empty
    bool broken = false;
    // The other way: the application's replies, scripts for the page's main frame.
    GWeakRef mainFrame; ///< the page's main frame, as its documents begin (weak)
    mrv::ChannelReader in;
    guint readWatch = 0;
    guint catchUp = 0; ///< reads again at the default priority while reading is behind
    std::deque<mrv::ChannelMessage> pending; ///< scripts and long replies read, waiting for the page's task
    GRef<JSCValue> kick; ///< asks the main frame's document for a task that runs `pending`
    bool kicked = false; ///< that task is asked for and has not run yet

    Channel() { g_weak_ref_init(&mainFrame, nullptr); }
    ~Channel() { g_weak_ref_clear(&mainFrame); }
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;
};

constexpr char kChannelKey[] = "mrv-channel";

void freeChannel(gpointer data)
{
    auto* c = static_cast<Channel*>(data);
    if (c->watch)
        g_source_remove(c->watch);
    if (c->readWatch)
        g_source_remove(c->readWatch);
    if (c->catchUp)
        g_source_remove(c->catchUp);
    delete c;
}

/// A long reply's texts, read straight into a byte array of the page's main frame: they
/// reach the page without a copy, and the first touch of each of its pages is spread over
/// the reads instead of falling on one task.
class PageTexts final : public mrv::LongTexts {
public:
    PageTexts(GRef<JSCContext> ctx, GRef<JSCValue> array, char* data, size_t size)
        : m_ctx(std::move(ctx))
        , m_array(std::move(array))
        , m_data(data)
        , m_size(size)
    {
    }
    char* data() override { return m_data; }
    size_t size() const override { return m_size; }
    JSCContext* context() const { return m_ctx.get(); }
    JSCValue* array() const { return m_array.get(); }

private:
    GRef<JSCContext> m_ctx;
    GRef<JSCValue> m_array;
    char* m_data;
    size_t m_size;
};

/// The page's byte array for `n` bytes in `ctx`, or null.
std::shared_ptr<PageTexts> pageTexts(JSCContext* ctx, size_t n)
{
    auto array = GRef<JSCValue>::adopt(jsc_value_new_typed_array(ctx, JSC_TYPED_ARRAY_UINT8, n));
    gsize length = 0;
    auto* data = array ? static_cast<char*>(jsc_value_typed_array_get_data(array.get(), &length)) : nullptr;
    jsc_context_clear_exception(ctx);
    if (!data || length != n)
        return nullptr;
    // Each small page of a fresh buffer costs a fault on its first touch (about 10 µs
    // here, more on a loaded machine: a few hundred ms for 40 MB); large pages cost one
    // per 2 MB. Only the whole large pages inside the array are asked for.
    constexpr uintptr_t kLargePage = uintptr_t(2) << 20;
    const auto begin = (reinterpret_cast<uintptr_t>(data) + kLargePage - 1) & ~(kLargePage - 1);
    const auto end = (reinterpret_cast<uintptr_t>(data) + n) & ~(kLargePage - 1);
    if (end > begin)
        madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
    return std::make_shared<PageTexts>(GRef<JSCContext>::ref(ctx), std::move(array), data, n);
}

// Hands a long reply to the page's reply function as the script of a reply would, but
// with each long text as a property that turns its bytes into text only when it is read;
// `__mrvBytes` (not enumerable) holds the bytes themselves, for a reader that takes no
// more of them than it shows.
constexpr char kLongReply[] = R"JS((function (head, all) {
    const [id, result, texts] = JSON.parse(head);
    const bytes = {};
    let at = 0;
    for (const [name, length] of texts) {
        const view = all.subarray(at, at + length);
        at += length;
        bytes[name] = view;
        let text;
        Object.defineProperty(result, name, {
            enumerable: true,
            configurable: true,
            get() {
                if (text === undefined)
                    text = new TextDecoder().decode(view);
                return text;
            },
            set(value) {
                Object.defineProperty(result, name, { value, writable: true, enumerable: true, configurable: true });
            },
        });
    }
    Object.defineProperty(result, '__mrvBytes', { value: Object.freeze(bytes) });
    if (typeof window.__mrvRes === 'function')
        window.__mrvRes(id, result);
}))JS";

void runLongReply(JSCContext* ctx, mrv::ChannelMessage& m)
{
    if (!m.texts)
        return;
    // Texts read before the page's document was there, or for a document since replaced,
    // are copied into an array of the current one.
    auto* own = dynamic_cast<PageTexts*>(m.texts.get());
    std::shared_ptr<PageTexts> copy;
    if (!own || own->context() != ctx) {
        copy = pageTexts(ctx, m.texts->size());
        if (!copy)
            return;
        std::memcpy(copy->data(), m.texts->data(), m.texts->size());
        own = copy.get();
    }
    auto fn = GRef<JSCValue>::adopt(jsc_context_evaluate(ctx, kLongReply, -1));
    if (fn && jsc_value_is_function(fn.get())) {
        auto done = GRef<JSCValue>::adopt(jsc_value_function_call(
            fn.get(), G_TYPE_STRING, m.body.c_str(), JSC_TYPE_VALUE, own->array(), G_TYPE_NONE));
    }
    jsc_context_clear_exception(ctx);
    m.texts = nullptr; // the page holds the array now, for as long as it needs it
}

/// Evaluates the scripts the application sent and hands on its long replies, in order, in
/// the page's main frame and the page's own world, as the web view's evaluation would.
/// Each script catches its own exceptions.
void runPending(Channel& c)
{
    c.kicked = false;
    std::deque<mrv::ChannelMessage> items;
    items.swap(c.pending); // a script may run a nested loop (a dialog) that reads more
    auto frame = GRef<WebKitFrame>::adopt(static_cast<WebKitFrame*>(g_weak_ref_get(&c.mainFrame)));
    auto ctx = GRef<JSCContext>::adopt(frame ? webkit_frame_get_js_context(frame.get()) : nullptr);
    if (!ctx)
        return;
    for (mrv::ChannelMessage& m : items) {
        if (m.longReply) {
            runLongReply(ctx.get(), m);
            continue;
        }
        const std::string& script = m.body;
        auto result
            = GRef<JSCValue>::adopt(jsc_context_evaluate(ctx.get(), script.data(), static_cast<gssize>(script.size())));
        jsc_context_clear_exception(ctx.get());
    }
}

// The scripts run inside an event listener of the document, called at once, not straight
// from the socket's callback: only when a listener the page's engine called returns does
// it run the promise reactions the scripts set off, before any other task (a timer, input,
// a frame), as after the web view's own evaluation.
constexpr char kKick[] = R"JS((function (run) {
    const target = new EventTarget();
    target.addEventListener('mrv', function () { run(); });
    return function () { target.dispatchEvent(new Event('mrv')); };
}))JS";

void runPendingOf(gpointer data)
{
    auto page = GRef<WebKitWebPage>::adopt(static_cast<WebKitWebPage*>(g_weak_ref_get(static_cast<GWeakRef*>(data))));
    if (auto* c = page ? static_cast<Channel*>(g_object_get_data(G_OBJECT(page.get()), kChannelKey)) : nullptr)
        runPending(*c);
}

/// A new document in the page's main frame: the task that runs replies is asked of it.
void makeKick(WebKitWebPage* page, Channel& c, JSCContext* home)
{
    c.kick = nullptr;
    auto* weakPage = g_new0(GWeakRef, 1);
    g_weak_ref_init(weakPage, page);
    auto run = GRef<JSCValue>::adopt(jsc_value_new_function(
        home, nullptr, G_CALLBACK(runPendingOf), weakPage,
        [](gpointer p) {
            g_weak_ref_clear(static_cast<GWeakRef*>(p));
            g_free(p);
        },
        G_TYPE_NONE, 0));
    auto make = GRef<JSCValue>::adopt(jsc_context_evaluate(home, kKick, -1));
    if (make && jsc_value_is_function(make.get())) {
        auto kick = GRef<JSCValue>::adopt(jsc_value_function_call(make.get(), JSC_TYPE_VALUE, run.get(), G_TYPE_NONE));
        if (kick && jsc_value_is_function(kick.get()))
            c.kick = std::move(kick);
    }
    jsc_context_clear_exception(home);
    // A task asked of the document that has gone never runs: what waited for it is asked
    // of the new one.
    c.kicked = false;
    if (!c.pending.empty() && c.kick) {
        c.kicked = true;
        auto done = GRef<JSCValue>::adopt(jsc_value_function_call(c.kick.get(), G_TYPE_NONE));
        jsc_context_clear_exception(home);
    }
}

// Takes what the application sent for a few milliseconds at a time, so that a long reply
// does not keep the page from drawing; a long reply's texts are read straight into their
// own buffer. Whole scripts and replies are handed on in the order they were sent. While
// more waits than one turn takes, the reading goes on below the engine's own work (its
// messages from the application, drawing, the page's timers), which would otherwise not
// run until the whole reply is in; and at least every kCatchUpMs at the default priority,
// so that a page that is never idle still gets it.
constexpr auto kReadBudget = std::chrono::milliseconds(4);
constexpr size_t kReadPiece = size_t(256) << 10;
constexpr int kBehindPriority = G_PRIORITY_DEFAULT_IDLE;
constexpr guint kCatchUpMs = 32;

gboolean readable(gint fd, GIOCondition, gpointer data);

gboolean catchUp(gpointer data)
{
    auto* c = static_cast<Channel*>(data);
    c->catchUp = 0;
    const guint watch = c->readWatch;
    if (watch && readable(c->fd.get(), G_IO_IN, c) == G_SOURCE_REMOVE)
        g_source_remove(watch);
    return G_SOURCE_REMOVE;
}

void readBehind(Channel* c, bool behind)
{
    if (GSource* watch = c->readWatch ? g_main_context_find_source_by_id(nullptr, c->readWatch) : nullptr) {
        const int priority = behind ? kBehindPriority : G_PRIORITY_DEFAULT;
        if (g_source_get_priority(watch) != priority)
            g_source_set_priority(watch, priority);
    }
    if (behind && !c->catchUp)
        c->catchUp = g_timeout_add(kCatchUpMs, catchUp, c);
    else if (!behind && c->catchUp)
        g_source_remove(std::exchange(c->catchUp, 0u));
}

gboolean readable(gint fd, GIOCondition, gpointer data)
{
    auto* c = static_cast<Channel*>(data);
    char buf[64 * 1024];
    const auto end = std::chrono::steady_clock::now() + kReadBudget;
    bool behind = false;
    for (;;) {
        std::span<char> room = c->in.room();
        ssize_t n = room.empty() ? read(fd, buf, sizeof buf) : read(fd, room.data(), std::min(room.size(), kReadPiece));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        if (n <= 0) {
            readBehind(c, false);
            c->readWatch = 0;
            return G_SOURCE_REMOVE;
        }
        if (room.empty())
            c->in.feed(std::string_view(buf, static_cast<size_t>(n)));
        else
            c->in.filled(static_cast<size_t>(n));
        while (auto m = c->in.next())
            c->pending.push_back(std::move(*m));
        if (c->in.corrupt())
            break;
        if (std::chrono::steady_clock::now() >= end) {
            behind = true;
            break;
        }
    }
    readBehind(c, behind);
    if (!c->pending.empty() && !c->kicked) {
        if (c->kick) {
            c->kicked = true;
            auto done = GRef<JSCValue>::adopt(jsc_value_function_call(c->kick.get(), G_TYPE_NONE));
            jsc_context_clear_exception(jsc_value_get_context(c->kick.get()));
        } else {
            runPending(*c); // no document to ask yet
        }
    }
    if (c->in.corrupt()) {
        c->readWatch = 0;
        return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
}

void flush(Channel* c)
{
    while (!c->out.waiting().empty()) {
        std::string_view bytes = c->out.waiting();
        ssize_t n = send(c->fd.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            c->out.taken(static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!c->watch) {
                c->watch = g_unix_fd_add(
                    c->fd.get(), G_IO_OUT,
                    [](gint, GIOCondition, gpointer data) -> gboolean {
                        auto* ch = static_cast<Channel*>(data);
                        ch->watch = 0;
                        flush(ch);
                        return G_SOURCE_REMOVE;
                    },
                    c);
            }
            return;
        }
        // The application has gone: nothing more can be delivered.
        c->broken = true;
        c->out.clear();
        return;
    }
}

void pageCreated(WebKitWebProcessExtension*, WebKitWebPage* page, gpointer)
{
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds) != 0)
        return;
    UniqueFd ours(fds[0]);
    UniqueFd theirs(fds[1]);
    GErrorPtr error;
    auto list = GRef<GUnixFDList>::adopt(g_unix_fd_list_new());
    // The list holds a duplicate; this end is closed here either way.
    int index = g_unix_fd_list_append(list.get(), theirs.get(), GErrorOut(error));
    if (index < 0)
        return;
    auto* c = new Channel;
    c->fd = std::move(ours);
    c->in = mrv::ChannelReader([c](size_t n) -> std::shared_ptr<mrv::LongTexts> {
        auto frame = GRef<WebKitFrame>::adopt(static_cast<WebKitFrame*>(g_weak_ref_get(&c->mainFrame)));
        auto ctx = GRef<JSCContext>::adopt(frame ? webkit_frame_get_js_context(frame.get()) : nullptr);
        if (auto texts = ctx ? pageTexts(ctx.get(), n) : nullptr)
            return texts;
        return std::make_shared<mrv::HeapLongTexts>(n);
    });
    c->readWatch = g_unix_fd_add(c->fd.get(), GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), readable, c);
    g_object_set_data_full(G_OBJECT(page), kChannelKey, c, freeChannel);
    // Floating reference: the send takes it. The view's handler takes the socket.
    webkit_web_page_send_message_to_view(page,
        webkit_user_message_new_with_fd_list(kChannelKey, g_variant_new_handle(index), list.get()), nullptr, nullptr,
        nullptr);
}

// Each document's global object in the private world carries a number of its own and
// the origin read when the number was given; page scripts can neither see nor change
// them. A new document normally comes with new global objects in every world (a
// navigation, a reload), so it gets a new number. A new window's first empty document
// hands its global objects on to the page that replaces it when that page has the same
// origin; the entry point made for the empty document then serves the page, so the
// number is kept, and only then. A document brought back from the back-forward cache
// comes back with its own global objects, number included.
constexpr char kDocumentKey[] = "mrvDocument";
constexpr char kOriginKey[] = "mrvOrigin";

/// The number of the document whose private global object is `home`; 0 when it has none.
double documentNumber(JSCContext* home)
{
    auto value = GRef<JSCValue>::adopt(jsc_context_get_value(home, kDocumentKey));
    return value && jsc_value_is_number(value.get()) ? jsc_value_to_double(value.get()) : 0;
}

/// The number of the document that has just begun in `home`, whose origin is `origin`:
/// the one its global object already carries for that same origin, else a new one.
double numberDocument(JSCContext* home, const char* origin)
{
    static double last = 0;
    double number = documentNumber(home);
    auto kept = GRef<JSCValue>::adopt(jsc_context_get_value(home, kOriginKey));
    if (number > 0 && kept && jsc_value_is_string(kept.get())) {
        GCharPtr keptOrigin(jsc_value_to_string(kept.get()));
        if (keptOrigin && g_str_equal(keptOrigin.get(), origin))
            return number;
    }
    number = ++last;
    auto numberValue = GRef<JSCValue>::adopt(jsc_value_new_number(home, number));
    auto originValue = GRef<JSCValue>::adopt(jsc_value_new_string(home, origin));
    jsc_context_set_value(home, kDocumentKey, numberValue.get());
    jsc_context_set_value(home, kOriginKey, originValue.get());
    return documentNumber(home) == number ? number : 0;
}

GCharPtr documentOrigin(JSCContext* home)
{
    auto value = GRef<JSCValue>::adopt(jsc_context_evaluate(home, "self.origin", -1));
    if (!value || !jsc_value_is_string(value.get())) {
        jsc_context_clear_exception(home);
        return nullptr;
    }
    return GCharPtr(jsc_value_to_string(value.get()));
}

/// What one installed function posts for: the document it was made for, by its frame and
/// number, and that document's origin, read once when the function was made. Nothing a
/// page does later (navigating the frame, opening or writing the document, calling the
/// function from another frame or with another `this`) changes what a call is tagged
/// with; a call after its document has left the frame posts nothing. The references are
/// weak, so a function kept alive by a script never keeps a gone frame or page alive.
struct Poster {
    GWeakRef frame;
    GWeakRef page;
    double document = 0;
    std::string origin;
};

void freePoster(gpointer data)
{
    auto* p = static_cast<Poster*>(data);
    g_weak_ref_clear(&p->frame);
    g_weak_ref_clear(&p->page);
    delete p;
}

/// True while the frame still holds the document the poster was made for.
bool stillCurrent(const Poster& poster, WebKitFrame* frame)
{
    auto home = GRef<JSCContext>::adopt(webkit_frame_get_js_context_for_script_world(frame, originWorld));
    return home && documentNumber(home.get()) == poster.document;
}

/// True when the context's pending exception is a RangeError, the error JSON conversion
/// gives for a value nested deeper than the script stack allows. Clears the exception.
bool takeRangeError(JSCContext* ctx)
{
    JSCException* e = jsc_context_get_exception(ctx);
    bool range = e && g_strcmp0(jsc_exception_get_name(e), "RangeError") == 0;
    jsc_context_clear_exception(ctx);
    return range;
}

/// The JSON text of what a body too deeply nested for JSON can still tell: its "op" and,
/// when it has one, its "id". Empty when the body has no text "op" or when either value
/// cannot be turned into JSON (an id nested as deeply, say).
std::string shallowBody(JSCValue* body)
{
    JSCContext* ctx = jsc_value_get_context(body);
    if (!jsc_value_is_object(body))
        return {};
    auto op = GRef<JSCValue>::adopt(jsc_value_object_get_property(body, "op"));
    auto id = GRef<JSCValue>::adopt(jsc_value_object_get_property(body, "id"));
    if (jsc_context_get_exception(ctx) || !op || !jsc_value_is_string(op.get()) || !id) {
        jsc_context_clear_exception(ctx);
        return {};
    }
    GCharPtr opJson(jsc_value_to_json(op.get(), 0));
    if (!opJson) {
        jsc_context_clear_exception(ctx);
        return {};
    }
    std::string text = std::string("{\"op\":") + opJson.get();
    // As in JSON of the whole body, an id JSON leaves out (undefined, a function) is absent.
    GCharPtr idJson(jsc_value_is_undefined(id.get()) ? nullptr : jsc_value_to_json(id.get(), 0));
    if (!idJson && jsc_context_get_exception(ctx)) {
        jsc_context_clear_exception(ctx);
        return {};
    }
    if (idJson)
        text.append(",\"id\":").append(idJson.get());
    text += '}';
    return text;
}

// Answers a message that found no room to wait in, the way the application answers a
// refusal: later, through the page's reply function, under the message's id. A message
// without an id expects no answer.
constexpr char kRefuse[] = R"JS((function (id, text) {
    setTimeout(function () {
        if (typeof window.__mrvRes === 'function')
            window.__mrvRes(id, { ok: false, error: text });
    }, 0);
}))JS";

void refuse(JSCValue* body)
{
    JSCContext* ctx = jsc_value_get_context(body);
    if (!jsc_value_is_object(body))
        return;
    auto id = GRef<JSCValue>::adopt(jsc_value_object_get_property(body, "id"));
    if (jsc_context_get_exception(ctx) || !id || jsc_value_is_undefined(id.get())) {
        jsc_context_clear_exception(ctx);
        return;
    }
    auto fn = GRef<JSCValue>::adopt(jsc_context_evaluate(ctx, kRefuse, -1));
    if (fn && jsc_value_is_function(fn.get())) {
        auto done = GRef<JSCValue>::adopt(
            jsc_value_function_call(fn.get(), JSC_TYPE_VALUE, id.get(), G_TYPE_STRING, mrv::kChannelFull, G_TYPE_NONE));
    }
    jsc_context_clear_exception(ctx);
}

/// Hands one message's JSON text to the channel, or to the web view's message path when
/// the page has no channel. `refused` is called when the channel has no room left for it.
template <typename Refuse>
void deliver(WebKitWebPage* page, const Poster& poster, std::string_view json, bool tooDeep, Refuse&& refused)
{
    if (auto* c = static_cast<Channel*>(g_object_get_data(G_OBJECT(page), kChannelKey))) {
        if (!c->broken && !c->out.add(poster.origin, json, tooDeep))
            refused();
        return;
    }
    WebKitUserMessage* message = webkit_user_message_new(
        "mrv", g_variant_new("(ssb)", poster.origin.c_str(), std::string(json).c_str(), gboolean(tooDeep)));
    // Floating reference: the send takes it. No reply is expected.
    webkit_web_page_send_message_to_view(page, message, nullptr, nullptr, nullptr);
}

/// Sends what waits in the page's channel now; while the socket is full its watch does.
void sendNow(WebKitWebPage* page)
{
    auto* c = static_cast<Channel*>(g_object_get_data(G_OBJECT(page), kChannelKey));
    if (c && !c->broken && !c->watch)
        flush(c);
}

/// The poster's page while its document is still the frame's; null otherwise.
GRef<WebKitWebPage> currentPage(Poster& poster)
{
    auto frame = GRef<WebKitFrame>::adopt(static_cast<WebKitFrame*>(g_weak_ref_get(&poster.frame)));
    auto page = GRef<WebKitWebPage>::adopt(static_cast<WebKitWebPage*>(g_weak_ref_get(&poster.page)));
    if (!frame || !page || !stillCurrent(poster, frame.get()))
        return nullptr;
    return page;
}

/// Sends the JSON texts in `text`, one per line (JSON text holds no raw line break).
/// False when the poster's document has left its frame: nothing is sent then.
bool sendTexts(Poster& poster, JSCValue* text)
{
    if (!jsc_value_is_string(text))
        return false;
    GCharPtr texts(jsc_value_to_string(text));
    // Checked after the conversions to JSON, which ran the page's own code (getters,
    // toJSON) that may have replaced the frame's document.
    GRef<WebKitWebPage> page = currentPage(poster);
    if (!page || !texts)
        return false;
    JSCContext* ctx = jsc_value_get_context(text);
    std::string_view rest(texts.get());
    while (!rest.empty()) {
        size_t end = rest.find('\n');
        std::string_view json = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (json.empty())
            continue;
        deliver(page.get(), poster, json, false, [&] {
            auto body = GRef<JSCValue>::adopt(jsc_value_new_from_json(ctx, std::string(json).c_str()));
            if (body)
                refuse(body.get());
            jsc_context_clear_exception(ctx);
        });
    }
    sendNow(page.get());
    return true;
}

// The first message of a turn of the page's script: sent at once, and true when its
// document is still the frame's, which lets the entry point gather the rest of the turn.
gboolean postFirst(JSCValue* text, gpointer data)
{
    return sendTexts(*static_cast<Poster*>(data), text);
}

// The rest of the turn, gathered: checked and sent together when the turn's microtasks
// run, one call into the extension for a burst instead of one per message.
void postRest(JSCValue* text, gpointer data)
{
    sendTexts(*static_cast<Poster*>(data), text);
}

// A message the entry point could not turn into JSON because it is nested too deeply
// for the page's stack: it travels as its op and id, for the application to answer that
// it is. A value JSON cannot carry at all (a cycle, a function, undefined) never gets
// here; the entry point drops it as malformed.
void postDeep(JSCValue* body, gpointer data)
{
    auto* poster = static_cast<Poster*>(data);
    GCharPtr whole(jsc_value_to_json(body, 0));
    std::string shallow;
    bool tooDeep = !whole && takeRangeError(jsc_value_get_context(body));
    if (tooDeep)
        shallow = shallowBody(body);
    std::string_view json = whole ? std::string_view(whole.get()) : std::string_view(shallow);
    if (json.empty())
        return;
    GRef<WebKitWebPage> page = currentPage(*poster);
    if (!page)
        return;
    deliver(page.get(), *poster, json, tooDeep, [&] { refuse(body); });
    sendNow(page.get());
}

// Installs the entry point as read-only properties, the shape a page expects. What it
// uses is taken before any page script runs, so a page cannot change how messages are
// made. Each message becomes JSON text when it is posted, as a browser's postMessage
// copies it then. The first message of a turn goes at once and asks whether the document
// is still its frame's; only then are the turn's further messages gathered and sent from
// a microtask. A function kept from a document that has left its frame thus asks anew
// for every message, and gets none sent.
constexpr char kInstall[] = R"JS((function (postFirst, postRest, postDeep) {
    'use strict';
    const freeze = Object.freeze;
    const stringify = JSON.stringify;
    const later = queueMicrotask;
    const TooDeep = RangeError;
    let gathering = false;
    let rest = '';
    const sendRest = function () {
        gathering = false;
        const texts = rest;
        rest = '';
        if (texts !== '')
            postRest(texts);
    };
    const postMessage = function (body) {
        let json;
        try {
            json = stringify(body);
        } catch (e) {
            if (e instanceof TooDeep) {
                sendRest();
                postDeep(body);
            }
            return;
        }
        if (typeof json !== 'string')
            return;
        if (gathering) {
            rest = rest === '' ? json : rest + '\n' + json;
        } else if (postFirst(json)) {
            gathering = true;
            later(sendRest);
        }
    };
    const handlers = freeze({ mrv: freeze({ postMessage: function (body) { postMessage(body); } }) });
    try {
        Object.defineProperty(window, 'webkit', { value: freeze({ messageHandlers: handlers }) });
    } catch (e) {
    }
}))JS";

void windowObjectCleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer)
{
    if (webkit_frame_is_main_frame(frame)) {
        auto* c = static_cast<Channel*>(g_object_get_data(G_OBJECT(page), kChannelKey));
        auto home = GRef<JSCContext>::adopt(webkit_frame_get_js_context_for_script_world(frame, originWorld));
        if (c && home) {
            g_weak_ref_set(&c->mainFrame, frame);
            makeKick(page, *c, home.get());
        }
    }
    // The new document's global objects: the page's, where the entry point goes, and
    // the private one, where its origin is read and its number kept.
    auto ctx = GRef<JSCContext>::adopt(webkit_frame_get_js_context_for_script_world(frame, world));
    auto home = GRef<JSCContext>::adopt(webkit_frame_get_js_context_for_script_world(frame, originWorld));
    if (!ctx || !home)
        return;
    GCharPtr origin = documentOrigin(home.get());
    if (!origin)
        return;
    double document = numberDocument(home.get(), origin.get());
    if (!document)
        return;
    auto* poster = new Poster;
    g_weak_ref_init(&poster->frame, frame);
    g_weak_ref_init(&poster->page, page);
    poster->document = document;
    poster->origin = origin.get();
    // The three functions share the poster. The entry point holds them together, so they
    // become garbage together; the first one's end frees it.
    auto first = GRef<JSCValue>::adopt(jsc_value_new_function(
        ctx.get(), nullptr, G_CALLBACK(postFirst), poster, freePoster, G_TYPE_BOOLEAN, 1, JSC_TYPE_VALUE));
    auto rest = GRef<JSCValue>::adopt(jsc_value_new_function(
        ctx.get(), nullptr, G_CALLBACK(postRest), poster, nullptr, G_TYPE_NONE, 1, JSC_TYPE_VALUE));
    auto deep = GRef<JSCValue>::adopt(jsc_value_new_function(
        ctx.get(), nullptr, G_CALLBACK(postDeep), poster, nullptr, G_TYPE_NONE, 1, JSC_TYPE_VALUE));
    auto install = GRef<JSCValue>::adopt(jsc_context_evaluate(ctx.get(), kInstall, -1));
    if (install && jsc_value_is_function(install.get())) {
        auto done = GRef<JSCValue>::adopt(jsc_value_function_call(install.get(), JSC_TYPE_VALUE, first.get(),
            JSC_TYPE_VALUE, rest.get(), JSC_TYPE_VALUE, deep.get(), G_TYPE_NONE));
    }
    jsc_context_clear_exception(ctx.get());
}

} // namespace

extern "C" G_MODULE_EXPORT void webkit_web_process_extension_initialize(WebKitWebProcessExtension* extension)
{
    originWorld = webkit_script_world_new();
    g_signal_connect(extension, "page-created", G_CALLBACK(pageCreated), nullptr);
    g_signal_connect(
        webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(windowObjectCleared), nullptr);
}
