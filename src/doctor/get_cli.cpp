#include "doctor/get_cli.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gio/gio.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <system_error>
#include <vector>

#include "core/text.h"
#include "platform/digest.h"
#include "platform/http_fetch.h"
#include "platform/run_cancel.h"
#include "platform/unique_fd.h"
#include "platform/zip_archive.h"

#ifndef MRV_CLI_VERSION
#define MRV_CLI_VERSION ""
#endif
#ifndef MRV_CLI_URL
#define MRV_CLI_URL ""
#endif
#ifndef MRV_CLI_SUMS_URL
#define MRV_CLI_SUMS_URL ""
#endif

namespace mrv {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kFetchFailed = "도구를 받지 못했어요: ";
constexpr const char* kNoNetworkReason = "네트워크 오류";
constexpr const char* kTooSlow = "시간이 너무 오래 걸려요";
constexpr const char* kStopped = "멈췄어요";
constexpr const char* kNoChecksum = "체크섬 목록에 이 파일이 없어요: ";
constexpr const char* kChecksumMismatch = "받은 파일의 체크섬이 맞지 않아요 — 전송 중에 깨졌거나 다른 파일이에요";
constexpr const char* kNoProgram = "받은 파일 안에 arduino-cli 가 없어요";
constexpr const char* kDoesNotRun = "받은 도구가 이 컴퓨터에서 실행되지 않아요";
constexpr const char* kBadArchive = "받은 파일이 이상해요";
constexpr const char* kCannotInstall = "설치하지 못했어요: ";
constexpr const char* kNoTempDir = "임시 폴더를 만들지 못했어요: ";
constexpr const char* kNoArch = "이 컴퓨터의 프로세서에 맞는 도구가 없어요: ";
// Far above what a release holds (a checksums file of a few kilobytes, an archive of tens
// of megabytes); a server that sends more is not believed.
constexpr uint64_t kMaxChecksumsBytes = 1 << 20;
constexpr uint64_t kMaxArchiveBytes = uint64_t(512) << 20;
// How often the transfer's progress is told, at most.
constexpr auto kProgressEvery = std::chrono::seconds(1);

Json failed(const std::string& error)
{
    return { { "ok", false }, { "error", error } };
}

std::string errnoText(int error)
{
    return std::generic_category().message(error);
}

std::string megabytes(uintmax_t bytes)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
    return text;
}

/// A folder removed with everything in it when the scope ends.
class StagingDir {
public:
    explicit StagingDir(const fs::path& parent)
    {
        std::string pattern = (parent / "mrv-getcli-XXXXXX").string();
        if (::mkdtemp(pattern.data()))
            m_path = pattern;
        else
            m_error = errno;
    }
    ~StagingDir()
    {
        if (!m_path.empty()) {
            std::error_code ec;
            fs::remove_all(m_path, ec);
        }
    }
    StagingDir(const StagingDir&) = delete;
    StagingDir& operator=(const StagingDir&) = delete;
    const fs::path& path() const { return m_path; }
    int error() const { return m_error; }

private:
    fs::path m_path;
    int m_error = 0;
};

/// The calling thread's own main context for the time of one install, so transfers can
/// be waited for on a worker thread without touching the main loop.
class PrivateContext {
public:
    PrivateContext()
        : m_context(g_main_context_new())
    {
        g_main_context_push_thread_default(m_context);
    }
    ~PrivateContext()
    {
        // What a cancelled transfer left to run is dispatched before the context goes.
        while (g_main_context_iteration(m_context, FALSE)) { }
        g_main_context_pop_thread_default(m_context);
        g_main_context_unref(m_context);
    }
    PrivateContext(const PrivateContext&) = delete;
    PrivateContext& operator=(const PrivateContext&) = delete;

    /// Runs the context until `done` holds (true), or the deadline passes or `cancel`
    /// fires (false). `tick` runs after each wake-up, at least every 100 ms.
    bool runUntil(const std::function<bool()>& done, Clock::time_point deadline, const RunCancel* cancel,
        const std::function<void()>& tick = {})
    {
        GSource* wake = g_timeout_source_new(100);
        g_source_set_callback(
            wake, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr, nullptr);
        g_source_attach(wake, m_context);
        bool finished = true;
        while (!done()) {
            if (Clock::now() >= deadline || (cancel && cancel->cancelled())) {
                finished = false;
                break;
            }
            g_main_context_iteration(m_context, TRUE);
            if (tick)
                tick();
        }
        g_source_destroy(wake);
        g_source_unref(wake);
        return finished;
    }

    /// Runs the context until `done` holds or `limit` passes, ignoring cancellation.
    void settle(const std::function<bool()>& done, std::chrono::milliseconds limit)
    {
        runUntil(done, Clock::now() + limit, nullptr);
    }

private:
    GMainContext* m_context;
};

