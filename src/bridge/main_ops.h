#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/intake.h"

namespace mrv {

class AppDel;
class Desktop;

/// The page operations that run on the main thread instead of a work queue: "update",
/// "openUrl", "openWork", "openPrefs" and "shot". Main thread only.
class MainOps {
public:
    /// Starts an update check; quiet false shows its outcome to the user.
    using CheckUpdate = std::function<void(bool quiet)>;

    MainOps(AppDel& del, Desktop& desktop, CheckUpdate checkUpdate);

    /// Performs `m` when it is one of the operations above; false leaves it for routing
    /// ("openUrl" without a usable "url" is left too).
    bool take(const CheckedMessage& m);

    /// Creates the work folder if needed and shows it in the file browser.
    void openWork();

private:
    AppDel& m_del;
    Desktop& m_desktop;
    CheckUpdate m_checkUpdate;
};

/// Whether `text` is usable as an address to open: not empty, no spaces or control
/// characters, and well formed as an absolute address or a relative reference.
bool usableUrl(std::string_view text);

} // namespace mrv
