/*
 * Follows messages from a web page into the application. The first half calls checkMessage
 * directly: the origin must be an accepted one, the body must be an object with a text op, and an
 * id is kept for the reply. The second half posts to the real bridge with a recording desktop and
 * collects the scripts sent back to the page. Since some messages must produce no answer, those
 * tests post a sentinel afterwards and wait for its reply before they look.
 */
#include "bridge/intake.h"

#include <gtest/gtest.h>

#include <glib.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "bridge/desktop_commands.h"
#include "core/text.h"
#include "platform/glib_ptr.h"
#include "support/app_bridge.h"
#include "support/main_loop.h"
#include "support/page_scripts.h"
#include "support/recording_desktop.h"
#include "support/temp_dir.h"

namespace mrv {
namespace {

Config siteConfig()
{
    Config cfg;
    cfg.SITE = "https://site.example";
    cfg.HOST = "site.example";
    return cfg;
}

// The host is compared whole and with case: a longer name that begins with an accepted one fails,
// and so does an accepted name placed before @ or in the query, where it is not the host. Other
// loopback addresses are not accepted either.
TEST(BridgeIntake, TakesMessagesOnlyFromInAppOrigins)
{
    struct Case {
        const char* origin;
        bool taken;
    } cases[] = {
        { "http://127.0.0.1:8000", true },
        { "http://localhost", true },
        { "https://site.example", true },
        { "morvane://localhost", true },
        { "https://localhost:1", true }, // scheme and port do not matter
        { "null", false }, // sandboxed frames and opaque origins
        { "", false },
        { "file://", false },
        { "http://127.0.0.2:8000", false },
        { "http://LOCALHOST", false },
        { "https://Site.example", false },
        { "http://localhost.evil.example", false },
        { "http://127.0.0.1.evil.example", false },
        { "https://site.example.evil", false },
        { "https://evil.example/?https://site.example", false },
        { "https://site.example@evil.example", false },
        { "http://[::1]:8000", false },
    };
    Config cfg = siteConfig();
    for (const auto& c : cases)
        EXPECT_EQ(checkMessage(cfg, c.origin, R"({"op":"info"})").has_value(), c.taken) << c.origin;
}

// A Config left at its defaults does not admit the site, while the loopback origin needs no
// configuration.
TEST(BridgeIntake, SiteHostCountsOnlyWhenConfigured)
{
    Config noSite;
    EXPECT_FALSE(checkMessage(noSite, "https://site.example", R"({"op":"info"})"));
    EXPECT_TRUE(checkMessage(noSite, "http://127.0.0.1", R"({"op":"info"})"));
}

TEST(BridgeIntake, TakesOnlyDictionariesWithATextOp)
{
    const char* dropped[] = { R"("str")", "5", "[1,2]", R"([{"op":"info"}])", R"({"id":5})", R"({"op":5})",
        R"({"op":null})", R"({"op":["info"]})", R"({"op":{"x":1}})", "null", "true", "", "not json", R"({"op":"info")",
        R"({"op":"info"} trailing)" };
    // The origin used below is accepted even with default settings, so a refusal here is due to
    // the body.
    Config cfg;
    for (const char* body : dropped)
        EXPECT_FALSE(checkMessage(cfg, "http://localhost", body)) << body;
}

// The id keeps its JSON type, and a null that was sent stays null. A missing id becomes the text
// "0", so there is still something to reply under.
TEST(BridgeIntake, TakesTheIdAsSentOrTheTextZero)
{
    struct Case {
        const char* body;
        Json id;
    } cases[] = {
        { R"({"op":"info","id":7})", 7 },
        { R"({"op":"info"})", "0" },
        { R"({"op":"info","id":"a\"b\\c"})", "a\"b\\c" },
        { R"({"op":"info","id":null})", nullptr }, // present, of whatever type
        { R"({"op":"info","id":2.5})", 2.5 },
        { R"({"op":"info","id":[1]})", Json::array({ 1 }) },
    };
    Config cfg;
    for (const auto& c : cases) {
        auto m = checkMessage(cfg, "http://localhost", c.body);
        ASSERT_TRUE(m) << c.body;
        EXPECT_EQ(m->op, "info");
        EXPECT_EQ(m->id, c.id) << c.body;
        EXPECT_EQ(m->msg, Json::parse(c.body)) << "the whole dictionary is passed on";
    }
}

