// The program as the end-to-end tests run it: the real window, bridge and queues, with a
// few commands whose timing and size the tests choose, and a desktop that records what
// would have been opened instead of opening it.

#include <glib.h>
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/page_dialogs.h"
#include "app/run_app.h"
#include "bridge/command_table.h"
#include "platform/desktop.h"
#include "platform/glib_ptr.h"
#include "platform/work_queue.h"
#include "support/fake_camera.h"

namespace {

using mrv::BridgeMessage;
using mrv::CommandResult;

/// Appends one line per request to the file named by MRV_TEST_RECORD (when set).
class RecordingDesktop final : public mrv::Desktop {
public:
    void openUri(const std::string& uri) override { record("open " + uri); }
    void openCameraPrefs() override { record("camera-prefs"); }

    static void record(const std::string& line)
    {
        static std::mutex lock;
        const char* path = g_getenv("MRV_TEST_RECORD");
        if (!path)
            return;
        std::lock_guard guard(lock);
        if (FILE* f = std::fopen(path, "a")) {
            std::fprintf(f, "%s\n", line.c_str());
            std::fclose(f);
        }
    }
};

/// Answers the page's dialogs from MRV_TEST_DIALOGS (a JSON array of {"ok":…, "text":…}),
/// in order, on a later turn of the main loop as a user would; records each question. An
/// answer {"gtk": true} shows the real dialog instead, for the test to answer with keys.
class ScriptedDialogs final : public mrv::PageDialogs {
public:
    ScriptedDialogs()
    {
        const char* answers = g_getenv("MRV_TEST_DIALOGS");
        m_answers = mrv::Json::parse(answers ? answers : "[]", nullptr, false);
        if (!m_answers.is_array())
            m_answers = mrv::Json::array();
    }

    void ask(
        GtkWindow* parent, Kind kind, const std::string& message, const std::string& defaultText, Done done) override
    {
        const char* names[] = { "alert", "confirm", "prompt" };
        RecordingDesktop::record(std::string("dialog ") + names[static_cast<int>(kind)] + " " + message + " ["
            + defaultText + "]" + (parent ? "" : " no-parent"));
        Answer answer;
        if (m_next < m_answers.size() && m_answers[m_next].value("gtk", false)) {
            ++m_next;
            m_real.ask(parent, kind, message, defaultText, std::move(done));
            return;
        }
        if (m_next < m_answers.size()) {
            const auto& a = m_answers[m_next++];
            answer.ok = a.value("ok", false);
            answer.text = a.value("text", "");
        }
        auto* task = new std::pair<Done, Answer>(std::move(done), std::move(answer));
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer data) {
                auto* t = static_cast<std::pair<Done, Answer>*>(data);
                t->first(t->second);
                return G_SOURCE_REMOVE;
            },
            task, [](gpointer data) { delete static_cast<std::pair<Done, Answer>*>(data); });
    }

private:
    mrv::Json m_answers;
    size_t m_next = 0;
    mrv::GtkPageDialogs m_real;
};

/// Sleeps for the message's "ms" (at most ten seconds), then answers with its "tag".
CommandResult timed(const mrv::CommandEnv&, mrv::CommandCall& call)
{
    const BridgeMessage& msg = call.msg;
    int64_t ms = mrv::argInt(msg, "ms").value_or(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(std::clamp<int64_t>(ms, 0, 10000)));
    CommandResult r { { "ok", true } };
    if (auto tag = mrv::argText(msg, "tag"))
        r["tag"] = *tag;
    return r;
}

/// Answers with a text of "bytes" characters (at most 64 MiB).
CommandResult sized(const mrv::CommandEnv&, mrv::CommandCall& call)
{
    const BridgeMessage& msg = call.msg;
    int64_t n = std::clamp<int64_t>(mrv::argInt(msg, "bytes").value_or(0), 0, int64_t(64) << 20);
    return CommandResult { { "ok", true }, { "data", std::string(static_cast<size_t>(n), 'x') } };
}

/// Closes the newest pop-up window on the main loop, as its close button would.
CommandResult closePopup(const mrv::CommandEnv&, mrv::CommandCall&)
{
    mrv::MainQueue::post([] {
        GListModel* windows = gtk_window_get_toplevels();
        for (guint i = g_list_model_get_n_items(windows); i-- > 0;) {
            auto window = mrv::GRef<GtkWindow>::adopt(GTK_WINDOW(g_list_model_get_item(windows, i)));
            if (g_strcmp0(gtk_window_get_title(window.get()), "로그인") == 0) {
                gtk_window_close(window.get());
                return;
            }
        }
    });
    return CommandResult { { "ok", true } };
}

/// Chooses a menu item ("action", "save" when not named) a moment later, as the user would
/// with the mouse: the activation comes from the main loop at input priority, whatever the
/// page is doing.
CommandResult menuSoon(const mrv::CommandEnv&, mrv::CommandCall& call)
{
    auto* action = new std::string(mrv::argText(call.msg, "action").value_or("save"));
    g_timeout_add(
        50,
        [](gpointer data) -> gboolean {
            std::unique_ptr<std::string> name(static_cast<std::string*>(data));
            if (GApplication* app = g_application_get_default())
                g_action_group_activate_action(G_ACTION_GROUP(app), name->c_str(), nullptr);
            return G_SOURCE_REMOVE;
        },
        action);
    return CommandResult { { "ok", true } };
}

