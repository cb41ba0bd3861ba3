#include "bridge/file_commands.h"

#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <system_error>

#include "core/base64.h"
#include "core/text.h"
#include "platform/file_io.h"
#include "platform/unique_fd.h"
#include "tools/safe_path.h"

namespace mrv {

namespace fs = std::filesystem;

namespace {

CommandResult errnoFailure(int err)
{
    return failure(g_strerror(err));
}

// The work folder as a descriptor: every page path is opened below it, never by name from
// the root of the file system. A write may make it again when it has gone.
UniqueFd openWork(const Config& cfg, bool create = false)
{
    UniqueFd fd(::open(cfg.WORK.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd && errno == ENOENT && create) {
        std::error_code ec;
        fs::create_directories(cfg.WORK, ec);
        fd.reset(::open(cfg.WORK.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }
    return fd;
}

// Where the page path really lies below the work folder ("" for the folder itself), or
// nothing when it leaves the folder, by text or through a link.
std::optional<std::string> placeInside(const Config& cfg, std::string_view pagePath)
{
    auto location = safePath(pagePath, cfg.WORK);
    return location ? relativeInside(cfg.WORK, *location) : std::nullopt;
}

std::string tempName()
{
    static std::atomic<uint64_t> counter { 0 };
    auto now = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    return ".~mrv-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1)) + "-"
        + std::to_string(now % 1000000007u) + ".tmp";
}

// Keeps the item `name` of the folder `dir` as ".백업"/name beside it, replacing the older
// backup. The copy is made under a temporary name and renamed into place, so a concurrent
// write never finds a half-made backup or loses the folder. Every error is ignored: the
// write goes on.
void keepBackup(int dir, const std::string& name)
{
    const std::string backup(kBackupFolder);
    if (::mkdirat(dir, backup.c_str(), 0777) != 0 && errno != EEXIST)
        return;
    UniqueFd folder(::openat(dir, backup.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder)
        return;
    std::string temp = tempName();
    int err = copyItemAt(dir, name.c_str(), folder.get(), temp.c_str());
    if (!err && ::renameat(folder.get(), temp.c_str(), folder.get(), name.c_str()) != 0) {
        // A folder cannot replace a file or a non-empty folder in one step.
        removeItemAt(folder.get(), name.c_str());
        err = ::renameat(folder.get(), temp.c_str(), folder.get(), name.c_str()) == 0 ? 0 : errno;
    }
    if (err)
        removeItemAt(folder.get(), temp.c_str());
}

int64_t secondsTowardZero(const struct timespec& t)
{
    // tv_sec is rounded down; before 1970 that is away from zero.
    return t.tv_sec < 0 && t.tv_nsec > 0 ? static_cast<int64_t>(t.tv_sec) + 1 : static_cast<int64_t>(t.tv_sec);
}

// Lists the folder `folder` below the root-relative path `rel`, each folder before its
// contents. Hidden names are skipped; linked folders are listed, not entered.
void walk(UniqueFd folder, const std::string& rel, Json& files)
{
    UniqueDir dir = openDirStream(std::move(folder));
    if (!dir)
        return;
    while (files.size() < kListLimit) {
        struct dirent* e = ::readdir(dir.get());
        if (!e)
            break;
        std::string_view name = e->d_name;
        if (name.empty() || name.front() == '.')
            continue;
        struct stat st;
        bool known = ::fstatat(::dirfd(dir.get()), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0;
        bool isDir = known && S_ISDIR(st.st_mode);
        std::string itemRel = rel.empty() ? std::string(name) : rel + "/" + std::string(name);
        // Names on disk may be any bytes; the page gets valid, composed text.
        files.push_back(Json {
            { "path", toNfc(decodeUtf8Lossy(itemRel)) },
            { "dir", isDir },
            { "size", known && !isDir ? static_cast<int64_t>(st.st_size) : 0 },
            { "t", known ? secondsTowardZero(st.st_mtim) : 0 },
        });
        if (isDir) {
            UniqueFd sub(::openat(::dirfd(dir.get()), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (sub)
                walk(std::move(sub), itemRel, files);
        }
    }
}

} // namespace

int writeAtomically(int dir, const std::string& name, std::string_view bytes)
{
    // A link in the file's place is replaced, never followed.
    struct stat old;
    bool hadOld = ::fstatat(dir, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISLNK(old.st_mode);
    if (hadOld && S_ISDIR(old.st_mode))
        return EISDIR;

    std::string temp;
    UniqueFd fd;
    for (int attempt = 0; !fd; ++attempt) {
        temp = tempName();
        fd.reset(::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (!fd && (errno != EEXIST || attempt == 100))
            return errno;
    }
    auto fail = [&](int err) {
        ::unlinkat(dir, temp.c_str(), 0);
        return err;
    };
    // Keep the old file's permissions; a new file gets the usual ones (0666 less the umask).
    if (hadOld && ::fchmod(fd.get(), old.st_mode & 07777) != 0)
        return fail(errno);
    if (int err = writeAll(fd.get(), bytes))
        return fail(err);
    if (::fsync(fd.get()) != 0)
        return fail(errno);
    if (::close(fd.release()) != 0)
        return fail(errno);
    if (::renameat(dir, temp.c_str(), dir, name.c_str()) != 0)
        return fail(errno);
    // Make the rename itself durable. Some file systems cannot flush a folder (EINVAL).
    if (::fsync(dir) != 0 && errno != EINVAL)
        return errno;
    return 0;
}

CommandResult fileRead(const Config& cfg, const BridgeMessage& msg, Resolver how)
{
    auto path = argText(msg, "path");
    if (!path)
        return failure("path 필요");
    // A link out of the work folder is answered like a path that climbs out of it.
    auto rel = placeInside(cfg, *path);
    if (!rel)
        return failure("path 필요");
    // Only a regular file: a folder, a device or a pipe is no text (and a pipe would block
    // the worker forever, hence O_NONBLOCK).
    UniqueFd root = openWork(cfg);
    UniqueFd fd;
    struct stat st;
    std::string text;
    if (!root || openBeneath(root.get(), *rel, O_RDONLY | O_NOCTTY | O_NONBLOCK, fd, how) != 0
        || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || readAll(fd.get(), text) != 0)
        return failure("못 읽음: " + *path);
    // Bytes come whole: a cut photo is no photo.
    if (argBool(msg, "base64").value_or(false))
        return CommandResult { { "ok", true }, { "text", encodeBase64(text) } };
    if (!isValidUtf8(text))
        return failure("못 읽음: " + *path);
    text.resize(graphemePrefixBytes(text, kReadLimit));
    return CommandResult { { "ok", true }, { "text", std::move(text) } };
}

CommandResult fileWrite(const Config& cfg, const BridgeMessage& msg, Resolver how)
{
    auto path = argText(msg, "path");
    auto text = argText(msg, "text");
    auto location = path ? safePath(*path, cfg.WORK) : std::nullopt;
    auto rel = location ? relativeInside(cfg.WORK, *location) : std::nullopt;
    if (!text || !rel)
        return failure("path·text 필요");
    if (argBool(msg, "base64").value_or(false)) {
        auto bytes = decodeBase64(*text);
        if (!bytes)
            return failure(kNotBase64);
        *text = std::move(*bytes);
    }
    // The work folder itself can never be replaced by a file, and its parent lies outside:
    // nothing is created or touched there.
    if (rel->empty())
        return errnoFailure(EISDIR);

    size_t slash = rel->rfind('/');
    std::string folderRel = slash == std::string::npos ? std::string() : rel->substr(0, slash);
    std::string name = slash == std::string::npos ? *rel : rel->substr(slash + 1);
    UniqueFd root = openWork(cfg, true);
    if (!root)
        return errnoFailure(errno);
    UniqueFd folder;
    if (int err = makeDirsBeneath(root.get(), folderRel, folder, how))
        return errnoFailure(err);

    // A folder can never be replaced by a file: refused before anything is copied, so a
    // large folder is not first copied whole into the backup for nothing.
    struct stat st;
    bool exists = ::fstatat(folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (exists && S_ISDIR(st.st_mode))
        return errnoFailure(EISDIR);
    // The backup folder itself has no place to be kept: it would be copied into itself.
    if (exists && name != kBackupFolder)
        keepBackup(folder.get(), name);

    if (int err = writeAtomically(folder.get(), name, *text))
        return errnoFailure(err);
    return CommandResult { { "ok", true }, { "path", location->string() }, { "bytes", text->size() } };
}

CommandResult fileList(const Config& cfg, const BridgeMessage& msg, Resolver how)
{
    // A path that leaves the work folder, by text or through a link, lists the whole folder.
    std::string rel = placeInside(cfg, argText(msg, "path").value_or("")).value_or("");
    Json files = Json::array();
    UniqueFd root = openWork(cfg);
    UniqueFd folder;
    if (root && openBeneath(root.get(), rel, O_RDONLY | O_DIRECTORY, folder, how) == 0)
        walk(std::move(folder), rel, files);
    return CommandResult { { "ok", true }, { "files", std::move(files) } };
}

CommandResult readCommand(const CommandEnv& env, CommandCall& call)
{
    return fileRead(env.cfg, call.msg);
}

CommandResult writeCommand(const CommandEnv& env, CommandCall& call)
{
    return fileWrite(env.cfg, call.msg);
}

CommandResult lsCommand(const CommandEnv& env, CommandCall& call)
{
    return fileList(env.cfg, call.msg);
}

} // namespace mrv
