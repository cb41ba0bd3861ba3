#include "camera/camera_auth.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include <gio/gio.h>
#include <signal.h>
#include <sys/prctl.h>

#include "platform/glib_ptr.h"
#include "support/temp_dir.h"

namespace mrv {
namespace {

using namespace std::chrono_literals;

/// A private message bus with, optionally, a desktop portal whose camera request
/// answers the way the test says. The portal runs on a thread of its own.
class FakePortalBus {
public:
    enum class Answer { None, Grant, Deny, Never, Leave };

    explicit FakePortalBus(Answer answer)
        : m_answer(answer)
    {
        // No service folders: nothing installed on this machine is started on demand.
        test::writeFile(m_dir.path() / "bus.conf",
            "<busconfig><type>session</type><listen>unix:tmpdir=" + m_dir.path().string()
                + "</listen><auth>EXTERNAL</auth><policy context='default'><allow send_destination='*'/><allow "
                  "eavesdrop='true'/>"
                  "<allow own='*'/></policy></busconfig>");
        std::string config = "--config-file=" + (m_dir.path() / "bus.conf").string();
        GErrorPtr error;
        const char* argv[] = { "dbus-daemon", config.c_str(), "--nofork", "--print-address=1", nullptr };
        GRef<GSubprocessLauncher> launcher = GRef<GSubprocessLauncher>::adopt(g_subprocess_launcher_new(
            static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_SILENCE)));
        // The bus ends with the test process even when the test does not get to clean up.
        g_subprocess_launcher_set_child_setup(
            launcher.get(), [](gpointer) { prctl(PR_SET_PDEATHSIG, SIGTERM); }, nullptr, nullptr);
        m_daemon = GRef<GSubprocess>::adopt(g_subprocess_launcher_spawnv(launcher.get(), argv, GErrorOut(error)));
        if (!m_daemon)
            return;
        GRef<GDataInputStream> out
            = GRef<GDataInputStream>::adopt(g_data_input_stream_new(g_subprocess_get_stdout_pipe(m_daemon.get())));
        GCharPtr line(g_data_input_stream_read_line(out.get(), nullptr, nullptr, nullptr));
        if (!line)
            return;
        m_address = line.get();
        m_client = GRef<GDBusConnection>::adopt(g_dbus_connection_new_for_address_sync(m_address.c_str(),
            static_cast<GDBusConnectionFlags>(
                G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr));
        if (answer != Answer::None) {
            std::promise<void> ready;
            auto started = ready.get_future();
            m_thread = std::thread([this, &ready] { serve(ready); });
            started.wait();
        }
    }

    ~FakePortalBus()
    {
        if (m_loop) {
            g_main_context_invoke(
                m_context,
                [](gpointer loop) { return g_main_loop_quit(static_cast<GMainLoop*>(loop)), G_SOURCE_REMOVE; }, m_loop);
        }
        if (m_thread.joinable())
            m_thread.join();
        if (m_client)
            g_dbus_connection_close_sync(m_client.get(), nullptr, nullptr);
        if (m_daemon) {
            g_subprocess_force_exit(m_daemon.get());
            g_subprocess_wait(m_daemon.get(), nullptr, nullptr);
        }
    }

    /// The connection the code under test uses; none when no bus could be started.
    GDBusConnection* client() const { return m_client.get(); }

private:
    void serve(std::promise<void>& ready)
    {
        m_context = g_main_context_new();
        g_main_context_push_thread_default(m_context);
        m_loop = g_main_loop_new(m_context, FALSE);
        GDBusConnection* bus = g_dbus_connection_new_for_address_sync(m_address.c_str(),
            static_cast<GDBusConnectionFlags>(
                G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        GDBusNodeInfo* info
            = g_dbus_node_info_new_for_xml("<node><interface name='org.freedesktop.portal.Camera'>"
                                           "<method name='AccessCamera'><arg type='a{sv}' direction='in'/>"
                                           "<arg type='o' direction='out'/></method>"
                                           "</interface></node>",
                nullptr);
        static const GDBusInterfaceVTable vtable = { onCall, nullptr, nullptr, {} };
        guint object = g_dbus_connection_register_object(
            bus, "/org/freedesktop/portal/desktop", info->interfaces[0], &vtable, this, nullptr, nullptr);
        GVariantPtr owned(g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
            "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", "org.freedesktop.portal.Desktop", 4u), nullptr,
            G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr));
        ready.set_value();
        g_main_loop_run(m_loop);
        if (!g_dbus_connection_is_closed(bus)) {
            g_dbus_connection_unregister_object(bus, object);
            g_dbus_connection_close_sync(bus, nullptr, nullptr);
        }
        g_object_unref(bus);
        g_dbus_node_info_unref(info);
        g_main_loop_unref(m_loop);
        g_main_context_pop_thread_default(m_context);
        g_main_context_unref(m_context);
    }

