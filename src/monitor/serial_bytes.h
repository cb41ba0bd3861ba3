#pragma once

// What the page writes to a board, turned into the bytes to send: hexadecimal ("01 A0 FF")
// or text with escapes ("\r", "\n", "\x1b", "\0").

#include <optional>
#include <string>
#include <string_view>

namespace mrv {

/// Pairs of hexadecimal digits, either case, separated by any spaces, tabs, commas or
/// line breaks (or not at all: "01A0FF"), with an optional "0x" before a pair. Nothing
/// when anything else is there or a digit is left over.
std::optional<std::string> parseHexBytes(std::string_view text);

/// `text` with its escapes replaced: \r \n \t \0 \\ \" \' \a \b \e \f \v and \xHH (one or
/// two hex digits). Nothing for an unknown escape, a "\x" without a digit or a trailing "\".
std::optional<std::string> unescapeText(std::string_view text);

} // namespace mrv
