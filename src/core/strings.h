#pragma once

// Small operations on byte strings: ASCII case, searching, joining, lines.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mrv {

/// `s` with ASCII letters in lower case; other bytes (UTF-8 included) unchanged.
std::string lower(std::string_view s);

/// Whether `needle` occurs in `hay` (an empty needle always does).
bool contains(std::string_view hay, std::string_view needle);

/// The parts with `sep` between each two.
std::string join(const std::vector<std::string>& parts, std::string_view sep);

/// The text up to its first line feed (all of it when it has none).
std::string firstLine(std::string_view text);

/// The decimal number that is the whole of `s` (no sign, no spaces), or nothing.
std::optional<unsigned long> parseNumber(std::string_view s);

} // namespace mrv
