#include "platform/digest.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/unique_fd.h"
#include "support/sha256.h"
#include "support/temp_dir.h"

namespace mrv {
namespace {

namespace fs = std::filesystem;
using test::ScopedTempDir;

TEST(Digest, AFileOrALinkToOneAsAsked)
{
    ScopedTempDir dir;
    // Larger than one read, so the digest goes on over several.
    std::string big(200000, '\0');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 31 + i / 977);
    test::writeFile(dir.path() / "big", big);
    test::writeFile(dir.path() / "empty", "");
    fs::create_symlink(dir.path() / "big", dir.path() / "link");
    fs::create_directory(dir.path() / "folder");

    const std::string known = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"; // "abc"
    test::writeFile(dir.path() / "abc", "abc");
    struct Case {
        const char* name;
        FinalLink link;
        std::optional<std::string> digest;
    } cases[] = {
        { "abc", FinalLink::Refuse, known },
        { "big", FinalLink::Refuse, test::sha256(big) },
        { "empty", FinalLink::Refuse, test::sha256("") },
        { "link", FinalLink::Follow, test::sha256(big) },
        { "link", FinalLink::Refuse, std::nullopt },
        { "missing", FinalLink::Follow, std::nullopt },
        { "folder", FinalLink::Follow, std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.link == FinalLink::Follow ? " following links" : " refusing links"));
        EXPECT_EQ(sha256File(dir.path() / c.name, c.link), c.digest);
    }
}

TEST(Digest, ADescriptorFromItsOffsetAndLeftOpen)
{
    ScopedTempDir dir;
    test::writeFile(dir.path() / "f", "xxabc");
    UniqueFd fd(::open((dir.path() / "f").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd);
    ASSERT_EQ(::lseek(fd.get(), 2, SEEK_SET), 2);
    EXPECT_EQ(sha256Fd(fd.get()), test::sha256("abc"));
    EXPECT_EQ(::lseek(fd.get(), 0, SEEK_SET), 0);
    EXPECT_EQ(sha256Fd(fd.get()), test::sha256("xxabc"));
    EXPECT_EQ(sha256Fd(-1), std::nullopt);
}

} // namespace
} // namespace mrv
