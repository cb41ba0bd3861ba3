#pragma once

// The bundle seal: a manifest of every entry of an application bundle (relative path,
// type, permission bits, SHA-256 of file contents, target of links), optionally signed
// with an Ed25519 key. A bundle sealed without a key is "ad-hoc": the manifest proves
// only that the bundle is intact and names its code identifier.

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace mrv {

/// The seal's files inside the bundle. Neither is listed in the manifest itself.
inline constexpr std::string_view kSealDir = "signature";
inline constexpr std::string_view kSealManifest = "signature/manifest.json";
inline constexpr std::string_view kSealSignature = "signature/manifest.sig";

/// An Ed25519 key pair. The secret half never leaves memory except through the
/// signing tool's key file.
struct SignKey {
    std::array<unsigned char, 32> seed {};
    std::array<unsigned char, 64> secret {};
    std::array<unsigned char, 32> publicKey {};
};

/// A fresh random key pair.
SignKey generateKey();
/// The key pair of a 32-byte seed written as 64 hex digits (surrounding white space allowed).
std::optional<SignKey> keyFromSeedHex(std::string_view text);
std::string toHex(const unsigned char* data, size_t size);

/// Who sealed a bundle.
struct Signer {
    std::string identifier; ///< code identifier (the bundle identifier)
    std::string key; ///< public key in hex; empty for an ad-hoc seal
};

struct SealOutcome {
    bool ok = false;
    std::string error; ///< when not ok, a short description for the signing tool
};

/// Writes the seal of everything now in `bundle`. With `key` null the seal is ad-hoc.
/// Fails on entries a bundle must not hold (devices, sockets, fifos, names that are not UTF-8).
SealOutcome sealBundle(const std::filesystem::path& bundle, const std::string& identifier, const SignKey* key);

/// Checks the seal over the whole bundle: the signature (when the manifest names a key)
/// verifies, every listed entry exists and matches, and nothing unlisted exists.
/// Returns the signer when all of that holds.
std::optional<Signer> verifyBundle(const std::filesystem::path& bundle, std::string* why = nullptr);

/// The running bundle's signer, as far as its own manifest says: the key it names, or
/// ad-hoc with its identifier. A bundle without a readable manifest (a development build
/// that was never sealed) counts as ad-hoc with Info.json's "CFBundleIdentifier".
Signer bundleSigner(const std::filesystem::path& bundle);

/// Whether `candidate` may replace a bundle sealed by `running`: the same key and
/// identifier when running is key-signed; the same identifier when running is ad-hoc.
/// An empty identifier matches nothing.
bool sameSigner(const Signer& running, const Signer& candidate);

/// Info.json's "CFBundleIdentifier", or empty.
std::string bundleIdentifier(const std::filesystem::path& bundle);

} // namespace mrv
