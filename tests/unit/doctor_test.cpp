/*
 * Runs the Doctor checks against a temporary directory tree that plays /proc, /sys, /dev, the
 * group file and the udev rules folders, and compares the Korean titles, details and advice they
 * answer. Most tests build a FakeSystem, fill it with nodes, processes, USB devices or rules, and
 * then ask it for a Doctor bound to an Identity that judges access by mode bits. The tree has to
 * be filled before the check is called, since the answer comes from what is on disk. One test
 * looks for a real child process through the real /proc, and another compares the current identity
 * with the running process.
 */
#include "doctor/doctor.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "bridge/doctor_commands.h"
#include "platform/unique_fd.h"
#include "support/temp_dir.h"
#include "support/tool_bundle.h"

// POSIX leaves this declaration to the program. Holding passes it on so that its shell has the
// PATH it needs to find sleep.
extern char** environ;

namespace mrv {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using test::ScopedTempDir;
using test::writeFile;

// addNode leaves the owner of a node as it is, so for this uid mayByMode decides by the group or
// the other bits, unless the tests themselves run under it.
constexpr uid_t kUser = 4242; // owns nothing in the fake tree
// A group the fake user is in whatever the node groups are: proves the check reads the
// nodes' own group instead of going by a name.
constexpr gid_t kOtherGroup = 60001;

/// Access by mode bits for a user who is not root: the test runs as root, who may open
/// anything, so the real access check cannot tell a refusal here.
bool mayByMode(const fs::path& node, uid_t uid, const std::vector<gid_t>& groups)
{
    struct stat st;
    // stat follows links, so a link is judged by its target. A missing or dangling name counts as
    // no access, not as an error.
    if (::stat(node.c_str(), &st) != 0)
        return false;
    // Just one class of bits is consulted, as in the kernel: owner, else group, else other. With
    // 0660 a user in the node's group needs 0060 and passes, while one outside needs 0006 and is
    // refused.
    mode_t need;
    if (st.st_uid == uid)
        need = S_IRUSR | S_IWUSR;
    else if (std::find(groups.begin(), groups.end(), st.st_gid) != groups.end())
        need = S_IRGRP | S_IWGRP;
    else
        need = S_IROTH | S_IWOTH;
    // Both bits must be set: 0640 lets the group read but not write, so a group member gets false.
    return (st.st_mode & need) == need;
}

/// A fake /proc, /sys, /dev, group file and udev rules folders, and the user who asks.
class FakeSystem {
public:
    // Leaves a tree with empty folders and a serial group without members. Tests of "no port" or
    // "no camera" use it in exactly this state.
    FakeSystem()
    {
        paths.proc = dir.path() / "proc";
        paths.sys = dir.path() / "sys";
        paths.dev = dir.path() / "dev";
        paths.groupFile = dir.path() / "etc/group";
        paths.rulesDirs = { etcRules(), dir.path() / "usr/lib/udev/rules.d" };
        for (const auto& p : { paths.proc, paths.sys / "bus/usb/devices", paths.dev })
            fs::create_directories(p);
        for (const auto& p : paths.rulesDirs)
            fs::create_directories(p);
        // Root may give the nodes any group; anyone else gives them their own.
        nodeGroup = ::geteuid() == 0 ? 60002 : ::getegid();
        // Has to follow the choice of nodeGroup, whose number goes into the serial line.
        setGroupFile("");
    }

    fs::path etcRules() const { return dir.path() / "etc/udev/rules.d"; }
    fs::path libRules() const { return dir.path() / "usr/lib/udev/rules.d"; }

    /// The group file: the nodes' group as "serial" with `serialMembers`, and "dialout"
    /// under another number with the user in it.
    void setGroupFile(const std::string& serialMembers)
    {
        // With nodeGroup 60002 and members "alice,kim" the last two lines are dialout:x:60001:kim
        // and serial:x:60002:alice,kim. An empty argument leaves the member field empty.
        writeFile(paths.groupFile,
            "root:x:0:\n"
            "dialout:x:"
                + std::to_string(kOtherGroup) + ":kim\n" + "serial:x:" + std::to_string(nodeGroup) + ":" + serialMembers
                + "\n");
    }

    /// A device node: a character device (the null device's numbers) with the nodes' group
    /// and `mode`. Where devices cannot be made, a file stands in and `devices` turns false.
    void addNode(const std::string& name, mode_t mode)
    {
        fs::path p = paths.dev / name;
        // A name may contain folders, as serial/by-id/usb-Arduino-if00 does.
        fs::create_directories(p.parent_path());
        // Making a device needs a privilege that ordinary users lack. The umask cuts the mode
        // given here but not the one given to chmod, so the wanted mode is set afterwards.
        if (::mknod(p.c_str(), S_IFCHR | 0600, ::makedev(1, 3)) != 0) {
            devices = false;
            writeFile(p, "");
        }
        // A uid of -1 changes the group alone. Without root this still works, because nodeGroup is
        // then the caller's own effective group.
        EXPECT_EQ(::chown((paths.dev / name).c_str(), static_cast<uid_t>(-1), nodeGroup), 0);
        ::chmod((paths.dev / name).c_str(), mode);
    }

