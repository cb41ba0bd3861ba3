/*
 * Runs the installer against an HTTP server on this machine and checks the JSON it returns and
 * what it leaves on disk. The fixture packs a fake tool into an archive and serves it beside a
 * checksum list; tests then bend one of the two, or the address. The server answers from the
 * test's own thread, so the installer runs on a worker thread while the main loop turns, and
 * results are read after the join. A raw-socket server plays connections that break or stall. The
 * last tests call the address and checksum functions directly.
 */
#include "doctor/get_cli.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/stat.h>

#include <atomic>
#include <thread>

#include "bridge/doctor_commands.h"
#include "platform/zip_archive.h"
#include "support/http_server.h"
#include "support/main_loop.h"
#include "support/sha256.h"
#include "support/temp_dir.h"
#include "support/tool_bundle.h"
#include "tools/process_runner.h"

namespace mrv {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::ScopedTempDir;
using test::writeFile;
using Type = ZipEntry::Type;
using Json = nlohmann::json;

// Must match what the template in release() yields for version 1.2.3 on x86_64, where {arch}
// becomes 64bit; otherwise the server has nothing to answer under the requested path.
constexpr const char* kArchivePath = "/dl/arduino-cli_1.2.3_Linux_64bit.tar.gz";
constexpr const char* kSumsPath = "/dl/1.2.3-checksums.txt";

using test::sha256;

// Goes through a real file because the archive writer takes a path, then returns the bytes, which
// the tests need for serving, cutting and hashing. The file is read before its temporary folder
// goes away.
std::string tarGz(const std::vector<ZipEntry>& entries)
{
    ScopedTempDir tmp;
    fs::path p = tmp.path() / "a.tar.gz";
    EXPECT_TRUE(writeArchive(p, entries, ArchiveFormat::TarGz));
    return readFile(p);
}

/// Everything under `root`, relative.
std::vector<std::string> everything(const fs::path& root)
{
    std::vector<std::string> out;
    std::error_code ec;
    // A missing root sets ec and the loop ends at once, so an absent folder reads as an empty
    // list. Folders are listed as well as files, so a leftover empty folder is noticed too.
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        out.push_back(it->path().lexically_relative(root).generic_string());
    // Directory order is unspecified; sorting makes the list comparable with a fixed one.
    std::sort(out.begin(), out.end());
    return out;
}

/// A release served on 127.0.0.1, a home to install into and a temporary folder.
class GetCliTest : public ::testing::Test {
public:
    GetCliTest()
    {
        tool = readFile(test::kFakeTool);
        // The licence file is there to show that it is not installed: a good run leaves
        // arduino-cli alone in dest().
        archive = tarGz({ { "LICENSE.txt", Type::File, 0644, "license" }, { "arduino-cli", Type::File, 0755, tool } });
        // The temporary folder exists from the start but dest() does not, so a first install also
        // covers creating it.
        fs::create_directories(temp());
    }

    fs::path dest() const { return dir.path() / "home/.local/bin"; }
    fs::path temp() const { return dir.path() / "tmp"; }

    // The version and processor placeholders stay in the addresses; filling them in is part of
    // what is tested.
    CliRelease release(const std::string& base) const
    {
        return { "1.2.3", base + "/dl/arduino-cli_{version}_Linux_{arch}.tar.gz",
            base + "/dl/{version}-checksums.txt" };
    }

    /// Serves `body` as the archive and a checksums file that lists `sumOf` under its name.
    void serve(const std::string& body, const std::string& sumOf)
    {
        // The body and the digest's source are separate arguments so that a test can make them
        // disagree: serve(archive, archive) is a good release, serve(archive, archive + "x") a
        // wrong checksum.
        server.set(kArchivePath, { 200, body, "application/gzip" });
        // The first line belongs to another file and has another digest, so taking the first
        // digest instead of looking up the name would fail.
        server.set(kSumsPath,
            { 200,
                sha256("other") + "  arduino-cli_1.2.3_Windows_64bit.zip\n" + sha256(sumOf)
                    + "  arduino-cli_1.2.3_Linux_64bit.tar.gz\n",
                "text/plain" });
    }

