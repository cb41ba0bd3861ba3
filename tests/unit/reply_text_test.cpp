#include "bridge/reply_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace mrv {
namespace {

TEST(Js, EscapesAsSpecified)
{
    struct Case {
        std::string in;
        std::string want;
    } cases[] = {
        { "", R"("")" },
        { "/Users/someone/Documents/Morvane", R"("\/Users\/someone\/Documents\/Morvane")" },
        { "a\"b\\c", R"("a\"b\\c")" },
        { "line\nbreak", R"("line\nbreak")" },
        { "\b\f\r\t", R"("\b\f\r\t")" },
        { std::string("nul\0x", 5), R"("nul\u0000x")" },
        { "\x1f", R"("\u001f")" },
        { "\x7f", "\"\x7f\"" },
        { "작업 폴더", "\"작업 폴더\"" },
        { "</script><script>alert(1)</script>", R"("<\/script><script>alert(1)<\/script>")" },
        { "a\u2028b\u2029c", R"("a\u2028b\u2029c")" },
        { "\xff", R"("")" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(js(c.in), c.want) << c.in;
}

TEST(ResultJson, IsCompactWithEscapedSolidus)
{
    EXPECT_EQ(resultJson({ { "ok", true } }), R"({"ok":true})");
    EXPECT_EQ(resultJson({ { "path", "a/b" }, { "n", 3 }, { "x", 2.5 } }), R"({"n":3,"path":"a\/b","x":2.5})");
    EXPECT_EQ(resultJson({ { "list", { 1, "x", nullptr, false } } }), R"({"list":[1,"x",null,false]})");
    EXPECT_EQ(resultJson({ { "t", "한글\n" } }), "{\"t\":\"한글\\n\"}");
    EXPECT_EQ(resultJson({ { "bad", "\xc3" } }), "{}");
    EXPECT_EQ(resultJson({ { "deep", { { "bad", { "\xfe" } } } } }), "{}");
}

TEST(IdText, TextUnchangedNumbersInDecimal)
{
    struct Case {
        Json id;
        std::string want;
    } cases[] = {
        { "a", "a" },
        { "0", "0" },
        { "", "" },
        { 7, "7" },
        { -12, "-12" },
        { 2.5, "2.5" },
        { 7.0, "7" },
        { -0.0, "-0" },
        { 18446744073709551615ull, "18446744073709551615" },
        { true, "true" },
        { nullptr, "null" },
        { Json::array({ 1, 2 }), "[1,2]" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(idText(c.id), c.want) << c.id.dump();
}

TEST(ReplyScript, AssemblesTheCall)
{
    EXPECT_EQ(replyScript(7, { { "ok", true } }), R"(window.__mrvRes && __mrvRes("7", {"ok":true}))");
    EXPECT_EQ(replyScript("0", { { "ok", false }, { "error", "모르는 명령 x" } }),
        R"(window.__mrvRes && __mrvRes("0", {"error":"모르는 명령 x","ok":false}))");
    EXPECT_EQ(replyScript("a\"b\\c", { { "ok", true } }), R"(window.__mrvRes && __mrvRes("a\"b\\c", {"ok":true}))");
    EXPECT_EQ(replyScript(1, { { "x", "\xff" } }), R"(window.__mrvRes && __mrvRes("1", {}))");
}

// The script with every string literal replaced by S; "unclosed" when one does not end.
std::string skeletonOf(const std::string& script)
{
    std::string skeleton;
    bool inString = false;
    for (size_t i = 0; i < script.size(); ++i) {
        char c = script[i];
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"') {
            inString = true;
            skeleton += "S";
            continue;
        }
        skeleton += c;
    }
    return inString ? "unclosed" : skeleton;
}

// Whatever the id and result hold, the script stays one line and the call cannot be closed
// early: outside string literals only the fixed pieces appear.
TEST(ReplyScript, HostileTextCannotBreakOut)
{
    const std::string hostile[] = {
        "\")+alert(1)+(\"",
        "\\\"); alert(1); //",
        "</script><script>alert(1)</script>",
        "line\nbreak\rcr",
        "sep\u2028ara\u2029tor",
        std::string("nul\0end", 7),
        "'); alert(1); ('",
    };
    for (const auto& h : hostile) {
        std::string script = replyScript(h, { { "ok", true }, { "text", h }, { "z", { { h, h } } } });
        for (char c : script) {
            EXPECT_NE(c, '\n');
            EXPECT_NE(c, '\r');
            EXPECT_NE(c, '\0');
        }
        EXPECT_EQ(script.find("\u2028"), std::string::npos);
        EXPECT_EQ(script.find("\u2029"), std::string::npos);
        EXPECT_EQ(script.find("</"), std::string::npos);
        // Strip string literals; what remains must be exactly the call skeleton.
        EXPECT_EQ(skeletonOf(script), "window.__mrvRes && __mrvRes(S, {S:true,S:S,S:{S:S}})") << script;
        std::string piece = outputScript(h, h, h);
        EXPECT_EQ(piece.find_first_of("\n\r"), std::string::npos) << piece;
        EXPECT_EQ(piece.find("</"), std::string::npos) << piece;
        EXPECT_EQ(piece.find("\u2028"), std::string::npos) << piece;
        EXPECT_EQ(skeletonOf(piece), "window.__mrvOut && __mrvOut(S, {S:S,S:S})") << piece;
    }
}

// The script with every string literal, double- or single-quoted, replaced by S;
// "unclosed" when one does not end.
std::string skeletonOfScript(const std::string& script)
{
    std::string skeleton;
    char quote = 0;
    for (size_t i = 0; i < script.size(); ++i) {
        char c = script[i];
        if (quote) {
            if (c == '\\')
                ++i;
            else if (c == quote)
                quote = 0;
            continue;
        }
        if (c == '"' || c == '\'') {
            quote = c;
            skeleton += "S";
            continue;
        }
        skeleton += c;
    }
    return quote ? "unclosed" : skeleton;
}

void appendUtf8(std::string& out, unsigned cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// The value of the single-quoted script literal that opens at `at`, read by the
// language's rules for the escapes a literal of this kind may hold; nullopt when there is
// none there or it holds something else.
std::optional<std::string> readSingleQuoted(const std::string& script, size_t at)
{
    if (at >= script.size() || script[at] != '\'')
        return std::nullopt;
    std::string out;
    for (size_t i = at + 1; i < script.size(); ++i) {
        char c = script[i];
        if (c == '\'')
            return out;
        if (c == '\n' || c == '\r')
            return std::nullopt;
        if (c != '\\') {
            out += c;
            continue;
        }
        if (++i >= script.size())
            return std::nullopt;
        switch (char e = script[i]) {
        case '\'':
        case '\\': out += e; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'x':
        case 'u': {
            size_t digits = e == 'x' ? 2 : 4;
            if (i + digits >= script.size())
                return std::nullopt;
            appendUtf8(out, static_cast<unsigned>(std::stoul(script.substr(i + 1, digits), nullptr, 16)));
            i += digits;
            break;
        }
        default: return std::nullopt;
        }
    }
    return std::nullopt;
}

// A long text (a tool's whole JSON answer) reaches the page unchanged, whatever it holds,
// and cannot end the literal or the call early; below the bound a text stays JSON.
TEST(ReplyScript, LongTextsAsSingleQuotedLiterals)
{
    const std::string pad(kLongText, 'x');
    const std::string json = R"({"libraries":[{"name":"Quote \"q\" and back\\slash","url":"https://a.invalid/b"}]})";
    const std::string cases[] = {
        pad,
        json + pad,
        pad + "'); alert(1); ('",
        pad + "\\'",
        pad + "</script><script>alert(1)</script>",
        pad + "line\nbreak\rcr\ttab",
        pad + std::string("nul\0one\x01 del\x7f", 14),
        pad + "sep\u2028ara\u2029tor",
        pad + "한글 라이브러리 🔌 é",
    };
    for (const std::string& text : cases) {
        std::string script = replyScript(9, { { "ok", true }, { "out", text }, { "err", "e" } });
        EXPECT_EQ(script.find_first_of(std::string("\n\r\0", 3)), std::string::npos);
        EXPECT_EQ(script.find("</"), std::string::npos);
        EXPECT_EQ(script.find("\u2028"), std::string::npos);
        EXPECT_EQ(script.find("\u2029"), std::string::npos);
        EXPECT_EQ(skeletonOfScript(script), "window.__mrvRes && __mrvRes(S, {S:S,S:true,S:S})")
            << text.substr(pad.size());
        size_t at = script.find("\"out\":");
        ASSERT_NE(at, std::string::npos);
        EXPECT_EQ(readSingleQuoted(script, at + 6), text) << text.substr(pad.size());
    }
    // Just below the bound: the JSON form, as every other text.
    std::string shorter(kLongText - 1, 'x');
    EXPECT_EQ(
        replyScript(1, { { "out", shorter } }), "window.__mrvRes && __mrvRes(\"1\", {\"out\":\"" + shorter + "\"})");
    // Not UTF-8, long or short: no result rather than a broken script.
    EXPECT_EQ(replyScript(1, { { "ok", true }, { "out", pad + "\xff" } }), R"(window.__mrvRes && __mrvRes("1", {}))");
    EXPECT_EQ(
        replyScript(1, { { "ok", true }, { "out", pad + "\xed\xa0\x80" } }), R"(window.__mrvRes && __mrvRes("1", {}))");
    EXPECT_EQ(replyScript(1, { { "ok", true }, { "out", pad }, { "err", "\xc3" } }),
        R"(window.__mrvRes && __mrvRes("1", {}))");
}

