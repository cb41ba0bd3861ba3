#pragma once

#include <gio/gio.h>

#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace mrv {

/// The sketches named on a command line: the program's own, or one that a later launch
/// handed over to this running program. Each is prepared (`prepareSketchArg`), the user
/// is told what became of it, and the page is asked to open it once the main view has
/// loaded. Main thread only.
class CommandLineSketches {
public:
    using Evaluate = std::function<void(const std::string& script)>;
    using Notify = std::function<void(const std::string& message)>;

    /// `evaluate` runs a script in the main view; `notify` shows a message to the user.
    CommandLineSketches(std::filesystem::path work, Evaluate evaluate, Notify notify);

    /// Handles the files of one command line (every argument after the program's name but
    /// the switch "--selftest" and a "--" that ends the options); paths are relative to that
    /// command line's folder. Notices
    /// also go to its standard error. Returns its exit status: 1 when a file was refused.
    int take(GApplicationCommandLine* commandLine);

    /// Handles files handed over without a command line (the desktop's activation): as
    /// `take`, with the notices shown to the user only.
    void takeFiles(std::span<GFile*> files);

    /// The main view started (false) or finished (true) loading a page: opens wait for a
    /// loaded page, and are handed over when it has loaded.
    void pageLoaded(bool loaded);

private:
    void open(const std::string& pagePath);

    std::filesystem::path m_work;
    Evaluate m_evaluate;
    Notify m_notify;
    bool m_loaded = false;
    std::vector<std::string> m_pending; ///< page paths waiting for the page
};

} // namespace mrv