/// Lets a waiter know when a request's completion is gone: the request (and the
/// completion it holds) is freed once the transfer has ended in any way, cancelled included.
struct GoneFlag {
    std::shared_ptr<bool> gone = std::make_shared<bool>(false);
    struct Setter {
        std::shared_ptr<bool> gone;
        ~Setter()
        {
            if (gone)
                *gone = true;
        }
    };
    std::shared_ptr<Setter> setter() const { return std::make_shared<Setter>(Setter { gone }); }
};

/// The sizes of the files in `dir` added up: the download may be written through a
/// temporary file beside its final name.
uintmax_t bytesIn(const fs::path& dir)
{
    uintmax_t total = 0;
    std::error_code ec;
    for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code sec;
        uintmax_t size = it->file_size(sec);
        if (!sec)
            total += size;
    }
    return total;
}

/// The last path segment of an address, without its query or fragment.
std::string fileNameOf(std::string_view url)
{
    size_t end = url.find_first_of("?#");
    std::string_view path = url.substr(0, end);
    size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

/// Copies `from` into a new hidden file in `dir` with mode 0755, flushed to disk.
/// Returns its path, or the errno of the step that failed.
std::optional<fs::path> copyExecutable(const fs::path& from, const fs::path& dir, int& error)
{
    UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!in) {
        error = errno;
        return std::nullopt;
    }
    std::string base(1, '.');
    base.append(kCliProgram).append("-XXXXXX");
    std::string name = (dir / base).string();
    UniqueFd out(::mkostemp(name.data(), O_CLOEXEC));
    if (!out) {
        error = errno;
        return std::nullopt;
    }
    auto fail = [&](int e) {
        error = e;
        ::unlink(name.c_str());
        return std::nullopt;
    };
    std::vector<char> buf(1 << 16);
    for (;;) {
        ssize_t n = ::read(in.get(), buf.data(), buf.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fail(errno);
        if (n == 0)
            break;
        for (ssize_t done = 0; done < n;) {
            ssize_t w = ::write(out.get(), buf.data() + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w < 0)
                return fail(errno);
            done += w;
        }
    }
    if (::fchmod(out.get(), 0755) != 0 || ::fsync(out.get()) != 0)
        return fail(errno);
    // Closed before it runs: a program cannot be started while a descriptor writes to it.
    if (::close(out.release()) != 0)
        return fail(errno);
    return fs::path(name);
}

} // namespace

CliRelease CliRelease::builtIn()
{
    return { MRV_CLI_VERSION, MRV_CLI_URL, MRV_CLI_SUMS_URL };
}

std::optional<std::string> releaseArch(std::string_view machine)
{
    if (machine == "x86_64" || machine == "amd64")
        return "64bit";
    if (machine == "i386" || machine == "i486" || machine == "i586" || machine == "i686")
        return "32bit";
    if (machine == "aarch64" || machine == "arm64" || machine == "armv8l")
        return "ARM64";
    if (machine.starts_with("armv7"))
        return "ARMv7";
    if (machine.starts_with("armv6"))
        return "ARMv6";
    return std::nullopt;
}

std::string releaseUrl(std::string_view pattern, std::string_view version, std::string_view arch)
{
    std::string out;
    size_t pos = 0;
    while (pos < pattern.size()) {
        if (pattern.substr(pos).starts_with("{version}")) {
            out += version;
            pos += 9;
        } else if (pattern.substr(pos).starts_with("{arch}")) {
            out += arch;
            pos += 6;
        } else {
            out += pattern[pos++];
        }
    }
    return out;
}

std::optional<std::string> checksumFor(std::string_view checksums, std::string_view fileName)
{
    for (std::string_view line : splitLines(checksums)) {
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        size_t space = line.find_first_of(" \t");
        if (space != 64)
            continue;
        std::string hex(line.substr(0, 64));
        bool isHex = true;
        for (char& c : hex) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            isHex = isHex && std::isxdigit(static_cast<unsigned char>(c));
        }
        std::string_view name = line.substr(space);
        size_t start = name.find_first_not_of(" \t");
        if (start == std::string_view::npos)
            continue;
        name = name.substr(start);
        if (name.starts_with('*'))
            name.remove_prefix(1);
        if (isHex && name == fileName)
            return hex;
    }
    return std::nullopt;
}

CliInstaller::CliInstaller(
    CliRelease release, fs::path destDir, fs::path tempDir, std::string machine, VersionProbe probe)
    : m_release(std::move(release))
    , m_destDir(std::move(destDir))
    , m_tempDir(std::move(tempDir))
    , m_machine(std::move(machine))
    , m_probe(std::move(probe))
{
}