    // Writes a /proc entry: comm with its newline, cmdline, and fd with links numbered from 0.
    // Targets are given as /dev/... although the nodes lie in the temporary tree, so it is the
    // text of the link that identifies a port.
    void addProcess(
        pid_t pid, const std::string& comm, const std::vector<std::string>& fds = {}, const std::string& cmdline = {})
    {
        fs::path p = paths.proc / std::to_string(pid);
        writeFile(p / "comm", comm + "\n");
        // Arguments in /proc end in NUL. Without a cmdline the name plus one NUL describes a
        // program started with no arguments.
        writeFile(p / "cmdline", cmdline.empty() ? comm + '\0' : cmdline);
        fs::create_directories(p / "fd");
        int n = 0;
        for (const auto& target : fds)
            fs::create_symlink(target, p / "fd" / std::to_string(n++));
    }

    /// A USB device in sysfs; `tty` names a tty under its first interface ("" for none).
    void addUsb(const std::string& name, const std::string& vid, const std::string& pid, const std::string& tty)
    {
        fs::path devices = paths.sys / "bus/usb/devices";
        // sysfs values end in a newline, which a reader has to strip before it compares ids.
        writeFile(devices / name / "idVendor", vid + "\n");
        writeFile(devices / name / "idProduct", pid + "\n");
        // The interface folder is made in either case, 1-2:1.0 for device 1-2. Without a tty it
        // stays empty, which is how an adapter looks whose port never appeared.
        fs::create_directories(devices / (name + ":1.0"));
        if (!tty.empty())
            fs::create_directories(devices / (name + ":1.0") / tty);
    }

    // The access check captures its own copies of uid and groups. It stays usable after the
    // return, and changing uid on the returned object does not alter it, which the root case below
    // relies on.
    Identity who(std::vector<gid_t> groups) const
    {
        Identity id;
        id.uid = kUser;
        id.user = "kim";
        id.groups = groups;
        id.mayReadWrite = [uid = id.uid, groups](const fs::path& n) { return mayByMode(n, uid, groups); };
        return id;
    }
    /// The user in the nodes' group, as after a fresh login.
    Identity member() const { return who({ kOtherGroup, nodeGroup }); }
    // Still in the group that the file calls dialout, so a check going by that name would wrongly
    // take this user for a member.
    Identity outsider() const { return who({ kOtherGroup }); }

    // The empty ToolSource will do where the tool does not matter; the test of the tool and the
    // cores builds its Doctor itself.
    Doctor doctor(const Identity& id) const { return Doctor(paths, ToolSource {}, id); }