TEST(LongReply, TakesTextsFromTheBoundOnAndKeepsTheScriptsRuleForBadUtf8)
{
    const std::string atBound(kLongReplyBytes, 'a');
    const std::string below(kLongReplyBytes - 1, 'b');
    std::string badAtEnd = atBound;
    badAtEnd.back() = '\xC3'; // a sequence cut short
    std::string badShort = "x\xFFy";
    struct Case {
        const char* what;
        CommandResult result;
        std::optional<std::string> head; ///< nothing: no long reply, the result left as it was
    } cases[] = {
        { "a text one byte short of the bound", { { "ok", true }, { "out", below } }, std::nullopt },
        { "a text at the bound", { { "ok", true }, { "out", atBound }, { "err", "" } },
            R"(["5",{"err":"","ok":true},[["out",262144]]])" },
        { "two long texts, in the order of their names", { { "out", atBound }, { "err", below + "bb" } },
            R"(["5",{},[["err",262145],["out",262144]]])" },
        { "a long text that is not UTF-8", { { "ok", true }, { "out", badAtEnd } }, std::nullopt },
        { "a short text that is not UTF-8 beside a long one", { { "out", atBound }, { "note", badShort } },
            std::nullopt },
        { "no object", Json::array({ atBound }), std::nullopt },
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        const CommandResult before = c.result;
        auto reply = longReply(5, c.result);
        if (!c.head) {
            EXPECT_FALSE(reply);
            EXPECT_EQ(c.result, before) << "the result was changed";
            continue;
        }
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->head, *c.head);
        // A page without a channel gets the very script it would have got before.
        EXPECT_EQ(replyScript(std::move(*reply)), replyScript(5, before));
    }
    // Bad UTF-8 anywhere still makes the whole reply "{}", as in every reply.
    CommandResult bad { { "out", badAtEnd } };
    EXPECT_FALSE(longReply("w1", bad));
    EXPECT_EQ(replyScript("w1", bad), R"(window.__mrvRes && __mrvRes("w1", {}))");
}

TEST(OutputScript, AssemblesThePiece)
{
    EXPECT_EQ(outputScript("w3", "a/b\n", ""), R"(window.__mrvOut && __mrvOut("w3", {"out":"a\/b\n","err":""}))");
    EXPECT_EQ(outputScript(4, "", "오류"), R"(window.__mrvOut && __mrvOut("4", {"out":"","err":"오류"}))");
}

} // namespace
} // namespace mrv
