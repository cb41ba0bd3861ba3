#pragma once

// Reading the process table (/proc, or a fake tree in tests): who runs, with what command
// line, holding which files open.

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace mrv {

/// A running process as the process table shows it.
struct ProcessEntry {
    pid_t pid = 0;
    std::filesystem::path dir; ///< its folder in the table
    std::string name; ///< comm, without its line feed
};

/// The processes in the table at `proc`, by pid.
std::vector<ProcessEntry> listProcesses(const std::filesystem::path& proc);

/// The first process named `name`, or null.
const ProcessEntry* findProcess(const std::vector<ProcessEntry>& procs, std::string_view name);

/// The arguments of the process in `procDir`, its program first; nothing when unreadable.
std::vector<std::string> commandLine(const std::filesystem::path& procDir);

/// Calls `each` with the target of every open descriptor of the process in `procDir`,
/// until it returns false. False when the descriptors cannot be read (another user's
/// process).
bool forEachDescriptor(const std::filesystem::path& procDir, const std::function<bool(std::string_view target)>& each);

} // namespace mrv
