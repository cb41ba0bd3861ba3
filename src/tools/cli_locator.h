#pragma once

#include <filesystem>
#include <optional>

namespace mrv {

/// Finds the tool executable: `resources`/arduino-cli first, then the usual install places
/// (Homebrew prefixes, /usr/local/bin, the user's bin folders). Searched afresh on every call.
/// `resources` may be empty (no bundle); `home` is joined by plain concatenation.
std::optional<std::filesystem::path> findCli(const std::filesystem::path& resources, const std::filesystem::path& home);

/// True when `path` exists and the current user may execute it (folders excluded).
bool isExecutableFile(const std::filesystem::path& path);

} // namespace mrv
