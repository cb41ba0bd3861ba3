#include "app/sketch_arg.h"

#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <optional>
#include <system_error>
#include <vector>

#include "bridge/reply_text.h"
#include "platform/dir_fd.h"
#include "platform/file_io.h"
#include "platform/unique_fd.h"

namespace mrv {

namespace fs = std::filesystem;

namespace {

std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

bool isSketchSource(const std::string& name)
{
    std::string ext = lower(fs::path(name).extension().string());
    return ext == ".ino" || ext == ".h" || ext == ".cpp" || ext == ".c";
}

/// `path` relative to `base` when it lies inside it (both already canonical).
std::optional<fs::path> inside(const fs::path& base, const fs::path& path)
{
    fs::path rel = path.lexically_relative(base);
    if (rel.empty() || rel == "." || *rel.begin() == "..")
        return std::nullopt;
    return rel;
}

SketchArg refused(std::string notice)
{
    return { false, {}, std::move(notice) };
}

// Opens the item `name` of the folder `dir` for reading when it is a regular file, never
// through a link (ELOOP) and never hanging on a pipe put in its place. Returns 0 or errno.
int openRegularAt(int dir, const std::string& name, UniqueFd& out)
{
    out.reset(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!out)
        return errno;
    struct stat st;
    if (::fstat(out.get(), &st) != 0)
        return errno;
    return S_ISREG(st.st_mode) ? 0 : EINVAL;
}

// Copies the open file `in` to the new file `name` of the folder `to`.
int copyInto(int in, int to, const std::string& name)
{
    UniqueFd out(::openat(to, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!out)
        return errno;
    char buf[64 * 1024];
    for (;;) {
        ssize_t n = ::read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n < 0 ? errno : 0;
        if (int err = writeAll(out.get(), std::string_view(buf, static_cast<size_t>(n))))
            return err;
    }
}

std::string joined(const std::vector<std::string>& names)
{
    std::string out;
    for (const auto& n : names)
        out += (out.empty() ? "" : ", ") + n;
    return out;
}

} // namespace

SketchArg prepareSketchArg(const fs::path& work, const fs::path& file)
{
    if (lower(file.extension().string()) != ".ino")
        return refused(kNotSketch + file.string());
    std::error_code ec;
    const fs::path absFile = fs::absolute(file, ec).lexically_normal();
    const std::string fileName = absFile.filename().string();
    // The named file itself is never a link: it is opened below its folder with O_NOFOLLOW.
    UniqueFd source(::open(absFile.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    UniqueFd mainFile;
    int err = ec || !source ? ENOENT : openRegularAt(source.get(), fileName, mainFile);
    if (err == ELOOP)
        return refused(kSketchIsLink + file.string());
    if (err)
        return refused(kSketchMissing + file.string());

    fs::create_directories(work, ec);
    fs::path realWork = fs::weakly_canonical(work, ec);
    fs::path realFolder = fs::canonical(absFile.parent_path(), ec);
    if (ec)
        return refused(kSketchMissing + file.string());
    if (auto rel = inside(realWork, realFolder / fileName))
        return { true, rel->generic_string(), {} };

    // Outside: the files that make up the sketch. Links among them stay behind, named.
    std::string stem = absFile.stem().string();
    std::vector<std::string> others;
    std::vector<std::string> links;
    if (realFolder.filename() == stem) {
        UniqueFd listed(::openat(source.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        UniqueDir dir = listed ? openDirStream(std::move(listed)) : nullptr;
        while (dir) {
            struct dirent* e = ::readdir(dir.get());
            if (!e)
                break;
            std::string name = e->d_name;
            struct stat st;
            if (name == fileName || !isSketchSource(name)
                || ::fstatat(source.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            if (S_ISLNK(st.st_mode))
                links.push_back(name);
            else if (S_ISREG(st.st_mode))
                others.push_back(name);
        }
        std::sort(others.begin(), others.end());
        std::sort(links.begin(), links.end());
    }
    auto clashes = [&](const std::string& name) {
        return std::any_of(
            others.begin(), others.end(), [&](const std::string& p) { return lower(p) == lower(name + ".ino"); });
    };

    UniqueFd workFd(::open(work.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!workFd)
        return refused(kSketchCopyFailed + std::string(g_strerror(errno)));
    // The first free name; creating the folder is the test, so two copies never share one.
    std::string name = stem;
    for (int n = 2;; ++n) {
        struct stat st;
        if (!clashes(name) && ::fstatat(workFd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (::mkdirat(workFd.get(), name.c_str(), 0777) == 0)
                break;
            // Taken meanwhile: the next name. Anything else is a failure.
            if (errno != EEXIST)
                return refused(kSketchCopyFailed + std::string(g_strerror(errno)));
        }
        name = stem + "_" + std::to_string(n);
    }

    UniqueFd target(::openat(workFd.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    err = target ? copyInto(mainFile.get(), target.get(), name + ".ino") : errno;
    for (const auto& other : others) {
        if (err)
            break;
        UniqueFd in;
        err = openRegularAt(source.get(), other, in);
        if (err == ELOOP) {
            // Made a link since it was listed: left behind like the others.
            links.push_back(other);
            err = 0;
            continue;
        }
        if (!err)
            err = copyInto(in.get(), target.get(), other);
    }
    if (err) {
        removeItemAt(workFd.get(), name.c_str());
        return refused(kSketchCopyFailed + std::string(g_strerror(err)));
    }
    std::string notice = kSketchCopied + (work / name).string();
    if (!links.empty())
        notice += "\n" + std::string(kLinksSkipped) + joined(links);
    return { true, name + "/" + name + ".ino", notice };
}

std::string sketchOpenScript(std::string_view pagePath)
{
    return "(async (p) => { const ready = () => window.MRV && MRV.CMDS && typeof MRV.CMDS.open === 'function';"
           " for (let i = 0; i < 100 && !ready(); i++) await new Promise(r => setTimeout(r, 100));"
           " if (ready()) MRV.CMDS.open(p); })("
        + js(pagePath) + ");";
}

} // namespace mrv
