#pragma once

// Reading udev's rule files as udev itself reads them.

#include <filesystem>
#include <string>
#include <vector>

namespace mrv {

/// The rule files udev reads: the first file of each name over `dirs` (highest priority
/// first), each folder in name order, leaving out masked ones (a link to /dev/null, or
/// empty).
std::vector<std::filesystem::path> effectiveRules(const std::vector<std::filesystem::path>& dirs);

/// The rules of a file as logical lines: continuations joined, comments and blank lines
/// left out; nothing when it cannot be read.
std::vector<std::string> ruleLines(const std::filesystem::path& file);

} // namespace mrv
