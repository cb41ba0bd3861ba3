/*
 * Reads a process table laid out like /proc. One call lists the numbered folders with their names,
 * a lookup picks an entry from that list, and the other calls take a process folder to read its
 * arguments or walk its open descriptors. Nothing is kept between calls, so a listed process may
 * have ended by the time its folder is read.
 */
#include "doctor/proc_scan.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "core/strings.h"
#include "platform/file_io.h"

namespace mrv {

namespace fs = std::filesystem;

std::vector<ProcessEntry> listProcesses(const fs::path& proc)
{
    std::vector<ProcessEntry> out;
    std::error_code ec;
    for (auto it = fs::directory_iterator(proc, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        auto pid = parseNumber(it->path().filename().string());
        if (pid)
            out.push_back({ static_cast<pid_t>(*pid), it->path(), firstLine(readSmall(it->path() / "comm")) });
    }
    // A folder's listing has no promised order; sorting makes findProcess return the lowest pid
    // when several processes share a name.
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.pid < b.pid; });
    return out;
}

const ProcessEntry* findProcess(const std::vector<ProcessEntry>& procs, std::string_view name)
{
    for (const auto& p : procs) {
        if (p.name == name)
            return &p;
    }
    return nullptr;
}

std::vector<std::string> commandLine(const fs::path& procDir)
{
    std::string cmdline = readSmall(procDir / "cmdline");
    std::vector<std::string> args;
    size_t pos = 0;
    while (pos < cmdline.size()) {
        size_t end = cmdline.find('\0', pos);
        if (end == std::string::npos)
            end = cmdline.size();
        args.push_back(cmdline.substr(pos, end - pos));
        // Steps over the NUL: "a\0\0b\0" gives "a", "" and "b", and the last NUL adds no empty
        // argument.
        pos = end + 1;
    }
    return args;
}

bool forEachDescriptor(const fs::path& procDir, const std::function<bool(std::string_view target)>& each)
{
    DIR* dir = ::opendir((procDir / "fd").c_str());
    // Only a refused permission counts as unreadable; a process that has already ended gives true
    // with no calls.
    if (!dir)
        return errno != EACCES && errno != EPERM;
    char target[4096];
    while (dirent* e = ::readdir(dir)) {
        if (e->d_name[0] == '.')
            continue;
        // readlinkat adds no terminator, so the length comes from n. The buffer is reused, so a
        // target is valid only during its call.
        ssize_t n = ::readlinkat(::dirfd(dir), e->d_name, target, sizeof target);
        if (n > 0 && !each(std::string_view(target, static_cast<size_t>(n))))
            break;
    }
    ::closedir(dir);
    return true;
}

} // namespace mrv
