#pragma once

#include <functional>
#include <string>
#include <vector>

#include "update/update_ui.h"

namespace mrv::test {

/// Records every dialog, title change and quit request of the self-update.
/// Choice dialogs stay open until the test answers them.
class RecordingUpdateUi final : public UpdateUi {
public:
    struct Alert {
        std::string title;
        std::string text;
        bool operator==(const Alert&) const = default;
    };
    struct Choice {
        std::string title;
        std::string text;
        std::vector<std::string> buttons;
        std::function<void(int)> chosen;
    };

    void alert(const std::string& title, const std::string& text) override { alerts.push_back({ title, text }); }
    void choose(const std::string& title, const std::string& text, const std::vector<std::string>& buttons,
        std::function<void(int)> chosen) override
    {
        choices.push_back({ title, text, buttons, std::move(chosen) });
    }
    std::string title() const override { return windowTitle; }
    void setTitle(const std::string& t) override
    {
        windowTitle = t;
        titles.push_back(t);
    }
    void quit() override
    {
        ++quits;
        if (onQuit)
            onQuit();
    }

    /// Answers the oldest unanswered choice with the button at `index`.
    void answer(int index)
    {
        auto chosen = std::move(choices.at(answered++).chosen);
        chosen(index);
    }

    std::vector<Alert> alerts;
    std::vector<Choice> choices;
    size_t answered = 0;
    std::string windowTitle = "Morvane";
    std::vector<std::string> titles;
    int quits = 0;
    std::function<void()> onQuit;
};

} // namespace mrv::test
