/*
 * Works out which rule files take effect over a list of folders, and turns one file into logical
 * lines. The folders' order is their priority: a name met in an earlier folder hides the same name
 * in later ones.
 */
#include "doctor/udev_rules.h"

#include <algorithm>
#include <set>
#include <string_view>
#include <system_error>

#include "core/text.h"
#include "platform/file_io.h"

namespace mrv {

namespace fs = std::filesystem;

std::vector<fs::path> effectiveRules(const std::vector<fs::path>& dirs)
{
    std::set<std::string> seen;
    std::vector<fs::path> out;
    for (const auto& dir : dirs) {
        std::vector<fs::path> files;
        std::error_code ec;
        for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
            if (it->path().extension() == ".rules")
                files.push_back(it->path());
        }
        std::sort(files.begin(), files.end());
        for (const auto& f : files) {
            // The name is noted before the mask tests below, so a masked file also hides its
            // namesakes: an empty 50-a.rules in the first folder switches off 50-a.rules in the
            // second.
            if (!seen.insert(f.filename().string()).second)
                continue;
            std::error_code lec;
            if (fs::is_symlink(f, lec) && fs::read_symlink(f, lec) == "/dev/null")
                continue;
            // An error here, as for a link whose target is gone, leaves the file out too.
            if (fs::is_empty(f, lec) || lec)
                continue;
            out.push_back(f);
        }
    }
    return out;
}

std::vector<std::string> ruleLines(const fs::path& file)
{
    std::vector<std::string> out;
    std::string text = readSmall(file);
    std::string current;
    for (std::string_view line : splitLines(text)) {
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        // Tested after the carriage return is gone, so a continuation also works in files with
        // CRLF line ends.
        bool continued = !line.empty() && line.back() == '\\';
        if (continued)
            line.remove_suffix(1);
        current += line;
        if (continued)
            continue;
        size_t first = current.find_first_not_of(" \t");
        // The test sees the joined line, so a comment ending in a backslash takes the next line
        // with it.
        if (first != std::string::npos && current[first] != '#')
            out.push_back(current);
        current.clear();
    }
    if (!current.empty() && current.find_first_not_of(" \t") != std::string::npos)
        out.push_back(current);
    return out;
}

} // namespace mrv
