#include "platform/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/unique_fd.h"

namespace mrv {

int readAll(int fd, std::string& out)
{
    constexpr size_t kChunk = 64 * 1024;
    struct stat st;
    bool sized = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    // One byte over the size, so the end shows as a read of 0 without growing the buffer.
    out.resize(sized ? static_cast<size_t>(st.st_size) + 1 : kChunk);
    size_t have = 0;
    for (;;) {
        if (have == out.size())
            out.resize(out.size() * 2);
        ssize_t n = ::read(fd, out.data() + have, out.size() - have);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            int err = errno;
            out.clear();
            return err;
        }
        if (n == 0)
            break;
        have += static_cast<size_t>(n);
    }
    out.resize(have);
    return 0;
}

int writeAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return 0;
}

std::string readSmall(const std::filesystem::path& path, size_t limit)
{
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd)
        return {};
    std::string text;
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        text.append(buf, static_cast<size_t>(n));
        if (text.size() > limit)
            break; // a bound keeps a bad file cheap
    }
    return text;
}

} // namespace mrv
