/*
 * Turns typed text into raw bytes in a single left-to-right pass, either from hexadecimal pairs or
 * from text with backslash escapes. Both parsers build a local string and drop it at the first
 * malformed spot, so a caller gets a complete result or nothing. They share one digit decoder,
 * whose -1 marks a character that is not a hex digit.
 */
#include "monitor/serial_bytes.h"

namespace mrv {

namespace {

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool isSeparator(char c)
{
    return c == ' ' || c == '\t' || c == ',' || c == '\n' || c == '\r';
}

} // namespace

// Empty or separator-only input gives an empty string, not a failure.
std::optional<std::string> parseHexBytes(std::string_view text)
{
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        if (isSeparator(text[i])) {
            ++i;
            continue;
        }
        if (text[i] == '0' && i + 1 < text.size() && (text[i + 1] == 'x' || text[i + 1] == 'X'))
            i += 2;
        // A pair needs two adjacent characters, so "A" and a bare "0x" fail here, while "A 0"
        // fails below because the space is no digit.
        if (i + 1 >= text.size())
            return std::nullopt;
        int hi = hexDigit(text[i]);
        int lo = hexDigit(text[i + 1]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    return out;
}

std::optional<std::string> unescapeText(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out.push_back(text[i]);
            continue;
        }
        if (++i >= text.size())
            return std::nullopt;
        switch (text[i]) {
        case 'r': out.push_back('\r'); break;
        case 'n': out.push_back('\n'); break;
        case 't': out.push_back('\t'); break;
        case '0': out.push_back('\0'); break;
        case 'a': out.push_back('\a'); break;
        case 'b': out.push_back('\b'); break;
        case 'e': out.push_back('\x1b'); break;
        case 'f': out.push_back('\f'); break;
        case 'v': out.push_back('\v'); break;
        case '\\':
        case '"':
        case '\'': out.push_back(text[i]); break;
        case 'x': {
            int value = 0;
            int digits = 0;
            // Stops after two digits: "\x414" gives byte 0x41 and then a plain "4".
            while (digits < 2 && i + 1 < text.size() && hexDigit(text[i + 1]) >= 0) {
                value = value * 16 + hexDigit(text[++i]);
                ++digits;
            }
            if (digits == 0)
                return std::nullopt;
            out.push_back(static_cast<char>(value));
            break;
        }
        default: return std::nullopt;
        }
    }
    return out;
}

} // namespace mrv
