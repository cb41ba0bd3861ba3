// A monitor that follows its board by USB identity: the board comes back on another port
// (or the same one) and the monitor reopens there by itself.

#include "platform/port_identity.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "bridge/monitor_commands.h"
#include "camera/camera.h"
#include "monitor/monitor_set.h"
#include "support/commands.h"
#include "support/pty_board.h"
#include "support/temp_dir.h"
#include "support/tool_bundle.h"

namespace mrv {
namespace {

namespace fs = std::filesystem;
using test::PtyBoard;

/// A fake sysfs: USB devices with their interfaces, and ttys pointing at them.
struct FakeSys {
    explicit FakeSys(fs::path root)
        : root(std::move(root))
    {
    }

    void usb(const std::string& name, const std::string& vid, const std::string& pid, const std::string& serial)
    {
        fs::path dir = root / "bus/usb/devices" / name;
        fs::create_directories(dir / (name + ":1.0"));
        test::writeFile(dir / "idVendor", vid + "\n");
        test::writeFile(dir / "idProduct", pid + "\n");
        if (!serial.empty())
            test::writeFile(dir / "serial", serial + "\n");
    }

    /// The tty `tty` on the first interface of `device` (a converter puts a folder of its own between).
    void tty(const std::string& tty, const std::string& device, bool converter = false)
    {
        fs::path iface = root / "bus/usb/devices" / device / (device + ":1.0");
        fs::path target = converter ? iface / tty : iface;
        fs::create_directories(target);
        fs::create_directories(root / "class/tty" / tty);
        fs::create_directory_symlink(target, root / "class/tty" / tty / "device");
    }

    void unplug(const std::string& tty) { fs::remove_all(root / "class/tty" / tty); }

