#pragma once

#include <string>
#include <vector>

#include "platform/desktop.h"

namespace mrv::test {

/// A desktop that remembers what it was asked to open instead of opening it.
class RecordingDesktop final : public Desktop {
public:
    void openUri(const std::string& uri) override { opened.push_back(uri); }
    void openCameraPrefs() override { opened.push_back("camera-prefs"); }

    std::vector<std::string> opened;
};

} // namespace mrv::test
