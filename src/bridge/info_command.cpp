#include "bridge/info_command.h"

#include <sys/stat.h>
#include <sys/utsname.h>

#include <glib.h>

#include <cstring>
#include <map>
#include <mutex>
#include <tuple>

#include "camera/camera_auth.h"
#include "core/text.h"
#include "monitor/monitor.h"
#include "platform/glib_ptr.h"
#include "tools/cli_locator.h"
#include "tools/process_runner.h"

namespace mrv {

std::string camAuthLabel(int state)
{
    switch (state) {
    case 0: return "아직 안 물어봄";
    case 1: return "막힘(제한)";
    case 2: return "거절함";
    case 3: return "허락함";
    default: return "?";
    }
}

namespace {

// A field of a zero-filled uname record: up to its first zero byte, or all of it.
template <size_t N> std::string unameField(const char (&field)[N])
{
    return decodeUtf8Lossy(std::string_view(field, ::strnlen(field, N)));
}

// The tool's version answer, kept per tool file: asking starts a process, and a page may
// poll "info". A file replaced or rewritten in place changes its size or time and is asked
// again. Only answers of a run that ended by itself are kept.
struct ToolFile {
    std::string path;
    off_t size = 0;
    int64_t mtimeNs = 0;
    auto operator<=>(const ToolFile&) const = default;
};

std::mutex versionMutex;
std::map<ToolFile, std::string> versions; // guarded by versionMutex

std::string toolVersion(const std::filesystem::path& tool, const RunCancel* cancel)
{
    struct stat st;
    if (::stat(tool.c_str(), &st) != 0)
        return run(tool.string(), { "version", "--json" }, kVersionQueryTimeout, std::nullopt, cancel).out;
    ToolFile key { tool.string(), st.st_size, int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec };
    {
        std::lock_guard lock(versionMutex);
        if (auto it = versions.find(key); it != versions.end())
            return it->second;
    }
    RunResult r = run(tool.string(), { "version", "--json" }, kVersionQueryTimeout, std::nullopt, cancel);
    if (r.launched && !r.timedOut && !(cancel && cancel->cancelled())) {
        std::lock_guard lock(versionMutex);
        // One entry per tool path: the answers of earlier files there are of no more use.
        std::erase_if(versions, [&](const auto& e) { return e.first.path == key.path; });
        versions.emplace(std::move(key), r.out);
    }
    return r.out;
}

} // namespace

std::string machine()
{
    struct utsname u;
    std::memset(&u, 0, sizeof u);
    ::uname(&u);
    return unameField(u.machine);
}

std::string osVersionText(const OsRelease& os, std::string_view kernelRelease)
{
    std::string name = os.prettyName;
    if (name.empty()) {
        name = os.name;
        if (!os.version.empty())
            name.append(name.empty() ? "" : " ").append(os.version);
    }
    std::string kernel = "Linux";
    if (!kernelRelease.empty())
        kernel.append(" ").append(kernelRelease);
    std::string text = name.empty() ? kernel : name + " · " + kernel;
    return decodeUtf8Lossy(text);
}

std::string osVersionText()
{
    // GLib reads /etc/os-release (else /usr/lib/os-release) with its shell-like quoting.
    auto key = [](const char* k) {
        GCharPtr v(g_get_os_info(k));
        return v ? std::string(v.get()) : std::string();
    };
    OsRelease os { key(G_OS_INFO_KEY_PRETTY_NAME), key(G_OS_INFO_KEY_NAME), key(G_OS_INFO_KEY_VERSION) };
    struct utsname u;
    std::memset(&u, 0, sizeof u);
    ::uname(&u);
    return osVersionText(os, unameField(u.release));
}

bool brewInstalled()
{
    for (std::string_view place : kBrewPlaces) {
        if (isExecutableFile(std::filesystem::path(place)))
            return true;
    }
    return false;
}

CommandResult infoReport(const Config& cfg, const MonitorInterface& mon, int camState, const RunCancel* cancel)
{
    auto tool = findCli(cfg.resources, cfg.userHome);
    const auto monitor = mon.status();
    std::string work = cfg.WORK.string();
    while (work.size() > 1 && work.back() == '/')
        work.pop_back();
    CommandResult r = {
        { "ok", true },
        { "app", cfg.VER },
        { "build", cfg.BUILD },
        { "work", work },
        { "mac", osVersionText() },
        { "arch", machine() },
        { "cli", tool ? tool->string() : std::string() },
        { "brew", brewInstalled() },
        { "monitor", { { "on", monitor.on }, { "port", monitor.port }, { "baud", monitor.baud } } },
    };
    if (tool)
        r["cliVersion"] = toolVersion(*tool, cancel);
    r["camAuth"] = camAuthLabel(camState);
    return r;
}

CommandResult infoCommand(const CommandEnv& env, CommandCall&)
{
    return infoReport(env.cfg, env.mon, cameraAuthStatus(), env.runCancel);
}

} // namespace mrv