/// For the benchmark: `count` evaluations of a bare script in the main view, one after the
/// other, each started when the last has come back. Answers with the time they took: the
/// reference a bridge round trip is measured against.
CommandResult bareLoop(const mrv::CommandEnv&, mrv::CommandCall& call)
{
    struct Loop {
        WebKitWebView* web = nullptr;
        int64_t left = 0;
        std::chrono::steady_clock::time_point start;
        mrv::CommandCall::Replier reply;
        static void step(Loop* loop)
        {
            if (loop->left-- <= 0) {
                std::chrono::duration<double, std::milli> ms = std::chrono::steady_clock::now() - loop->start;
                loop->reply(CommandResult { { "ok", true }, { "ms", ms.count() } });
                delete loop;
                return;
            }
            webkit_web_view_evaluate_javascript(
                loop->web, "1", -1, nullptr, nullptr, nullptr,
                +[](GObject* web, GAsyncResult* result, gpointer data) {
                    mrv::GRef<JSCValue>::adopt(
                        webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(web), result, nullptr));
                    step(static_cast<Loop*>(data));
                },
                loop);
        }
    };
    auto* loop = new Loop;
    loop->left = std::clamp<int64_t>(mrv::argInt(call.msg, "count").value_or(1000), 1, 1000000);
    loop->reply = call.replier();
    GListModel* windows = gtk_window_get_toplevels();
    for (guint i = 0; i < g_list_model_get_n_items(windows) && !loop->web; ++i) {
        auto window = mrv::GRef<GtkWindow>::adopt(GTK_WINDOW(g_list_model_get_item(windows, i)));
        if (GtkWidget* child = gtk_window_get_child(window.get()); child && WEBKIT_IS_WEB_VIEW(child))
            loop->web = WEBKIT_WEB_VIEW(child);
    }
    if (!loop->web) {
        loop->reply(CommandResult { { "ok", false } });
        delete loop;
        return call.noReply();
    }
    loop->start = std::chrono::steady_clock::now();
    Loop::step(loop);
    return call.noReply();
}

/// For the benchmark: the longest the main loop went without running a 10 ms timer, since
/// the last call (the first call starts the watch), and the process's resident memory.
CommandResult stall(const mrv::CommandEnv&, mrv::CommandCall&)
{
    using Clock = std::chrono::steady_clock;
    static Clock::time_point last;
    static double longestMs = 0;
    static bool watching = false;
    if (!watching) {
        watching = true;
        last = Clock::now();
        g_timeout_add(
            10,
            [](gpointer) -> gboolean {
                auto now = Clock::now();
                longestMs = std::max(longestMs, std::chrono::duration<double, std::milli>(now - last).count());
                last = now;
                return G_SOURCE_CONTINUE;
            },
            nullptr);
    }
    double rssMb = 0;
    if (FILE* f = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, f)) {
            long kb = 0;
            if (std::sscanf(line, "VmRSS: %ld kB", &kb) == 1)
                rssMb = double(kb) / 1024;
        }
        std::fclose(f);
    }
    int threads = 0;
    if (GDir* dir = g_dir_open("/proc/self/task", 0, nullptr)) {
        while (g_dir_read_name(dir))
            ++threads;
        g_dir_close(dir);
    }
    CommandResult r { { "ok", true }, { "longestMs", std::max(0.0, longestMs - 10) }, { "rssMb", rssMb },
        { "threads", threads } };
    longestMs = 0;
    return r;
}

} // namespace

int main(int argc, char** argv)
{
    // MRV_TEST_CAMERA names one test-pattern camera that the device monitor reports.
    if (const char* name = g_getenv("MRV_TEST_CAMERA"))
        mrv::test::setFakeCameras({ { name, "/dev/video-test", "", mrv::test::testPattern(640, 480), 640, 480 } });
    RecordingDesktop desktop;
    ScriptedDialogs dialogs;
    mrv::AppOptions options;
    options.dialogs = &dialogs;
    options.bundle = MRV_BUNDLE_DIR;
    options.desktop = &desktop;
    // The workshop tests drive the real commands; the shell tests replace a few rows, on the same queues.
    if (!g_getenv("MRV_TEST_REAL_COMMANDS")) {
        static std::vector<mrv::CommandRow> commands(mrv::commandTable().begin(), mrv::commandTable().end());
        for (auto& row : commands) {
            if (row.name == "cli" || row.name == "monRead" || row.name == "usb")
                row.fn = timed; // the serial tool queue, the serial monitor queue, the concurrent queue
            else if (row.name == "read")
                row.fn = sized;
            else if (row.name == "ls")
                row.fn = closePopup;
        }
        commands.push_back({ "bareLoop", mrv::RunsOn::Main, bareLoop });
        commands.push_back({ "stall", mrv::RunsOn::Main, stall });
        options.commands = commands;
    }
    // The workshop tests choose menu items too, beside the real commands.
    static std::vector<mrv::CommandRow> withMenu(options.commands.begin(), options.commands.end());
    withMenu.push_back({ "menuSoon", mrv::RunsOn::FastQ, menuSoon });
    options.commands = withMenu;
    // The workshop's getCli test serves a release on 127.0.0.1.
    if (const char* base = g_getenv("MRV_TEST_CLI_BASE")) {
        options.cliRelease = mrv::CliRelease { "1.2.3",
            std::string(base) + "/arduino-cli_{version}_Linux_{arch}.tar.gz", std::string(base) + "/checksums.txt" };
    }
    // The workshop's board-following test gives a USB tree and a port folder of its own.
    if (const char* sys = g_getenv("MRV_TEST_SYS_ROOT"))
        options.sysRoot = sys;
    if (const char* dev = g_getenv("MRV_TEST_DEV_ROOT"))
        options.devRoot = dev;
    options.checkUpdate = [](bool quiet) { RecordingDesktop::record(quiet ? "update quiet" : "update shown"); };
    return mrv::runApp(argc, argv, options);
}
