#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <vector>

namespace mrv {

/// What the self-update needs of the window layer: modal dialogs, the main window's
/// title and the program's normal termination. Main thread only.
class UpdateUi {
public:
    virtual ~UpdateUi() = default;

    /// The one-button message dialog: `title` as the message, `text` below it, the
    /// platform's single default button. Returns at once; the dialog stays modal until
    /// dismissed.
    virtual void alert(const std::string& title, const std::string& text) = 0;

    /// A modal dialog with `buttons` in order. `chosen` is called once, later, with the
    /// index of the button pressed, or -1 when the dialog was closed another way.
    virtual void choose(const std::string& title, const std::string& text, const std::vector<std::string>& buttons,
        std::function<void(int)> chosen)
        = 0;

    virtual std::string title() const = 0;
    virtual void setTitle(const std::string& title) = 0;

    /// Requests the program's normal termination (the termination hook runs).
    virtual void quit() = 0;
};

/// Dialogs modal to the main window, built from GtkMessageDialog.
class GtkUpdateUi final : public UpdateUi {
public:
    /// `window` may be null until the main window exists (dialogs are then unparented);
    /// `quit` performs the application's normal termination.
    GtkUpdateUi(GtkWindow* window, std::function<void()> quit);
    ~GtkUpdateUi() override;
    GtkUpdateUi(const GtkUpdateUi&) = delete;
    GtkUpdateUi& operator=(const GtkUpdateUi&) = delete;

    void setWindow(GtkWindow* window);

    void alert(const std::string& title, const std::string& text) override;
    void choose(const std::string& title, const std::string& text, const std::vector<std::string>& buttons,
        std::function<void(int)> chosen) override;
    std::string title() const override;
    void setTitle(const std::string& title) override;
    void quit() override;

private:
    GtkWindow* m_window = nullptr; // weak; cleared by the weak-pointer hook when the window goes
    std::function<void()> m_quit;
};

} // namespace mrv