    fs::path root;
};

TEST(PortIdentity, FindsTheUsbDeviceBehindATtyAndTheTtyOfADevice)
{
    test::ScopedTempDir tmp;
    FakeSys sys(tmp.path() / "sys");
    fs::path dev = tmp.path() / "dev";
    fs::create_directories(dev);
    sys.usb("1-2", "2341", "8036", "LEO1");
    sys.usb("1-3", "1a86", "7523", "");
    sys.usb("1-4", "1a86", "7523", "");
    sys.tty("ttyACM0", "1-2");
    sys.tty("ttyUSB0", "1-3", true);
    sys.tty("ttyUSB1", "1-4", true);
    fs::create_directories(sys.root / "class/tty/ttyS0"); // no device: not on USB
    for (const char* name : { "ttyACM0", "ttyUSB0", "ttyUSB1", "ttyS0" })
        test::writeFile(dev / name, "");

    struct Case {
        std::string port;
        std::optional<PortIdentity> id;
    } cases[] = {
        { "/dev/ttyACM0", PortIdentity { "0x2341", "0x8036", "LEO1" } },
        { "/dev/ttyUSB0", PortIdentity { "0x1a86", "0x7523", "" } },
        { "/dev/ttyS0", std::nullopt },
        { "/dev/ttyACM9", std::nullopt },
        { "", std::nullopt },
    };
    for (const auto& c : cases)
        EXPECT_EQ(portIdentity(sys.root, c.port), c.id) << c.port;

    EXPECT_EQ(findPort(sys.root, dev, { "0x2341", "0x8036", "LEO1" }), (dev / "ttyACM0").string());
    EXPECT_EQ(findPort(sys.root, dev, { "0x2341", "0x8036", "OTHER" }), std::nullopt);
    // Two converters without serial numbers cannot be told apart, unless one is where the
    // board was.
    EXPECT_EQ(findPort(sys.root, dev, { "0x1a86", "0x7523", "" }), std::nullopt);
    EXPECT_EQ(
        findPort(sys.root, dev, { "0x1a86", "0x7523", "" }, (dev / "ttyUSB1").string()), (dev / "ttyUSB1").string());
}

// The board's port as monStart wants it (under /dev/), reaching the test's own folder.
std::string underDev(const fs::path& p)
{
    return "/dev/.." + p.string();
}

TEST(BoardFollow, TheMonitorReopensWhereTheBoardComesBackWithTheSameRate)
{
    struct Case {
        std::string comesBackAs;
        bool moved;
    } cases[] = { { "ttyACM1", true }, { "ttyACM0", false } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.comesBackAs);
        test::ToolBundle bundle;
        FakeSys sys(bundle.dir.path() / "sys");
        fs::path dev = bundle.dir.path() / "dev";
        fs::create_directories(dev);
        sys.usb("1-2", "2341", "8036", "LEO1");
        auto board = std::make_unique<PtyBoard>();
        ASSERT_TRUE(board->ok());
        sys.tty("ttyACM0", "1-2");
        fs::create_symlink(board->path(), dev / "ttyACM0");

        Monitor main;
        MonitorSet set(main);
        Camera cam;
        CommandEnv env { bundle.cfg, main, cam };
        env.monitors = &set;
        env.sysRoot = sys.root;
        env.devRoot = dev;
        test::Commands d(env);
        auto run = [&](const std::string& op, Json msg = Json::object()) {
            msg["op"] = op;
            return d.handle(op, msg);
        };
        const std::string first = underDev(dev / "ttyACM0");
        ASSERT_EQ(run("monStart", { { "port", first }, { "baud", 57600 } })["ok"], true);
        ASSERT_TRUE(board->write("one\n"));
        std::string got;
        ASSERT_TRUE(test::eventually([&] {
            got += run("monRead")["text"].get<std::string>();
            return got == "one\n";
        }));

        // Unplugged: the port and its tty go, the tool ends.
        fs::remove(dev / "ttyACM0");
        sys.unplug("ttyACM0");
        board.reset();
        ASSERT_TRUE(test::eventually([&] { return !main.on(); }));
        CommandResult gone = run("monRead");
        EXPECT_EQ(gone["on"], false);
        EXPECT_EQ(gone["following"], true);

        // Back, with the same identity.
        board = std::make_unique<PtyBoard>();
        ASSERT_TRUE(board->ok());
        sys.tty(c.comesBackAs, "1-2");
        fs::create_symlink(board->path(), dev / c.comesBackAs);
        const std::string now = (dev / c.comesBackAs).string();
        Json moved;
        ASSERT_TRUE(test::eventually([&] {
            CommandResult r = run("monRead");
            if (r.contains("moved"))
                moved = r["moved"];
            return r["on"] == true;
        }));
        if (c.moved)
            EXPECT_EQ(moved, (Json { { "from", first }, { "to", now } }));
        else
            EXPECT_TRUE(moved.is_null()) << moved.dump();
        EXPECT_EQ(main.baud(), 57600);
        EXPECT_EQ(main.port(), now);
        ASSERT_TRUE(board->write("two\n"));
        got.clear();
        EXPECT_TRUE(test::eventually([&] {
            got += run("monRead")["text"].get<std::string>();
            return got == "two\n";
        })) << got;
        // A stop ends the following: gone again, it stays closed.
        run("monStop");
        CommandResult stopped = run("monRead");
        EXPECT_FALSE(stopped.contains("following"));
    }
}

TEST(BoardFollow, APortNotOnUsbIsNotFollowed)
{
    test::ToolBundle bundle;
    PtyBoard board;
    ASSERT_TRUE(board.ok());
    Monitor main;
    MonitorSet set(main);
    Camera cam;
    CommandEnv env { bundle.cfg, main, cam };
    env.monitors = &set;
    env.sysRoot = bundle.dir.path() / "sys"; // no ttys at all
    test::Commands d(env);
    ASSERT_EQ(d.handle("monStart", Json { { "op", "monStart" }, { "port", board.path() } })["ok"], true);
    EXPECT_FALSE(set.follow(""));
    main.stop();
    EXPECT_FALSE(d.handle("monRead", Json { { "op", "monRead" } }).contains("following"));
}

} // namespace
} // namespace mrv
