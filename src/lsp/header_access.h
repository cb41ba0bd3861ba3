#pragma once

// Reading the core's and libraries' headers the server points at (a definition outside
// the sketch), confined to the folders the compilation database puts on the include path.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace mrv {

/// Headers larger than this are not shown.
inline constexpr size_t kHeaderMaxBytes = size_t(4) << 20;

/// The include folders of `dir`/compile_commands.json ("-I", "-isystem", "-iquote",
/// "-idirafter", joined or as the next argument), absolute ones only, each once, made canonical.
std::vector<std::filesystem::path> databaseIncludeDirs(const std::filesystem::path& dir);

/// The canonical path of `path` when it is an absolute path to a regular source or header
/// file (.h .hh .hpp .hxx .c .cc .cpp .cxx .tcc .ipp, or no extension as C++ library headers
/// have) inside one of `dirs` (after following links) and no larger than kHeaderMaxBytes; else nullopt.
std::optional<std::filesystem::path> readableHeader(
    const std::vector<std::filesystem::path>& dirs, std::string_view path);

} // namespace mrv
