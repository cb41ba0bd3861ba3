#include "platform/dir_fd.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "core/path_components.h"
#include "platform/file_io.h"

namespace mrv {

namespace {

bool isLinkAt(int dir, const char* name)
{
    struct stat st;
    return ::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

// One openat per component, each below the folder opened before it and with O_NOFOLLOW, so
// no component can be a link. With `create`, each missing folder is made first.
int walk(int dir, const std::vector<std::string_view>& parts, int flags, bool create, UniqueFd& out)
{
    if (parts.empty()) {
        out.reset(::openat(dir, ".", flags | O_CLOEXEC));
        return out ? 0 : errno;
    }
    UniqueFd held;
    for (size_t i = 0; i < parts.size(); ++i) {
        std::string name(parts[i]);
        int at = held ? held.get() : dir;
        if (create && ::mkdirat(at, name.c_str(), 0777) != 0 && errno != EEXIST)
            return errno;
        // Folders on the way are only passed through: search permission is enough for them.
        int f = i + 1 == parts.size() ? flags : O_PATH | O_DIRECTORY;
        UniqueFd next(::openat(at, name.c_str(), f | O_NOFOLLOW | O_CLOEXEC));
        if (!next) {
            // A link opened as a folder fails as "not a folder"; name it as openat2 does.
            int err = errno;
            return err == ENOTDIR && isLinkAt(at, name.c_str()) ? ELOOP : err;
        }
        held = std::move(next);
    }
    // With O_PATH a link is opened as itself instead of failing: only when O_NOFOLLOW asks.
    struct stat st;
    if ((flags & O_PATH) && !(flags & O_NOFOLLOW) && ::fstat(held.get(), &st) == 0 && S_ISLNK(st.st_mode))
        return ELOOP;
    out = std::move(held);
    return 0;
}

int openat2Beneath(int dir, std::string_view rel, int flags, UniqueFd& out)
{
    struct open_how how = {};
    how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    std::string path(rel.empty() ? "." : rel);
    long fd = ::syscall(SYS_openat2, dir, path.c_str(), &how, sizeof how);
    if (fd < 0)
        return errno;
    out.reset(static_cast<int>(fd));
    return 0;
}

// The components of `rel`, or EXDEV when it is absolute or climbs.
int checkedParts(std::string_view rel, std::vector<std::string_view>& parts)
{
    if (rel.starts_with('/'))
        return EXDEV;
    for (auto c : pathComponents(rel)) {
        if (c == "..")
            return EXDEV;
        if (c != ".")
            parts.push_back(c);
    }
    return 0;
}

int readLinkAt(int dir, const char* name, std::string& target)
{
    target.assign(256, '\0');
    for (;;) {
        ssize_t n = ::readlinkat(dir, name, target.data(), target.size());
        if (n < 0)
            return errno;
        if (static_cast<size_t>(n) < target.size()) {
            target.resize(static_cast<size_t>(n));
            return 0;
        }
        target.resize(target.size() * 2);
    }
}

int copyBytes(int in, int out)
{
    char buf[64 * 1024];
    for (;;) {
        ssize_t n = ::read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        if (n == 0)
            return 0;
        if (int err = writeAll(out, std::string_view(buf, static_cast<size_t>(n))))
            return err;
    }
}

// Copies the bytes of [from, to) of `in` to the same place in `out`.
int copyRange(int in, int out, off_t from, off_t to)
{
    char buf[64 * 1024];
    while (from < to) {
        size_t want = static_cast<size_t>(std::min<off_t>(to - from, static_cast<off_t>(sizeof buf)));
        ssize_t n = ::pread(in, buf, want, from);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        if (n == 0)
            return 0; // the file shrank meanwhile
        for (ssize_t done = 0; done < n;) {
            ssize_t w = ::pwrite(out, buf + done, static_cast<size_t>(n - done), from + done);
            if (w < 0 && errno == EINTR)
                continue;
            if (w < 0)
                return errno;
            done += w;
        }
        from += n;
    }
    return 0;
}

// Copies a file's content with its holes left as holes, so a sparse file of terabytes
// takes no more room in the copy than in the original. Where the file system cannot tell
// its holes (or `in` is not a file), every byte is copied.
int copyFileData(int in, int out)
{
    struct stat st;
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode))
        return copyBytes(in, out);
    off_t at = 0;
    while (at < st.st_size) {
        off_t data = ::lseek(in, at, SEEK_DATA);
        if (data < 0 && errno == ENXIO)
            break; // only a hole is left
        if (data < 0)
            return at == 0 ? copyBytes(in, out) : errno;
        off_t hole = ::lseek(in, data, SEEK_HOLE);
        if (hole < 0)
            return errno;
        if (int err = copyRange(in, out, data, hole))
            return err;
        at = hole;
    }
    // The file's length, a hole at its end included.
    return ::ftruncate(out, st.st_size) == 0 ? 0 : errno;
}

UniqueDir openDirAt(int dir, const char* name)
{
    UniqueFd fd(::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    return fd ? openDirStream(std::move(fd)) : nullptr;
}

// Calls `fn(folderFd, name)` for each item of the folder but "." and ".."; stops at the
// first error `fn` returns, or a failed read of the folder.
template <typename Fn> int forEachItem(DIR* dir, Fn fn)
{
    for (;;) {
        errno = 0;
        struct dirent* e = ::readdir(dir);
        if (!e)
            return errno;
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
            continue;
        if (int err = fn(::dirfd(dir), e->d_name))
            return err;
    }
}

} // namespace

int openBeneath(int dir, std::string_view rel, int flags, UniqueFd& out, Resolver how)
{
    std::vector<std::string_view> parts;
    if (int err = checkedParts(rel, parts))
        return err;
    if (how == Resolver::Kernel) {
        int err = openat2Beneath(dir, rel, flags, out);
        if (err != ENOSYS)
            return err;
    }
    return walk(dir, parts, flags, false, out);
}

int makeDirsBeneath(int dir, std::string_view rel, UniqueFd& out, Resolver how)
{
    int err = openBeneath(dir, rel, O_RDONLY | O_DIRECTORY, out, how);
    if (err != ENOENT)
        return err;
    std::vector<std::string_view> parts;
    checkedParts(rel, parts);
    return walk(dir, parts, O_RDONLY | O_DIRECTORY, true, out);
}

int copyItemAt(int from, const char* name, int to, const char* toName)
{
    struct stat st;
    if (::fstatat(from, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno;
    mode_t perms = st.st_mode & 07777;
    if (S_ISLNK(st.st_mode)) {
        std::string target;
        if (int err = readLinkAt(from, name, target))
            return err;
        return ::symlinkat(target.c_str(), to, toName) == 0 ? 0 : errno;
    }
    if (S_ISREG(st.st_mode)) {
        // O_NONBLOCK: should a pipe have taken the file's place since, opening it cannot hang.
        UniqueFd in(::openat(from, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (!in)
            return errno;
        UniqueFd out(::openat(to, toName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!out)
            return errno;
        if (int err = copyFileData(in.get(), out.get()))
            return err;
        return ::fchmod(out.get(), perms) == 0 ? 0 : errno;
    }
    if (!S_ISDIR(st.st_mode))
        return ENOTSUP;
    UniqueDir entries = openDirAt(from, name);
    if (!entries)
        return errno;
    if (::mkdirat(to, toName, 0700) != 0)
        return errno;
    UniqueFd copy(::openat(to, toName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!copy)
        return errno;
    int err = forEachItem(
        entries.get(), [&](int folder, const char* item) { return copyItemAt(folder, item, copy.get(), item); });
    if (err)
        return err;
    // The folder's own permissions last: a read-only folder is filled before it becomes so.
    return ::fchmod(copy.get(), perms) == 0 ? 0 : errno;
}

int removeItemAt(int dir, const char* name)
{
    if (::unlinkat(dir, name, 0) == 0)
        return 0;
    if (errno != EISDIR)
        return errno;
    UniqueDir entries = openDirAt(dir, name);
    if (!entries)
        return errno;
    if (int err = forEachItem(entries.get(), removeItemAt))
        return err;
    return ::unlinkat(dir, name, AT_REMOVEDIR) == 0 ? 0 : errno;
}

} // namespace mrv
