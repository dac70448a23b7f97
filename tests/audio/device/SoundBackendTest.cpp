// The machine's sound system as the program finds it (DefaultSoundBackend) while a private
// PulseAudio daemon goes away, comes back, stops where it is and goes on.
#include <gtest/gtest.h>

#include <future>

#include "PulseServer.h"
#include "audio/device/SoundBackend.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;

// Whether a listing holds the daemon's own microphone, as only its own back end lists it (by its
// stable name, with its description).
bool ListsTheServersMicrophone(const std::vector<TSoundDeviceInfo>& devices) {
    for (const auto& d : devices)
        if (d.Direction == TSoundDirection::Capture && d.Name == "mic" &&
            d.Description == "Microphone")
            return true;
    return false;
}

// Lists on a thread of its own, so that a listing that never returns fails the test instead of
// hanging it; `unstick` lets such a listing end before the thread is joined.
std::optional<std::vector<TSoundDeviceInfo>> ListWithin(std::chrono::seconds limit,
                                                        const std::function<void()>& unstick) {
    std::packaged_task<std::vector<TSoundDeviceInfo>()> task(
        [] { return DefaultSoundBackend().ListDevices(); });
    auto result = task.get_future();
    std::thread lister(std::move(task));
    const bool answered = result.wait_for(limit) == std::future_status::ready;
    if (!answered) unstick();
    lister.join();
    if (!answered) return std::nullopt;
    return result.get();
}

TEST(SoundBackendChoice, TheSoundServerIsUsedAgainOnceItIsBackOrGoesOn) {
    test::TPulseServer pulse;
    const auto none = [] {};
    // Gone: the plain devices, at once.
    pulse.Stop();
    auto listed = ListWithin(20s, none);
    ASSERT_TRUE(listed);
    EXPECT_FALSE(ListsTheServersMicrophone(*listed));
    pulse.Start();
    std::this_thread::sleep_for(1500ms);  // past the reuse of the last look at the server
    listed = ListWithin(20s, none);
    ASSERT_TRUE(listed);
    EXPECT_TRUE(ListsTheServersMicrophone(*listed)) << "the server came back: its own back end";

    // Stopped where it is: the listing gives up within its limits, and once the server goes on
    // its devices are listed again.
    pulse.Pause();
    std::this_thread::sleep_for(1500ms);
    listed = ListWithin(20s, [&] { pulse.Resume(); });
    pulse.Resume();
    ASSERT_TRUE(listed) << "a listing waited for the stopped server without limit";
    std::this_thread::sleep_for(1500ms);
    listed = ListWithin(20s, none);
    ASSERT_TRUE(listed);
    EXPECT_TRUE(ListsTheServersMicrophone(*listed)) << "the server went on: its own back end";
}

}  // namespace
}  // namespace orvane
