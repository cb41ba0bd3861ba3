#pragma once

#include <sodium.h>

#include <string>

namespace mrv::test {

/// The SHA-256 of `data` in lower-case hex, as a release's checksum list writes it.
inline std::string sha256(const std::string& data)
{
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(data.data()), data.size());
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : digest) {
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

} // namespace mrv::test
