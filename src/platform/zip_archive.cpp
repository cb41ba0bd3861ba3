#include "platform/zip_archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>
#include <string_view>
#include <system_error>

#include "core/path_components.h"
#include "platform/glib_ptr.h"

namespace mrv {

namespace fs = std::filesystem;

namespace {

using ReadArchive = GOwned<archive, archive_read_free>;
using WriteArchive = GOwned<archive, archive_write_free>;
using EntryPtr = GOwned<archive_entry, archive_entry_free>;

/// Splits a relative name into components, dropping empty and "." ones.
/// Returns false for an absolute name or one with a ".." component.
bool safeComponents(std::string_view name, std::vector<std::string_view>& parts)
{
    if (name.empty() || name.front() == '/')
        return false;
    for (std::string_view part : pathComponents(name)) {
        if (part == "..")
            return false;
        if (part != ".")
            parts.push_back(part);
    }
    return !parts.empty();
}

/// Whether a symbolic link at `linkParts` pointing at `target` stays inside the root,
/// resolved by name from the link's own folder (links inside are refused at write time,
/// so no earlier link can bend this path).
bool linkStaysInside(const std::vector<std::string_view>& linkParts, std::string_view target)
{
    if (target.empty() || target.front() == '/')
        return false;
    long depth = static_cast<long>(linkParts.size()) - 1;
    for (std::string_view part : pathComponents(target)) {
        if (part == "..") {
            if (--depth < 0)
                return false;
        } else if (part != ".") {
            ++depth;
        }
    }
    return true;
}

std::string joined(const std::vector<std::string_view>& parts)
{
    std::string out;
    for (auto part : parts) {
        if (!out.empty())
            out += '/';
        out += part;
    }
    return out;
}

bool isWithin(const fs::path& p, const fs::path& root)
{
    auto [rootEnd, pEnd] = std::mismatch(root.begin(), root.end(), p.begin(), p.end());
    return rootEnd == root.end();
}

bool copyData(archive* in, archive* out)
{
    for (;;) {
        const void* buf = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        int r = archive_read_data_block(in, &buf, &size, &offset);
        if (r == ARCHIVE_EOF)
            return true;
        if (r != ARCHIVE_OK)
            return false;
        if (archive_write_data_block(out, buf, size, offset) != ARCHIVE_OK)
            return false;
    }
}

} // namespace

ExtractStatus extractZip(const fs::path& zip, const fs::path& dest)
{
    return extractArchive(zip, dest, ArchiveFormat::Zip);
}

ExtractStatus extractArchive(
    const fs::path& archivePath, const fs::path& dest, ArchiveFormat format, const std::vector<std::string>& only)
{
    ReadArchive in(archive_read_new());
    WriteArchive out(archive_write_disk_new());
    if (!in || !out)
        return ExtractStatus::CannotStart;
    if (format == ArchiveFormat::Zip) {
        archive_read_support_format_zip(in.get());
    } else {
        archive_read_support_filter_gzip(in.get());
        archive_read_support_format_tar(in.get());
    }

    std::error_code ec;
    fs::create_directories(dest, ec);
    // The write side refuses any link on the way to an entry, so the destination itself
    // must be named without links.
    fs::path root = fs::canonical(dest, ec);
    if (ec)
        return ExtractStatus::Bad;

    // Names reach the disk writer already joined to the absolute root, so the
    // absolute-path refusal is done here by name; ".." and links on the path are refused
    // by the writer as a second line.
    archive_write_disk_set_options(out.get(),
        ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS
            | ARCHIVE_EXTRACT_NO_HFS_COMPRESSION);

    if (archive_read_open_filename(in.get(), archivePath.c_str(), 65536) != ARCHIVE_OK)
        return ExtractStatus::Bad;

    std::vector<fs::path> links;
    for (;;) {
        archive_entry* entry = nullptr;
        int r = archive_read_next_header(in.get(), &entry);
        if (r == ARCHIVE_EOF)
            break;
        if (r != ARCHIVE_OK && r != ARCHIVE_WARN)
            return ExtractStatus::Bad;
        const char* name = archive_entry_pathname(entry);
        std::vector<std::string_view> parts;
        if (!name || !safeComponents(name, parts)) {
            // A tar archive of a folder starts with the folder itself ("./"): harmless when
            // it is not written.
            std::string_view n = name ? name : "";
            bool topFolder = !only.empty() && archive_entry_filetype(entry) == AE_IFDIR && !n.empty()
                && n.front() == '.' && n.find_first_not_of("./") == std::string_view::npos
                && n.find("..") == std::string_view::npos;
            if (!topFolder)
                return ExtractStatus::Bad;
            continue;
        }
        if (archive_entry_hardlink(entry))
            return ExtractStatus::Bad;
        mode_t type = archive_entry_filetype(entry);
        mode_t perm = archive_entry_perm(entry) & 0755;
        if (type == AE_IFDIR) {
            perm |= 0700; // we must be able to fill it
        } else if (type == AE_IFREG) {
            perm |= 0600;
        } else if (type == AE_IFLNK) {
            const char* target = archive_entry_symlink(entry);
            if (!target || !linkStaysInside(parts, target))
                return ExtractStatus::Bad;
        } else {
            return ExtractStatus::Bad;
        }
        if (!only.empty() && std::find(only.begin(), only.end(), joined(parts)) == only.end())
            continue; // checked above, not wanted: its data is skipped by the next header read
        fs::path full = root;
        for (auto part : parts)
            full /= fs::path(std::string(part));
        archive_entry_set_pathname(entry, full.c_str());
        if (type != AE_IFLNK)
            archive_entry_set_perm(entry, perm);
        archive_entry_set_uid(entry, 0);
        archive_entry_set_gid(entry, 0);
        if (archive_write_header(out.get(), entry) != ARCHIVE_OK)
            return ExtractStatus::Bad;
        if (type == AE_IFREG && archive_entry_size(entry) > 0 && !copyData(in.get(), out.get()))
            return ExtractStatus::Bad;
        if (archive_write_finish_entry(out.get()) != ARCHIVE_OK)
            return ExtractStatus::Bad;
        if (type == AE_IFLNK)
            links.push_back(full);
    }
    if (archive_write_close(out.get()) != ARCHIVE_OK)
        return ExtractStatus::Bad;
    // Each link stays inside by name, but links can lead through one another ("a/b" -> "..",
    // "c" -> "a/b/.."), so check where every one really leads now that all are in place.
    for (const auto& link : links) {
        // Resolve the target itself: a dangling link would otherwise be taken at its own name.
        fs::path target = fs::read_symlink(link, ec);
        if (ec || target.is_absolute())
            return ExtractStatus::Bad;
        fs::path real = fs::weakly_canonical(link.parent_path() / target, ec);
        if (ec || !isWithin(real, root))
            return ExtractStatus::Bad;
    }
    return ExtractStatus::Ok;
}

bool writeZip(const fs::path& path, const std::vector<ZipEntry>& entries)
{
    return writeArchive(path, entries, ArchiveFormat::Zip);
}

bool writeArchive(const fs::path& path, const std::vector<ZipEntry>& entries, ArchiveFormat format)
{
    WriteArchive out(archive_write_new());
    if (!out)
        return false;
    int formatSet = format == ArchiveFormat::Zip
        ? archive_write_set_format_zip(out.get())
        : (archive_write_add_filter_gzip(out.get()) == ARCHIVE_OK ? archive_write_set_format_pax_restricted(out.get())
                                                                  : ARCHIVE_FATAL);
    if (formatSet != ARCHIVE_OK || archive_write_open_filename(out.get(), path.c_str()) != ARCHIVE_OK)
        return false;
    for (const auto& e : entries) {
        EntryPtr entry(archive_entry_new());
        archive_entry_set_pathname(entry.get(), e.name.c_str());
        archive_entry_set_perm(entry.get(), e.mode);
        archive_entry_set_mtime(entry.get(), 0, 0);
        switch (e.type) {
        case ZipEntry::Type::File:
            archive_entry_set_filetype(entry.get(), AE_IFREG);
            archive_entry_set_size(entry.get(), static_cast<la_int64_t>(e.data.size()));
            break;
        case ZipEntry::Type::Dir:
            archive_entry_set_filetype(entry.get(), AE_IFDIR);
            archive_entry_set_size(entry.get(), 0);
            break;
        case ZipEntry::Type::Link:
            archive_entry_set_filetype(entry.get(), AE_IFLNK);
            archive_entry_set_symlink(entry.get(), e.data.c_str());
            archive_entry_set_size(entry.get(), 0);
            break;
        case ZipEntry::Type::HardLink:
            archive_entry_set_filetype(entry.get(), AE_IFREG);
            archive_entry_set_hardlink(entry.get(), e.data.c_str());
            archive_entry_set_size(entry.get(), 0);
            break;
        }
        if (archive_write_header(out.get(), entry.get()) != ARCHIVE_OK)
            return false;
        if (e.type == ZipEntry::Type::File && !e.data.empty()
            && archive_write_data(out.get(), e.data.data(), e.data.size()) != static_cast<la_ssize_t>(e.data.size()))
            return false;
    }
    return archive_write_close(out.get()) == ARCHIVE_OK;
}

bool folderEntries(const fs::path& folder, std::vector<ZipEntry>& out)
{
    fs::path top = folder.filename();
    if (top.empty())
        top = folder.parent_path().filename();
    auto add = [&](const fs::path& p, const std::string& name) {
        struct stat st;
        if (::lstat(p.c_str(), &st) != 0)
            return false;
        ZipEntry e;
        e.name = name;
        e.mode = st.st_mode & 07777;
        if (S_ISDIR(st.st_mode)) {
            e.type = ZipEntry::Type::Dir;
            e.name += "/";
        } else if (S_ISLNK(st.st_mode)) {
            std::error_code ec;
            e.type = ZipEntry::Type::Link;
            e.data = fs::read_symlink(p, ec).string();
            if (ec)
                return false;
        } else if (S_ISREG(st.st_mode)) {
            std::ifstream in(p, std::ios::binary);
            if (!in)
                return false;
            std::ostringstream ss;
            ss << in.rdbuf();
            e.data = ss.str();
        } else {
            return false;
        }
        out.push_back(std::move(e));
        return true;
    };
    if (!add(folder, top.string()))
        return false;
    std::error_code ec;
    fs::recursive_directory_iterator it(folder, fs::directory_options::none, ec);
    if (ec)
        return false;
    for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec)
            return false;
        if (!add(it->path(), (top / it->path().lexically_relative(folder)).generic_string()))
            return false;
    }
    return true;
}

} // namespace mrv
