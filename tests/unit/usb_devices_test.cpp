#include "platform/usb_devices.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "support/temp_dir.h"

namespace mrv {
namespace {

using test::ScopedTempDir;
using test::writeFile;

using Attributes = std::map<std::string, std::string>;

/// Adds one entry of /sys/bus/usb/devices, each attribute with the line feed the kernel adds.
void addEntry(const std::filesystem::path& sys, const std::string& name, const Attributes& attributes)
{
    auto dir = sys / "bus/usb/devices" / name;
    std::filesystem::create_directories(dir);
    for (const auto& [key, value] : attributes)
        writeFile(dir / key, value + "\n");
}

Attributes device(const std::string& vid, const std::string& pid, const std::string& product,
    const std::string& removable = "removable")
{
    return { { "idVendor", vid }, { "idProduct", pid }, { "product", product }, { "removable", removable },
        { "speed", "480" } };
}

/// A laptop with a board behind an external hub: root hubs, interfaces, a built-in camera
/// and an internal hub, a device without strings, several buses.
void buildLaptop(const std::filesystem::path& sys)
{
    addEntry(sys, "usb1", { { "idVendor", "1d6b" }, { "idProduct", "0002" }, { "product", "xHCI Host Controller" } });
    addEntry(sys, "1-0:1.0", { { "bInterfaceClass", "09" } });
    addEntry(sys, "usb10", { { "idVendor", "1d6b" }, { "idProduct", "0003" }, { "product", "xHCI Host Controller" } });
    addEntry(sys, "usb2", { { "idVendor", "1d6b" }, { "idProduct", "0003" }, { "product", "xHCI Host Controller" } });
    addEntry(sys, "1-1", device("05e3", "0610", "USB2.0 Hub", "unknown"));
    addEntry(sys, "1-1:1.0", { { "bInterfaceClass", "09" } });
    addEntry(sys, "1-1.10", { { "idVendor", "1a86" }, { "idProduct", "7523" }, { "speed", "12" } });
    addEntry(sys, "1-1.2",
        { { "idVendor", "2341" }, { "idProduct", "0043" }, { "product", "Arduino Uno" },
            { "manufacturer", "Arduino (www.arduino.cc)" }, { "serial", "75833353035351F0E1A1" }, { "speed", "12" },
            { "removable", "removable" } });
    addEntry(sys, "1-1.2:1.0", { { "bInterfaceClass", "02" } });
    addEntry(sys, "1-4", device("8087", "0026", "Internal Hub", "fixed"));
    addEntry(sys, "1-4.1", device("0bda", "8153", "USB 10/100/1000 LAN"));
    addEntry(sys, "1-5", device("04f2", "b6dd", "Integrated Camera", "fixed"));
    addEntry(sys, "1-5:1.0", { { "bInterfaceClass", "0e" } });
    addEntry(sys, "10-1", device("0781", "5581", "Ultra"));
    addEntry(sys, "2-3", device("239a", "80f4", "Pico"));
}

std::vector<std::string> names(const std::vector<UsbDevice>& list)
{
    std::vector<std::string> out;
    for (const auto& d : list)
        out.push_back(d.vid + " " + d.name);
    return out;
}

TEST(UsbDevices, WalksEachBusDepthFirstLeavingOutBuiltInsButNotWhatIsBehindThem)
{
    ScopedTempDir tmp;
    buildLaptop(tmp.path());
    std::vector<UsbDevice> list = UsbDevices(tmp.path()).list();
    // Ports and buses in number order (2 before 10), a hub before what hangs on it.
    EXPECT_EQ(names(list),
        (std::vector<std::string> { "0x05e3 USB2.0 Hub", "0x2341 Arduino Uno", "0x1a86 ", "0x0bda USB 10/100/1000 LAN",
            "0x239a Pico", "0x0781 Ultra" }));
    ASSERT_GE(list.size(), 3u);
    EXPECT_EQ(list[1],
        (UsbDevice { "Arduino Uno", "0x2341", "0x0043", "Arduino (www.arduino.cc)", "75833353035351F0E1A1", "12" }));
    // A device without strings still has all six texts.
    EXPECT_EQ(list[2], (UsbDevice { "", "0x1a86", "0x7523", "", "", "12" }));
}

TEST(UsbDevices, IdsBecomeFourLowerCaseHexDigitsOrLeaveTheDeviceOut)
{
    struct Case {
        const char* vid;
        const char* pid;
        const char* wantVid; // "" → not listed
        const char* wantPid;
    } cases[] = {
        { "2341", "0043", "0x2341", "0x0043" },
        { "1A86", "7523", "0x1a86", "0x7523" },
        { "41", "43", "0x0041", "0x0043" },
        { "2341", "", "0x2341", "" },
        { "2341", "xyz", "0x2341", "" },
        { "", "0043", "", "" },
        { "0x2341", "0043", "", "" },
        { "12345", "0043", "", "" },
        { "zz", "0043", "", "" },
        { "-1", "0043", "", "" },
    };
    for (const auto& c : cases) {
        ScopedTempDir tmp;
        addEntry(tmp.path(), "usb1", { { "idVendor", "1d6b" } });
        addEntry(tmp.path(), "1-1", { { "idVendor", c.vid }, { "idProduct", c.pid } });
        std::vector<UsbDevice> list = UsbDevices(tmp.path()).list();
        if (*c.wantVid == 0) {
            EXPECT_TRUE(list.empty()) << c.vid;
            continue;
        }
        ASSERT_EQ(list.size(), 1u) << c.vid;
        EXPECT_EQ(list[0].vid, c.wantVid);
        EXPECT_EQ(list[0].pid, c.wantPid) << c.pid;
    }
}

TEST(UsbDevices, TextsAreKeptAsTheDeviceGivesThemButAlwaysValidText)
{
    ScopedTempDir tmp;
    addEntry(tmp.path(), "1-1",
        { { "idVendor", "2341" }, { "product", "  Uno R4 " }, { "manufacturer", "Bad \xff\xfe maker" },
            { "serial", "A\nB" } });
    // A device without a listed root hub and without a vendor id behind it.
    addEntry(tmp.path(), "1-1.1", { { "product", "nameless" } });
    addEntry(tmp.path(), "1-1.1.3", device("2e8a", "000a", "Pico behind a gap"));
    std::vector<UsbDevice> list = UsbDevices(tmp.path()).list();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].name, "  Uno R4 ");
    EXPECT_EQ(list[0].vendor, "Bad \xEF\xBF\xBD\xEF\xBF\xBD maker");
    EXPECT_EQ(list[0].serial, "A\nB"); // only the kernel's final line feed is taken off
    EXPECT_EQ(list[1].name, "Pico behind a gap");
}

