/*
 * Checks which header files may be read: first how include folders are collected from a
 * compilation database, then which paths inside and outside such folders are accepted. Both tests
 * build a small tree in a temporary folder and compare real paths, so symbolic links and missing
 * folders behave as they do on disk.
 */
#include "lsp/header_access.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "support/temp_dir.h"

namespace mrv {
namespace {

namespace fs = std::filesystem;

void writeFile(const fs::path& p, const std::string& text)
{
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

TEST(HeaderAccess, includeFoldersComeFromEveryFormOfTheFlags)
{
    test::ScopedTempDir dir;
    // Resolved first, because the temporary folder may itself lie behind a link and the expected
    // paths are compared as text.
    fs::path root = fs::canonical(dir.path());
    for (const char* d : { "core", "variant", "lib a", "sys", "quote", "after" })
        fs::create_directories(root / d);
    nlohmann::json withArguments;
    withArguments["directory"] = "/p";
    withArguments["file"] = "a.cpp";
    // The list form has flags both joined to their folder and followed by it as a separate item.
    withArguments["arguments"] = std::vector<std::string> { "/usr/bin/avr-g++", "-I" + (root / "core").string(), "-I",
        (root / "variant").string(), "-isystem", (root / "sys").string(), "-c", "a.cpp" };
    nlohmann::json withCommand;
    withCommand["directory"] = "/p";
    withCommand["file"] = "b.c";
    // The text form needs shell-like splitting: the quotes keep the space in "lib a". The last
    // three folders add nothing: a relative one that was not created, a missing one, and core
    // again with a trailing slash.
    withCommand["command"] = "/usr/bin/avr-gcc \"-I" + (root / "lib a").string() + "\" -iquote"
        + (root / "quote").string() + " -idirafter " + (root / "after").string() + " -Irelative -I"
        + (root / "missing").string() + " -I" + (root / "core").string() + "/ -c b.c";
    nlohmann::json db = nlohmann::json::array();
    db.push_back(withArguments);
    db.push_back(withCommand);
    writeFile(root / "db" / "compile_commands.json", db.dump());
    // The order is that of first appearance across the entries, so core stays first and is listed
    // once.
    EXPECT_EQ(databaseIncludeDirs(root / "db"),
        (std::vector<fs::path> {
            root / "core", root / "variant", root / "sys", root / "lib a", root / "quote", root / "after" }));
    writeFile(root / "db" / "compile_commands.json", "{broken");
    EXPECT_TRUE(databaseIncludeDirs(root / "db").empty());
}

TEST(HeaderAccess, onlySourcesInsideTheIncludeFoldersAreRead)
{
    test::ScopedTempDir dir;
    fs::path root = fs::canonical(dir.path());
    writeFile(root / "core" / "HardwareSerial.h", "void begin(unsigned long);\n");
    writeFile(root / "core" / "avr" / "io.h", "\n");
    writeFile(root / "core" / "new", "\n");
    writeFile(root / "core" / "notes.txt", "\n");
    // One byte over the limit, so the size check alone refuses it.
    writeFile(root / "core" / "big.h", std::string(kHeaderMaxBytes + 1, ' '));
    writeFile(root / "corex" / "Other.h", "\n");
    writeFile(root / "sketch" / "secret.h", "\n");
    // The two links point in opposite directions. Access is decided by where the target lies, so
    // leak.h is refused although its own path is inside core, and into-core.h is accepted from
    // outside.
    fs::create_symlink(root / "sketch" / "secret.h", root / "core" / "leak.h");
    fs::create_symlink(root / "core" / "HardwareSerial.h", root / "sketch" / "into-core.h");
    const std::vector<fs::path> dirs { root / "core" };

    struct Case {
        std::string path;
        bool readable;
    };
    const Case cases[] = {
        { (root / "core" / "HardwareSerial.h").string(), true },
        { (root / "core" / "avr" / "io.h").string(), true },
        { (root / "core" / "new").string(), true }, // C++ library headers have no extension
        { (root / "sketch" / "into-core.h").string(), true }, // a link into the core: the core's file
        { (root / "core" / "notes.txt").string(), false },
        { (root / "core" / "big.h").string(), false },
        { (root / "corex" / "Other.h").string(), false }, // a name that only begins like the folder
        { (root / "sketch" / "secret.h").string(), false },
        { (root / "core" / "leak.h").string(), false }, // a link out of the folder
        { (root / "core" / ".." / "sketch" / "secret.h").string(), false },
        { (root / "core").string(), false },
        { (root / "core" / "absent.h").string(), false },
        { "core/HardwareSerial.h", false },
        { "", false },
    };
    for (const Case& c : cases) {
        auto got = readableHeader(dirs, c.path);
        EXPECT_EQ(got.has_value(), c.readable) << c.path;
        if (got) {
            // The editor's path may be a link or hold dots; an accepted one comes back absolute.
            EXPECT_TRUE(got->is_absolute()) << c.path;
        }
    }
    // Without include folders nothing is readable, not even a header accepted above.
    EXPECT_FALSE(readableHeader({}, (root / "core" / "HardwareSerial.h").string()));
}

} // namespace
} // namespace mrv
