#include "bridge/copy_in_command.h"

#include <fcntl.h>
#include <glib.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <system_error>

#include "bridge/tool_commands.h"
#include "platform/unique_fd.h"
#include "tools/cli_locator.h"
#include "tools/process_runner.h"
#include "tools/safe_path.h"

namespace mrv {

namespace fs = std::filesystem;

namespace {

/// Long enough for a tool that reads its configuration from a slow disk.
constexpr double kDumpTimeout = 30;

std::string hiddenName()
{
    static std::atomic<uint64_t> counter { 0 };
    return ".~mrv-in-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
}

// `inner` relative to `outer` when it lies strictly below it, component by component.
std::optional<fs::path> strictlyBelow(const fs::path& outer, const fs::path& inner)
{
    auto o = outer.begin();
    auto i = inner.begin();
    for (; o != outer.end(); ++o, ++i) {
        if (o->empty() && std::next(o) == outer.end())
            break; // a trailing "/" of the outer path
        if (i == inner.end() || *o != *i)
            return std::nullopt;
    }
    fs::path rest;
    for (; i != inner.end(); ++i) {
        if (!i->empty())
            rest /= *i;
    }
    if (rest.empty())
        return std::nullopt;
    return rest;
}

// Splits "a/b/c" into "a/b" and "c".
std::pair<std::string, std::string> splitLast(const std::string& rel)
{
    size_t slash = rel.rfind('/');
    if (slash == std::string::npos)
        return { std::string(), rel };
    return { rel.substr(0, slash), rel.substr(slash + 1) };
}

CommandResult errnoFailure(int err)
{
    return failure(g_strerror(err));
}

} // namespace

std::vector<fs::path> toolFoldersFromDump(std::string_view json)
{
    std::vector<fs::path> folders;
    Json root = Json::parse(json, nullptr, false);
    if (!root.is_object())
        return folders;
    const Json* config = &root;
    if (auto it = root.find("config"); it != root.end() && it->is_object())
        config = &*it;
    auto dirs = config->find("directories");
    if (dirs == config->end() || !dirs->is_object())
        return folders;
    for (const char* key : { "data", "user" }) {
        auto it = dirs->find(key);
        if (it != dirs->end() && it->is_string()) {
            fs::path p = it->get<std::string>();
            if (p.is_absolute())
                folders.push_back(p);
        }
    }
    return folders;
}

std::optional<std::vector<fs::path>> toolFolders(const Config& cfg, const RunCancel* cancel)
{
    auto tool = findCli(cfg.resources, cfg.userHome);
    if (!tool)
        return std::nullopt;
    RunResult ran = run(tool->string(), { "config", "dump", "--format", "json" }, kDumpTimeout, cfg.WORK, cancel);
    if (ran.code != 0)
        return std::nullopt;
    return toolFoldersFromDump(ran.out);
}

std::optional<std::vector<fs::path>> ToolFolderCache::get(const Config& cfg, const RunCancel* cancel)
{
    auto tool = findCli(cfg.resources, cfg.userHome);
    if (!tool)
        return std::nullopt;
    std::lock_guard guard(m_lock);
    if (m_folders && m_tool == *tool)
        return m_folders;
    auto folders = toolFolders(cfg, cancel);
    if (!folders || folders->empty())
        return folders;
    m_tool = *tool;
    m_folders = std::move(folders);
    return m_folders;
}

void ToolFolderCache::forget()
{
    std::lock_guard guard(m_lock);
    m_folders.reset();
}

CommandResult copyIn(const Config& cfg, const BridgeMessage& msg, const std::vector<fs::path>& folders, Resolver how)
{
    auto from = argText(msg, "from");
    auto to = argText(msg, "to");
    auto location = to ? safePath(*to, cfg.WORK) : std::nullopt;
    auto toRel = location ? relativeInside(cfg.WORK, *location) : std::nullopt;
    if (!from || !toRel || toRel->empty())
        return failure(kCopyInArgs);

    // The source with every link followed, compared with the tool's folders likewise: a
    // link below them that leads elsewhere leads out.
    fs::path source(*from);
    if (!source.is_absolute() || from->find('\0') != std::string::npos)
        return failure(std::string(kCopyInOutside) + *from);
    std::error_code ec;
    fs::path real = fs::canonical(source, ec);
    if (ec)
        return failure(std::string(kCopyInMissing) + *from);
    fs::path base;
    fs::path inside;
    for (const fs::path& folder : folders) {
        fs::path realFolder = fs::canonical(folder, ec);
        if (ec)
            continue;
        if (auto rest = strictlyBelow(realFolder, real)) {
            base = realFolder;
            inside = *rest;
            break;
        }
    }
    if (base.empty())
        return failure(std::string(kCopyInOutside) + *from);

    // From here on both sides are opened below folder descriptors without following links,
    // so a link swapped in after the check above makes the copy fail instead of leading out.
    UniqueFd baseFd(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    auto [fromFolder, fromName] = splitLast(inside.generic_string());
    UniqueFd fromDir;
    struct stat st;
    if (!baseFd || openBeneath(baseFd.get(), fromFolder, O_RDONLY | O_DIRECTORY, fromDir, how) != 0
        || ::fstatat(fromDir.get(), fromName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return failure(std::string(kCopyInMissing) + *from);
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
        return failure(std::string(kCopyInKind) + *from);

    UniqueFd work(::open(cfg.WORK.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!work && errno == ENOENT) {
        fs::create_directories(cfg.WORK, ec);
        work.reset(::open(cfg.WORK.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }
    if (!work)
        return errnoFailure(errno);
    auto [toFolder, toName] = splitLast(*toRel);
    // Looked at before any folder is made, so a refusal makes nothing.
    UniqueFd existing;
    if (openBeneath(work.get(), toFolder, O_RDONLY | O_DIRECTORY, existing, how) == 0
        && ::fstatat(existing.get(), toName.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        return failure(std::string(kCopyInExists) + *to);
    UniqueFd toDir;
    if (int err = makeDirsBeneath(work.get(), toFolder, toDir, how))
        return errnoFailure(err);

    std::string temp = hiddenName();
    if (int err = copyItemAt(fromDir.get(), fromName.c_str(), toDir.get(), temp.c_str())) {
        removeItemAt(toDir.get(), temp.c_str());
        return errnoFailure(err);
    }
    // Never over an item that appeared meanwhile.
    if (::renameat2(toDir.get(), temp.c_str(), toDir.get(), toName.c_str(), RENAME_NOREPLACE) != 0) {
        int err = errno;
        removeItemAt(toDir.get(), temp.c_str());
        return err == EEXIST ? failure(std::string(kCopyInExists) + *to) : errnoFailure(err);
    }
    return CommandResult { { "ok", true }, { "path", location->string() } };
}

CommandResult copyInCommand(const CommandEnv& env, CommandCall& call)
{
    if (!findCli(env.cfg.resources, env.cfg.userHome))
        return failure(kToolMissing);
    auto folders = env.toolFolders ? env.toolFolders->get(env.cfg, env.runCancel) : toolFolders(env.cfg, env.runCancel);
    if (!folders || folders->empty())
        return failure(kCopyInNoFolders);
    return copyIn(env.cfg, call.msg, *folders);
}

} // namespace mrv
