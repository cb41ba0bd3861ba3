#pragma once

#include <filesystem>
#include <string>

namespace mrv {

/// What is remembered of a window between runs: its size and whether it was maximized
/// (the desktop, not the program, places windows).
struct WindowFrame {
    int width = 0;
    int height = 0;
    bool maximized = false;
};

/// The main window's frame at first start, its smallest size, and its memory's name.
inline constexpr WindowFrame kMainFrame { 1100, 760, false };
inline constexpr int kMainMinWidth = 480;
inline constexpr int kMainMinHeight = 420;
inline constexpr const char* kMainFrameName = "mrv-main";

/// The file that remembers window frames, in the user's state folder.
std::filesystem::path frameStoreFile();

/// The frame remembered under `name`, or `fallback` when there is none or it is unusable.
/// A remembered size below the minimum is raised to it.
WindowFrame loadFrame(
    const std::filesystem::path& file, const std::string& name, WindowFrame fallback, int minWidth, int minHeight);

/// Remembers `frame` under `name`, keeping other names' entries. Failures are ignored.
void saveFrame(const std::filesystem::path& file, const std::string& name, const WindowFrame& frame);

} // namespace mrv
