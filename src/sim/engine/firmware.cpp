#include "sim/engine/firmware.h"

#include <cstring>
#include <fstream>
#include <sstream>

namespace mrv::sim {
namespace {

constexpr uint16_t kMachineAvr = 83;
constexpr uint32_t kArchMask = 0x7f;
constexpr uint32_t kArchAvr5 = 5; // the family of the ATmega328P
constexpr uint32_t kFlashEnd = 0x800000; // addresses at and above this are data or EEPROM
constexpr uint32_t kPtLoad = 1;
constexpr uint32_t kShtNote = 7;
constexpr size_t kMaxFileBytes = 16 * 1024 * 1024;

FirmwareError error(std::string code, std::string detail = {})
{
    return { std::move(code), std::move(detail) };
}

uint16_t le16(const std::string& b, size_t at)
{
    return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8);
}

uint32_t le32(const std::string& b, size_t at)
{
    return static_cast<uint32_t>(le16(b, at)) | static_cast<uint32_t>(le16(b, at + 2)) << 16;
}

bool fits(const std::string& b, uint64_t at, uint64_t len)
{
    return at <= b.size() && len <= b.size() - at;
}

/// The device name in the toolchain's ".note.gnu.avr.deviceinfo" note, empty when absent.
std::string deviceName(const std::string& desc)
{
    // flash start, flash size, sram start, sram size, eeprom start, eeprom size, then the
    // offset table (its size in bytes, counting itself, and the offsets), then the strings.
    if (desc.size() < 8 * 4)
        return {};
    uint32_t tableBytes = le32(desc, 24);
    if (tableBytes < 8 || !fits(desc, 24, tableBytes))
        return {};
    uint64_t strings = 24 + uint64_t { tableBytes };
    uint64_t at = strings + le32(desc, 28);
    if (at >= desc.size())
        return {};
    size_t end = desc.find('\0', at);
    return desc.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

std::string noteChip(const std::string& b, uint32_t shoff, uint16_t shentsize, uint16_t shnum)
{
    for (uint16_t i = 0; i < shnum; ++i) {
        uint64_t sh = shoff + uint64_t { i } * shentsize;
        if (!fits(b, sh, 40) || le32(b, sh + 4) != kShtNote)
            continue;
        uint32_t off = le32(b, sh + 16);
        uint32_t size = le32(b, sh + 20);
        if (!fits(b, off, size) || size < 12)
            continue;
        uint32_t namesz = le32(b, off);
        uint32_t descsz = le32(b, off + 4);
        uint64_t descAt = off + 12 + ((uint64_t { namesz } + 3) & ~uint64_t { 3 });
        if (namesz != 4 || b.compare(off + 12, 4, std::string("AVR\0", 4)) != 0 || !fits(b, descAt, descsz)
            || descAt + descsz > uint64_t { off } + size)
            continue;
        std::string name = deviceName(b.substr(descAt, descsz));
        if (!name.empty())
            return name;
    }
    return {};
}

FirmwareResult parseElf(const std::string& b)
{
    if (b.size() < 20 || b[5] != 1)
        return error("format", "little-endian ELF expected");
    uint16_t machine = le16(b, 18);
    if (machine != kMachineAvr)
        return error("chip", "not an AVR program (machine " + std::to_string(machine) + ")");
    if (b.size() < 52 || b[4] != 1)
        return error("format", "ELF32 expected");
    uint32_t arch = le32(b, 36) & kArchMask;
    uint32_t phoff = le32(b, 28);
    uint32_t shoff = le32(b, 32);
    uint16_t phentsize = le16(b, 42);
    uint16_t phnum = le16(b, 44);
    uint16_t shentsize = le16(b, 46);
    uint16_t shnum = le16(b, 48);

    std::string chip = shentsize >= 40 ? noteChip(b, shoff, shentsize, shnum) : std::string {};
    if (!chip.empty() && chip != kChip)
        return error("chip", chip);
    if (arch != kArchAvr5)
        return error("chip", chip.empty() ? "avr" + std::to_string(arch) : chip);

    if (phentsize < 32 || !fits(b, phoff, uint64_t { phentsize } * phnum))
        return error("format", "program headers out of the file");
    Firmware fw;
    fw.chip = chip;
    for (uint16_t i = 0; i < phnum; ++i) {
        uint64_t ph = phoff + uint64_t { i } * phentsize;
        if (le32(b, ph) != kPtLoad)
            continue;
        uint32_t offset = le32(b, ph + 4);
        uint32_t paddr = le32(b, ph + 12);
        uint32_t filesz = le32(b, ph + 16);
        if (filesz == 0 || paddr >= kFlashEnd)
            continue;
        if (!fits(b, offset, filesz))
            return error("format", "segment out of the file");
        if (uint64_t { paddr } + filesz > kFlashBytes)
            return error("size", std::to_string(uint64_t { paddr } + filesz));
        if (fw.flash.size() < paddr + filesz)
            fw.flash.resize(paddr + filesz, 0xff);
        std::memcpy(fw.flash.data() + paddr, b.data() + offset, filesz);
    }
    if (fw.flash.empty())
        return error("format", "no program in the file");
    return fw;
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

FirmwareResult parseHex(const std::string& text)
{
    Firmware fw;
    std::istringstream in(text);
    std::string line;
    uint32_t base = 0;
    int lineNo = 0;
    bool ended = false;
    while (std::getline(in, line)) {
        ++lineNo;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
            line.pop_back();
        if (line.empty())
            continue;
        std::string where = "line " + std::to_string(lineNo);
        if (line[0] != ':' || line.size() < 11 || line.size() % 2 == 0)
            return error("format", where);
        std::vector<uint8_t> rec;
        for (size_t i = 1; i < line.size(); i += 2) {
            int hi = hexDigit(line[i]);
            int lo = hexDigit(line[i + 1]);
            if (hi < 0 || lo < 0)
                return error("format", where);
            rec.push_back(static_cast<uint8_t>(hi << 4 | lo));
        }
        uint8_t sum = 0;
        for (uint8_t v : rec)
            sum = static_cast<uint8_t>(sum + v);
        if (sum != 0 || rec.size() != size_t { rec[0] } + 5)
            return error("format", where);
        uint32_t addr = static_cast<uint32_t>(rec[1] << 8 | rec[2]);
        const uint8_t* data = rec.data() + 4;
        switch (rec[3]) {
        case 0: {
            uint32_t at = base + addr;
            if (uint64_t { at } + rec[0] > kFlashBytes)
                return error("size", std::to_string(uint64_t { at } + rec[0]));
            if (fw.flash.size() < at + rec[0])
                fw.flash.resize(at + rec[0], 0xff);
            std::memcpy(fw.flash.data() + at, data, rec[0]);
            break;
        }
        case 1: ended = true; break;
        case 2:
            if (rec[0] != 2)
                return error("format", where);
            base = static_cast<uint32_t>(data[0] << 8 | data[1]) << 4;
            break;
        case 4:
            if (rec[0] != 2)
                return error("format", where);
            base = static_cast<uint32_t>(data[0] << 8 | data[1]) << 16;
            break;
        case 3:
        case 5: break; // start addresses: the chip always starts at its reset vector
        default: return error("format", where);
        }
        if (ended)
            break;
    }
    if (!ended)
        return error("format", "no end record");
    if (fw.flash.empty())
        return error("format", "no program in the file");
    return fw;
}

} // namespace

FirmwareResult parseFirmware(const std::string& bytes)
{
    if (bytes.compare(0, 4,
            "\x7f"
            "ELF")
        == 0)
        return parseElf(bytes);
    return parseHex(bytes);
}

FirmwareResult readFirmware(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return error("open", path.string());
    std::string bytes;
    char buf[65536];
    while (in.read(buf, sizeof buf) || in.gcount() > 0) {
        bytes.append(buf, static_cast<size_t>(in.gcount()));
        if (bytes.size() > kMaxFileBytes)
            return error("size", path.string());
    }
    return parseFirmware(bytes);
}

} // namespace mrv::sim
