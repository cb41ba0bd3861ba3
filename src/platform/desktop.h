#pragma once

#include <gio/gio.h>

#include <functional>
#include <string>

namespace mrv {

/// The user's desktop: what the program hands to other applications. Results are not
/// reported; the callers ignore them by contract.
class Desktop {
public:
    virtual ~Desktop() = default;
    /// Opens an address (or a file:// folder) with the desktop's default handler.
    virtual void openUri(const std::string& uri) = 0;
    /// Opens the desktop's camera privacy settings where the desktop has such a page.
    virtual void openCameraPrefs() = 0;
};

/// The real desktop, through GIO's default-handler lookup.
class GioDesktop final : public Desktop {
public:
    /// Makes the launch context of the display the program shows on (its startup
    /// notification, and on Wayland the activation token that lets the opened application
    /// take the focus); returns a new reference, or null for none.
    using LaunchContext = std::function<GAppLaunchContext*()>;

    explicit GioDesktop(LaunchContext launchContext = {});
    void openUri(const std::string& uri) override;
    void openCameraPrefs() override;

private:
    LaunchContext m_launchContext;
};

} // namespace mrv
