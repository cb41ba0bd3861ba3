/*
 * Works out which folders a sketch's compiler commands search for headers, and decides whether a
 * requested path may be shown. The folder list from databaseIncludeDirs is meant to be handed to
 * readableHeader. Both sides are made canonical first, so links and ".." are resolved before the
 * two are compared.
 */
#include "lsp/header_access.h"

#include "lsp/clangd_setup.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <system_error>

namespace mrv {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 4> kIncludeFlags { "-isystem", "-idirafter", "-iquote", "-I" };

// Compares whole path components, not characters, so /a/bc/x.h is not within /a/b. The folder
// itself does not count: something of `file` must remain once `dir` is used up.
bool isWithin(const fs::path& file, const fs::path& dir)
{
    auto d = dir.begin();
    auto f = file.begin();
    for (; d != dir.end(); ++d, ++f) {
        if (d->empty() && std::next(d) == dir.end())
            break; // a trailing separator
        if (f == file.end() || *f != *d)
            return false;
    }
    return f != file.end();
}

} // namespace

std::vector<fs::path> databaseIncludeDirs(const fs::path& dir)
{
    std::vector<fs::path> out;
    auto add = [&out](const std::string& folder) {
        if (folder.empty() || folder.front() != '/')
            return;
        std::error_code ec;
        fs::path canonical = fs::canonical(folder, ec);
        if (ec || !fs::is_directory(canonical, ec))
            return;
        if (std::find(out.begin(), out.end(), canonical) == out.end())
            out.push_back(canonical);
    };
    for (const auto& words : databaseCommandLines(dir)) {
        for (size_t i = 0; i < words.size(); i++) {
            for (std::string_view flag : kIncludeFlags) {
                if (words[i] == flag) {
                    // Steps over the argument so that it is not itself examined as a flag; a flag
                    // that ends the command adds nothing.
                    if (i + 1 < words.size())
                        add(words[++i]);
                    break;
                }
                if (words[i].starts_with(flag)) {
                    add(words[i].substr(flag.size()));
                    break;
                }
            }
        }
    }
    return out;
}

std::optional<fs::path> readableHeader(const std::vector<fs::path>& dirs, std::string_view path)
{
    // A system call would end the path at an embedded NUL and so look up a different file from the
    // one named.
    if (path.empty() || path.front() != '/' || path.find('\0') != std::string_view::npos)
        return std::nullopt;
    std::error_code ec;
    fs::path canonical = fs::canonical(fs::path(path), ec);
    if (ec || !fs::is_regular_file(canonical, ec))
        return std::nullopt;
    static constexpr std::array<std::string_view, 11> kExtensions { "", ".h", ".hh", ".hpp", ".hxx", ".c", ".cc",
        ".cpp", ".cxx", ".tcc", ".ipp" };
    // Taken from the canonical path, so a link called x.h that leads to notes.txt is judged as
    // ".txt" and refused.
    std::string ext = canonical.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    if (std::find(kExtensions.begin(), kExtensions.end(), ext) == kExtensions.end())
        return std::nullopt;
    auto size = fs::file_size(canonical, ec);
    if (ec || size > kHeaderMaxBytes)
        return std::nullopt;
    for (const fs::path& d : dirs)
        if (isWithin(canonical, d))
            return canonical;
    return std::nullopt;
}

} // namespace mrv