    ScopedTempDir dir;
    DoctorPaths paths;
    gid_t nodeGroup;
    bool devices = true; ///< the nodes made so far are character devices
};

// The checks of a named port look only at character devices; a file cannot stand in.
#define SKIP_WITHOUT_DEVICES(sys)                                                                                      \
    if (!(sys).devices)                                                                                                \
    GTEST_SKIP() << "device nodes cannot be made here"

// The rule runs over two lines joined by a backslash, so its match and its braille part are found
// together only after joining. The ids 1a86 and 7523 are those the tests give their CH340 adapter.
constexpr const char* kBrlttyRules = "# Braille displays\n"
                                     "ACTION==\"add\", SUBSYSTEM==\"usb\", \\\n"
                                     "  ENV{PRODUCT}==\"1a86/7523/*\", ENV{BRLTTY_BRAILLE_DRIVER}=\"bm\", "
                                     "GOTO=\"brltty_usb_run\"\n";

// Two sources are weighed: the groups of this login and the members in the group file. The login
// alone is enough. A name found only in the file calls for a new login, and one found in neither
// calls for usermod. "alice,kimchi" shows that names are matched whole, since kimchi begins with
// kim.
TEST(Doctor, DialoutReadsThePortsOwnGroupAndTellsANewLoginFromAMissingMembership)
{
    struct Case {
        const char* what;
        std::string members; // of the ports' group in the group file
        bool inProcess;
        bool ok;
        std::string title;
        std::string fix;
    } cases[] = {
        { "in the group", "", true, true, "시리얼 포트 그룹에 들어 있어요", "" },
        { "in the group file, not in this login", "alice,kim", false, false, "다시 로그인해야 해요",
            "로그아웃했다가 다시 로그인하세요 (또는 컴퓨터를 다시 시작하세요)" },
        { "not listed", "alice,kimchi", false, false, "시리얼 포트 그룹(serial)에 없어요",
            "sudo usermod -aG serial kim 한 뒤 다시 로그인하세요" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeSystem sys;
        sys.addNode("ttyACM0", 0660);
        sys.setGroupFile(c.members);
        // The second and third cases have the same login groups and differ only in the group file,
        // so the file alone decides between their two titles.
        DoctorCheck d = sys.doctor(c.inProcess ? sys.member() : sys.outsider()).dialout();
        EXPECT_EQ(d.id, "dialout");
        EXPECT_EQ(d.ok, c.ok);
        EXPECT_EQ(d.title, c.title);
        EXPECT_EQ(d.fix, c.fix);
        // The group is the one the port has, never assumed from the name "dialout".
        EXPECT_NE(d.detail.find(c.ok ? "serial" : "serial 그룹"), std::string::npos) << d.detail;
    }
}

TEST(Doctor, DialoutWithoutPortsOrWithOpenPorts)
{
    {
        SCOPED_TRACE("no port: the usual group stands in, and says so");
        FakeSystem sys;
        // With no node to take a group from, the check falls back to dialout, number 60001, which
        // this login has.
        DoctorCheck in = sys.doctor(sys.who({ kOtherGroup })).dialout();
        EXPECT_TRUE(in.ok);
        EXPECT_EQ(in.detail, "포트 그룹: dialout (연결된 포트가 없어 보통 쓰는 그룹으로 봤어요)");
        // This login lacks 60001, but the file lists kim under dialout, hence the answer about
        // logging in again.
        DoctorCheck out = sys.doctor(sys.who({ sys.nodeGroup })).dialout();
        EXPECT_FALSE(out.ok);
        EXPECT_EQ(out.title, "다시 로그인해야 해요"); // "kim" is listed under dialout
    }
    {
        SCOPED_TRACE("ports anyone may open need no group");
        FakeSystem sys;
        sys.addNode("ttyUSB0", 0666);
        DoctorCheck d = sys.doctor(sys.outsider()).dialout();
        EXPECT_TRUE(d.ok);
        EXPECT_EQ(d.title, "시리얼 포트를 열 수 있어요");
    }
    {
        SCOPED_TRACE("root");
        FakeSystem sys;
        sys.addNode("ttyUSB0", 0600);
        // The captured access check still answers for uid 4242 and refuses a 0600 node. The good
        // result therefore has to come from uid 0 itself.
        Identity root = sys.outsider();
        root.uid = 0;
        EXPECT_TRUE(sys.doctor(root).dialout().ok);
    }
}

// Asks three times of one growing tree: no port, a member, an outsider. One refused port fails the
// whole check, yet the usable one is still listed.
TEST(Doctor, PortsSaysWhichPortsCannotBeOpenedAndWhy)
{
    FakeSystem sys;
    DoctorCheck none = sys.doctor(sys.member()).ports();
    EXPECT_FALSE(none.ok);
    EXPECT_EQ(none.title, "보드 포트가 없어요");

    sys.addNode("ttyACM0", 0660);
    sys.addNode("ttyUSB0", 0666);
    sys.addNode("ttyS0", 0600); // not a board port: not listed
    DoctorCheck member = sys.doctor(sys.member()).ports();
    EXPECT_TRUE(member.ok);
    // Directory iteration has no fixed order, so this text needs sorted ports. They appear under
    // /dev, not under their place in the temporary tree.
    EXPECT_EQ(member.detail, "/dev/ttyACM0: 읽기·쓰기 가능\n/dev/ttyUSB0: 읽기·쓰기 가능");

    DoctorCheck outsider = sys.doctor(sys.outsider()).ports();
    EXPECT_FALSE(outsider.ok);
    EXPECT_EQ(outsider.title, "포트를 열 권한이 없어요");
    // The mode text starts with the file type, as in ls -l: c for a device, - for the plain file
    // used where mknod failed. That lets this test run without devices.
    const std::string kind = sys.devices ? "c" : "-";
    EXPECT_EQ(outsider.detail,
        "/dev/ttyACM0: 열 권한 없음 (그룹 serial · " + kind + "rw-rw----)\n/dev/ttyUSB0: 읽기·쓰기 가능");
    EXPECT_EQ(outsider.fix, "sudo usermod -aG serial kim 한 뒤 다시 로그인하세요");
}

TEST(Doctor, HolderNamesTheProcessThatHasThePortOpen)
{
    FakeSystem sys;
    sys.addNode("ttyUSB0", 0660);
    sys.addNode("ttyACM0", 0660);
    // Holds other devices only and must not be named.
    sys.addProcess(77, "bash", { "/dev/pts/0", "/dev/null" });
    // The port is the second descriptor here and the first in process 500, so a search that
    // stopped at the first link would miss this one.
    sys.addProcess(321, "brltty", { "/dev/null", "/dev/ttyUSB0" });
    sys.addProcess(500, "screen", { "/dev/ttyUSB0" });
    SKIP_WITHOUT_DEVICES(sys);
    Doctor d = sys.doctor(sys.member());

    DoctorCheck held = d.holder("/dev/ttyUSB0");
    EXPECT_EQ(held.id, "holder");
    EXPECT_FALSE(held.ok);
    // The title names one holder, the lowest pid, while the detail and the kill command list both
    // in pid order.
    EXPECT_EQ(held.title, "포트를 다른 프로그램이 쓰고 있어요: brltty (pid 321)");
    EXPECT_EQ(held.detail, "/dev/ttyUSB0 를 열고 있는 프로그램: brltty (pid 321), screen (pid 500)");
    EXPECT_EQ(held.fix, "그 프로그램을 닫거나 끝내세요 (kill 321 500)");

    DoctorCheck free = d.holder("/dev/ttyACM0");
    EXPECT_TRUE(free.ok);
    EXPECT_EQ(free.title, "포트를 쓰는 다른 프로그램이 없어요");

    DoctorCheck missing = d.holder("/dev/ttyACM7");
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.title, "포트가 없어요: /dev/ttyACM7");

    // Nobody holds this port, yet the check fails: missing access counts as a reason of its own.
    DoctorCheck denied = sys.doctor(sys.outsider()).holder("/dev/ttyACM0");
    EXPECT_FALSE(denied.ok);
    EXPECT_EQ(denied.title, "포트를 열 권한이 없어요: /dev/ttyACM0");
    EXPECT_EQ(denied.fix, "sudo usermod -aG serial kim 한 뒤 다시 로그인하세요");
}

/// A child that holds `file` open on descriptor 3 until it is killed.
class Holding {
public:
    explicit Holding(const fs::path& file)
    {
        // The first exec opens the file on descriptor 3 in the shell itself; the second turns the
        // shell into sleep, which keeps both descriptor and pid. The name arrives as $1, so its
        // characters are not parsed as script. The 30 seconds bound the child's life should the
        // destructor not run.
        std::string script = "exec 3<>\"$1\"; exec sleep 30";
        // After -c and the script, the next argument becomes $0, hence the extra sh before the
        // file name.
        const char* argv[] = { "/bin/sh", "-c", script.c_str(), "sh", file.c_str(), nullptr };
        // posix_spawn returns an error number and leaves pid unspecified on failure, so pid is
        // reset for the destructor and for the caller's assertion.
        if (::posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
            pid = -1;
    }
    ~Holding()
    {
        // The guard is essential: kill with pid -1 would signal every process this user may
        // signal. waitpid then reaps the child, so that no zombie stays behind.
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
    pid_t pid = -1;
};

TEST(Doctor, HolderLooksOnlyAtCharacterDevicesUnderDev)
{
    FakeSystem sys;
    sys.addNode("ttyACM0", 0660);
    sys.addNode("serial/by-id/usb-Arduino-if00", 0660);
    SKIP_WITHOUT_DEVICES(sys);
    // addNode created the by-id folder on its way. The node is now replaced by a relative link,
    // which leads two levels up to dev/ttyACM0.
    fs::remove(sys.paths.dev / "serial/by-id/usb-Arduino-if00");
    fs::create_symlink("../../ttyACM0", sys.paths.dev / "serial/by-id/usb-Arduino-if00");
    // Things a page might name instead of a port, each held open by a process.
    writeFile(sys.dir.path() / "secret", "key");
    writeFile(sys.paths.dev / "notes", "a file among the devices");
    // Named like a port but leading out of the dev folder, so a check by name alone would accept
    // it.
    fs::create_symlink(sys.dir.path() / "secret", sys.paths.dev / "ttyUSB9");
    fs::create_directories(sys.paths.dev / "pts");
    const std::string secret = (sys.dir.path() / "secret").string();
    // Because agent holds these files too, a check that went on past a non-port would give itself
    // away by naming it.
    sys.addProcess(600, "agent", { secret, "/dev/notes", "/dev/ttyACM0" });
    Doctor d = sys.doctor(sys.member());

    // substr(1) drops the leading slash, so the third name reads /dev/../ followed by the rest of
    // the path and climbs out of /dev. The relative dev/ttyACM0 is refused although the device
    // exists: a port has to be an absolute name.
    struct Case {
        std::string port;
        std::string title;
    } cases[] = {
        { secret, "포트가 아니에요: " + secret },
        { "/etc/passwd", "포트가 아니에요: /etc/passwd" },
        { "/dev/../" + secret.substr(1), "포트가 아니에요: /dev/../" + secret.substr(1) },
        { "/dev/notes", "포트가 아니에요: /dev/notes" }, // a regular file
        { "/dev/pts", "포트가 아니에요: /dev/pts" }, // a folder
        { "/dev/ttyUSB9", "포트가 아니에요: /dev/ttyUSB9" }, // a link out of /dev
        { "dev/ttyACM0", "포트가 아니에요: dev/ttyACM0" },
        { "/dev/ttyACM4", "포트가 없어요: /dev/ttyACM4" },
        // A link inside /dev to a device is the device.
        { "/dev/serial/by-id/usb-Arduino-if00", "포트를 다른 프로그램이 쓰고 있어요: agent (pid 600)" },
        { "/dev/ttyACM0", "포트를 다른 프로그램이 쓰고 있어요: agent (pid 600)" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.port);
        DoctorCheck h = d.holder(c.port);
        EXPECT_FALSE(h.ok);
        EXPECT_EQ(h.title, c.title);
        // What is not a port is not described: no access rights, no holder.
        if (c.title.starts_with("포트가 아니에요")) {
            EXPECT_EQ(h.detail.find("agent"), std::string::npos) << h.detail;
            EXPECT_EQ(h.detail.find("rw"), std::string::npos) << h.detail;
            // hint must give the same sentence as the check, and so says no more about the file
            // than the check does.
            EXPECT_EQ(d.hint(c.port), c.title);
        }
    }
}

TEST(Doctor, HolderFindsARealProcessInTheRealProcTable)
{
    // A pseudo-terminal is a real character device under the real /dev.
    UniqueFd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    ASSERT_TRUE(master);
    // The other end of the terminal can be opened only after unlockpt, so both calls come before
    // the child starts.
    ASSERT_EQ(::grantpt(master.get()), 0);
    ASSERT_EQ(::unlockpt(master.get()), 0);
    fs::path port = ::ptsname(master.get());
    FakeSystem sys;
    DoctorPaths paths = sys.paths;
    // Just /proc and /dev are real here, together with the real identity; the group file and the
    // rules still come from the temporary tree.
    paths.proc = "/proc";
    paths.dev = "/dev";
    Doctor d(paths, ToolSource {}, Identity::current());
    // This process holds the master end, which is a different device, so the port itself counts as
    // free.
    EXPECT_TRUE(d.holder(port.string()).ok);

    Holding child(port);
    ASSERT_GT(child.pid, 0);
    DoctorCheck held;
    // posix_spawn returns before the shell has opened the port, so the question is repeated every
    // 20 ms for up to 5 s. Meanwhile the answer may be "free" or name sh. After a timeout the last
    // answer stays in held and is shown by the comparison below.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    do {
        held = d.holder(port.string());
        if (held.title.find("sleep") != std::string::npos) // the shell has opened it and become sleep
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < deadline);
    EXPECT_EQ(held.title, "포트를 다른 프로그램이 쓰고 있어요: sleep (pid " + std::to_string(child.pid) + ")");
}

// Two things fail the check: an active braille rule claiming the adapter's ids, even while brltty
// is not running, and an adapter without a tty. A running brltty is no problem by itself.
TEST(Doctor, BrlttyRunningRulesAndCh340WithoutPort)
{
    struct Case {
        const char* what;
        bool running;
        const char* libRules; // 85-brltty.rules in the package folder
        bool masked; // a link to /dev/null of that name in /etc
        const char* otherRules; // 99-ch340.rules, not the braille service's
        const char* ch340Tty; // a CH340 adapter with this tty; nullptr: none attached
        bool ok;
        std::string title;
    } cases[] = {
        { "nothing", false, nullptr, false, nullptr, nullptr, true, "점자 서비스 문제 없어요" },
        { "running without rules", true, nullptr, false, nullptr, "ttyUSB0", true, "점자 서비스 문제 없어요" },
        { "running with rules", true, kBrlttyRules, false, nullptr, "ttyUSB0", false,
            "점자 서비스(brltty)가 CH340 보드를 가로채요" },
        { "rules, not running", false, kBrlttyRules, false, nullptr, nullptr, false,
            "점자 서비스(brltty)가 CH340 보드를 가로채요" },
        { "rules masked", true, kBrlttyRules, true, nullptr, "ttyUSB0", true, "점자 서비스 문제 없어요" },
        { "another package's CH340 rule", true, nullptr, false,
            "SUBSYSTEMS==\"usb\", ATTRS{idVendor}==\"1a86\", ATTRS{idProduct}==\"7523\", MODE=\"0666\"\n", "ttyUSB0",
            true, "점자 서비스 문제 없어요" },
        { "CH340 without a port, brltty running", true, nullptr, false, nullptr, "", false,
            "CH340 보드에 포트가 생기지 않았어요" },
        { "CH340 without a port", false, nullptr, false, nullptr, "", false, "CH340 보드에 포트가 생기지 않았어요" },
        { "CH340 with a port", false, nullptr, false, nullptr, "ttyUSB0", true, "점자 서비스 문제 없어요" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeSystem sys;
        sys.addProcess(1, "systemd");
        if (c.running)
            sys.addProcess(812, "brltty");
        if (c.libRules)
            writeFile(sys.libRules() / "85-brltty.rules", c.libRules);
        // In udev a file in /etc replaces the package's file of the same name, and a link to
        // /dev/null leaves it without rules. The rule text is still on disk, so the check has to
        // honour the link.
        if (c.masked)
            fs::create_symlink("/dev/null", sys.etcRules() / "85-brltty.rules");
        // These rules contain both ids but nothing of the braille service, so the ids alone must
        // not count as a claim.
        if (c.otherRules)
            writeFile(sys.libRules() / "99-ch340.rules", c.otherRules);
        // A board of another vendor is attached in all cases and must not be taken for a CH340.
        sys.addUsb("1-1", "2341", "0043", "tty");
        // The pointer is tested, not the text: "" still attaches an adapter, one without a port.
        if (c.ch340Tty)
            sys.addUsb("1-2", "1a86", "7523", c.ch340Tty);
        DoctorCheck b = sys.doctor(sys.member()).brltty();
        EXPECT_EQ(b.id, "brltty");
        EXPECT_EQ(b.ok, c.ok);
        EXPECT_EQ(b.title, c.title);
        if (b.ok || c.libRules) {
            EXPECT_NE(b.detail.find(c.running ? "brltty 가 실행 중이에요" : "brltty 는 실행 중이 아니에요"),
                std::string::npos)
                << b.detail;
        }
        // The detail shows where the file was found in the tree, while the command is for the
        // user's real /etc and takes over only the file name.
        if (c.libRules && !c.masked) {
            EXPECT_NE(b.detail.find((sys.libRules() / "85-brltty.rules").string()), std::string::npos) << b.detail;
            EXPECT_EQ(b.fix,
                "sudo ln -sf /dev/null /etc/udev/rules.d/85-brltty.rules && sudo udevadm control --reload-rules"
                " — 그다음 보드를 뽑았다 다시 꽂으세요");
        }
        if (!b.ok) {
            EXPECT_FALSE(b.fix.empty());
        }
    }
}

// The service counts as harmless if it is not running, if a rule makes it ignore ttyACM ports or
// the board's vendor, or if its own arguments restrict it to an allow-list.
TEST(Doctor, ModemManagerProbingTtyAcm)
{
    struct Case {
        const char* what;
        bool running;
        // Empty means the bare name from addProcess. The allow-list case needs the s literal: a
        // plain literal would end at its first NUL and lose the --filter-policy argument.
        std::string cmdline;
        const char* etcRule; // an ignore rule in /etc
        bool ok;
    } cases[] = {
        { "not running", false, "", nullptr, true },
        { "running", true, "", nullptr, false },
        { "running, ttyACM ignored by a rule", true, "",
            "SUBSYSTEM==\"tty\", KERNEL==\"ttyACM*\", ENV{ID_MM_PORT_IGNORE}=\"1\"\n", true },
        { "running, boards ignored by vendor", true, "", "ATTRS{idVendor}==\"2341\", ENV{ID_MM_DEVICE_IGNORE}=\"1\"\n",
            true },
        { "running, a commented-out rule", true, "", "# KERNEL==\"ttyACM*\", ENV{ID_MM_PORT_IGNORE}=\"1\"\n", false },
        { "running, allow-list only", true, "/usr/sbin/ModemManager\0--filter-policy=allowlist-only\0"s, nullptr,
            true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeSystem sys;
        if (c.running)
            sys.addProcess(640, "ModemManager", {}, c.cmdline);
        if (c.etcRule)
            writeFile(sys.etcRules() / "99-ttyacm-no-modem.rules", c.etcRule);
        DoctorCheck m = sys.doctor(sys.member()).modemManager();
        EXPECT_EQ(m.id, "modemmanager");
        EXPECT_EQ(m.ok, c.ok);
        if (!c.ok) {
            EXPECT_EQ(m.title, "모뎀 관리자(ModemManager)가 ttyACM 포트를 건드려요");
            // The fix, once applied, is what the check then recognises.
            FakeSystem fixed;
            // The service still runs in this second tree, so the good answer below can come only
            // from the rule.
            fixed.addProcess(640, "ModemManager");
            writeFile(fixed.etcRules() / "99-ttyacm-no-modem.rules",
                "SUBSYSTEM==\"tty\", KERNEL==\"ttyACM*\", ENV{ID_MM_PORT_IGNORE}=\"1\"\n");
            EXPECT_NE(m.fix.find("ID_MM_PORT_IGNORE"), std::string::npos);
            EXPECT_TRUE(fixed.doctor(fixed.member()).modemManager().ok);
        }
    }
}

// Does not skip where devices cannot be made, so a plain file with the right name, group and mode
// has to give the same answers.
TEST(Doctor, VideoNodesReadableByThisUser)
{
    FakeSystem sys;
    DoctorCheck none = sys.doctor(sys.member()).video();
    EXPECT_FALSE(none.ok);
    EXPECT_EQ(none.title, "카메라가 없어요");

    sys.addNode("video0", 0660);
    sys.addNode("video1", 0660);
    // Open to everyone, but without a number after "video". It must not be listed, nor turn the
    // outsider's answer into a good one.
    sys.addNode("video-not-a-node", 0666);
    DoctorCheck member = sys.doctor(sys.member()).video();
    EXPECT_TRUE(member.ok);
    EXPECT_EQ(member.detail, "/dev/video0 · /dev/video1");

    DoctorCheck outsider = sys.doctor(sys.outsider()).video();
    EXPECT_FALSE(outsider.ok);
    EXPECT_EQ(outsider.title, "카메라를 열 권한이 없어요");
    // The camera's group is called serial in this tree, and the advice follows the node's group,
    // not a customary name.
    EXPECT_EQ(outsider.fix, "sudo usermod -aG serial kim 한 뒤 다시 로그인하세요");
}

TEST(Doctor, InstalledCoresFromTheToolsAnswer)
{
    struct Case {
        const char* report;
        // nullopt says the report was not understood; an empty vector says it was, and nothing is
        // installed.
        std::optional<std::vector<std::string>> want;
    };
    // Platforms may come in an object or as a bare array, with keys in either spelling. The first
    // report lists esp32 before arduino and expects the reverse, so the result is sorted. "{}"
    // means no cores, but platforms that are not an array, plain text and an empty report give
    // nullopt.
    const Case cases[] = {
        { R"({"platforms":[{"id":"esp32:esp32","installed_version":"3.0.7"},{"id":"arduino:avr","installed_version":"1.8.6","latest_version":"1.8.6"}]})",
            std::vector<std::string> { "arduino:avr 1.8.6", "esp32:esp32 3.0.7" } },
        { R"([{"ID":"arduino:avr","Installed":"1.8.5"}])", std::vector<std::string> { "arduino:avr 1.8.5" } },
        { R"([{"id":"arduino:samd","installed":"1.8.13"}])", std::vector<std::string> { "arduino:samd 1.8.13" } },
        { "{}", std::vector<std::string> {} },
        { R"({"platforms":[]})", std::vector<std::string> {} },
        // Listed but not installed (no version), and entries that are not platforms.
        { R"({"platforms":[{"id":"arduino:avr"},3,"x",{"installed_version":"1.0"}]})", std::vector<std::string> {} },
        { "Error: no such command", std::nullopt },
        { R"({"platforms":{"id":"arduino:avr"}})", std::nullopt },
        { "", std::nullopt },
    };
    for (const Case& c : cases)
        EXPECT_EQ(installedCores(c.report), c.want) << c.report;
}

TEST(Doctor, ToolAndCores)
{
    test::ToolBundle with;
    FakeSystem sys;
    ToolSource source = installedTool(with.cfg, nullptr);
    Doctor d(sys.paths, source, sys.member());
    DoctorCheck tool = d.tool();
    EXPECT_TRUE(tool.ok);
    EXPECT_EQ(tool.detail, with.tool().string() + " · 버전 9.9.9-test");

    DoctorCheck noCores = d.cores();
    EXPECT_FALSE(noCores.ok);
    EXPECT_EQ(noCores.title, "보드 패키지가 없어요");
    // The tool is asked (in the work folder, where the stand-in keeps what it installed);
    // a package folder the tool does not report does not count.
    fs::create_directories(with.cfg.userHome / ".arduino15/packages/esp32/hardware/esp32/3.0.7");
    fs::create_directories(with.cfg.WORK);
    test::writeFile(with.cfg.WORK / ".stand-in-cores", "arduino:avr\n");
    DoctorCheck cores = d.cores();
    EXPECT_TRUE(cores.ok);
    EXPECT_EQ(cores.detail, "arduino:avr 1.8.6");

    // A tool that cannot answer leaves the data folder to be read.
    ToolSource silent = source;
    // Only without an answer from the tool are the package folders read.
    // packages/esp32/hardware/esp32/3.0.7 becomes "esp32:esp32 3.0.7"; builtin/tools/ctags has no
    // hardware level and is left out.
    silent.coreList = [](const fs::path&) { return std::optional<std::string>(); };
    fs::create_directories(with.cfg.userHome / ".arduino15/packages/arduino/hardware/avr/1.8.6");
    fs::create_directories(with.cfg.userHome / ".arduino15/packages/builtin/tools/ctags/5.8");
    DoctorCheck folders = Doctor(sys.paths, silent, sys.member()).cores();
    EXPECT_TRUE(folders.ok);
    EXPECT_EQ(folders.detail, "arduino:avr 1.8.6 · esp32:esp32 3.0.7");

    test::ToolBundle without(false);
    DoctorCheck missing = Doctor(sys.paths, installedTool(without.cfg, nullptr), sys.member()).tool();
    if (missing.ok)
        GTEST_SKIP() << "this machine has the tool installed in a shared place: " << missing.detail;
    EXPECT_EQ(missing.title, "아두이노 도구가 없어요");
    EXPECT_FALSE(missing.fix.empty());
}

TEST(Doctor, ReportListsEveryCheckInOrder)
{
    FakeSystem sys;
    sys.addNode("ttyACM0", 0660);
    SKIP_WITHOUT_DEVICES(sys);
    Doctor d = sys.doctor(sys.member());
    // Also checks the shape of each entry while collecting: exactly five keys, ok as a boolean and
    // the other four as strings.
    auto ids = [](const nlohmann::json& r) {
        std::vector<std::string> out;
        for (const auto& c : r["checks"]) {
            EXPECT_EQ(c.size(), 5u);
            EXPECT_TRUE(c["ok"].is_boolean());
            for (const char* key : { "id", "title", "detail", "fix" })
                EXPECT_TRUE(c[key].is_string()) << key;
            out.push_back(c["id"]);
        }
        return out;
    };
    nlohmann::json r = d.report(std::nullopt);
    // No camera was added, so the video check fails, and still the top-level ok is true: it does
    // not sum up the checks.
    EXPECT_EQ(r["ok"], true);
    EXPECT_EQ(r.size(), 2u);
    EXPECT_EQ(
        ids(r), (std::vector<std::string> { "tool", "cores", "dialout", "ports", "brltty", "modemmanager", "video" }));
    // Naming a port adds the holder check, directly after ports.
    EXPECT_EQ(ids(d.report("/dev/ttyACM0")),
        (std::vector<std::string> {
            "tool", "cores", "dialout", "ports", "holder", "brltty", "modemmanager", "video" }));
}

TEST(Doctor, HintNamesTheCauseOfAFailedMonitorStart)
{
    // Shows which cause wins. A missing port is blamed on the braille rules if an adapter has lost
    // its tty to them. A refused port gets the title of the group check, not of the port check. A
    // free ttyACM port may still point to the modem manager, and nullopt means no cause was found.
    struct Case {
        const char* what;
        std::function<void(FakeSystem&)> setUp;
        bool outsider;
        std::string port;
        std::optional<std::string> hint;
    } cases[] = {
        { "missing", [](FakeSystem&) {}, false, "/dev/ttyACM3", "포트가 없어요: /dev/ttyACM3" },
        { "missing, a CH340 lost its port to brltty",
            [](FakeSystem& s) {
                s.addUsb("1-2", "1a86", "7523", "");
                writeFile(s.libRules() / "85-brltty.rules", kBrlttyRules);
            },
            false, "/dev/ttyUSB0", "점자 서비스(brltty)가 CH340 보드를 가로채요" },
        { "busy", [](FakeSystem& s) { s.addProcess(900, "cu", { "/dev/ttyACM0" }); }, false, "/dev/ttyACM0",
            "포트를 다른 프로그램이 쓰고 있어요: cu (pid 900)" },
        { "denied, joined the group but not logged in again", [](FakeSystem& s) { s.setGroupFile("kim"); }, true,
            "/dev/ttyACM0", "다시 로그인해야 해요" },
        { "denied, not in the group", [](FakeSystem&) {}, true, "/dev/ttyACM0", "시리얼 포트 그룹(serial)에 없어요" },
        { "free", [](FakeSystem&) {}, false, "/dev/ttyACM0", std::nullopt },
        { "free, but the modem manager probes it", [](FakeSystem& s) { s.addProcess(640, "ModemManager"); }, false,
            "/dev/ttyACM0", "모뎀 관리자(ModemManager)가 ttyACM 포트를 건드려요" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeSystem sys;
        sys.addNode("ttyACM0", 0660);
        SKIP_WITHOUT_DEVICES(sys);
        c.setUp(sys);
        Doctor d = sys.doctor(c.outsider ? sys.outsider() : sys.member());
        EXPECT_EQ(d.hint(c.port), c.hint);
        // A hint is always the title of a check the report shows for that port.
        if (c.hint) {
            bool shown = false;
            for (const auto& check : d.checks(c.port))
                shown = shown || check.title == *c.hint;
            EXPECT_TRUE(shown);
        }
    }
}

TEST(Doctor, CurrentIdentityIsThisProcess)
{
    Identity me = Identity::current();
    EXPECT_EQ(me.uid, ::getuid());
    EXPECT_FALSE(me.user.empty());
    // POSIX leaves open whether getgroups includes the effective group, so the identity has to
    // make sure of it; otherwise a port of that group would seem out of reach.
    EXPECT_NE(std::find(me.groups.begin(), me.groups.end(), ::getegid()), me.groups.end());
    EXPECT_TRUE(me.mayReadWrite("/dev/null"));
    EXPECT_FALSE(me.mayReadWrite("/nonexistent/node"));
}

} // namespace
} // namespace mrv
