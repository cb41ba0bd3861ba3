#pragma once

#include <gio/gio.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/work_queue.h"

namespace mrv {

/// Most files one command line hands over; the rest are refused in its summary.
inline constexpr size_t kHandOffLimit = 100;
/// Most notices the summary dialog shows; every notice goes to the command line's standard error.
inline constexpr size_t kSummaryNotices = 10;

/// One file named on a command line: the argument as given, and its local path (none for
/// an address of another kind, which names no sketch here).
struct HandOffFile {
    std::string arg;
    std::optional<std::filesystem::path> path;
};

/// What becomes of the files of one command line.
struct HandOff {
    std::vector<std::string> opens; ///< page paths to open, in the order given
    std::vector<std::string> notices; ///< what each file has to say, in the order given
    size_t refusedForNumber = 0; ///< files beyond `kHandOffLimit`, not looked at
    int status = 0; ///< 1 when a file was refused

    /// The one message for the user: the first `kSummaryNotices` notices, how many more
    /// there are, and the files refused for their number. Empty when there is nothing to say.
    std::string summary() const;
    /// The notice of the files refused for their number ("" when there were none).
    std::string tooManyNotice() const;
};

/// Prepares each file (`prepareSketchArg`) up to `kHandOffLimit`; may take long (copies).
HandOff prepareHandOff(const std::filesystem::path& work, const std::vector<HandOffFile>& files);

/// The sketches named on a command line: the program's own, or one that a later launch
/// handed over to this running program. They are prepared off the main thread (a launch
/// may name thousands of files), then the user is told once what became of them and the
/// page is asked to open them once the main view has loaded. Main thread only.
class CommandLineSketches {
public:
    using Evaluate = std::function<void(const std::string& script)>;
    using Notify = std::function<void(const std::string& message)>;

    /// `evaluate` runs a script in the main view; `notify` shows a message to the user.
    CommandLineSketches(std::filesystem::path work, Evaluate evaluate, Notify notify);
    /// Waits for a hand-off being prepared; drops one not reported yet.
    ~CommandLineSketches();

    /// Takes the files of one command line (every argument after the program's name but
    /// the switch "--selftest" and a "--" that ends the options); paths are relative to that command line's folder. The
    /// command line is held until they are prepared: then its standard error gets every
    /// notice and its exit status becomes 1 when a file was refused. Returns at once, 0.
    int take(GApplicationCommandLine* commandLine);

    /// Takes files handed over without a command line (the desktop's activation): as
    /// `take`, with the summary shown to the user only.
    void takeFiles(std::span<GFile*> files);

    /// The main view started (false) or finished (true) loading a page: opens wait for a
    /// loaded page, and are handed over when it has loaded.
    void pageLoaded(bool loaded);

private:
    /// Tells what became of a hand-off: on its command line when it came with one (null: the
    /// desktop's activation), and once to the user.
    void report(GApplicationCommandLine* commandLine, const HandOff& handOff);
    void open(const std::string& pagePath);

    const std::filesystem::path m_work;
    Evaluate m_evaluate;
    Notify m_notify;
    bool m_loaded = false;
    std::vector<std::string> m_pending; ///< page paths waiting for the page
    WorkQueue m_queue { "mrvsketches", WorkQueue::Kind::Serial }; ///< prepares hand-offs, one at a time
};

} // namespace mrv
