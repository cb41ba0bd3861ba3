/*
 * Feeds LspFrameReader byte streams cut at various points and checks which message bodies come out
 * and how the dropped ones are counted.
 */
#include "lsp/lsp_frame.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mrv {
namespace {

// Uses one reader for the whole stream, so a header or body cut by a piece's end must be carried
// over to the next feed. The last piece may be shorter, as substr stops at the end.
std::vector<std::string> feedInPieces(const std::string& stream, size_t piece, LspFrameReader& reader)
{
    std::vector<std::string> out;
    for (size_t at = 0; at < stream.size(); at += piece)
        reader.feed(std::string_view(stream).substr(at, piece), out);
    return out;
}

TEST(LspFrame, bodiesComeOutWholeWhateverThePieces)
{
    // The length counts bytes, not characters: the Korean body has 13 characters but 21 bytes. The
    // last two messages are written by hand to cover a lower-case name, spaces around the number,
    // a second header and bare line feeds.
    const std::string stream = lspFrame(R"({"id":1})") + lspFrame("") + lspFrame(R"({"t":"한국어 ✓"})")
        + "content-length:  3 \r\nContent-Type: application/vscode-jsonrpc; charset=utf-8\r\n\r\n[1]"
        + "Content-Length: 2\n\n{}";
    const std::vector<std::string> want = { R"({"id":1})", "", R"({"t":"한국어 ✓"})", "[1]", "{}" };
    // Pieces of one byte also cut inside UTF-8 characters and between CR and LF.
    for (size_t piece : { size_t(1), size_t(2), size_t(3), size_t(7), stream.size() }) {
        LspFrameReader reader;
        EXPECT_EQ(feedInPieces(stream, piece, reader), want) << "pieces of " << piece;
        EXPECT_EQ(reader.refused() + reader.malformed(), 0u);
    }
}

TEST(LspFrame, oversizedAndMalformedMessagesAreDroppedAndTheStreamGoesOn)
{
    struct Case {
        const char* name;
        std::string bad;
        size_t refused;
        size_t malformed;
    };
    const std::string over = "Content-Length: " + std::to_string(kLspMaxMessage + 1) + "\r\n\r\n";
    // The oversized message brings its full body, which must be skipped to reach the next header.
    // The malformed ones have no body, so reading goes on right after their blank line.
    const Case cases[] = {
        { "over the limit", over + std::string(kLspMaxMessage + 1, 'x'), 1, 0 },
        { "no length", "Content-Type: x\r\n\r\n", 0, 1 },
        { "length not a number", "Content-Length: 12a\r\n\r\n", 0, 1 },
        { "negative length", "Content-Length: -1\r\n\r\n", 0, 1 },
    };
    for (const Case& c : cases) {
        LspFrameReader reader;
        std::string stream = c.bad + lspFrame(R"({"after":true})");
        EXPECT_EQ(feedInPieces(stream, 65536, reader), std::vector<std::string> { R"({"after":true})" }) << c.name;
        EXPECT_EQ(reader.refused(), c.refused) << c.name;
        EXPECT_EQ(reader.malformed(), c.malformed) << c.name;
    }
}

// The limit itself is allowed; the first case of the previous test shows that one byte more is
// not.
TEST(LspFrame, aMessageAtTheLimitPasses)
{
    LspFrameReader reader;
    std::vector<std::string> out;
    std::string body(kLspMaxMessage, 'a');
    reader.feed(lspFrame(body), out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].size(), kLspMaxMessage);
}

} // namespace
} // namespace mrv
