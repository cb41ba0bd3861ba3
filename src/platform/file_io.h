#pragma once

// Whole reads and full writes on a descriptor, going on after short and interrupted calls.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace mrv {

/// Reads `fd` from its current offset to its end into `out`, replacing what `out` held. A
/// regular file's size sizes the buffer once; a file that grows meanwhile is read on to
/// its new end. Returns 0, or the errno of the read that failed.
int readAll(int fd, std::string& out);

/// How much of a small file readSmall reads at most.
inline constexpr size_t kSmallFileLimit = 1u << 20;

/// A small text file (a sysfs or /proc entry, a rules or group file): its first `limit`
/// bytes or a little more, "" when it cannot be opened or read from the start. Never
/// waits: a fifo in its place reads as empty.
std::string readSmall(const std::filesystem::path& path, size_t limit = kSmallFileLimit);

/// Writes all of `bytes` to `fd`. Returns 0, or the errno of the write that failed.
int writeAll(int fd, std::string_view bytes);

} // namespace mrv
