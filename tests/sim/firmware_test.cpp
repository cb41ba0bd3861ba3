/*
 * Checks how firmware files are turned into a flash image or refused with an error code.
 * readFirmware takes a path and parseFirmware takes the bytes themselves; both return a variant
 * holding either Firmware or FirmwareError. Real ELF and HEX inputs come from FirmwareSet, which
 * compiles each fixture once per chip and keeps the path for later tests, while the broken HEX
 * texts are written inline.
 */
#include "sim/engine/firmware.h"

#include "sim/sim_firmware.h"

#include <gtest/gtest.h>

#include <fstream>

namespace mrv::sim {
namespace {

// Copies the raw bytes through stream buffer iterators, so whitespace and zero bytes are kept. A
// file that cannot be opened gives an empty string.
std::string readAll(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return { std::istreambuf_iterator<char>(in), {} };
}

TEST(SimFirmware, ElfAndHexOfTheSameBuildGiveTheSameFlash)
{
    auto elf = test::FirmwareSet::get().elf("blink");
    // The path is empty when the compiler or objcopy failed, so this stops the test at the build
    // problem instead of at a confusing parse error.
    ASSERT_FALSE(elf.empty());
    FirmwareResult fromElf = readFirmware(elf);
    FirmwareResult fromHex = readFirmware(test::hexOf(elf));
    ASSERT_TRUE(std::holds_alternative<Firmware>(fromElf));
    ASSERT_TRUE(std::holds_alternative<Firmware>(fromHex));
    EXPECT_EQ(std::get<Firmware>(fromElf).chip, "atmega328p");
    // Intel HEX holds only addresses and data, so the chip stays empty here, while the ELF names
    // its own.
    EXPECT_EQ(std::get<Firmware>(fromHex).chip, "");
    EXPECT_EQ(std::get<Firmware>(fromElf).flash, std::get<Firmware>(fromHex).flash);
}

TEST(SimFirmware, FirmwareForAnotherChipIsRefusedWithItsName)
{
    struct Case {
        const char* mcu;
        const char* detail;
    } cases[] = {
        { "atmega2560", "atmega2560" }, // another family
        { "atmega168", "atmega168" }, // the same family, another chip
        { "attiny85", "attiny85" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mcu);
        auto elf = test::FirmwareSet::get().elf("blink", c.mcu);
        ASSERT_FALSE(elf.empty());
        FirmwareResult r = readFirmware(elf);
        // std::get throws when the variant holds the other alternative, so the kind is asserted
        // before the error is read.
        ASSERT_TRUE(std::holds_alternative<FirmwareError>(r));
        EXPECT_EQ(std::get<FirmwareError>(r).code, "chip");
        EXPECT_EQ(std::get<FirmwareError>(r).detail, c.detail);
    }
    // A program for the computer itself is no AVR program at all.
    FirmwareResult host = parseFirmware(readAll("/proc/self/exe").substr(0, 4096));
    ASSERT_TRUE(std::holds_alternative<FirmwareError>(host));
    EXPECT_EQ(std::get<FirmwareError>(host).code, "chip");
}

TEST(SimFirmware, BrokenHexIsRefused)
{
    struct Case {
        // A record's checksum makes its bytes sum to zero modulo 256: 04+00+00+00+01+02+03+04 is
        // 0x0E, and 0x100 - 0x0E is F2, so F3 must fail.
        const char* text;
        // Null means the text must be accepted and give exactly the flash bytes 1, 2, 3, 4.
        const char* code;
    } cases[] = {
        { ":0400000001020304F2\n:00000001FF\n", nullptr }, // four bytes at 0
        { ":0400000001020304F3\n:00000001FF\n", "format" }, // checksum off by one
        { ":0400000001020304F2\n", "format" }, // no end record
        { ":04000000010203\n:00000001FF\n", "format" }, // record cut short
        { "hello\n", "format" }, { "", "format" }, { ":00000001FF\n", "format" }, // nothing to run
        { ":020000040001F9\n:0400000001020304F2\n:00000001FF\n", "size" }, // at 64 KiB, past the flash
        { ":020000021000EC\n:0400000001020304F2\n:00000001FF\n", "size" }, // segment 0x1000 -> 64 KiB
        { ":0400000001020304F2\r\n:00000001FF\r\n", nullptr }, // Windows line ends
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        FirmwareResult r = parseFirmware(c.text);
        if (!c.code) {
            ASSERT_TRUE(std::holds_alternative<Firmware>(r));
            EXPECT_EQ(std::get<Firmware>(r).flash, (std::vector<uint8_t> { 1, 2, 3, 4 }));
        } else {
            ASSERT_TRUE(std::holds_alternative<FirmwareError>(r));
            EXPECT_EQ(std::get<FirmwareError>(r).code, c.code);
        }
    }
}

TEST(SimFirmware, TruncatedElfIsRefusedNotRead)
{
    std::string elf = readAll(test::FirmwareSet::get().elf("blink"));
    // Cut within the headers or the program itself.
    for (size_t cut : { 4, 40, 60, 120, 200 }) {
        // A cut at 4 leaves only the ELF magic, and one at 40 ends inside the 52-byte ELF32
        // header; the larger cuts get past that header but lose what follows.
        SCOPED_TRACE(cut);
        FirmwareResult r = parseFirmware(elf.substr(0, cut));
        EXPECT_TRUE(std::holds_alternative<FirmwareError>(r));
    }
    // Fixture files carry the chip in their names, so nothing creates missing.hex in this folder,
    // and the failure must be reported as "open" rather than as a format error.
    EXPECT_EQ(std::get<FirmwareError>(readFirmware(test::FirmwareSet::get().dir() / "missing.hex")).code, "open");
}

} // namespace
} // namespace mrv::sim