Json CliInstaller::getCli(const Progress& progress, const RunCancel* cancel) const
{
    auto say = [&](const std::string& text) {
        if (progress)
            progress(text);
    };
    auto arch = releaseArch(m_machine);
    if (!arch)
        return failed(kNoArch + m_machine);
    const std::string archiveUrl = releaseUrl(m_release.archiveUrl, m_release.version, *arch);
    const std::string checksumsUrl = releaseUrl(m_release.checksumsUrl, m_release.version, *arch);
    const std::string archiveName = fileNameOf(archiveUrl);
    if (archiveName.empty())
        return failed(kFetchFailed + archiveUrl);

    StagingDir staging(m_tempDir);
    if (staging.path().empty())
        return failed(kNoTempDir + errnoText(staging.error()));
    const fs::path downloads = staging.path() / "dl";
    const fs::path archive = downloads / archiveName;
    std::error_code ec;
    fs::create_directories(downloads, ec);
    if (ec)
        return failed(kNoTempDir + ec.message());

    say("arduino-cli " + m_release.version + " (Linux " + *arch + ") 받는 중…\n");
    const auto deadline = Clock::now() + transferLimit;
    std::optional<std::string> checksums;
    bool delivered = false;
    std::string fetchError;
    {
        PrivateContext context;
        GoneFlag gone;
        bool ended = false;
        bool finished = false;
        {
            HttpFetch http(true);
            http.get(checksumsUrl, peerTimeoutSeconds, kMaxChecksumsBytes,
                [&, keep = gone.setter()](std::optional<std::string> body, std::string error) {
                    checksums = std::move(body);
                    fetchError = std::move(error);
                    ended = true;
                });
            finished = context.runUntil([&] { return ended; }, deadline, cancel);
            if (finished && checksums) {
                ended = false;
                gone = GoneFlag();
                uintmax_t told = 0;
                auto lastTold = Clock::now();
                http.download(archiveUrl, archive, peerTimeoutSeconds, kMaxArchiveBytes,
                    [&, keep = gone.setter()](bool ok, std::string error) {
                        delivered = ok;
                        fetchError = std::move(error);
                        ended = true;
                    });
                finished = context.runUntil([&] { return ended; }, deadline, cancel,
                    [&] {
                        if (Clock::now() - lastTold < kProgressEvery)
                            return;
                        uintmax_t now = bytesIn(downloads);
                        if (now != told) {
                            say("  " + megabytes(now) + "\n");
                            told = now;
                        }
                        lastTold = Clock::now();
                    });
            }
        } // the client goes: a transfer still running is cancelled
        // The request must end on this context before the context goes.
        context.settle([&] { return *gone.gone; }, std::chrono::seconds(5));
        if (!finished)
            return failed(std::string(kFetchFailed) + (cancel && cancel->cancelled() ? kStopped : kTooSlow));
    }
    if (!checksums || !delivered)
        return failed(std::string(kFetchFailed) + (fetchError.empty() ? kNoNetworkReason : fetchError));

    auto expected = checksumFor(*checksums, archiveName);
    if (!expected)
        return failed(kNoChecksum + archiveName);
    say("받음: " + megabytes(bytesIn(downloads)) + " · 체크섬 확인\n");
    auto actual = sha256File(archive, FinalLink::Refuse);
    if (!actual || *actual != *expected)
        return failed(kChecksumMismatch);

    say("푸는 중\n");
    const fs::path unpacked = staging.path() / "x";
    ArchiveFormat format = archiveName.ends_with(".zip") ? ArchiveFormat::Zip : ArchiveFormat::TarGz;
    if (extractArchive(archive, unpacked, format, { std::string(kCliProgram) }) != ExtractStatus::Ok)
        return failed(kBadArchive);
    const fs::path program = unpacked / kCliProgram;
    struct stat st;
    if (::lstat(program.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return failed(kNoProgram);

    fs::create_directories(m_destDir, ec);
    if (ec)
        return failed(kCannotInstall + m_destDir.string() + ": " + ec.message());
    int error = 0;
    auto copied = copyExecutable(program, m_destDir, error);
    if (!copied)
        return failed(kCannotInstall + m_destDir.string() + ": " + errnoText(error));
    // From here on the hidden copy is removed on every way out but the final rename.
    struct Unlinker {
        fs::path path;
        ~Unlinker()
        {
            if (!path.empty())
                ::unlink(path.c_str());
        }
    } pending { *copied };

    // The copy must run here before it replaces anything: a program for another
    // processor, or a damaged one, is refused while the old tool is still in place.
    std::optional<std::string> version = m_probe ? m_probe(*copied) : std::nullopt;
    if (!version)
        return failed(kDoesNotRun);

    const fs::path installed = m_destDir / kCliProgram;
    if (::rename(copied->c_str(), installed.c_str()) != 0)
        return failed(kCannotInstall + installed.string() + ": " + errnoText(errno));
    pending.path.clear();
    say("설치함: " + installed.string() + "\n");
    return { { "ok", true }, { "cli", installed.string() }, { "version", m_release.version },
        { "cliVersion", *version } };
}

} // namespace mrv
