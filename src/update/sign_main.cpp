// The signing tool: seals application bundles and writes release archives.
//
//   morvane-sign keygen SECRET-KEY-FILE [PUBLIC-KEY-FILE]
//   morvane-sign sign BUNDLE [--key SECRET-KEY-FILE] [--identifier ID] [--zip OUT.zip]
//   morvane-sign verify BUNDLE
//
// Without --key the seal is ad-hoc (intact, named by its identifier, no signer).
// A secret key file holds the 32-byte Ed25519 seed as 64 hex digits; it is created
// readable by its owner only and must never be added to the repository.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/zip_archive.h"
#include "update/seal.h"

namespace {

int usage()
{
    std::fprintf(stderr,
        "usage: morvane-sign keygen SECRET-KEY-FILE [PUBLIC-KEY-FILE]\n"
        "       morvane-sign sign BUNDLE [--key SECRET-KEY-FILE] [--identifier ID] [--zip OUT.zip]\n"
        "       morvane-sign verify BUNDLE\n");
    return 2;
}

bool writeOwnerOnly(const char* path, const std::string& text)
{
    int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    return ::close(fd) == 0 && ok;
}

int keygen(int argc, char** argv)
{
    if (argc < 3 || argc > 4)
        return usage();
    mrv::SignKey key = mrv::generateKey();
    if (!writeOwnerOnly(argv[2], mrv::toHex(key.seed.data(), key.seed.size()) + "\n")) {
        std::fprintf(
            stderr, "morvane-sign: cannot create %s (it must not exist yet): %s\n", argv[2], std::strerror(errno));
        return 1;
    }
    std::string pub = mrv::toHex(key.publicKey.data(), key.publicKey.size());
    if (argc == 4) {
        std::ofstream out(argv[3]);
        out << pub << "\n";
        if (!out) {
            std::fprintf(stderr, "morvane-sign: cannot write %s\n", argv[3]);
            return 1;
        }
    }
    std::printf("%s\n", pub.c_str());
    return 0;
}

int sign(int argc, char** argv)
{
    if (argc < 3)
        return usage();
    std::filesystem::path bundle = argv[2];
    const char* keyFile = nullptr;
    const char* zip = nullptr;
    std::string identifier;
    for (int i = 3; i < argc; ++i) {
        std::string opt = argv[i];
        if (i + 1 >= argc)
            return usage();
        if (opt == "--key")
            keyFile = argv[++i];
        else if (opt == "--zip")
            zip = argv[++i];
        else if (opt == "--identifier")
            identifier = argv[++i];
        else
            return usage();
    }
    if (identifier.empty())
        identifier = mrv::bundleIdentifier(bundle);
    if (identifier.empty()) {
        std::fprintf(stderr, "morvane-sign: %s has no CFBundleIdentifier; pass --identifier\n", bundle.c_str());
        return 1;
    }
    std::optional<mrv::SignKey> key;
    if (keyFile) {
        std::ifstream in(keyFile);
        std::stringstream ss;
        ss << in.rdbuf();
        key = mrv::keyFromSeedHex(ss.str());
        if (!key) {
            std::fprintf(stderr, "morvane-sign: %s is not a key file\n", keyFile);
            return 1;
        }
    }
    auto sealed = mrv::sealBundle(bundle, identifier, key ? &*key : nullptr);
    if (!sealed.ok) {
        std::fprintf(stderr, "morvane-sign: %s\n", sealed.error.c_str());
        return 1;
    }
    if (zip) {
        std::vector<mrv::ZipEntry> entries;
        if (!mrv::folderEntries(bundle, entries) || !mrv::writeZip(zip, entries)) {
            std::fprintf(stderr, "morvane-sign: cannot write %s\n", zip);
            return 1;
        }
    }
    return 0;
}

int verify(int argc, char** argv)
{
    if (argc != 3)
        return usage();
    std::string why;
    auto signer = mrv::verifyBundle(argv[2], &why);
    if (!signer) {
        std::fprintf(stderr, "morvane-sign: %s: %s\n", argv[2], why.c_str());
        return 1;
    }
    std::printf(
        "identifier %s\nkey %s\n", signer->identifier.c_str(), signer->key.empty() ? "(ad-hoc)" : signer->key.c_str());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return usage();
    std::string cmd = argv[1];
    if (cmd == "keygen")
        return keygen(argc, argv);
    if (cmd == "sign")
        return sign(argc, argv);
    if (cmd == "verify")
        return verify(argc, argv);
    return usage();
}
