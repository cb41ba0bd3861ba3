#pragma once

#include "sim/sim_process.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>

namespace mrv::test {

/// Every firmware fixture, built once for the whole test program.
class FirmwareSet {
public:
    static FirmwareSet& get()
    {
        static FirmwareSet set;
        return set;
    }

    /// The ELF of `name` for `mcu`; its .hex lies beside it.
    std::filesystem::path elf(const std::string& name, const std::string& mcu = "atmega328p")
    {
        std::string key = name + "/" + mcu;
        auto it = m_built.find(key);
        if (it == m_built.end())
            it = m_built.emplace(key, buildFirmware(m_dir.path(), name, mcu)).first;
        return it->second;
    }

    const std::filesystem::path& dir() const { return m_dir.path(); }

private:
    ScopedTempDir m_dir;
    std::map<std::string, std::filesystem::path> m_built;
};

} // namespace mrv::test
