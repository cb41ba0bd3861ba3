/*
 * Probes fixed paths in order of preference and returns the first that passes the executable
 * check, or nullopt.
 */
#include "tools/cli_locator.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace mrv {

bool isExecutableFile(const std::filesystem::path& path)
{
    struct stat st { };
    // stat follows symlinks, so a linked tool passes and a dangling link fails; folders need
    // excluding because X_OK on them means searchable.
    if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode))
        return false;
    return ::access(path.c_str(), X_OK) == 0;
}

std::optional<std::filesystem::path> findCli(const std::filesystem::path& resources, const std::filesystem::path& home)
{
    // Without this check an empty `resources` would probe "/arduino-cli" at the root.
    if (!resources.empty()) {
        std::filesystem::path bundled = resources.string() + "/arduino-cli";
        if (isExecutableFile(bundled))
            return bundled;
    }
    const std::string h = home.string();
    const std::string candidates[] = {
        "/opt/homebrew/bin/arduino-cli",
        "/usr/local/bin/arduino-cli",
        h + "/bin/arduino-cli",
        h + "/.local/bin/arduino-cli",
        h + "/Applications/arduino-cli",
        "/Applications/arduino-cli",
    };
    // Array order is the priority: the first hit wins.
    for (const auto& c : candidates) {
        if (isExecutableFile(c))
            return std::filesystem::path(c);
    }
    return std::nullopt;
}

} // namespace mrv
