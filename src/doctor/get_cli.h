#pragma once

// Getting the board tool: download the release for this machine, check it against the
// release's checksums, unpack only the program and install it where the tool search looks.

#include <chrono>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace mrv {

class RunCancel;

/// Runs `program` with "version --json": its report, or nothing when it did not start or
/// did not end well. The caller bounds the run and stops it at shutdown.
using VersionProbe = std::function<std::optional<std::string>(const std::filesystem::path& program)>;

/// Where the tool's releases are published. The addresses may hold "{version}" and
/// "{arch}", which are replaced by the version and the release's processor name.
struct CliRelease {
    std::string version;
    std::string archiveUrl;
    std::string checksumsUrl;

    /// The release chosen at build time.
    static CliRelease builtIn();
};

/// The release's name for a processor as the kernel reports it (uname machine):
/// "64bit", "32bit", "ARM64", "ARMv7" or "ARMv6"; nothing for a processor without releases.
std::optional<std::string> releaseArch(std::string_view machine);

/// `pattern` with every "{version}" and "{arch}" replaced.
std::string releaseUrl(std::string_view pattern, std::string_view version, std::string_view arch);

/// The SHA-256 (64 lower-case hex digits) that a checksums file ("<hex>  <name>" lines, a
/// "*" before the name allowed) gives for `fileName`, or nothing.
std::optional<std::string> checksumFor(std::string_view checksums, std::string_view fileName);

/// The name of the program inside the release archive, and of the installed file.
inline constexpr std::string_view kCliProgram = "arduino-cli";

/// Downloads, checks and installs the tool. Blocks its calling thread, which must not be
/// the main thread: the transfers run on a main context of the thread's own.
class CliInstaller {
public:
    /// `destDir` receives the program (created when missing); `tempDir` holds the
    /// download while it is checked; `machine` is the processor name (uname machine);
    /// `probe` runs the unpacked program before it replaces anything.
    CliInstaller(CliRelease release, std::filesystem::path destDir, std::filesystem::path tempDir, std::string machine,
        VersionProbe probe);

    /// Progress text for people, one or more whole lines at a time.
    using Progress = std::function<void(const std::string& text)>;

    /// The "getCli" result. Success: "ok" true, "cli" (the installed path), "version" (the
    /// release installed), "cliVersion" (the program's own "version --json" report, as
    /// "info" gives it). Failure: "ok" false and a Korean "error"; then nothing was
    /// installed, an installed tool is left as it was and no partial file remains.
    /// `cancel` (at shutdown) ends the transfer early.
    nlohmann::json getCli(const Progress& progress, const RunCancel* cancel = nullptr) const;

    /// Each wait for the server, and the whole of the transfers.
    unsigned peerTimeoutSeconds = 30;
    std::chrono::seconds transferLimit { 900 };

private:
    CliRelease m_release;
    std::filesystem::path m_destDir;
    std::filesystem::path m_tempDir;
    std::string m_machine;
    VersionProbe m_probe;
};

} // namespace mrv
