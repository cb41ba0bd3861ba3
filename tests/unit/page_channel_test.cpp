#include "bridge/page_channel.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/channel_frame.h"
#include "support/main_loop.h"

namespace mrv {
namespace {

std::string frame(std::string_view origin, std::string_view body, bool tooDeep = false)
{
    std::string out;
    EXPECT_TRUE(appendChannelFrame(out, origin, body, tooDeep));
    return out;
}

TEST(ChannelFrame, ReadsFramesSplitAtEveryPoint)
{
    // Bytes arrive in arbitrary pieces; embedded NULs, empty parts and non-ASCII pass intact.
    const std::vector<ChannelMessage> sent = {
        { "http://127.0.0.1:8000", R"({"op":"info","id":7})" },
        { "", "" },
        { "null", std::string("a\0b", 3) },
        { "http://localhost", R"({"op":"info","id":8})", true },
        { "", std::string(70000, 'y') },
        { "o", "{}" },
        { "https://사이트.example", std::string(70000, 'x') },
    };
    std::string stream;
    for (const auto& m : sent)
        stream += frame(m.origin, m.body, m.tooDeep);
    for (size_t piece : { size_t(1), size_t(3), size_t(7), size_t(4096), stream.size() }) {
        ChannelReader reader;
        std::vector<ChannelMessage> got;
        for (size_t at = 0; at < stream.size(); at += piece) {
            reader.feed(std::string_view(stream).substr(at, piece));
            while (auto m = reader.next())
                got.push_back(*m);
        }
        ASSERT_EQ(got.size(), sent.size()) << "piece " << piece;
        for (size_t i = 0; i < sent.size(); ++i) {
            EXPECT_EQ(got[i].origin, sent[i].origin) << "piece " << piece << " frame " << i;
            EXPECT_EQ(got[i].body, sent[i].body) << "piece " << piece << " frame " << i;
            EXPECT_EQ(got[i].tooDeep, sent[i].tooDeep) << "piece " << piece << " frame " << i;
        }
        EXPECT_FALSE(reader.corrupt());
    }
}

TEST(ChannelFrame, OversizedLengthOrUnknownKindStopsTheReader)
{
    std::string oversized("\x00\x04\x00\x00\x00null", 9);
    oversized += std::string("\xFF\xFF\xFF\xFF", 4);
    std::string unknownKind = frame("http://localhost", "{}");
    unknownKind[0] = '\x02';
    for (const std::string& bad : { oversized, unknownKind }) {
        ChannelReader reader;
        reader.feed(bad + frame("http://localhost", "{}"));
        EXPECT_FALSE(reader.next());
        EXPECT_TRUE(reader.corrupt());
        EXPECT_FALSE(reader.next()); // nothing after a corrupt frame is trusted
    }
}

TEST(ChannelOutbox, BoundedButNeverStuckOnOneLargeFrame)
{
    ChannelOutbox box;
    const std::string body(ChannelOutbox::kMaxWaiting / 4, 'b');
    int added = 0;
    while (box.add("o", body))
        ++added;
    EXPECT_EQ(added, 3); // a fourth would pass the bound with its header
    EXPECT_LE(box.waiting().size(), ChannelOutbox::kMaxWaiting);
    // Sending makes room; what waits stays in order and whole.
    box.taken(box.waiting().size() / 2);
    EXPECT_TRUE(box.add("o", "{\"last\":1}"));
    // Nothing waiting: even a frame larger than the bound is taken.
    box.taken(box.waiting().size());
    EXPECT_TRUE(box.waiting().empty());
    const std::string huge(ChannelOutbox::kMaxWaiting + 1, 'h');
    EXPECT_TRUE(box.add("o", huge));
    EXPECT_FALSE(box.add("o", "{}"));

    ChannelOutbox small;
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(small.add("http://localhost", "{\"id\":" + std::to_string(i) + "}"));
    small.taken(5);
    ChannelReader reader;
    reader.feed(frame("http://localhost", "{\"id\":0}").substr(0, 5));
    reader.feed(small.waiting());
    for (int i = 0; i < 3; ++i) {
        auto m = reader.next();
        ASSERT_TRUE(m);
        EXPECT_EQ(m->body, "{\"id\":" + std::to_string(i) + "}");
    }
}

struct SocketPair {
    int page = -1;
    int app = -1;
    SocketPair()
    {
        int fds[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        page = fds[0];
        app = fds[1];
    }
    ~SocketPair()
    {
        if (page >= 0)
            close(page);
    }
    void send(const std::string& bytes) { ASSERT_EQ(write(page, bytes.data(), bytes.size()), ssize_t(bytes.size())); }
};

TEST(PageChannel, DeliversInOrderAndReportsClose)
{
    SocketPair sp;
    std::vector<std::string> bodies;
    bool closed = false;
    auto channel = std::make_unique<PageChannel>(
        UniqueFd(sp.app), [&](const ChannelMessage& m) { bodies.push_back(m.origin + " " + m.body); },
        [&] { closed = true; });
    // A burst larger than one read, and a frame whose second half comes later.
    std::string burst;
    for (int i = 0; i < 2000; ++i)
        burst += frame("http://localhost", R"({"op":"x","id":)" + std::to_string(i) + "}");
    sp.send(burst);
    std::string last = frame("http://127.0.0.1", R"({"op":"last"})");
    sp.send(last.substr(0, 10));
    ASSERT_TRUE(test::runMainUntil([&] { return bodies.size() == 2000; }));
    sp.send(last.substr(10));
    ASSERT_TRUE(test::runMainUntil([&] { return bodies.size() == 2001; }));
    for (int i = 0; i < 2000; ++i)
        ASSERT_EQ(bodies[i], R"(http://localhost {"op":"x","id":)" + std::to_string(i) + "}");
    EXPECT_EQ(bodies.back(), R"(http://127.0.0.1 {"op":"last"})");
    EXPECT_FALSE(closed);
    close(std::exchange(sp.page, -1));
    EXPECT_TRUE(test::runMainUntil([&] { return closed; }));
}

// A flood is taken a turn's budget at a time, below input and drawing: sources of those
// priorities run long before it is done, and every message still arrives, in order, also
// when the rest already sits in the channel and the socket has nothing new.
TEST(PageChannel, AFloodLeavesRoomForInputAndDrawing)
{
    SocketPair sp;
    constexpr int kFrames = 2000;
    std::vector<int> ids;
    PageChannel channel(
        UniqueFd(sp.app),
        [&](const ChannelMessage& m) {
            std::this_thread::sleep_for(std::chrono::microseconds(100));
            ids.push_back(std::stoi(m.body));
        },
        [] {});
    std::string burst;
    for (int i = 0; i < kFrames; ++i)
        burst += frame("http://localhost", std::to_string(i));
    sp.send(burst);
    // Input and drawing are asked for once the flood is under way.
    ASSERT_TRUE(test::runMainUntil([&] { return !ids.empty(); }));
    auto note = [](gpointer d) -> gboolean {
        auto* at = static_cast<std::pair<std::vector<int>*, int>*>(d);
        at->second = int(at->first->size());
        return G_SOURCE_REMOVE;
    };
    std::pair<std::vector<int>*, int> atInput { &ids, -1 };
    std::pair<std::vector<int>*, int> atDrawing { &ids, -1 };
    g_idle_add_full(G_PRIORITY_DEFAULT, note, &atInput, nullptr);
    g_idle_add_full(G_PRIORITY_HIGH_IDLE + 20, note, &atDrawing, nullptr);
    ASSERT_TRUE(test::runMainUntil([&] { return int(ids.size()) == kFrames; }, std::chrono::seconds(60)));
    for (int i = 0; i < kFrames; ++i)
        ASSERT_EQ(ids[size_t(i)], i);
    for (const auto* at : { &atInput, &atDrawing }) {
        EXPECT_GE(at->second, 0);
        EXPECT_LT(at->second, kFrames / 2);
    }
}

// Drawing that never pauses (each frame slower than the display's interval, as a large
// window drawn in software with an animation) does not keep a lone message waiting: the
// stop button of a running build must still get through. Also when handling took longer
// than a turn's budget (a loaded machine) and so left the channel behind, below drawing.
TEST(PageChannel, ALoneMessageIsReadWhileDrawingNeverPauses)
{
    for (auto handling : { std::chrono::milliseconds(0), 3 * PageChannel::kTurnBudget }) {
        SocketPair sp;
        std::vector<std::string> bodies;
        PageChannel channel(
            UniqueFd(sp.app),
            [&](const ChannelMessage& m) {
                std::this_thread::sleep_for(handling);
                bodies.push_back(m.body);
            },
            [] {});
        guint drawing = g_idle_add_full(
            G_PRIORITY_HIGH_IDLE + 20,
            [](gpointer) -> gboolean {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                return G_SOURCE_CONTINUE;
            },
            nullptr, nullptr);
        for (int i = 0; i < 3; ++i) {
            sp.send(frame("http://localhost", R"({"op":"cliStop","id":)" + std::to_string(i) + "}"));
            EXPECT_TRUE(test::runMainUntil([&] { return bodies.size() == size_t(i + 1); }, std::chrono::seconds(10)))
                << "message " << i << " waited behind the drawing after " << handling.count() << " ms handling";
        }
        g_source_remove(drawing);
    }
}

// What a turn's messages cause can be gathered and sent once at its end: every message is
// handed on inside a bracket, and the bracket is closed also when a handler destroyed the
// channel.
TEST(PageChannel, EachTurnIsBracketed)
{
    for (bool destroyInHandler : { false, true }) {
        SocketPair sp;
        std::vector<std::string> events;
        std::unique_ptr<PageChannel> channel;
        channel = std::make_unique<PageChannel>(
            UniqueFd(sp.app),
            [&](const ChannelMessage& m) {
                events.push_back(m.body);
                if (destroyInHandler)
                    channel.reset();
            },
            [] {}, [&](bool begins) { events.push_back(begins ? "(" : ")"); });
        sp.send(frame("http://localhost", "a") + frame("http://localhost", "b"));
        ASSERT_TRUE(test::runMainUntil([&] { return !events.empty() && events.back() == ")"; }))
            << "destroyed in handler: " << destroyInHandler;
        const std::vector<std::string> want = destroyInHandler ? std::vector<std::string> { "(", "a", ")" }
                                                               : std::vector<std::string> { "(", "a", "b", ")" };
        EXPECT_EQ(events, want) << "destroyed in handler: " << destroyInHandler;
    }
}

// Scripts for the page leave whole and in order, also when there is more than the socket
// holds while the page is busy; once the page's end has closed, nothing more is taken.
TEST(PageChannel, ScriptsForThePageArriveWholeAndInOrder)
{
    SocketPair sp;
    bool closed = false;
    PageChannel channel(
        UniqueFd(sp.app), [](const ChannelMessage&) {}, [&] { closed = true; });
    std::vector<std::string> sent;
    for (int i = 0; i < 40; ++i)
        sent.push_back(std::to_string(i) + std::string(size_t(256) << 10, char('a' + i % 26)));
    for (const std::string& script : sent)
        ASSERT_TRUE(channel.send(script));
    ASSERT_EQ(fcntl(sp.page, F_SETFL, O_NONBLOCK), 0);
    ChannelReader reader;
    std::vector<std::string> got;
    ASSERT_TRUE(test::runMainUntil([&] {
        char buf[64 * 1024];
        ssize_t n = 0;
        while ((n = read(sp.page, buf, sizeof buf)) > 0) {
            reader.feed(std::string_view(buf, size_t(n)));
            while (auto m = reader.next())
                got.push_back(m->body);
        }
        return got.size() == sent.size();
    }));
    EXPECT_TRUE(got == sent) << "scripts lost, cut or out of order";
    close(std::exchange(sp.page, -1));
    ASSERT_TRUE(test::runMainUntil([&] { return closed; }));
    EXPECT_FALSE(channel.send("late()"));
}

// The page's end of the channel: what arrives, in order, as "script:…" or "long:head|texts".
struct PageEnd {
    ChannelReader reader { [](size_t n) { return std::make_shared<HeapLongTexts>(n); } };
    std::vector<std::string> got;
    bool direct = false; ///< reads a long reply's texts straight into their buffer

