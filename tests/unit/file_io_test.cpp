#include "platform/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "platform/unique_fd.h"
#include "support/temp_dir.h"

namespace mrv {
namespace {

// A pipe takes far less than 1 MiB per call, so both sides go through many short calls,
// and it has no size to size the buffer with.
TEST(ReadAllWriteAll, MoveEveryByteThroughShortCalls)
{
    std::string sent(1 << 20, '\0');
    for (size_t i = 0; i < sent.size(); ++i)
        sent[i] = static_cast<char>(i * 7 + i / 4096);
    Pipe pipe;
    ASSERT_EQ(pipe.open(), 0);
    int writeErr = -1;
    std::thread writer([&] {
        writeErr = writeAll(pipe.write.get(), sent);
        pipe.write.reset();
    });
    std::string got = "old content is replaced";
    EXPECT_EQ(readAll(pipe.read.get(), got), 0);
    writer.join();
    EXPECT_EQ(writeErr, 0);
    EXPECT_TRUE(got == sent) << got.size();

    // Errors come back as errno values.
    EXPECT_EQ(readAll(pipe.write.get(), got), EBADF);
    EXPECT_EQ(writeAll(pipe.read.get(), "x"), EBADF);
}

TEST(ReadAllWriteAll, ReadsARegularFileFromTheCurrentOffset)
{
    test::ScopedTempDir tmp;
    test::writeFile(tmp.path() / "f", "0123456789");
    UniqueFd fd(::open((tmp.path() / "f").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_EQ(::lseek(fd.get(), 4, SEEK_SET), 4);
    std::string got;
    EXPECT_EQ(readAll(fd.get(), got), 0);
    EXPECT_EQ(got, "456789");
}

TEST(ReadSmall, ReadsWhatIsThereWithoutWaitingAndWithinItsBound)
{
    test::ScopedTempDir tmp;
    test::writeFile(tmp.path() / "uevent", "DRIVER=ch341\nPRODUCT=1a86/7523\n");
    test::writeFile(tmp.path() / "big", std::string(100000, 'x'));
    // A fifo without a writer would block a plain open and read.
    ASSERT_EQ(::mkfifo((tmp.path() / "fifo").c_str(), 0600), 0);

    EXPECT_EQ(readSmall(tmp.path() / "uevent"), "DRIVER=ch341\nPRODUCT=1a86/7523\n");
    EXPECT_EQ(readSmall(tmp.path() / "missing"), "");
    EXPECT_EQ(readSmall(tmp.path() / "fifo"), "");
    EXPECT_EQ(readSmall(tmp.path()), "");
    EXPECT_EQ(readSmall(tmp.path() / "big"), std::string(100000, 'x'));
    std::string cut = readSmall(tmp.path() / "big", 10000);
    EXPECT_GT(cut.size(), 10000u);
    EXPECT_LT(cut.size(), 20000u);
}

} // namespace
} // namespace mrv
