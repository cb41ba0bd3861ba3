#pragma once

// The text half of the reply channel: string literals, result JSON and the reply script.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/command.h"

namespace mrv {

/// A double-quoted string literal valid both as JSON and as JavaScript: compact JSON
/// escaping, "/" as "\/", U+2028 and U+2029 as escapes. Returns "\"\"" when the text
/// is not valid UTF-8.
std::string js(std::string_view text);

/// The result as compact JSON text with every "/" written "\/"; "{}" when it cannot be
/// serialised (invalid UTF-8 in a text).
std::string resultJson(const CommandResult& result);

/// The text form of a request id: a text unchanged, a number in decimal (an integral
/// value without fraction), anything else as its compact JSON.
std::string idText(const Json& id);

/// Texts of the result at least this long go into its reply script as single-quoted
/// literals: a document (a tool's JSON answer) has a double quote every few characters,
/// and each escape slows both the writing and the page's reading of the script.
inline constexpr size_t kLongText = 16 * 1024;

/// Room a reply script with a long text keeps beyond its end, so that wrapping it for the
/// evaluation ("try{" … "}catch(e){}") needs no second buffer.
inline constexpr size_t kScriptSpare = 32;

/// The one-line script that hands a reply to the page: the result as resultJson writes it,
/// except that a text member of kLongText bytes or more is a single-quoted literal with
/// "'", "\\", "<", control characters and U+2028/U+2029 escaped (still "{}" when a text is
/// not valid UTF-8). The result is script text, no longer JSON.
std::string replyScript(const Json& id, const CommandResult& result);
/// Same, for a result already serialised by resultJson.
std::string replyScriptFromJson(const Json& id, std::string_view resultJsonText);

/// Texts of a result at least this long leave the script altogether: the reply goes as a
/// long reply, whose texts reach the page as bytes it reads only as far as it needs.
inline constexpr size_t kLongReplyBytes = 256 * 1024;

/// A reply with long texts, as the page channel carries it (channel_frame.h).
struct LongReply {
    /// JSON text: [id text, the result without its long texts, [[name, bytes], ...]].
    std::string head;
    /// The long texts, in the order the head names them.
    std::vector<std::string> texts;
};

/// The result as a long reply, its long texts moved out of `result`. Nothing, and
/// `result` as it was, when no text member is kLongReplyBytes long, or when a text is not
/// valid UTF-8 (the reply script then stands for it, "{}").
std::optional<LongReply> longReply(const Json& id, CommandResult& result);

/// The reply script of a long reply, for a page that has no channel to take it.
std::string replyScript(LongReply&& reply);

/// The one-line script that hands a piece of a running command's output to the page,
/// when the page has the function for it: __mrvOut(id, {"out": out, "err": err}), with
/// "gap": the number of bytes of output left out before this piece, when some were.
std::string outputScript(const Json& id, std::string_view out, std::string_view err, uint64_t gap = 0);

} // namespace mrv
