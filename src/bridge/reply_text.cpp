#include "bridge/reply_text.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace mrv {

namespace {

// Compact JSON, then the escapes that make it safe inside script text. "/" occurs only
// inside strings in JSON text, so rewriting every one is exact; the same holds for the
// line and paragraph separators, which older script engines end a line at.
std::string dumpEscaped(const Json& value)
{
    std::string raw = value.dump(-1, ' ', false, Json::error_handler_t::strict);
    std::string out;
    out.reserve(raw.size() + raw.size() / 16);
    for (size_t i = 0; i < raw.size(); ++i) {
        char c = raw[i];
        if (c == '/') {
            out += "\\/";
        } else if (c == '\xE2' && i + 2 < raw.size() && raw[i + 1] == '\x80'
            && (raw[i + 2] == '\xA8' || raw[i + 2] == '\xA9')) {
            out += raw[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

// Bytes a single-quoted literal carries as they are: printable ASCII but the quote, the
// backslash and "<" (written as an escape, so "</script>" appears nowhere in the script).
constexpr std::array<bool, 256> kPlainInLiteral = [] {
    std::array<bool, 256> plain {};
    for (int c = 0x20; c < 0x7F; ++c)
        plain[static_cast<size_t>(c)] = c != '\'' && c != '\\' && c != '<';
    return plain;
}();

// The length of the well-formed UTF-8 sequence at the start of `s` (whose first byte is
// not ASCII), or 0 when it is ill-formed: overlong, a surrogate, beyond U+10FFFF, cut short.
size_t utf8Sequence(const unsigned char* s, size_t left)
{
    const unsigned char c = s[0];
    auto cont = [&](size_t i, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
        return i < left && s[i] >= lo && s[i] <= hi;
    };
    if (c >= 0xC2 && c <= 0xDF)
        return cont(1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        const unsigned char lo = c == 0xE0 ? 0xA0 : 0x80;
        const unsigned char hi = c == 0xED ? 0x9F : 0xBF;
        return cont(1, lo, hi) && cont(2) ? 3 : 0;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        const unsigned char lo = c == 0xF0 ? 0x90 : 0x80;
        const unsigned char hi = c == 0xF4 ? 0x8F : 0xBF;
        return cont(1, lo, hi) && cont(2) && cont(3) ? 4 : 0;
    }
    return 0;
}

// Appends `text` as a single-quoted script string literal, in one pass over runs of
// plain bytes. False when `text` is not valid UTF-8 (`out` then holds part of it).
bool appendSingleQuoted(std::string& out, std::string_view text)
{
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    out += '\'';
    size_t i = 0;
    while (i < n) {
        size_t run = i;
        while (run < n && kPlainInLiteral[p[run]])
            ++run;
        out.append(text.data() + i, run - i);
        i = run;
        if (i == n)
            break;
        const unsigned char c = p[i];
        if (c >= 0x80) {
            const size_t len = utf8Sequence(p + i, n - i);
            if (len == 0)
                return false;
            // Line and paragraph separators end a line in older script engines.
            if (len == 3 && c == 0xE2 && p[i + 1] == 0x80 && (p[i + 2] == 0xA8 || p[i + 2] == 0xA9))
                out += p[i + 2] == 0xA8 ? "\\u2028" : "\\u2029";
            else
                out.append(text.data() + i, len);
            i += len;
            continue;
        }
        switch (c) {
        case '\'': out += "\\'"; break;
        case '\\': out += "\\\\"; break;
        case '<': out += "\\x3C"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\x%02X", c);
            out += esc;
        }
        }
        ++i;
    }
    out += '\'';
    return true;
}

// True when `text` is valid UTF-8; plain ASCII is passed eight bytes at a time.
bool validUtf8(std::string_view text)
{
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        if (i + 8 <= n) {
            uint64_t word;
            std::memcpy(&word, p + i, 8);
            if ((word & 0x8080808080808080ULL) == 0) {
                i += 8;
                continue;
            }
        }
        if (p[i] < 0x80) {
            ++i;
            continue;
        }
        const size_t len = utf8Sequence(p + i, n - i);
        if (len == 0)
            return false;
        i += len;
    }
    return true;
}

bool isLongText(const Json& value)
{
    return value.is_string() && value.get_ref<const std::string&>().size() >= kLongText;
}

// Appends the result as script text: resultJson's form, but its long texts as
// single-quoted literals; "{}" when a text is not valid UTF-8. `spare` more bytes are
// reserved, so the caller can finish the script without moving a long text again.
void appendResultScript(std::string& out, const CommandResult& result, size_t spare)
{
    if (!result.is_object() || std::none_of(result.begin(), result.end(), isLongText)) {
        out += resultJson(result);
        return;
    }
    size_t size = out.size() + 2 + spare;
    for (const auto& [key, value] : result.items())
        size += key.size() + 4 + (isLongText(value) ? value.get_ref<const std::string&>().size() * 17 / 16 + 2 : 64);
    out.reserve(size);
    const size_t begin = out.size();
    out += '{';
    try {
        for (const auto& [key, value] : result.items()) {
            if (out.size() > begin + 1)
                out += ',';
            out += dumpEscaped(Json(key));
            out += ':';
            if (isLongText(value)) {
                if (!appendSingleQuoted(out, value.get_ref<const std::string&>()))
                    throw std::invalid_argument("not UTF-8");
            } else {
                out += dumpEscaped(value);
            }
        }
    } catch (const std::exception&) {
        out.resize(begin);
        out += "{}";
        return;
    }
    out += '}';
}

} // namespace

std::string js(std::string_view text)
{
    try {
        return dumpEscaped(Json(std::string(text)));
    } catch (const Json::exception&) {
        return "\"\"";
    }
}

std::string resultJson(const CommandResult& result)
{
    try {
        return dumpEscaped(result);
    } catch (const Json::exception&) {
        return "{}";
    }
}

std::string idText(const Json& id)
{
    if (id.is_string())
        return id.get<std::string>();
    if (id.is_number_integer())
        return id.dump();
    if (id.is_number_float()) {
        double d = id.get<double>();
        if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9.007199254740992e15) {
            char buf[32];
            std::snprintf(buf, sizeof buf, "%.0f", d);
            return buf;
        }
        return id.dump();
    }
    try {
        return id.dump(-1, ' ', false, Json::error_handler_t::replace);
    } catch (const Json::exception&) {
        return "";
    }
}

std::string replyScriptFromJson(const Json& id, std::string_view resultJsonText)
{
    std::string script = "window.__mrvRes && __mrvRes(";
    script += js(idText(id));
    script += ", ";
    script += resultJsonText;
    script += ")";
    return script;
}

std::string outputScript(const Json& id, std::string_view out, std::string_view err, uint64_t gap)
{
    std::string script = "window.__mrvOut && __mrvOut(";
    script += js(idText(id));
    script += ", {\"out\":";
    script += js(out);
    script += ",\"err\":";
    script += js(err);
    if (gap > 0) {
        script += ",\"gap\":";
        script += std::to_string(gap);
    }
    script += "})";
    return script;
}

std::string replyScript(const Json& id, const CommandResult& result)
{
    // Written straight into the script: a long text is copied once on its way.
    std::string script = "window.__mrvRes && __mrvRes(";
    script += js(idText(id));
    script += ", ";
    appendResultScript(script, result, kScriptSpare + 1);
    script += ")";
    return script;
}

} // namespace mrv