/// `text` with every "~" turned into U+FFFD.
std::string withReplacement(std::string text)
{
    // Starts again from the beginning after each replacement; this ends because the replacement
    // text holds no "~".
    for (size_t at; (at = text.find('~')) != std::string::npos;)
        text.replace(at, 1, kReplacement);
    return text;
}

TEST(BridgeIntake, LoneSurrogatesReadAsReplacementCharacters)
{
    // A page's texts are UTF-16 and may hold lone surrogates; JSON.stringify writes them
    // as \u escapes, which the JSON reader refuses, and the page would wait forever.
    struct Case {
        const char* escaped; ///< the text as written between the quotes of a JSON string
        // The case with a zero character gives its length, 3, because a plain C string would end
        // before that byte.
        std::string read; ///< "~" for U+FFFD
    } cases[] = {
        { R"(a\ud800b)", "a~b" },
        { R"(a\uDC00b)", "a~b" },
        { R"(\ud800)", "~" }, // at the end of the text
        { R"(\ud83d\ude00)", "\xF0\x9F\x98\x80" }, // a pair stays
        { R"(\uD83D\uDE00)", "\xF0\x9F\x98\x80" },
        { R"(\ude00\ud83d)", "~~" }, // the wrong way round
        { R"(\ud83d\ud83d\ude00)", "~\xF0\x9F\x98\x80" },
        { R"(\ud800\u0041)", "~A" },
        { R"(\ud800\n)", "~\n" },
        { R"(\ud800ude00)", "~ude00" },
        { R"(\\ud800)", "\\ud800" }, // an escaped backslash, then plain letters
        { R"(\\\ud800)", "\\~" },
        { R"(\"\ud800)", "\"~" },
        { R"(\u00e9\u0000)", std::string("\xC3\xA9\0", 3) },
    };
    Config cfg;
    for (const auto& c : cases) {
        std::string body = std::string(R"({"op":"info","s":")") + c.escaped + "\"}";
        auto m = checkMessage(cfg, "http://localhost", body);
        ASSERT_TRUE(m) << body;
        EXPECT_EQ(m->msg["s"], withReplacement(c.read)) << body;
        EXPECT_FALSE(m->tooDeep);
    }
    // Keys, the op and the id alike; invalid JSON stays invalid.
    auto m = checkMessage(cfg, "http://localhost", R"({"op":"x\udc00","id":"\ud800","k\ud800":1})");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->op, withReplacement("x~"));
    EXPECT_EQ(m->id, withReplacement("~"));
    // The key was changed as well, so it has to be looked up under its repaired form.
    EXPECT_EQ(m->msg[withReplacement("k~")], 1);
    for (const char* bad : { R"({"op":"info","s":"\ud800)", R"({"op":"info","s":"\u12"})", R"({"op":"info"}\ud800)" })
        EXPECT_FALSE(checkMessage(cfg, "http://localhost", bad)) << bad;
}

/// `levels` lists, one inside the other, around `leaf`.
std::string nested(int levels, std::string_view leaf = "0")
{
    // For example, nested(3) gives [[[0]]].
    return std::string(size_t(levels), '[') + std::string(leaf) + std::string(size_t(levels), ']');
}

