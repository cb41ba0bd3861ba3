/*
 * Hashes a file chunk by chunk, so memory use stays fixed whatever its length; the path form only
 * opens the file and leaves the reading to the descriptor form.
 */
#include "platform/digest.h"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <cerrno>

#include "platform/unique_fd.h"

namespace mrv {

std::optional<std::string> sha256File(const std::filesystem::path& path, FinalLink link)
{
    const int flags = O_RDONLY | O_CLOEXEC | (link == FinalLink::Refuse ? O_NOFOLLOW : 0);
    UniqueFd fd(::open(path.c_str(), flags));
    if (!fd)
        return std::nullopt;
    return sha256Fd(fd.get());
}

std::optional<std::string> sha256Fd(int fd)
{
    crypto_hash_sha256_state st;
    crypto_hash_sha256_init(&st);
    unsigned char buf[1 << 16];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        // An interrupted read consumed nothing, so repeating it neither skips nor doubles bytes.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break;
        crypto_hash_sha256_update(&st, buf, static_cast<unsigned long long>(n));
    }
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&st, digest);
    // Two digits per byte plus the terminating zero that sodium_bin2hex writes: 32 * 2 + 1 = 65,
    // cut to 64 by pop_back.
    std::string hex(sizeof digest * 2 + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), digest, sizeof digest);
    hex.pop_back();
    return hex;
}

} // namespace mrv