    /// Runs getCli on a worker thread while this thread serves; the progress it told lands in `told`.
    Json get(const CliInstaller& installer, const RunCancel* cancel = nullptr)
    {
        // Set after result is assigned and polled by the main loop. It ends the waiting; the join
        // below is what makes result and told fit to read here.
        std::atomic<bool> done { false };
        Json result;
        std::thread worker([&] {
            result = installer.getCli([this](const std::string& text) { told += text; }, cancel);
            done = true;
        });
        bool finished = test::runMainUntil([&] { return done.load(); }, std::chrono::seconds(60));
        // Joined before the timeout is reported, because the worker holds references to this
        // function's locals. Even after 60 seconds the function does not return while the worker
        // runs.
        worker.join();
        EXPECT_TRUE(finished);
        return result;
    }

    // An empty base stands for the fixture's own server. The probe is the real one, so the
    // unpacked tool has to run for an install to succeed.
    Json get(const std::string& base = {}, const std::string& machine = "x86_64")
    {
        return get(CliInstaller(
            release(base.empty() ? server.base() : base), dest(), temp(), machine, toolVersionProbe(nullptr)));
    }

    /// Nothing is left in the temporary folder, and the installed folder holds `installed` only.
    void expectClean(const std::vector<std::string>& installed)
    {
        // Both lists are compared whole, so a stray partial download or a second installed file
        // fails as much as a missing one.
        EXPECT_EQ(everything(temp()), std::vector<std::string> {});
        EXPECT_EQ(everything(dest()), installed);
    }

