#include "bridge/sketch_list_command.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/text.h"
#include "platform/unique_fd.h"

namespace mrv {

namespace {

int64_t seconds(const struct timespec& t)
{
    return t.tv_sec < 0 && t.tv_nsec > 0 ? static_cast<int64_t>(t.tv_sec) + 1 : static_cast<int64_t>(t.tv_sec);
}

/// A folder met while listing, opened for reading its items without following a link.
UniqueFd openFolderAt(int dir, const char* name)
{
    return UniqueFd(::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

/// Whether the item `name` of the folder `dir` is a sketch folder (not a link); then its
/// time in `t`. Two looks and no descriptor: a sketchbook of thousands costs about two
/// stats per sketch. A folder swapped for a link between the two looks could have a file
/// beyond it looked at (never opened): the page opens sketches below the work folder's
/// descriptor, which refuses links.
bool isSketch(int dir, const std::string& name, int64_t& t)
{
    struct stat self;
    struct stat main;
    const std::string file = name + "/" + name + ".ino";
    if (::fstatat(dir, name.c_str(), &self, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(self.st_mode)
        || ::fstatat(dir, file.c_str(), &main, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(main.st_mode))
        return false;
    // A save replaces a file by renaming into the folder, which changes the folder's time;
    // an editor that writes in place changes the main file's.
    t = std::max(seconds(self.st_mtim), seconds(main.st_mtim));
    return true;
}

/// Reads the folder's items into `each(folderFd, name, isFolder)`, hidden names skipped,
/// while `budget` lasts; false when it ran out first.
template <typename Fn> bool eachItem(UniqueFd folder, size_t& budget, Fn each)
{
    UniqueDir dir = openDirStream(std::move(folder));
    if (!dir)
        return true;
    for (;;) {
        struct dirent* e = ::readdir(dir.get());
        if (!e)
            return true;
        if (e->d_name[0] == '.')
            continue;
        if (budget == 0)
            return false;
        --budget;
        bool isFolder = e->d_type == DT_DIR;
        if (e->d_type == DT_UNKNOWN) {
            struct stat st;
            isFolder = ::fstatat(::dirfd(dir.get()), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
        }
        each(::dirfd(dir.get()), std::string(e->d_name), isFolder);
    }
}

std::string pageText(const std::string& name)
{
    // Most names are ASCII, which is valid and composed as it is.
    if (std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return name;
    return toNfc(decodeUtf8Lossy(name));
}

} // namespace

CommandResult listSketches(const std::filesystem::path& work, size_t limit)
{
    Json paths = Json::array();
    Json times = Json::array();
    Json taken = Json::array();
    size_t budget = limit;
    bool complete = true;
    // Two flat lists rather than one object per sketch: the page reads a list of plain
    // values many times faster than as many small objects.
    auto add = [&paths, &times](const std::string& group, const std::string& name, int64_t t) {
        paths.push_back(group.empty() ? pageText(name) : pageText(group) + "/" + pageText(name));
        times.push_back(t);
    };
    UniqueFd root(::open(work.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    UniqueFd again(root ? ::fcntl(root.get(), F_DUPFD_CLOEXEC, 0) : -1);
    if (root && again) {
        // Folders of the top level that are no sketches are looked into once they are all
        // known, so the top level is whole before the budget goes to anything deeper.
        std::vector<std::string> groups;
        complete = eachItem(std::move(root), budget, [&](int dir, const std::string& name, bool isFolder) {
            int64_t t = 0;
            if (isFolder && isSketch(dir, name, t))
                return add({}, name, t);
            taken.push_back(pageText(name));
            if (isFolder)
                groups.push_back(name);
        });
        for (size_t i = 0; complete && i < groups.size(); ++i) {
            UniqueFd group = openFolderAt(again.get(), groups[i].c_str());
            if (!group)
                continue;
            complete = eachItem(std::move(group), budget, [&](int dir, const std::string& name, bool isFolder) {
                int64_t t = 0;
                if (isFolder && isSketch(dir, name, t))
                    add(groups[i], name, t);
            });
        }
    }
    return CommandResult { { "ok", true }, { "paths", std::move(paths) }, { "t", std::move(times) },
        { "taken", std::move(taken) }, { "complete", complete } };
}

CommandResult sketchesCommand(const CommandEnv& env, CommandCall&)
{
    return listSketches(env.cfg.WORK);
}

} // namespace mrv