TEST(BridgeIntake, DeepMessagesKeepOnlyTheirId)
{
    // The message is level 1; a value under one of its keys nested n deep reaches level n + 1.
    const std::string limit = nested(kMaxMessageDepth - 1);
    // One level more than limit: under a key it reaches kMaxMessageDepth + 1, the first depth that
    // is refused.
    const std::string over = nested(kMaxMessageDepth);
    struct Case {
        std::string body;
        bool fromExtension; ///< the extension could not turn the value into JSON
        bool taken;
        bool tooDeep;
        // For messages that are not taken this is a filler; the loop moves on before comparing it.
        Json id;
    } cases[] = {
        { R"({"op":"info","id":7,"d":)" + limit + "}", false, true, false, 7 },
        { R"({"op":"info","id":7,"d":)" + over + "}", false, true, true, 7 },
        { R"({"op":"info","d":)" + over + R"(,"id":"a"})", false, true, true, "a" },
        { R"({"op":"info","d":)" + over + "}", false, true, true, "0" },
        { R"({"op":"info","id":[[1]],"d":)" + over + "}", false, true, true, Json::parse("[[1]]") },
        { R"({"op":"info","id":7,"d":)" + nested(1000000) + "}", false, true, true, 7 },
        { R"({"op":"info","id":7,"s":")" + std::string(5000, '[') + "\"}", false, true, false, 7 }, // text
        { R"({"op":"info","id":)" + over + "}", false, false, false, nullptr }, // the id itself
        { R"({"op":"info","id":{"a":)" + over + "}}", false, false, false, nullptr },
        { R"({"op":)" + over + R"(,"id":1})", false, false, false, nullptr },
        { nested(kMaxMessageDepth + 5), false, false, false, nullptr },
        { R"({"op":"info","id":3})", true, true, true, 3 },
        { R"({"op":"info"})", true, true, true, "0" },
        { R"({"id":3})", true, false, false, nullptr },
    };
    // A deep message is still taken when its op and id can be read, so that the page gets an
    // answer; when the depth lies in the op or the id, it is dropped. Brackets inside a text do
    // not count as levels. The case with a million lists would exhaust the stack of a check that
    // recursed once per level.
    Config cfg;
    for (const auto& c : cases) {
        // Some bodies run to millions of characters, so failure messages show the first 60.
        std::string shown = c.body.substr(0, 60);
        auto m = checkMessage(cfg, "http://localhost", c.body, c.fromExtension);
        ASSERT_EQ(m.has_value(), c.taken) << shown;
        if (!m)
            continue;
        EXPECT_EQ(m->op, "info") << shown;
        EXPECT_EQ(m->tooDeep, c.tooDeep) << shown;
        EXPECT_EQ(m->id, c.id) << shown;
    }
    // The origin still decides first: neither depth nor the extension's flag earns a foreign page
    // an answer.
    EXPECT_FALSE(checkMessage(cfg, "http://127.0.0.2", R"({"op":"info","id":7,"d":)" + over + "}"));
    EXPECT_FALSE(checkMessage(cfg, "http://127.0.0.2", R"({"op":"info","id":3})", true));
}