    ScopedTempDir dir;
    test::TestHttpServer server;
    std::string tool;
    std::string archive;
    std::string told; // written by the worker, read after it is joined
};

TEST_F(GetCliTest, InstallsTheCheckedProgramForThisMachine)
{
    serve(archive, archive);
    Json r = get();
    ASSERT_EQ(r["ok"], true) << r.dump();
    const fs::path installed = dest() / "arduino-cli";
    EXPECT_EQ(r["cli"], installed.string());
    EXPECT_EQ(r["version"], "1.2.3");
    // This is the fake tool's own output, line feed included, and it differs from the release
    // number 1.2.3: the two keys come from different sources.
    EXPECT_EQ(r["cliVersion"], "{\"VersionString\":\"9.9.9-test\"}\n");
    // The four keys are ok, cli, version and cliVersion; an added one has to be entered here.
    EXPECT_EQ(r.size(), 4u);
    EXPECT_EQ(readFile(installed), tool);
    // The mask covers the set-user, set-group and sticky bits as well, so an extra one of those
    // would fail too.
    EXPECT_EQ(fs::status(installed).permissions() & fs::perms::mask, static_cast<fs::perms>(0755));
    expectClean({ "arduino-cli" });
    // The address was built for this processor.
    ASSERT_EQ(server.requests.size(), 2u);
    // The checksum list is fetched before the archive, so the expected digest is known by the time
    // the archive arrives.
    EXPECT_EQ(server.requests[0].path, kSumsPath);
    EXPECT_EQ(server.requests[1].path, kArchivePath);
    EXPECT_NE(told.find("arduino-cli 1.2.3 (Linux 64bit) 받는 중…\n"), std::string::npos) << told;
    EXPECT_NE(told.find("설치함: " + installed.string() + "\n"), std::string::npos) << told;

    // Again over an older copy: replaced whole.
    writeFile(installed, "old");
    EXPECT_EQ(get()["ok"], true);
    EXPECT_EQ(readFile(installed), tool);
    expectClean({ "arduino-cli" });
}

// Each case runs twice, into an empty home and over an older tool. The fresh run must end without
// a program, the other with the older copy untouched, whichever step failed.
TEST_F(GetCliTest, FailuresInstallNothingAndLeaveNothingBehind)
{
    // The literal is split because a hex escape swallows all hex digits after it: the E and F of
    // ELF would otherwise join \x7f and overflow the character.
    const std::string notAProgram = "\x7f"
                                    "ELF for another processor";
    struct Case {
        const char* what;
        std::function<void(GetCliTest&)> setUp;
        std::string error;
    } cases[] = {
        { "wrong checksum", [](GetCliTest& t) { t.serve(t.archive, t.archive + "x"); },
            "받은 파일의 체크섬이 맞지 않아요 — 전송 중에 깨졌거나 다른 파일이에요" },
        { "truncated", [](GetCliTest& t) { t.serve(t.archive.substr(0, t.archive.size() / 2), t.archive); },
            "받은 파일의 체크섬이 맞지 않아요 — 전송 중에 깨졌거나 다른 파일이에요" },
        { "archive not found",
            [](GetCliTest& t) {
                t.serve(t.archive, t.archive);
                // Replaces just the archive's answer after serve(), so the checksum list is still
                // good and the error must come from the second request.
                t.server.set(kArchivePath, { 404, "<html>Not Found</html>", "text/html" });
            },
            "도구를 받지 못했어요: HTTP 404 Not Found" },
        { "checksums not found",
            [](GetCliTest& t) {
                // The checksum path keeps the 404 that the loop sets before setUp. That answer has
                // an empty body, so the words in the error come from the status.
                t.server.set(kArchivePath, { 200, t.archive, "x" });
            },
            "도구를 받지 못했어요: HTTP 404 Not Found" },
        { "archive not in the checksums",
            [](GetCliTest& t) {
                t.serve(t.archive, t.archive);
                // The digest is the right one but stands under another processor's file name; a
                // matching digest without a matching name is not enough.
                t.server.set(kSumsPath, { 200, sha256(t.archive) + "  arduino-cli_1.2.3_Linux_ARM64.tar.gz\n" });
            },
            "체크섬 목록에 이 파일이 없어요: arduino-cli_1.2.3_Linux_64bit.tar.gz" },
        { "an entry escapes",
            [](GetCliTest& t) {
                // A good program comes first, so the whole archive must be refused, not just the
                // second entry. From a folder directly under temp(), two steps up is dir.path(),
                // and the entry would land on the evil path checked at the end of the loop.
                std::string bad = tarGz({ { "arduino-cli", Type::File, 0755, t.tool },
                    { "../../home/.local/bin/evil", Type::File, 0755, "x" } });
                t.serve(bad, bad);
            },
            "받은 파일이 이상해요" },
        { "the program is a link out",
            [](GetCliTest& t) {
                // The name is right but the entry is a link to a program that does exist outside;
                // following it would run the shell in place of the tool.
                std::string bad = tarGz({ { "arduino-cli", Type::Link, 0777, "/bin/sh" } });
                t.serve(bad, bad);
            },
            "받은 파일이 이상해요" },
        { "no program",
            [](GetCliTest& t) {
                // The file name matches but lies in a subfolder; the program is expected at the
                // top of the archive.
                std::string bad = tarGz(
                    { { "LICENSE.txt", Type::File, 0644, "x" }, { "bin/arduino-cli", Type::File, 0755, t.tool } });
                t.serve(bad, bad);
            },
            "받은 파일 안에 arduino-cli 가 없어요" },
        { "not an archive", [](GetCliTest& t) { t.serve("<html>mirror page</html>", "<html>mirror page</html>"); },
            "받은 파일이 이상해요" },
        { "a program that does not run here",
            [notAProgram](GetCliTest& t) {
                // Checksum and archive are both good here, so this failure comes as late as trying
                // the program, and an older tool must survive even that.
                std::string bad = tarGz({ { "arduino-cli", Type::File, 0755, notAProgram } });
                t.serve(bad, bad);
            },
            "받은 도구가 이 컴퓨터에서 실행되지 않아요" },
    };
    for (const auto& c : cases) {
        for (bool installedBefore : { false, true }) {
            SCOPED_TRACE(std::string(c.what) + (installedBefore ? ", over an installed tool" : ""));
            GetCliTest& t = *this;
            // The cases share one fixture, so files and answers of the previous round are cleared
            // first. Without the two 404 answers a case that sets one path would inherit the other
            // from its predecessor.
            fs::remove_all(dest());
            fs::remove_all(dir.path() / "home/evil");
            t.server.set(kArchivePath, { 404, "", "text/html" });
            t.server.set(kSumsPath, { 404, "", "text/html" });
            if (installedBefore)
                writeFile(dest() / "arduino-cli", "old");
            c.setUp(t);
            Json r = get();
            // The whole object is compared, so a failure may not carry extra keys such as cli.
            EXPECT_EQ(r, (Json { { "ok", false }, { "error", c.error } }));
            if (installedBefore) {
                expectClean({ "arduino-cli" });
                EXPECT_EQ(readFile(dest() / "arduino-cli"), "old");
            } else {
                EXPECT_EQ(everything(temp()), std::vector<std::string> {});
                EXPECT_FALSE(fs::exists(dest() / "arduino-cli"));
                // A dest() that was created before the failure is accepted as long as it is empty.
                EXPECT_TRUE(!fs::exists(dest()) || fs::is_empty(dest()));
            }
            EXPECT_FALSE(fs::exists(dir.path() / "home/.local/bin/evil"));
        }
    }
}

TEST_F(GetCliTest, NoServerOrNoReleaseForThisProcessor)
{
    Json refused = get("http://127.0.0.1:" + std::to_string(test::closedPort()));
    EXPECT_EQ(refused["ok"], false);
    EXPECT_TRUE(refused["error"].get<std::string>().starts_with("도구를 받지 못했어요: ")) << refused.dump();
    // The reason after the prefix depends on the network library, so the test asks that there is
    // one without fixing its words.
    EXPECT_GT(refused["error"].get<std::string>().size(), std::string("도구를 받지 못했어요: ").size());
    expectClean({});

    Json bad = get("not an address");
    EXPECT_EQ(bad["ok"], false);
    EXPECT_TRUE(bad["error"].get<std::string>().starts_with("도구를 받지 못했어요: ")) << bad.dump();

    serve(archive, archive);
    EXPECT_EQ(get(server.base(), "sparc64"),
        (Json { { "ok", false }, { "error", "이 컴퓨터의 프로세서에 맞는 도구가 없어요: sparc64" } }));
    // The two earlier calls went to other addresses, so an empty list shows that the unknown
    // processor was refused before anything was requested, although a complete release was on
    // offer.
    EXPECT_TRUE(server.requests.empty());
    expectClean({});
}

/// A server on 127.0.0.1 that answers one request with a promise of `length` bytes and
/// sends only `body`, then closes (or, with `hang`, sends nothing and holds the connection).
class BrokenServer {
public:
    BrokenServer(size_t length, std::string body, bool hang)
        : m_length(length)
        , m_body(std::move(body))
        , m_hang(hang)
    {
        // If any of the socket calls below fails, the constructor returns before starting the
        // thread; m_port stays 0 and the destructor finds nothing to join.
        m_listen = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        // Zeroing leaves sin_port at 0, which lets the kernel choose a free port; getsockname then
        // reads the choice back into the same struct for base().
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(m_listen.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(m_listen.get(), 4) != 0
            || ::getsockname(m_listen.get(), reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        m_port = ntohs(a.sin_port);
        m_stop.open();
        // Started last because serve() uses the listening socket and the stop pipe. Clients can
        // connect even before the thread runs, since the socket is already listening.
        m_thread = std::thread([this] { serve(); });
    }
    ~BrokenServer()
    {
        if (m_thread.joinable()) {
            // The byte is never read, so the pipe stays readable and later calls of wait() return
            // false too. That unwinds serve() from whichever wait it is in, and the join keeps the
            // members alive until then.
            char b = 1;
            (void)!::write(m_stop.write.get(), &b, 1);
            m_thread.join();
        }
    }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(m_port); }

private:
    /// Waits for `fd` or the stop signal, 20 s at most; true when `fd` is ready.
    bool wait(int fd)
    {
        pollfd fds[] = { { fd, POLLIN, 0 }, { m_stop.read.get(), POLLIN, 0 } };
        // The stop signal wins when both are ready. A timeout or a poll error also gives false, so
        // 20 seconds without a connection end the serving loop.
        return ::poll(fds, 2, 20000) > 0 && !(fds[1].revents & POLLIN) && (fds[0].revents & POLLIN);
    }
    void serve()
    {
        while (wait(m_listen.get())) {
            UniqueFd c(::accept4(m_listen.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (!c)
                return;
            std::string request;
            char buf[4096];
            // A request may arrive in pieces; reading goes on until the blank line that ends the
            // headers, or until the client closes or the stop signal comes.
            while (request.find("\r\n\r\n") == std::string::npos && wait(c.get())) {
                ssize_t n = ::read(c.get(), buf, sizeof buf);
                if (n <= 0)
                    break;
                request.append(buf, static_cast<size_t>(n));
            }
            if (m_hang) {
                // A client that closes its end makes the socket readable, so this wait returns
                // when the transfer is given up.
                wait(c.get()); // until the client gives up or the test ends
                continue;
            }
            // The header promises m_length bytes whatever m_body holds. With a 1000-byte archive
            // and half of it as body, the client is told 1000, gets 500 and then sees the
            // connection close.
            std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(m_length)
                + "\r\nConnection: close\r\n\r\n" + m_body;
            (void)!::write(c.get(), answer.data(), answer.size());
        }
    }

    size_t m_length;
    std::string m_body;
    bool m_hang;
    UniqueFd m_listen;
    Pipe m_stop;
    int m_port = 0;
    std::thread m_thread;
};

TEST_F(GetCliTest, ConnectionClosedMidTransferInstallsNothing)
{
    // The checksums come whole from the real server; the archive from one that drops the line.
    BrokenServer broken(archive.size(), archive.substr(0, archive.size() / 2), false);
    // The digest is that of the whole archive, so the half that arrives cannot match it.
    server.set("/dl/1.2.3-checksums.txt", { 200, sha256(archive) + "  arduino-cli_1.2.3_Linux_64bit.tar.gz\n" });
    // The broken server does not look at the requested path, so /dl can be left out; the file name
    // must stay, as the checksum list is searched for it.
    CliRelease r { "1.2.3", broken.base() + "/arduino-cli_{version}_Linux_{arch}.tar.gz",
        server.base() + "/dl/{version}-checksums.txt" };
    Json result = get(CliInstaller(r, dest(), temp(), "x86_64", toolVersionProbe(nullptr)));
    EXPECT_EQ(result["ok"], false);
    // The transfer may end as an error or as a short file; the checksum refuses the latter.
    std::string error = result["error"];
    EXPECT_TRUE(error.starts_with("도구를 받지 못했어요: ")
        || error == "받은 파일의 체크섬이 맞지 않아요 — 전송 중에 깨졌거나 다른 파일이에요")
        << error;
    expectClean({});
}

// Both addresses point at the silent server, so the cancel meets the first request, the one for
// the checksum list.
TEST_F(GetCliTest, ShutdownEndsAWaitingTransfer)
{
    BrokenServer silent(0, "", true);
    RunCancel cancel;
    std::thread canceller([&] {
        // Gives the installer time to connect and start waiting. The cancel needs a thread of its
        // own because this one is busy in get().
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        cancel.cancel();
    });
    auto start = std::chrono::steady_clock::now();
    Json result
        = get(CliInstaller(release(silent.base()), dest(), temp(), "x86_64", toolVersionProbe(nullptr)), &cancel);
    canceller.join();
    EXPECT_EQ(result, (Json { { "ok", false }, { "error", "도구를 받지 못했어요: 멈췄어요" } }));
    // The silent server would hold the connection for up to 20 seconds, so ending within 10 shows
    // that the cancel did it and not the server letting go.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    expectClean({});
}

TEST(GetCliRelease, AddressesAndChecksums)
{
    EXPECT_EQ(releaseUrl("https://h/v{version}/arduino-cli_{version}_Linux_{arch}.tar.gz", "1.3.1", "ARM64"),
        "https://h/v1.3.1/arduino-cli_1.3.1_Linux_ARM64.tar.gz");
    // Known names are replaced wherever they stand; an unknown name and an unclosed brace pass
    // through, so {arch} gives a, {version} gives 1 and {x}{ stays.
    EXPECT_EQ(releaseUrl("{arch}{version}{x}{", "1", "a"), "a1{x}{");

    struct Arch {
        const char* machine;
        // No value means that there is no release for that machine name, which getCli reports as
        // an error.
        std::optional<std::string> arch;
    } arches[] = { { "x86_64", "64bit" }, { "i686", "32bit" }, { "aarch64", "ARM64" }, { "armv7l", "ARMv7" },
        { "armv6l", "ARMv6" }, { "riscv64", std::nullopt }, { "", std::nullopt } };
    for (const auto& a : arches)
        EXPECT_EQ(releaseArch(a.machine), a.arch) << a.machine;

    const std::string h = sha256("a");
    const std::string H = [&] {
        std::string u = h;
        // toupper is undefined for negative values, hence the cast to unsigned char. The
        // upper-case digest is expected back in lower case.
        for (char& c : u)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return u;
    }();
    // The name must match whole and the digest must be 64 hex digits: dropping one digit or using
    // g finds nothing, while the * marker, CRLF and a missing last line feed are accepted.
    struct Sums {
        const char* what;
        std::string text;
        std::optional<std::string> found;
    } sums[] = {
        { "two spaces", h + "  x.tar.gz\n", h },
        { "binary marker, CRLF, upper case", "junk\r\n" + H + " *x.tar.gz\r\n", h },
        { "longer name only", h + "  x.tar.gz.sig\n", std::nullopt },
        { "shorter name only", h + "  .tar.gz\n", std::nullopt },
        { "short digest", h.substr(1) + "  x.tar.gz\n", std::nullopt },
        { "not hex", std::string(64, 'g') + "  x.tar.gz\n", std::nullopt },
        { "last line without line feed", "zz  y\n" + h + "  x.tar.gz", h },
    };
    for (const auto& s : sums)
        EXPECT_EQ(checksumFor(s.text, "x.tar.gz"), s.found) << s.what;
}

TEST(GetCliRelease, BuiltInReleaseHasPlaceholdersFilled)
{
    CliRelease r = CliRelease::builtIn();
    EXPECT_FALSE(r.version.empty());
    EXPECT_NE(r.archiveUrl.find("{arch}"), std::string::npos);
    std::string url = releaseUrl(r.archiveUrl, r.version, "64bit");
    // Checks the end of the address, leaving the host open, and ties the version in the file name
    // to r.version.
    EXPECT_TRUE(url.ends_with("arduino-cli_" + r.version + "_Linux_64bit.tar.gz")) << url;
    EXPECT_TRUE(releaseUrl(r.checksumsUrl, r.version, "64bit").ends_with(r.version + "-checksums.txt"));
}

} // namespace
} // namespace mrv