namespace mrv {

std::optional<LongReply> longReply(const Json& id, CommandResult& result)
{
    if (!result.is_object())
        return std::nullopt;
    std::vector<std::string> names;
    for (const auto& [key, value] : result.items()) {
        if (value.is_string() && value.get_ref<const std::string&>().size() >= kLongReplyBytes) {
            if (!validUtf8(value.get_ref<const std::string&>()))
                return std::nullopt;
            names.push_back(key);
        }
    }
    if (names.empty())
        return std::nullopt;
    LongReply reply;
    Json sizes = Json::array();
    for (const std::string& name : names) {
        std::string& text = result[name].get_ref<std::string&>();
        sizes.push_back(Json::array({ name, text.size() }));
        reply.texts.push_back(std::move(text));
    }
    auto restore = [&] {
        for (size_t i = 0; i < names.size(); ++i)
            result[names[i]] = std::move(reply.texts[i]);
    };
    for (const std::string& name : names)
        result.erase(name);
    try {
        reply.head
            = Json::array({ idText(id), result, std::move(sizes) }).dump(-1, ' ', false, Json::error_handler_t::strict);
    } catch (const Json::exception&) {
        restore(); // another text is not UTF-8: the script's rule answers for the whole
        return std::nullopt;
    }
    return reply;
}

std::string replyScript(LongReply&& reply)
{
    try {
        Json head = Json::parse(reply.head);
        CommandResult result = std::move(head.at(1));
        const Json& sizes = head.at(2);
        for (size_t i = 0; i < sizes.size() && i < reply.texts.size(); ++i)
            result[sizes[i].at(0).get<std::string>()] = std::move(reply.texts[i]);
        return replyScript(head.at(0), result);
    } catch (const Json::exception&) {
        return {};
    }
}

} // namespace mrv