// Relative references pass, while an empty text, spaces, line feeds, a port above 65535, a bad
// percent escape and an unclosed bracket do not. openUrl depends on this difference further down.
TEST(BridgeIntake, UsableUrls)
{
    struct Case {
        const char* text;
        bool usable;
    } cases[] = {
        { "https://example.com/a?b=1#c", true },
        { "mailto:someone@example.com", true },
        { "docs/page.html", true }, // a relative reference counts
        { "#top", true },
        { "", false },
        { "has space", false },
        { "https://example.com/a b", false },
        { "https://example.com/\n", false },
        { "https://example.com:99999/", false },
        { "https://example.com/%zz", false },
        { "http://[::1/", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(usableUrl(c.text), c.usable) << c.text;
}

/// The intake with the real state, queues and main loop; the desktop records requests.
class AppDelIntake : public testing::Test {
protected:
    AppDelIntake()
        : app(makeCfg(), &desktop, [this](bool quiet) { updates.push_back(quiet); })
    {
        // One evaluation may carry several replies; they are split so that scripts holds them one
        // by one and its size can be used as a count of answers.
        app.bridge.setEvaluator([this](const std::string& s) {
            for (std::string& one : test::scriptsOf(s))
                scripts.push_back(std::move(one));
        });
    }

    Config makeCfg()
    {
        Config cfg;
        // The folder is not created here, so its absence later shows that a message wrote nothing.
        cfg.WORK = tmp.path() / "Documents" / "Morvane";
        return cfg;
    }

    void post(std::string_view body, const char* origin = "http://127.0.0.1:8000", bool tooDeep = false)
    {
        app.bridge.receive(origin, body, tooDeep);
    }

    /// Waits for the reply to a sentinel posted last: earlier serial messages are answered
    /// by then, and any earlier main-thread reply has run.
    void settle()
    {
        post(R"({"op":"nope","id":"sentinel"})");
        // Searched afresh on each call, since scripts may grow while the loop runs and iterators
        // from before would be invalid.
        auto sentinel = [&] {
            return std::find_if(scripts.begin(), scripts.end(),
                [](const std::string& s) { return s.find("\"sentinel\"") != std::string::npos; });
        };
        ASSERT_TRUE(test::runMainUntil([&] { return sentinel() != scripts.end(); }));
        // Removed so that tests see just the replies to their own messages.
        scripts.erase(sentinel());
    }

    static std::string unknownReply(const std::string& id, const std::string& op)
    {
        // The id is put between the quotes as it is, so one that needs escaping must be passed
        // escaped or written out by hand. The error key comes before ok because the JSON library
        // sorts keys.
        return "window.__mrvRes && __mrvRes(\"" + id + "\", {\"error\":\"모르는 명령 " + op + "\",\"ok\":false})";
    }

    test::ScopedTempDir tmp;
    test::RecordingDesktop desktop;
    std::vector<bool> updates;
    std::vector<std::string> scripts;
    // Declared after tmp, desktop, updates and scripts because its construction and callbacks use
    // them; members are destroyed in reverse, so they also outlive it.
    test::AppBridge app;
    const AppDel& del = app.del;
};

TEST_F(AppDelIntake, RoutedMessagesAreAnsweredUnderTheirId)
{
    post(R"({"op":"nope","id":7})");
    post(R"({"op":"monitorX"})");
    // Names are matched with case: this is not openWork, so it gets the unknown-command answer and
    // the desktop stays untouched.
    post(R"({"op":"OpenWork","id":"a\"b\\c"})");
    ASSERT_TRUE(test::runMainUntil([&] { return scripts.size() == 3; }));
    // Both lists are sorted, so the order in which the replies arrive plays no part.
    std::sort(scripts.begin(), scripts.end());
    std::vector<std::string> expected = { unknownReply("0", "monitorX"), unknownReply("7", "nope"),
        "window.__mrvRes && __mrvRes(\"a\\\"b\\\\c\", {\"error\":\"모르는 명령 OpenWork\",\"ok\":false})" };
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(scripts, expected);
    EXPECT_TRUE(desktop.opened.empty());
}

TEST_F(AppDelIntake, AnUnknownNameIsAnsweredWithoutWakingAWorker)
{
    post(R"({"op":"nope","id":1})");
    post(R"({"op":"shot "})"); // a main-thread name's near miss, without an id
    ASSERT_TRUE(test::runMainUntil([&] { return scripts.size() == 2; }));
    EXPECT_EQ(scripts[0], unknownReply("1", "nope"));
    EXPECT_EQ(scripts[1], unknownReply("0", "shot "));
    // A peak of 0 means that the queue never had a thread, not merely that it has none now.
    EXPECT_EQ(app.bridge.fastQ.peakThreadCount(), 0u);
}

TEST_F(AppDelIntake, ForeignAndMalformedMessagesProduceNothing)
{
    post(R"({"op":"nope","id":1})", "http://127.0.0.2:8000");
    post(R"({"op":"openWork","id":2})", "null");
    post(R"({"op":"update","id":3})", "https://evil.example");
    post(R"("nope")");
    post(R"({"id":5})");
    post("[1]");
    // There is no reply to wait for, so the sentinel shows that the messages before it have been
    // dealt with.
    settle();
    // The macro evaluates the text after << on failure alone, so front() is not called on an empty
    // list.
    EXPECT_TRUE(scripts.empty()) << scripts.front();
    EXPECT_TRUE(desktop.opened.empty());
    EXPECT_TRUE(updates.empty());
    EXPECT_FALSE(std::filesystem::exists(del.cfg().WORK));
}

TEST_F(AppDelIntake, DeepMessagesAreAnsweredAndNotHandled)
{
    const std::string deep = nested(kMaxMessageDepth + 1);
    post(R"({"op":"write","path":"a.txt","text":"x","id":"deep","d":)" + deep + "}");
    post(R"({"op":"openWork","id":2,"d":)" + deep + "}");
    // This body is shallow and would be a valid write; the flag alone must stop it.
    post(R"({"op":"write","path":"b.txt","text":"x","id":"ext"})", "http://127.0.0.1:8000", true);
    post(R"({"op":"nope","id":)" + deep + "}"); // no id to answer under
    post(R"({"op":"nope","id":"foreign","d":)" + deep + "}", "http://127.0.0.2:8000");
    settle();
    std::sort(scripts.begin(), scripts.end());
    // Unlike unknownReply, this takes the id with its quotes. The number 2 is expected back as the
    // text "2".
    auto tooDeep = [](const std::string& id) {
        return "window.__mrvRes && __mrvRes(" + id + ", {\"error\":\"" + std::string(kTooDeep) + "\",\"ok\":false})";
    };
    EXPECT_EQ(scripts, (std::vector<std::string> { tooDeep("\"2\""), tooDeep("\"deep\""), tooDeep("\"ext\"") }));
    EXPECT_TRUE(desktop.opened.empty());
    EXPECT_FALSE(std::filesystem::exists(del.cfg().WORK)) << "nothing written";
}

TEST_F(AppDelIntake, LoneSurrogatesAreAnswered)
{
    // The repaired op appears in the error and the repaired id as the address of the reply, so the
    // page is answered even though neither text was valid as sent.
    post(R"({"op":"nope\ud800","id":"s\udc00"})");
    ASSERT_TRUE(test::runMainUntil([&] { return scripts.size() == 1; }));
    EXPECT_EQ(scripts[0], unknownReply(withReplacement("s~"), withReplacement("nope~")));
}

// These operations act on the desktop or the updater and send nothing back, even though each
// message has an id.
TEST_F(AppDelIntake, MainThreadOperationsNeverReply)
{
    post(R"({"op":"openUrl","url":"https://example.com/x","id":1})");
    post(R"({"op":"openWork","id":2})");
    post(R"({"op":"openPrefs","id":3})");
    post(R"({"op":"update","id":4})");
    settle();
    EXPECT_TRUE(scripts.empty()) << scripts.front();
    // The desktop is handed a file URI rather than a path, so the expected value is built the same
    // way; GLib returns an allocated string, held here by the pointer type.
    GCharPtr workUri(g_filename_to_uri(del.cfg().WORK.c_str(), nullptr, nullptr));
    EXPECT_EQ(desktop.opened, (std::vector<std::string> { "https://example.com/x", workUri.get(), "camera-prefs" }));
    EXPECT_TRUE(std::filesystem::is_directory(del.cfg().WORK)) << "openWork creates the folder first";
    EXPECT_EQ(updates, std::vector<bool> { false }) << "the page's update check is not quiet";
}

// A missing address, a number, an empty text and one with a space all fall through to the
// unknown-command answer, so the page hears of the failure, whereas a successful openUrl is
// silent.
TEST_F(AppDelIntake, OpenUrlWithoutAUsableUrlIsRoutedAsUnknown)
{
    post(R"({"op":"openUrl","id":2})");
    post(R"({"op":"openUrl","url":5,"id":3})");
    post(R"({"op":"openUrl","url":"","id":4})");
    post(R"({"op":"openUrl","url":"a b","id":5})");
    ASSERT_TRUE(test::runMainUntil([&] { return scripts.size() == 4; }));
    std::sort(scripts.begin(), scripts.end());
    EXPECT_EQ(scripts,
        (std::vector<std::string> { unknownReply("2", "openUrl"), unknownReply("3", "openUrl"),
            unknownReply("4", "openUrl"), unknownReply("5", "openUrl") }));
    EXPECT_TRUE(desktop.opened.empty());
}

TEST_F(AppDelIntake, ShotRepliesOnceWithTheCamerasAnswer)
{
    post(R"({"op":"shot","cam":"X","id":9})");
    post(R"({"op":"shot","cam":5,"id":"n"})");
    ASSERT_TRUE(test::runMainUntil([&] { return scripts.size() == 2; }));
    // Two replies have already arrived; waiting for the sentinel leaves time for a wrong second
    // answer to either message to show up in the count below.
    settle();
    ASSERT_EQ(scripts.size(), 2u);
    for (const auto& [script, id] : { std::pair { scripts[0], "9" }, std::pair { scripts[1], "n" } }) {
        // The replies are expected in the order posted, 9 before n; a camera name of the wrong
        // type is answered as well.
        std::string prefix = std::string("window.__mrvRes && __mrvRes(\"") + id + "\", ";
        ASSERT_TRUE(script.starts_with(prefix)) << script;
        // Cuts off the prefix and the closing bracket, hence the - 1, which leaves the JSON
        // object. The error's wording depends on the camera side, so it need only be a text that
        // is not empty.
        Json result = Json::parse(script.substr(prefix.size(), script.size() - prefix.size() - 1));
        EXPECT_EQ(result["ok"], false) << script;
        EXPECT_TRUE(result["error"].is_string() && !result["error"].get<std::string>().empty()) << script;
    }
}

} // namespace
} // namespace mrv