    static void onCall(GDBusConnection* bus, const char* sender, const char*, const char*, const char*,
        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data)
    {
        auto* self = static_cast<FakePortalBus*>(data);
        GVariantPtr options(g_variant_get_child_value(parameters, 0));
        const char* token = "none";
        g_variant_lookup(options.get(), "handle_token", "&s", &token);
        std::string name = sender + 1;
        for (char& c : name)
            c = c == '.' ? '_' : c;
        std::string path = "/org/freedesktop/portal/desktop/request/" + name + "/" + token;
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", path.c_str()));
        switch (self->m_answer) {
        case Answer::Grant:
        case Answer::Deny:
            g_dbus_connection_emit_signal(bus, sender, path.c_str(), "org.freedesktop.portal.Request", "Response",
                g_variant_new("(u@a{sv})", self->m_answer == Answer::Grant ? 0u : 1u,
                    g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)),
                nullptr);
            break;
        case Answer::Leave:
            g_dbus_connection_flush_sync(bus, nullptr, nullptr);
            g_dbus_connection_close_sync(bus, nullptr, nullptr);
            break;
        case Answer::Never:
        case Answer::None: break;
        }
    }

    const Answer m_answer;
    test::ScopedTempDir m_dir;
    GRef<GSubprocess> m_daemon;
    std::string m_address;
    GRef<GDBusConnection> m_client;
    std::thread m_thread;
    GMainContext* m_context = nullptr; // set before the thread reports ready
    GMainLoop* m_loop = nullptr;
};

TEST(CameraAccess, ThePortalDecidesWhereOneAnswers)
{
    test::ScopedTempDir tmp;
    auto noNodes = tmp.path() / "empty";
    auto openNode = tmp.path() / "dev";
    test::writeFile(openNode / "video0", "");
    std::filesystem::create_directories(noNodes);

    struct Case {
        FakePortalBus::Answer answer;
        std::filesystem::path dev;
        bool granted;
    } cases[] = {
        { FakePortalBus::Answer::Grant, noNodes, true }, // the portal, not the nodes
        { FakePortalBus::Answer::Deny, openNode, false },
        { FakePortalBus::Answer::None, openNode, true }, // no portal on the bus: the nodes
        { FakePortalBus::Answer::None, noNodes, false },
        { FakePortalBus::Answer::Leave, openNode, true }, // the portal went away: the nodes
    };
    for (const auto& c : cases) {
        FakePortalBus bus(c.answer);
        if (!bus.client())
            GTEST_SKIP() << "dbus-daemon is not available";
        EXPECT_EQ(requestCameraAccess(bus.client(), c.dev), c.granted) << int(c.answer);
    }
}

TEST(CameraAccess, AnUnansweredQuestionEndsAtExit)
{
    test::ScopedTempDir tmp;
    FakePortalBus bus(FakePortalBus::Answer::Never);
    if (!bus.client())
        GTEST_SKIP() << "dbus-daemon is not available";
    std::promise<bool> result;
    auto answer = result.get_future();
    std::thread asker([&] { result.set_value(requestCameraAccess(bus.client(), tmp.path())); });
    // The request may not be waiting yet: keep ending requests until it has returned.
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (answer.wait_for(50ms) != std::future_status::ready && std::chrono::steady_clock::now() < deadline)
        cancelCameraAccessRequests();
    ASSERT_EQ(answer.wait_for(0s), std::future_status::ready);
    EXPECT_FALSE(answer.get());
    asker.join();
}

} // namespace
} // namespace mrv
