/*
 * Exercises device listing, photo taking and the delay queue against fake cameras. The CameraShot
 * tests, except the one with real timers, build a CameraRig whose scheduler holds delayed steps
 * until a test runs the one with a given delay, so warm-up and idle time cost no waiting. Each
 * shot reports to an Answers object that may be filled from another thread. On a new session a
 * test therefore runs the warm-up step first and then waits for the answer; waiting first would
 * only reach the timeout. The status snapshot and the list of pending delays show what the camera
 * did in between.
 */
#include "camera/camera.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/delay_queue.h"
#include "support/fake_camera.h"
#include "support/jpeg_check.h"
#include "support/manual_scheduler.h"
#include "support/temp_dir.h"

namespace mrv {
namespace {

using namespace std::chrono_literals;
using test::FakeCamera;
using test::FakeCameraScope;
using test::ManualScheduler;
using test::testPattern;

// The delays that default Camera::Options are expected to schedule. Tests pick a pending step by
// its delay, so these two must agree with the defaults and differ from each other.
constexpr auto kWarmUp = 1500ms;
constexpr auto kIdle = 60000ms;

/// Collects every call of one completion, from whatever thread it comes.
class Answers {
public:
    // The returned callback keeps a pointer to this object, so it must not be called once the
    // object is gone.
    Camera::Completion completion()
    {
        return [this](std::optional<std::string> jpeg, std::optional<std::string> error) {
            std::lock_guard lock(m_mutex);
            m_calls.push_back({ std::move(jpeg), std::move(error) });
            // Notifying under the lock keeps a waiter from seeing the new call, returning and
            // destroying this object while the condition variable is still in use.
            m_changed.notify_all();
        };
    }
    /// Waits (bounded) until at least `n` calls came.
    bool waitFor(size_t n, std::chrono::milliseconds timeout = 20s)
    {
        std::unique_lock lock(m_mutex);
        // Calls that came before the wait count too. On a timeout the result is the condition's
        // last value, so false means fewer than `n` calls came.
        return m_changed.wait_for(lock, timeout, [&] { return m_calls.size() >= n; });
    }
    size_t count()
    {
        std::lock_guard lock(m_mutex);
        return m_calls.size();
    }
    // Returns a copy, so the caller can read it without the lock. It throws std::out_of_range when
    // call `i` has not come yet, which is why tests check waitFor() or count() first.
    std::pair<std::optional<std::string>, std::optional<std::string>> at(size_t i)
    {
        std::lock_guard lock(m_mutex);
        return m_calls.at(i);
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> m_calls;
};

/// A sysfs fixture: a USB device (fixed or removable) with a video node below its interface.
std::string videoNodeBelow(const std::filesystem::path& root, const std::string& usbName, const char* removable)
{
    auto dev = root / "devices/pci0000:00/usb1" / usbName;
    test::writeFile(dev / "idVendor", "046d\n");
    test::writeFile(dev / "removable", std::string(removable) + "\n");
    // For "1-5" this ends in usb1/1-5/1-5:1.0/video4linux/video0. The "removable" file lies three
    // folders above the returned node, so code that is given the node has to climb to find it.
    auto node = dev / (usbName + ":1.0/video4linux/video0");
    std::filesystem::create_directories(node);
    return node.string();
}

// Builds a camera around a hand-driven scheduler and keeps a way to reach that scheduler after the
// camera has taken it over.
struct CameraRig {
    explicit CameraRig(Camera::Options options = {})
    {
        auto owned = std::make_unique<ManualScheduler>();
        // Taken before the move below, which leaves `owned` empty.
        scheduler = owned.get();
        camera = std::make_unique<Camera>(options, std::move(owned));
    }
    // Not owned: the camera was given the scheduler, so this pointer is good only as long as the
    // camera keeps it.
    ManualScheduler* scheduler;
    std::unique_ptr<Camera> camera;
};

TEST(CameraCatalogue, ListsDevicesInOrderWithStableIdsNamesAndKinds)
{
    test::ScopedTempDir tmp;
    auto root = tmp.path();
    std::string fixed = videoNodeBelow(root, "1-5", "fixed");
    std::string plugged = videoNodeBelow(root, "1-2", "removable");
    std::string unknown = videoNodeBelow(root, "1-3", "unknown");
    // A device node with a by-id name pointing at it.
    test::writeFile(root / "dev/video2", "");
    std::filesystem::create_directories(root / "dev/v4l/by-id");
    // The link target is relative to the link's own folder: dev/v4l/by-id/../../video2 is
    // dev/video2, the node that the C920 entry names.
    std::filesystem::create_symlink("../../video2", root / "dev/v4l/by-id/usb-Logi_C920_ABC-video-index0");

    FakeCameraScope fakes({
        { "Integrated Camera", "/dev/video0", fixed, testPattern(64, 48), 64, 48 },
        { "C920", (root / "dev/video2").string(), plugged, testPattern(64, 48), 64, 48 },
        { "Hub cam", "/dev/video4", unknown, testPattern(64, 48), 64, 48 },
        { "Virtual", "", "", testPattern(64, 48), 64, 48 },
    });
    auto list = captureDevices(root / "dev/v4l/by-id");
    ASSERT_EQ(list.size(), 4u);
    struct Want {
        // The expected id is the by-id link when one points at the node, else the node's path,
        // else the name when there is no node. Only "fixed" gives the built-in kind; "removable",
        // "unknown" and a missing sysfs path all count as external.
        std::string id, name, kind;
    } want[] = {
        { "/dev/video0", "Integrated Camera", "맥북 카메라" },
        { (root / "dev/v4l/by-id/usb-Logi_C920_ABC-video-index0").string(), "C920", "외부 카메라" },
        { "/dev/video4", "Hub cam", "외부 카메라" },
        { "Virtual", "Virtual", "외부 카메라" },
    };
    for (size_t i = 0; i < list.size(); ++i) {
        EXPECT_EQ(list[i].uniqueID, want[i].id) << i;
        EXPECT_EQ(list[i].localizedName, want[i].name) << i;
        EXPECT_EQ(captureDeviceKind(list[i]), want[i].kind) << i;
    }
    // Asked again: the same ids, and a camera removed in between is gone.
    test::setFakeCameras({ { "C920", (root / "dev/video2").string(), plugged, testPattern(64, 48), 64, 48 } });
    auto again = captureDevices(root / "dev/v4l/by-id");
    ASSERT_EQ(again.size(), 1u);
    // The camera moved from second place to first, so an id made from its position would differ
    // here.
    EXPECT_EQ(again[0].uniqueID, want[1].id);
}

TEST(CameraShot, WithoutCamerasAnswersAtOnceAndBuildsNothing)
{
    FakeCameraScope none;
    CameraRig rig;
    Answers a;
    rig.camera->shot(std::string("X"), a.completion());
    ASSERT_EQ(a.count(), 1u); // before shot returned
    EXPECT_EQ(a.at(0).second, "카메라가 없어요");
    EXPECT_FALSE(a.at(0).first);
    // The failure has to come before a session is built or a step is scheduled, so nothing is left
    // that could answer a second time.
    EXPECT_FALSE(rig.camera->status().session);
    EXPECT_TRUE(rig.scheduler->pending().empty());
}

TEST(CameraShot, ChoosesTheNamedDeviceElseExternalElseTheFirst)
{
    test::ScopedTempDir tmp;
    std::string builtIn = videoNodeBelow(tmp.path(), "1-5", "fixed");
    std::string external = videoNodeBelow(tmp.path(), "1-2", "removable");
    FakeCamera a { "Built in", "/dev/video0", builtIn, testPattern(64, 48), 64, 48 };
    // This camera and the next share one removable node, so both are external and only their order
    // in the list decides between them.
    FakeCamera b { "External B", "/dev/video2", external, testPattern(64, 48), 64, 48 };
    FakeCamera c { "External C", "/dev/video4", external, testPattern(64, 48), 64, 48 };
    // With all three present and no id asked for, the built-in one is first in the list, yet the
    // first external one wins. An unknown id falls back the same way. The first camera of the list
    // is taken when none is external.
    struct Case {
        std::vector<FakeCamera> cams;
        std::optional<std::string> asked;
        std::string chosen;
    } cases[] = {
        { { a, b, c }, std::nullopt, "/dev/video2" },
        { { a, b, c }, "/dev/video4", "/dev/video4" },
        { { a, b, c }, "/dev/video0", "/dev/video0" },
        { { a, b, c }, "no such camera", "/dev/video2" },
        { { a, b, c }, "/dev/video2 ", "/dev/video2" },
        { { a }, std::nullopt, "/dev/video0" },
        { { c, a }, std::nullopt, "/dev/video4" },
    };
    for (const auto& t : cases) {
        FakeCameraScope fakes(t.cams);
        CameraRig rig;
        Answers answers;
        rig.camera->shot(t.asked, answers.completion());
        // The device is settled before shot() returns, so no scheduled step has to run for this
        // check.
        EXPECT_EQ(rig.camera->status().devId, t.chosen) << t.asked.value_or("(none)");
    }
}

TEST(CameraShot, NewSessionWarmsUpThenReusesTheSessionWithoutWarmUp)
{
    FakeCameraScope fakes({ { "Cam", "/dev/video0", "", testPattern(640, 480), 640, 480 } });
    CameraRig rig;
    Answers first;
    rig.camera->shot(std::nullopt, first.completion());
    // A new session schedules two steps: the delayed capture and the idle check.
    EXPECT_EQ(rig.scheduler->pending(), (std::vector<std::chrono::milliseconds> { kWarmUp, kIdle }));
    EXPECT_TRUE(rig.camera->status().running);
    EXPECT_EQ(first.count(), 0u); // the photo waits for the warm-up
    ASSERT_TRUE(rig.scheduler->run(kWarmUp));
    ASSERT_TRUE(first.waitFor(1));
    // A missing photo becomes an empty string here, so the check below fails and prints the error
    // text instead of reading an empty optional.
    auto photo = test::decodeJpeg(first.at(0).first.value_or(""));
    ASSERT_TRUE(photo) << first.at(0).second.value_or("");
    EXPECT_EQ(photo->width, 640);
    EXPECT_EQ(photo->height, 480);

    Answers second;
    // Asking by id for the device that was chosen by default has to find the same session.
    rig.camera->shot(std::string("/dev/video0"), second.completion());
    // Only a new idle check: the photo is requested at once.
    EXPECT_EQ(rig.scheduler->pending(), (std::vector<std::chrono::milliseconds> { kIdle, kIdle }));
    ASSERT_TRUE(second.waitFor(1));
    EXPECT_TRUE(test::decodeJpeg(second.at(0).first.value_or("")));
    // Still one build after two photos: the second shot used the running session.
    EXPECT_EQ(rig.camera->status().builds, 1);
    EXPECT_EQ(first.count(), 1u);
}

TEST(CameraShot, IdleStopFollowsTheLatestRequestAndAStoppedSessionRestartsAtOnce)
{
    FakeCameraScope fakes({ { "Cam", "/dev/video0", "", testPattern(64, 48), 64, 48 } });
    CameraRig rig;
    Answers a, b, c;
    rig.camera->shot(std::nullopt, a.completion());
    ASSERT_TRUE(rig.scheduler->run(kWarmUp));
    ASSERT_TRUE(a.waitFor(1));
    // Two idle checks of 60000 ms are pending after this, one for each request. The steps below
    // count on run(kIdle) taking the older one first.
    rig.camera->shot(std::nullopt, b.completion());
    ASSERT_TRUE(b.waitFor(1));

    ASSERT_TRUE(rig.scheduler->run(kIdle)); // the first request's check: a later request came
    EXPECT_TRUE(rig.camera->status().running);
    ASSERT_TRUE(rig.scheduler->run(kIdle)); // the latest request's check
    EXPECT_FALSE(rig.camera->status().running);
    EXPECT_TRUE(rig.camera->status().session); // kept for the same device

    rig.camera->shot(std::nullopt, c.completion());
    EXPECT_TRUE(rig.camera->status().running);
    // The restart adds an idle check but no warm-up step, although the session had been stopped.
    EXPECT_EQ(rig.scheduler->pending(), (std::vector<std::chrono::milliseconds> { kIdle }));
    ASSERT_TRUE(c.waitFor(1));
    EXPECT_TRUE(test::decodeJpeg(c.at(0).first.value_or(""))) << c.at(0).second.value_or("");
    EXPECT_EQ(rig.camera->status().builds, 1);
}

TEST(CameraShot, AnotherDeviceStopsTheOldSessionAndBuildsANewOne)
{
    FakeCameraScope fakes({ { "One", "/dev/video0", "", testPattern(64, 48), 64, 48 },
        { "Two", "/dev/video2", "", testPattern(96, 64), 96, 64 } });
    CameraRig rig;
    Answers a, b;
    rig.camera->shot(std::string("/dev/video0"), a.completion());
    // The first photo is finished before the switch; otherwise the second shot would replace that
    // request and answer it with an error.
    ASSERT_TRUE(rig.scheduler->run(kWarmUp));
    ASSERT_TRUE(a.waitFor(1));
    rig.camera->shot(std::string("/dev/video2"), b.completion());
    EXPECT_EQ(rig.camera->status().devId, "/dev/video2");
    EXPECT_EQ(rig.camera->status().builds, 2);
    ASSERT_TRUE(rig.scheduler->run(kWarmUp));
    ASSERT_TRUE(b.waitFor(1));
    auto photo = test::decodeJpeg(b.at(0).first.value_or(""));
    ASSERT_TRUE(photo);
    // The two cameras differ in size, so a width of 96 shows that the frame came from the new
    // device and not from the old 64-pixel one.
    EXPECT_EQ(photo->width, 96);
}

TEST(CameraShot, ADeviceThatCannotBeOpenedAnswersAtOnceAndKeepsTheOldSession)
{
    for (const char* source : { "", "filesrc location=/nonexistent/camera ! capsfilter caps=video/x-raw" }) {
        FakeCameraScope fakes(
            { { "Good", "/dev/video0", "", testPattern(64, 48), 64, 48 }, { "Broken", "/dev/video9", "", source } });
        CameraRig rig;
        Answers good, broken, again;
        rig.camera->shot(std::string("/dev/video0"), good.completion());
        // Two steps at this point: the first request's warm-up and its idle check.
        auto before = rig.scheduler->pending().size();
        rig.camera->shot(std::string("/dev/video9"), broken.completion());
        ASSERT_EQ(broken.count(), 1u) << source; // before shot returned
        EXPECT_EQ(broken.at(0).second, Camera::kOpenFailed);
        EXPECT_FALSE(broken.at(0).first);
        EXPECT_EQ(rig.scheduler->pending().size(), before); // no idle check for a failure
        auto status = rig.camera->status();
        EXPECT_EQ(status.devId, "/dev/video0");
        EXPECT_FALSE(status.running); // the old session was stopped before the new build
        // A build that failed is not counted.
        EXPECT_EQ(status.builds, 1);
        // The first request was replaced; a failed one is answered once and not again.
        ASSERT_EQ(good.count(), 1u);
        EXPECT_EQ(good.at(0).second, Camera::kReplaced);
        // Runs the first request's leftover capture. That request was already answered as
        // replaced, so the counts at the end must still be one.
        rig.scheduler->run(kWarmUp);
        rig.camera->shot(std::string("/dev/video0"), again.completion());
        // Answered without another scheduler step: the kept session restarts with no new warm-up.
        ASSERT_TRUE(again.waitFor(1));
        EXPECT_TRUE(again.at(0).first) << again.at(0).second.value_or("");
        EXPECT_EQ(broken.count(), 1u);
        EXPECT_EQ(good.count(), 1u);
    }
}

TEST(CameraShot, ACaptureErrorGivesThePlatformDescription)
{
    // A source that fails after a few frames, as an unplugged camera does.
    FakeCameraScope fakes({ { "Flaky", "/dev/video0", "", testPattern(64, 48) + " ! identity error-after=1", 0, 0 } });
    CameraRig rig;
    Answers a;
    rig.camera->shot(std::nullopt, a.completion());
    ASSERT_TRUE(rig.scheduler->run(kWarmUp));
    ASSERT_TRUE(a.waitFor(1));
    EXPECT_FALSE(a.at(0).first);
    ASSERT_TRUE(a.at(0).second);
    EXPECT_FALSE(a.at(0).second->empty());
    // Only the general failure text is ruled out. The exact wording is left open because it comes
    // from the platform.
    EXPECT_NE(*a.at(0).second, "사진 실패");
    EXPECT_FALSE(rig.camera->status().running); // a broken session is stopped, to be restarted
}

TEST(CameraShot, PhotosAreReducedToTheBound)
{
    // The longer side is limited to 1600 and the other follows in proportion: 4032x3024 gives 3024
    // * 1600 / 4032 = 1200, and 1920x1080 gives 900. A frame of 1280x720 is within the bound and
    // must not be enlarged.
    struct Case {
        std::string source;
        int w, h, wantW, wantH;
    } cases[] = {
        { testPattern(4032, 3024), 4032, 3024, 1600, 1200 },
        { testPattern(3024, 4032), 3024, 4032, 1200, 1600 },
        { testPattern(1920, 1080), 1920, 1080, 1600, 900 },
        { testPattern(1280, 720), 1280, 720, 1280, 720 },
        // A camera that sends JPEG frames.
        { testPattern(1920, 1080) + " ! jpegenc", 1920, 1080, 1600, 900 },
    };
    for (const auto& c : cases) {
        FakeCameraScope fakes({ { "Cam", "/dev/video0", "", c.source, c.w, c.h } });
        CameraRig rig;
        Answers a;
        rig.camera->shot(std::nullopt, a.completion());
        ASSERT_TRUE(rig.scheduler->run(kWarmUp));
        ASSERT_TRUE(a.waitFor(1));
        auto photo = test::decodeJpeg(a.at(0).first.value_or(""));
        ASSERT_TRUE(photo) << c.source << ": " << a.at(0).second.value_or("");
        EXPECT_EQ(photo->width, c.wantW) << c.source;
        EXPECT_EQ(photo->height, c.wantH) << c.source;
    }
}

TEST(CameraShot, AnOverlappingRequestAnswersTheOneItReplacesExactlyOnce)
{
    FakeCameraScope fakes({ { "Cam", "/dev/video0", "", testPattern(64, 48), 64, 48 } });
    CameraRig rig;
    Answers a, b;
    rig.camera->shot(std::nullopt, a.completion()); // waits for its warm-up
    rig.camera->shot(std::nullopt, b.completion());
    ASSERT_EQ(a.count(), 1u);
    EXPECT_EQ(a.at(0).second, "새 사진 요청으로 취소됐어요");
    EXPECT_FALSE(a.at(0).first);
    // No scheduled step has run yet. The session already exists, so this request captures at once,
    // even though the first one's warm-up has not passed.
    ASSERT_TRUE(b.waitFor(1));
    EXPECT_TRUE(b.at(0).first);
    // The first request's delayed capture finds nobody waiting for it.
    ASSERT_TRUE(rig.scheduler->run(kWarmUp));
    // A wrong second answer could come from another thread, and its absence can't be waited for,
    // so it gets a fixed time to show up.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(a.count(), 1u);
    EXPECT_EQ(b.count(), 1u);
}

TEST(CameraShot, StopDropsPendingWorkAndReleasesTheSession)
{
    FakeCameraScope fakes({ { "Cam", "/dev/video0", "", testPattern(64, 48), 64, 48 } });
    CameraRig rig;
    Answers a;
    rig.camera->shot(std::nullopt, a.completion());
    rig.camera->stop();
    EXPECT_TRUE(rig.scheduler->pending().empty());
    EXPECT_FALSE(rig.camera->status().running);
    rig.camera->stop(); // idempotent
    // A request dropped by stop() gets no answer at all, unlike one replaced by a newer shot,
    // which gets an error.
    EXPECT_EQ(a.count(), 0u);
}

TEST(CameraShot, StopEndsACaptureStillWaitingForAFrame)
{
    // A camera that opens but never delivers a frame.
    FakeCameraScope fakes({ { "Silent", "/dev/video0", "",
        "appsrc is-live=true caps=\"video/x-raw,format=I420,width=64,height=48,framerate=10/1\"", 64, 48 } });
    // The frame wait of 60 s is far above the 20 s limit checked below, so passing means that
    // stop() cut the wait short. Warm-up and idle keep the usual values so that run(kWarmUp) finds
    // its step.
    CameraRig rig({ .warmUp = kWarmUp, .idle = kIdle, .frameWait = 60000ms });
    Answers a;
    rig.camera->shot(std::nullopt, a.completion());
    ASSERT_TRUE(rig.scheduler->run(kWarmUp));
    std::this_thread::sleep_for(200ms); // the capture is waiting now
    auto started = std::chrono::steady_clock::now();
    rig.camera->stop();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s); // not the minute of frameWait
    EXPECT_EQ(a.count(), 0u); // nothing is answered after the camera stopped
}

TEST(CameraShot, RealTimersTakeThePhotoAndStopTheIdleSession)
{
    FakeCameraScope fakes({ { "Cam", "/dev/video0", "", testPattern(160, 120), 160, 120 } });
    // The idle time is longer than the warm-up, so the idle check comes due after the capture has
    // started.
    Camera camera({ .warmUp = 50ms, .idle = 300ms, .frameWait = 5000ms }, std::make_unique<DelayQueue>());
    Answers a;
    camera.shot(std::nullopt, a.completion());
    ASSERT_TRUE(a.waitFor(1));
    EXPECT_TRUE(test::decodeJpeg(a.at(0).first.value_or("")));
    auto deadline = std::chrono::steady_clock::now() + 10s;
    // The idle stop gives no callback, so the status is polled, with a deadline that turns a
    // session that never stops into a failure instead of a hang.
    while (camera.status().running && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(camera.status().running);
    // An idle stop ends the stream but keeps the session for the next shot.
    EXPECT_TRUE(camera.status().session);
}

TEST(CameraDelayQueue, RunsInDeadlineOrderAndShutdownDropsTheRest)
{
    DelayQueue q;
    std::mutex m;
    std::condition_variable cv;
    std::vector<int> order;
    // `i` is copied because the parameter is gone by the time the task runs; the other names refer
    // to locals of the test.
    auto record = [&](int i) {
        return [&, i] {
            std::lock_guard lock(m);
            order.push_back(i);
            cv.notify_all();
        };
    };
    // Deadlines far apart, so a thread paused between these calls on a loaded machine does not
    // change which one comes first.
    q.after(1500ms, record(3));
    q.after(100ms, record(1));
    // Same delay as the task before it, so the one queued earlier has to run first.
    q.after(100ms, record(2));
    q.after(60s, record(4));
    {
        // The lock is held only within this block, so a task that needs `m` is not blocked while
        // shutdown() runs.
        std::unique_lock lock(m);
        ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return order.size() == 3; }));
    }
    q.shutdown();
    // Queued after the shutdown with no delay: it has to be dropped like the 60 s task, and the
    // short sleep gives it a chance to run if it was not.
    q.after(0ms, record(5));
    std::this_thread::sleep_for(50ms);
    std::lock_guard lock(m);
    EXPECT_EQ(order, (std::vector<int> { 1, 2, 3 }));
}

} // namespace
} // namespace mrv
