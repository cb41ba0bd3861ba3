#include "update/seal.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <system_error>

#include "platform/digest.h"
#include "platform/file_io.h"
#include "platform/unique_fd.h"

namespace mrv {

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

constexpr int kFormat = 1;
// Only read and execute bits are sealed: write bits for group and others depend on the
// umask of whoever built or unpacked the bundle, and set-id bits are never wanted.
constexpr unsigned kSealedModeBits = 0755;

void ensureSodium()
{
    // Idempotent and thread-safe; returns -1 only when no entropy source exists.
    if (sodium_init() < 0)
        std::abort();
}

std::optional<std::string> readWhole(const fs::path& p)
{
    UniqueFd fd(::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    std::string out;
    if (!fd || readAll(fd.get(), out) != 0)
        return std::nullopt;
    return out;
}

std::string modeText(mode_t mode)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & kSealedModeBits));
    return text;
}

bool isSealFile(const std::string& rel)
{
    return rel == kSealManifest || rel == kSealSignature;
}

/// Lists every entry of the bundle except the seal folder and its two files.
/// Fails (with a reason) on entries that cannot be described.
std::optional<Json> listEntries(const fs::path& bundle, std::string* why)
{
    auto fail = [&](std::string text) -> std::optional<Json> {
        if (why)
            *why = std::move(text);
        return std::nullopt;
    };
    Json entries = Json::object();
    std::error_code ec;
    fs::recursive_directory_iterator it(bundle, fs::directory_options::none, ec);
    if (ec)
        return fail("cannot read " + bundle.string() + ": " + ec.message());
    for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec)
            return fail("cannot read " + bundle.string() + ": " + ec.message());
        const fs::path& p = it->path();
        std::string rel = p.lexically_relative(bundle).generic_string();
        if (rel == kSealDir || isSealFile(rel))
            continue;
        struct stat st;
        if (::lstat(p.c_str(), &st) != 0)
            return fail("cannot stat " + rel);
        Json e;
        if (S_ISREG(st.st_mode)) {
            auto digest = sha256File(p, FinalLink::Refuse);
            if (!digest)
                return fail("cannot read " + rel);
            e = { { "type", "file" }, { "mode", modeText(st.st_mode) }, { "sha256", *digest } };
        } else if (S_ISDIR(st.st_mode)) {
            e = { { "type", "dir" }, { "mode", modeText(st.st_mode) } };
        } else if (S_ISLNK(st.st_mode)) {
            std::error_code lec;
            auto target = fs::read_symlink(p, lec);
            if (lec)
                return fail("cannot read link " + rel);
            e = { { "type", "link" }, { "target", target.string() } };
        } else {
            return fail("not a file, folder or link: " + rel);
        }
        entries[rel] = std::move(e);
    }
    return entries;
}

std::optional<std::vector<unsigned char>> fromHex(std::string_view text, size_t bytes)
{
    if (text.size() != bytes * 2)
        return std::nullopt;
    std::vector<unsigned char> out(bytes);
    size_t got = 0;
    if (sodium_hex2bin(out.data(), out.size(), text.data(), text.size(), nullptr, &got, nullptr) != 0 || got != bytes)
        return std::nullopt;
    return out;
}

std::string_view trim(std::string_view s)
{
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front())))
        s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())))
        s.remove_suffix(1);
    return s;
}

