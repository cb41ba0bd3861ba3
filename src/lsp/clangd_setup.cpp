/*
 * Finds a clangd program and prepares what it needs for one sketch and board. A folder name is
 * derived from the pair, the arguments for the database step are built, and the resulting
 * compile_commands.json is read back for its compilers, which end up in clangd's own arguments.
 * The functions share no state and meet only in the folder passed to them, so the database must
 * exist before its compilers are read; without one the list is empty and clangd starts without
 * --query-driver.
 */
#include "lsp/clangd_setup.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <system_error>

namespace mrv {

namespace fs = std::filesystem;

namespace {

/// The words of a "command" entry: split at blanks, with quotes and backslashes as a shell takes them.
std::vector<std::string> commandWords(const std::string& command)
{
    std::vector<std::string> out;
    std::string word;
    // Kept apart from word, because a quoted empty argument is a word with no characters. For
    // example, g++ "" -DX="a b" gives three words: g++, an empty one and -DX=a b.
    bool inWord = false;
    char quote = 0;
    for (size_t i = 0; i < command.size(); i++) {
        char c = command[i];
        // Inside quotes blanks are ordinary characters, and a backslash is special only between
        // double quotes.
        if (quote) {
            if (c == quote)
                quote = 0;
            else if (c == '\\' && quote == '"' && i + 1 < command.size())
                word += command[++i];
            else
                word += c;
        } else if (c == '"' || c == '\'') {
            quote = c;
            inWord = true;
        } else if (c == '\\' && i + 1 < command.size()) {
            word += command[++i];
            inWord = true;
        } else if (c == ' ' || c == '\t' || c == '\n') {
            if (inWord)
                out.push_back(word);
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord)
        out.push_back(word);
    return out;
}

bool isExecutableFile(const fs::path& p)
{
    std::error_code ec;
    // The file type is checked as well because folders usually carry the execute bit too. A path
    // that cannot be examined counts as not executable.
    return fs::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0;
}

std::vector<std::string_view> pathFolders(std::string_view searchPath)
{
    // The views point into the caller's text, which must outlive them. Empty parts, as in
    // "/a::/b", are skipped rather than read as the current folder.
    std::vector<std::string_view> out;
    while (true) {
        size_t colon = searchPath.find(':');
        std::string_view part = searchPath.substr(0, colon);
        if (!part.empty())
            out.push_back(part);
        if (colon == std::string_view::npos)
            break;
        searchPath.remove_prefix(colon + 1);
    }
    return out;
}

bool partOk(std::string_view part, std::string_view extra)
{
    if (part.empty())
        return false;
    return std::all_of(part.begin(), part.end(), [&](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'
            || c == '.' || extra.find(c) != std::string_view::npos;
    });
}

// 64-bit FNV-1a. databaseDir puts the result in folder names, so it has to stay the same from run
// to run; changing it would orphan the existing folders.
uint64_t fnv1a(std::string_view s)
{
    uint64_t h = 14695981039346656037ull;
    for (unsigned char c : s) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

} // namespace

std::optional<fs::path> findClangd(std::string_view searchPath)
{
    auto folders = pathFolders(searchPath);
    for (std::string_view folder : folders) {
        fs::path p = fs::path(folder) / "clangd";
        if (isExecutableFile(p))
            return p;
    }
    // Reached only when no folder has a plain clangd. The comparison below is strict, so of two
    // equal versions the one in the earlier folder wins.
    std::optional<fs::path> best;
    int bestVersion = -1;
    for (std::string_view folder : folders) {
        std::error_code ec;
        for (fs::directory_iterator it(fs::path(folder), ec), end; !ec && it != end; it.increment(ec)) {
            std::string name = it->path().filename().string();
            // "clangd-" has 7 characters, so a total of 8 to 10 leaves one to three characters for
            // the version. With the digit test below, std::stoi can neither fail nor overflow:
            // "clangd-18" gives 18, while "clangd-tidy" is dropped.
            if (!name.starts_with("clangd-") || name.size() == 7 || name.size() > 10)
                continue;
            std::string_view digits = std::string_view(name).substr(7);
            if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
                continue;
            int version = std::stoi(std::string(digits));
            if (version > bestVersion && isExecutableFile(it->path())) {
                bestVersion = version;
                best = it->path();
            }
        }
    }
    return best;
}

bool validFqbn(std::string_view fqbn)
{
    int part = 0;
    while (true) {
        size_t colon = fqbn.find(':');
        std::string_view p = fqbn.substr(0, colon);
        // part counts the parts already accepted, so "=" and "," are allowed from the fourth on:
        // "a:b:c:cpu=x,speed=y" passes, "a:b=1:c" does not. An empty part, as after a trailing
        // colon, is refused.
        if (!partOk(p, part >= 3 ? "=," : ""))
            return false;
        ++part;
        if (colon == std::string_view::npos)
            break;
        fqbn.remove_prefix(colon + 1);
    }
    // Three parts, or four with options; a fifth is refused even when its characters are allowed.
    return part >= 3 && part <= 4;
}

fs::path databaseDir(const fs::path& cacheRoot, const fs::path& sketch, std::string_view fqbn)
{
    // Normalizing makes "/s/./blink" and "/s/blink/" share one folder. A trailing slash leaves an
    // empty file name, which the next step removes. Relative paths are not made absolute, so they
    // hash differently from absolute ones.
    fs::path clean = sketch.lexically_normal();
    if (clean.has_filename() == false)
        clean = clean.parent_path();
    // The line feed marks where the path ends, so that different pairs do not run together into
    // the same key; validFqbn accepts no line feed in a board name.
    std::string key = clean.string() + '\n' + std::string(fqbn);
    // 16 hex digits, padded with zeros, and the terminator.
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(fnv1a(key)));
    return cacheRoot / (clean.filename().string() + "-" + hex);
}

std::vector<std::string> databaseArgs(std::string_view fqbn, const fs::path& buildPath, const fs::path& sketch)
{
    return { "compile", "--fqbn", std::string(fqbn), "--only-compilation-database", "--build-path", buildPath.string(),
        "--format", "json", sketch.string() };
}

std::vector<std::vector<std::string>> databaseCommandLines(const fs::path& dir)
{
    std::vector<std::vector<std::string>> out;
    std::ifstream in(dir / "compile_commands.json", std::ios::binary);
    if (!in)
        return out;
    // With exceptions off, broken JSON gives a discarded value, which is not an array and so ends
    // as no entries.
    nlohmann::json db = nlohmann::json::parse(in, nullptr, false);
    if (!db.is_array())
        return out;
    for (const auto& entry : db) {
        if (!entry.is_object())
            continue;
        std::vector<std::string> words;
        if (auto a = entry.find("arguments"); a != entry.end() && a->is_array()) {
            for (const auto& w : *a)
                if (w.is_string())
                    words.push_back(w.get<std::string>());
        } else if (auto c = entry.find("command"); c != entry.end() && c->is_string()) {
            words = commandWords(c->get<std::string>());
        }
        // An object with neither form still adds an empty list, so callers must check before
        // taking the first word, as databaseCompilers does.
        out.push_back(std::move(words));
    }
    return out;
}

std::vector<std::string> databaseCompilers(const fs::path& dir)
{
    std::vector<std::string> out;
    // Paths with a comma are left out as well, because clangdArgs joins the compilers with commas
    // and such a path would split in two.
    for (const auto& words : databaseCommandLines(dir)) {
        // A relative name would let the server run whatever a PATH lookup finds.
        if (words.empty() || words.front().empty() || words.front().front() != '/'
            || words.front().find(',') != std::string::npos)
            continue;
        // A linear search keeps the compilers in the order they first appear.
        if (std::find(out.begin(), out.end(), words.front()) == out.end())
            out.push_back(words.front());
    }
    return out;
}

bool writeFormatStyle(const fs::path& sketch, const fs::path& dir)
{
    std::string style(kSketchFormatStyle);
    std::ifstream own(sketch / ".clang-format", std::ios::binary);
    // The sketch's own file replaces the default as a whole; the two are not merged.
    if (own) {
        std::ostringstream text;
        text << own.rdbuf();
        style = text.str();
    }
    // The error is not looked at here: if a folder is missing, opening the file in it fails below
    // and the result is false.
    std::error_code ec;
    fs::create_directories(dir / "sketch", ec);
    for (const fs::path& where : { dir / ".clang-format", dir / "sketch" / ".clang-format" }) {
        std::ofstream out(where, std::ios::binary | std::ios::trunc);
        out << style;
        if (!out)
            return false;
    }
    return true;
}

std::vector<std::string> clangdArgs(const fs::path& dir, const std::vector<std::string>& compilers)
{
    // The preamble (the headers before the sketch's own code, some 400 kB for a sketch) is
    // kept in memory: every completion reads it, and from memory it answers sooner.
    std::vector<std::string> args = { "--compile-commands-dir=" + dir.string(), "-j=1", "--background-index",
        "--fallback-style=LLVM", "--header-insertion=never", "--pch-storage=memory", "--log=error" };
    // clangd runs only compilers matching this list to ask for their built-in include paths. Two
    // of them give "--query-driver=/a/gcc,/a/g++".
    if (!compilers.empty()) {
        std::string drivers;
        for (const auto& c : compilers)
            drivers += (drivers.empty() ? "" : ",") + c;
        args.push_back("--query-driver=" + drivers);
    }
    return args;
}

} // namespace mrv
