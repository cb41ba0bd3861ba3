#pragma once

// Firmware images for the simulated board: Intel HEX or ELF, read and checked before
// anything reaches the simulated flash.

#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

namespace mrv::sim {

/// The chip every simulated board carries.
inline constexpr const char* kChip = "atmega328p";
/// Its program memory in bytes.
inline constexpr uint32_t kFlashBytes = 32 * 1024;

struct Firmware {
    std::vector<uint8_t> flash; ///< the program memory image from address 0; its size ends the code
    std::string chip; ///< the chip the image names (ELF), empty when it names none (HEX)
};

/// Why an image was refused. `code` is one of "open", "format", "chip", "size"; `detail`
/// says more in plain words (the chip the image was built for, the line of a bad record).
struct FirmwareError {
    std::string code;
    std::string detail;
};

using FirmwareResult = std::variant<Firmware, FirmwareError>;

/// Reads `bytes` as a firmware image: ELF when it starts with the ELF magic, else Intel HEX.
/// An ELF for another machine, another AVR family or another chip is refused with "chip";
/// an image that does not fit the flash with "size".
FirmwareResult parseFirmware(const std::string& bytes);
/// Reads the file and parses it.
FirmwareResult readFirmware(const std::filesystem::path& path);

} // namespace mrv::sim
