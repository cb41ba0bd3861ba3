#include "lsp/clangd_setup.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "support/temp_dir.h"

namespace mrv {
namespace {

namespace fs = std::filesystem;

void writeFile(const fs::path& p, const std::string& text, bool executable = false)
{
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
    ::chmod(p.c_str(), executable ? 0755 : 0644);
}

std::string readFile(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(ClangdSetup, findsPlainClangdFirstThenTheNewestNumberedOne)
{
    test::ScopedTempDir dir;
    const fs::path a = dir.path() / "a", b = dir.path() / "b", c = dir.path() / "c";
    writeFile(a / "clangd-9", "", true);
    writeFile(a / "clangd-16", "", false); // not executable
    writeFile(b / "clangd-14", "", true);
    writeFile(b / "clangd-tidy", "", true);
    writeFile(b / "clangd-15x", "", true);
    fs::create_directories(c / "clangd"); // a folder, not a program
    const std::string path = c.string() + ":" + a.string() + "::" + b.string();
    EXPECT_EQ(findClangd(path), b / "clangd-14");

    writeFile(b / "clangd", "", true);
    EXPECT_EQ(findClangd(path), b / "clangd");
    EXPECT_EQ(findClangd((dir.path() / "none").string()), std::nullopt);
    EXPECT_EQ(findClangd(""), std::nullopt);
}

TEST(ClangdSetup, boardNames)
{
    struct Case {
        const char* fqbn;
        bool ok;
    };
    const Case cases[] = {
        { "arduino:avr:uno", true },
        { "arduino:avr:nano:cpu=atmega328old", true },
        { "esp32:esp32:esp32s3:PSRAM=opi,FlashMode=qio", true },
        { "arduino:avr", false },
        { "", false },
        { "arduino::uno", false },
        { "arduino:avr:uno:", false },
        { "arduino:avr:uno:a=b:c", false },
        { "arduino:avr:uno --upload", false },
        { "arduino:avr:u=no", false },
        { "arduino:avr:uno;rm", false },
    };
    for (const Case& c : cases)
        EXPECT_EQ(validFqbn(c.fqbn), c.ok) << c.fqbn;
}

TEST(ClangdSetup, eachSketchAndBoardHasItsOwnStableFolder)
{
    const fs::path root = "/cache/lsp";
    const fs::path blink = databaseDir(root, "/w/Blink", "arduino:avr:uno");
    EXPECT_EQ(blink.parent_path(), root);
    EXPECT_TRUE(blink.filename().string().starts_with("Blink-"));
    EXPECT_EQ(databaseDir(root, "/w/Blink/", "arduino:avr:uno"), blink);
    EXPECT_EQ(databaseDir(root, "/w/./Blink", "arduino:avr:uno"), blink);
    EXPECT_NE(databaseDir(root, "/w/Blink", "arduino:avr:mega"), blink);
    EXPECT_NE(databaseDir(root, "/x/Blink", "arduino:avr:uno"), blink);
    EXPECT_EQ(databaseArgs("arduino:avr:uno", blink, "/w/Blink"),
        (std::vector<std::string> { "compile", "--fqbn", "arduino:avr:uno", "--only-compilation-database",
            "--build-path", blink.string(), "--format", "json", "/w/Blink" }));
}

TEST(ClangdSetup, compilersComeFromTheDatabaseAbsoluteAndOnce)
{
    test::ScopedTempDir dir;
    nlohmann::json db = nlohmann::json::array({
        { { "directory", "/p" }, { "arguments", { "/usr/bin/avr-g++", "-c", "a.cpp" } }, { "file", "a.cpp" } },
        { { "directory", "/p" }, { "command", "/usr/bin/avr-gcc -c b.c" }, { "file", "b.c" } },
        { { "directory", "/p" }, { "arguments", { "/usr/bin/avr-g++", "-c", "c.cpp" } }, { "file", "c.cpp" } },
        { { "directory", "/p" }, { "arguments", { "gcc", "-c", "d.c" } }, { "file", "d.c" } },
        { { "directory", "/p" }, { "command", "/opt/x,y/gcc -c e.c" }, { "file", "e.c" } },
        "not an entry",
    });
    writeFile(dir.path() / "compile_commands.json", db.dump());
    EXPECT_EQ(databaseCompilers(dir.path()), (std::vector<std::string> { "/usr/bin/avr-g++", "/usr/bin/avr-gcc" }));
    writeFile(dir.path() / "compile_commands.json", "{broken");
    EXPECT_TRUE(databaseCompilers(dir.path()).empty());

    auto args = clangdArgs(dir.path(), { "/usr/bin/avr-g++", "/usr/bin/avr-gcc" });
    EXPECT_NE(std::find(args.begin(), args.end(), "--compile-commands-dir=" + dir.path().string()), args.end());
    EXPECT_NE(std::find(args.begin(), args.end(), "--query-driver=/usr/bin/avr-g++,/usr/bin/avr-gcc"), args.end());
    EXPECT_NE(std::find(args.begin(), args.end(), "-j=1"), args.end());
    EXPECT_NE(std::find(args.begin(), args.end(), "--background-index"), args.end());
}

TEST(ClangdSetup, theSketchsFormatStyleWinsOverTheDefault)
{
    test::ScopedTempDir dir;
    const fs::path sketch = dir.path() / "S", db = dir.path() / "db";
    fs::create_directories(sketch);
    ASSERT_TRUE(writeFormatStyle(sketch, db));
    EXPECT_EQ(readFile(db / "sketch" / ".clang-format"), kSketchFormatStyle);
    writeFile(sketch / ".clang-format", "BasedOnStyle: Google\n");
    ASSERT_TRUE(writeFormatStyle(sketch, db));
    EXPECT_EQ(readFile(db / ".clang-format"), "BasedOnStyle: Google\n");
    EXPECT_EQ(readFile(db / "sketch" / ".clang-format"), "BasedOnStyle: Google\n");
}

} // namespace
} // namespace mrv
