#pragma once

// Content digests of files, for checksums and signatures.

#include <filesystem>
#include <optional>
#include <string>

namespace mrv {

/// Whether a digest of a path reads through a final symbolic link or refuses it.
enum class FinalLink {
    Refuse, ///< a link in the last place fails (what is checked is the file named, never another)
    Follow,
};

/// The SHA-256 of the file's bytes in lower-case hex; nothing when it cannot be opened
/// or read (or is a link and `link` is Refuse).
std::optional<std::string> sha256File(const std::filesystem::path& path, FinalLink link);

/// The SHA-256 of what `fd` reads from its current offset to its end, in lower-case hex;
/// nothing on a read error. The descriptor stays open.
std::optional<std::string> sha256Fd(int fd);

} // namespace mrv