    void read(int fd)
    {
        char buf[64 * 1024];
        for (;;) {
            std::span<char> room = direct ? reader.room() : std::span<char>();
            ssize_t n = room.empty() ? ::read(fd, buf, sizeof buf) : ::read(fd, room.data(), room.size());
            if (n <= 0)
                return;
            if (room.empty())
                reader.feed(std::string_view(buf, size_t(n)));
            else
                reader.filled(size_t(n));
            while (auto m = reader.next()) {
                if (m->longReply)
                    got.push_back("long:" + m->body + "|" + std::string(m->texts->data(), m->texts->size()));
                else
                    got.push_back("script:" + m->body);
            }
        }
    }
};

TEST(PageChannel, LongRepliesKeepTheirPlaceAmongScripts)
{
    // A long reply between short scripts, one with two texts, one with its texts far larger
    // than the socket holds, one right after another: each arrives whole, in the order sent,
    // whether its texts are copied out of the read buffer or read straight into their own.
    const std::string big(size_t(6) << 20, 'L');
    const std::string korean = "한글 텍스트 " + std::string(300000, 'k');
    for (bool direct : { false, true }) {
        SCOPED_TRACE(direct ? "read into the texts' buffer" : "copied from the read buffer");
        SocketPair sp;
        PageChannel channel(
            UniqueFd(std::exchange(sp.app, -1)), [](const ChannelMessage&) {}, [] {});
        std::vector<std::string> want;
        auto script = [&](std::string text) {
            ASSERT_TRUE(channel.send(text));
            want.push_back("script:" + text);
        };
        auto longReply = [&](std::string head, std::vector<std::string> texts) {
            std::string all;
            for (const std::string& t : texts)
                all += t;
            ASSERT_TRUE(channel.sendLong(longReplyFramePrefix(head, all.size()), std::move(texts)));
            want.push_back("long:" + head + "|" + all);
        };
        script("first()");
        longReply(R"(["w1",{"ok":true},[["out",6291456]]])", { big });
        script("between()");
        longReply(R"(["w2",{},[["out",2],["err",)" + std::to_string(korean.size()) + "]]]", { "ab", korean });
        longReply(R"(["w3",{},[]])", {});
        script("last()");
        ASSERT_EQ(fcntl(sp.page, F_SETFL, O_NONBLOCK), 0);
        PageEnd page;
        page.direct = direct;
        ASSERT_TRUE(test::runMainUntil([&] {
            page.read(sp.page);
            return page.got.size() == want.size();
        }));
        EXPECT_TRUE(page.got == want) << "replies lost, cut or out of order";
        EXPECT_FALSE(page.reader.corrupt());
    }
}

TEST(PageChannel, ALongReplyLetsTheWindowDrawAndStillGoesWhenDrawingNeverPauses)
{
    // The toolkit's drawing, always ready: the texts go on below it and catch up on their
    // own, and drawing gets its turns while they are in flight.
    SocketPair sp;
    PageChannel channel(
        UniqueFd(std::exchange(sp.app, -1)), [](const ChannelMessage&) {}, [] {});
    int draws = 0;
    guint drawing = g_idle_add_full(
        G_PRIORITY_HIGH_IDLE + 20,
        [](gpointer data) -> gboolean {
            ++*static_cast<int*>(data);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            return G_SOURCE_CONTINUE;
        },
        &draws, nullptr);
    const std::string text(size_t(24) << 20, 't');
    ASSERT_TRUE(channel.sendLong(longReplyFramePrefix("[]", text.size()), { text }));
    ASSERT_TRUE(channel.send("after()"));
    const int drawsBefore = draws;
    ASSERT_EQ(fcntl(sp.page, F_SETFL, O_NONBLOCK), 0);
    PageEnd page;
    page.direct = true;
    int drawsWhileSending = 0;
    EXPECT_TRUE(test::runMainUntil(
        [&] {
            page.read(sp.page);
            if (page.got.empty())
                drawsWhileSending = draws - drawsBefore;
            return page.got.size() == 2;
        },
        std::chrono::seconds(30)));
    g_source_remove(drawing);
    ASSERT_EQ(page.got.size(), 2u);
    EXPECT_EQ(page.got[0], "long:[]|" + text);
    EXPECT_EQ(page.got[1], "script:after()");
    EXPECT_GT(drawsWhileSending, 1) << "the texts kept the window from drawing until they were through";
}

TEST(ChannelFrame, LongRepliesOnlyWhereExpected)
{
    // The application's end takes no long replies: a web process that sends one has broken
    // the stream. The page's end gives up when no buffer can be had for the texts.
    const std::string bytes = longReplyFramePrefix("[]", 3) + "abc" + frame("o", "{}");
    ChannelReader app;
    app.feed(bytes);
    EXPECT_FALSE(app.next());
    EXPECT_TRUE(app.corrupt());

    ChannelReader noMemory([](size_t) { return std::shared_ptr<LongTexts>(); });
    noMemory.feed(bytes);
    EXPECT_FALSE(noMemory.next());
    EXPECT_TRUE(noMemory.corrupt());

    ChannelReader page([](size_t n) { return std::make_shared<HeapLongTexts>(n); });
    for (char c : bytes) {
        page.feed(std::string_view(&c, 1));
        EXPECT_FALSE(page.corrupt());
    }
    auto m = page.next();
    ASSERT_TRUE(m && m->longReply);
    EXPECT_EQ(m->body, "[]");
    EXPECT_EQ(std::string(m->texts->data(), m->texts->size()), "abc");
    auto after = page.next();
    ASSERT_TRUE(after && !after->longReply);
    EXPECT_EQ(after->body, "{}");
}

TEST(PageChannel, CorruptStreamClosesTheChannel)
{
    SocketPair sp;
    int delivered = 0;
    bool closed = false;
    PageChannel channel(
        UniqueFd(sp.app), [&](const ChannelMessage&) { ++delivered; }, [&] { closed = true; });
    sp.send(frame("http://localhost", "{}") + std::string("\xFF\xFF\xFF\xFF", 4));
    EXPECT_TRUE(test::runMainUntil([&] { return closed; }));
    EXPECT_EQ(delivered, 1);
}

TEST(PageChannel, HandlerMayDestroyTheChannel)
{
    // The window layer drops a channel when its view goes; that can happen inside a handler.
    SocketPair sp;
    int delivered = 0;
    std::unique_ptr<PageChannel> channel;
    channel = std::make_unique<PageChannel>(
        UniqueFd(sp.app),
        [&](const ChannelMessage&) {
            ++delivered;
            channel.reset();
        },
        [&] { ADD_FAILURE() << "closed after being destroyed"; });
    sp.send(frame("http://localhost", "{}") + frame("http://localhost", "{}"));
    EXPECT_TRUE(test::runMainUntil([&] { return !channel; }));
    test::runMainUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_EQ(delivered, 1);
}

} // namespace
} // namespace mrv
