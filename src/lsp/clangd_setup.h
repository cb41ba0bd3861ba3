#pragma once

// Where clangd comes from and how it is started for one sketch, and the tool's
// compilation-database step that gives it the sketch's real compiler lines.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mrv {

/// The first `clangd` on `searchPath` (a PATH value), else the `clangd-NN` with the highest
/// NN found in any of its folders; only regular executable files count.
std::optional<std::filesystem::path> findClangd(std::string_view searchPath);

/// True for a board name the tool can take as one argument: three or more parts separated
/// by ":", the first three of letters, digits, "_", "-" and ".", the options part also "=" and ",".
bool validFqbn(std::string_view fqbn);

/// The folder under `cacheRoot` that holds the database of `sketch` built for `fqbn`:
/// the sketch's name and a stable hash of both, so every sketch and board has its own.
std::filesystem::path databaseDir(
    const std::filesystem::path& cacheRoot, const std::filesystem::path& sketch, std::string_view fqbn);

/// The tool's arguments for the database step (no compile happens).
std::vector<std::string> databaseArgs(
    std::string_view fqbn, const std::filesystem::path& buildPath, const std::filesystem::path& sketch);

/// The words of each entry of `dir`/compile_commands.json: its "arguments", or its
/// "command" split as a shell splits it (quotes, backslashes); none when there is no database.
std::vector<std::vector<std::string>> databaseCommandLines(const std::filesystem::path& dir);

/// The compilers named by `dir`/compile_commands.json (first word of each entry, absolute
/// paths only, each once), for clangd's --query-driver.
std::vector<std::string> databaseCompilers(const std::filesystem::path& dir);

/// The format style the server falls back to when the sketch folder has no .clang-format:
/// 2-space indent, attached braces, includes kept in their order (it matters in sketches).
inline constexpr std::string_view kSketchFormatStyle = "BasedOnStyle: LLVM\n"
                                                       "IndentWidth: 2\n"
                                                       "BreakBeforeBraces: Attach\n"
                                                       "ColumnLimit: 0\n"
                                                       "AllowShortFunctionsOnASingleLine: Empty\n"
                                                       "SortIncludes: false\n";

/// Puts the format style beside the generated files: the sketch's own .clang-format when
/// it has one, else kSketchFormatStyle. Returns false when it cannot be written.
bool writeFormatStyle(const std::filesystem::path& sketch, const std::filesystem::path& dir);

/// clangd's arguments for a database in `dir`.
std::vector<std::string> clangdArgs(const std::filesystem::path& dir, const std::vector<std::string>& compilers);

} // namespace mrv