TEST(UsbDevices, MissingTreeGivesNothing)
{
    ScopedTempDir tmp;
    EXPECT_TRUE(UsbDevices(tmp.path() / "nope").list().empty());
    EXPECT_TRUE(UsbDevices(tmp.path()).list().empty());
}

TEST(SerialPorts, KeepsBoardPortsDropsTheExcludedAndSorts)
{
    ScopedTempDir tmp;
    for (const char* name : { "ttyUSB0", "ttyACM2", "ttyS0", "ttyACM10", "cu.usbmodem1101",
             "cu.Bluetooth-Incoming-Port", "cu.debug-console", "ttyACM0", "tty.usbmodem1101", "cu.wlan-debug",
             "ttyUSBwlan0", "video0", "null", "ttyacm0", "cu.bluetooth" })
        writeFile(tmp.path() / name, "");
    std::filesystem::create_directories(tmp.path() / "serial/by-id");
    EXPECT_EQ(listSerialPorts(tmp.path()),
        (std::vector<std::string> { "/dev/cu.bluetooth", "/dev/cu.usbmodem1101", "/dev/ttyACM0", "/dev/ttyACM10",
            "/dev/ttyACM2", "/dev/ttyUSB0" }));
    EXPECT_TRUE(listSerialPorts(tmp.path() / "missing").empty());
}

} // namespace
} // namespace mrv
