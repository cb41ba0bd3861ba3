#include "bridge/reply_text.h"

#include <cmath>
#include <cstdio>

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
    return replyScriptFromJson(id, resultJson(result));
}

} // namespace mrv