bool isRegularFile(const fs::path& p)
{
    struct stat st;
    return ::lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool isRealDir(const fs::path& p)
{
    struct stat st;
    return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool writeWhole(const fs::path& p, std::string_view text)
{
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.close();
    return static_cast<bool>(out);
}

} // namespace

std::string toHex(const unsigned char* data, size_t size)
{
    std::string out(size * 2 + 1, '\0');
    sodium_bin2hex(out.data(), out.size(), data, size);
    out.pop_back();
    return out;
}

SignKey generateKey()
{
    ensureSodium();
    SignKey k;
    randombytes_buf(k.seed.data(), k.seed.size());
    crypto_sign_seed_keypair(k.publicKey.data(), k.secret.data(), k.seed.data());
    return k;
}

std::optional<SignKey> keyFromSeedHex(std::string_view text)
{
    ensureSodium();
    auto seed = fromHex(trim(text), 32);
    if (!seed)
        return std::nullopt;
    SignKey k;
    std::copy(seed->begin(), seed->end(), k.seed.begin());
    sodium_memzero(seed->data(), seed->size());
    crypto_sign_seed_keypair(k.publicKey.data(), k.secret.data(), k.seed.data());
    return k;
}

std::string bundleIdentifier(const fs::path& bundle)
{
    auto text = readWhole(bundle / "Info.json");
    if (!text)
        return {};
    auto info = Json::parse(*text, nullptr, false);
    if (!info.is_object())
        return {};
    auto it = info.find("CFBundleIdentifier");
    return it != info.end() && it->is_string() ? it->get<std::string>() : std::string();
}

SealOutcome sealBundle(const fs::path& bundle, const std::string& identifier, const SignKey* key)
{
    ensureSodium();
    if (identifier.empty())
        return { false, "no code identifier" };
    std::string why;
    auto entries = listEntries(bundle, &why);
    if (!entries)
        return { false, why };
    Json manifest = { { "format", kFormat }, { "identifier", identifier }, { "entries", std::move(*entries) } };
    if (key)
        manifest["key"] = toHex(key->publicKey.data(), key->publicKey.size());
    std::string text;
    try {
        text = manifest.dump(1) + "\n";
    } catch (const Json::exception&) {
        return { false, "a name in the bundle is not UTF-8" };
    }

    std::error_code ec;
    fs::path dir = bundle / kSealDir;
    if (!isRealDir(dir) && !fs::create_directory(dir, ec))
        return { false, "cannot create " + dir.string() };
    fs::remove(bundle / kSealSignature, ec);
    if (!writeWhole(bundle / kSealManifest, text))
        return { false, "cannot write the manifest" };
    if (key) {
        unsigned char sig[crypto_sign_BYTES];
        crypto_sign_detached(
            sig, nullptr, reinterpret_cast<const unsigned char*>(text.data()), text.size(), key->secret.data());
        if (!writeWhole(bundle / kSealSignature, toHex(sig, sizeof sig) + "\n"))
            return { false, "cannot write the signature" };
    }
    return { true, {} };
}

std::optional<Signer> verifyBundle(const fs::path& bundle, std::string* why)
{
    ensureSodium();
    auto fail = [&](std::string text) -> std::optional<Signer> {
        if (why)
            *why = std::move(text);
        return std::nullopt;
    };
    // The seal folder and files must be what they appear to be, not links to elsewhere.
    if (!isRealDir(bundle / kSealDir) || !isRegularFile(bundle / kSealManifest))
        return fail("not sealed");
    auto text = readWhole(bundle / kSealManifest);
    if (!text)
        return fail("manifest unreadable");
    auto manifest = Json::parse(*text, nullptr, false);
    if (!manifest.is_object() || manifest.value("format", 0) != kFormat)
        return fail("manifest malformed");
    auto ident = manifest.find("identifier");
    auto entries = manifest.find("entries");
    if (ident == manifest.end() || !ident->is_string() || ident->get<std::string>().empty() || entries == manifest.end()
        || !entries->is_object())
        return fail("manifest malformed");

    Signer signer;
    signer.identifier = ident->get<std::string>();
    bool hasSig = fs::exists(fs::symlink_status(bundle / kSealSignature));
    if (auto k = manifest.find("key"); k != manifest.end()) {
        auto key = k->is_string() ? fromHex(k->get<std::string>(), crypto_sign_PUBLICKEYBYTES) : std::nullopt;
        if (!key)
            return fail("key malformed");
        auto sigText = isRegularFile(bundle / kSealSignature) ? readWhole(bundle / kSealSignature) : std::nullopt;
        auto sig = sigText ? fromHex(trim(*sigText), crypto_sign_BYTES) : std::nullopt;
        if (!sig)
            return fail("signature missing");
        if (crypto_sign_verify_detached(
                sig->data(), reinterpret_cast<const unsigned char*>(text->data()), text->size(), key->data())
            != 0)
            return fail("signature does not match the manifest");
        signer.key = k->get<std::string>();
    } else if (hasSig) {
        // A signature without a key to check it against is not an ad-hoc seal.
        return fail("signature without key");
    }

    std::string listWhy;
    auto actual = listEntries(bundle, &listWhy);
    if (!actual)
        return fail(listWhy);
    for (const auto& [name, want] : entries->items()) {
        auto found = actual->find(name);
        if (found == actual->end())
            return fail("missing: " + name);
        if (*found != want)
            return fail("changed: " + name);
    }
    for (const auto& [name, have] : actual->items()) {
        if (!entries->contains(name))
            return fail("not sealed: " + name);
    }
    return signer;
}

Signer bundleSigner(const fs::path& bundle)
{
    if (isRegularFile(bundle / kSealManifest)) {
        if (auto text = readWhole(bundle / kSealManifest)) {
            auto manifest = Json::parse(*text, nullptr, false);
            if (manifest.is_object() && manifest.contains("identifier") && manifest["identifier"].is_string()) {
                Signer s;
                s.identifier = manifest["identifier"].get<std::string>();
                if (auto k = manifest.find("key"); k != manifest.end())
                    s.key = k->is_string() ? k->get<std::string>() : std::string("?");
                return s;
            }
        }
    }
    return Signer { bundleIdentifier(bundle), {} };
}

bool sameSigner(const Signer& running, const Signer& candidate)
{
    if (running.identifier.empty() || running.identifier != candidate.identifier)
        return false;
    if (running.key.empty())
        return true;
    return candidate.key == running.key;
}

} // namespace mrv
