// orvane-cli on real sound devices: a private PulseAudio daemon whose microphone and speaker are
// FIFOs (tests/audio/device/PulseServer.h), reached through PortAudio.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "../audio/Speech.h"
#include "audio/CelpCodec.h"
#include "audio/device/PulseServer.h"
#include "cli/Process.h"
#include "cli/Wav.h"

namespace orvane::cli::test {
namespace {

using nlohmann::json;
using TSamples = std::vector<std::int16_t>;
constexpr std::size_t FrameSamples = 1920;

// Speech from its first loud sample on, whole frames.
TSamples Speech(std::size_t frames) {
    const TSamples all = orvane::test::LoadSpeech();
    std::size_t start = 0;
    while (start < all.size() && std::abs(all[start]) < 200) ++start;
    if (all.size() < start + frames * FrameSamples)
        throw std::runtime_error("speech fixture too short");
    return TSamples(all.begin() + static_cast<long>(start),
                    all.begin() + static_cast<long>(start + frames * FrameSamples));
}

// Each frame encoded and decoded in order by one encoder and one decoder, as the loopback does.
TSamples ThroughCodec(const TSamples& speech) {
    const auto encoder = MakeCelpCodec(TCodeDirection::Encode);
    const auto decoder = MakeCelpCodec(TCodeDirection::Decode);
    TSamples out;
    for (std::size_t i = 0; i + FrameSamples <= speech.size(); i += FrameSamples) {
        std::uint8_t coded[TVoiceCodec::CodedBytes];
        encoder->Code(reinterpret_cast<const std::uint8_t*>(speech.data() + i), coded);
        const std::size_t at = out.size();
        out.resize(at + FrameSamples);
        decoder->Code(coded, reinterpret_cast<std::uint8_t*>(out.data() + at));
    }
    return out;
}

long Find(const TSamples& whole, const TSamples& part) {
    for (std::size_t i = 0; i + part.size() <= whole.size(); ++i)
        if (std::equal(part.begin(), part.end(), whole.begin() + static_cast<long>(i)))
            return static_cast<long>(i);
    return -1;
}

class CliDevices : public ::testing::TestWithParam<bool> {
  protected:
    orvane::test::TPulseServer pulse;
};

// Speech into the microphone, the coded echo out of the speaker: the capture device sets the
// rhythm, the loopback gives every frame back three frames later, and the playback device plays
// the echoes back to back.
TEST_P(CliDevices, LoopbackEchoesTheMicrophoneOnTheSpeaker) {
    const bool ring = GetParam();
    const TSamples speech = Speech(8);
    orvane::test::TSpeakerReader speaker(pulse.Speaker());
    std::vector<std::string> args = {"--loopback", "--audio", "--activation", "0", "--frames"};
    if (ring) args.push_back("--ring");
    TCliProcess cli(args);
    const json audio = cli.WaitForEvent("audio");
    EXPECT_EQ(audio["capture"], "device");
    EXPECT_EQ(audio["playback"], ring ? "ring" : "wave-out");
    {
        orvane::test::TMicWriter mic(pulse.Mic());
        mic.Write(speech);
        // Silence after the speech keeps the rhythm going while the echoes play.
        mic.Write(TSamples(FrameSamples * 12, 0));
    }
    cli.Send("quit");
    ASSERT_EQ(cli.Finish(), 0) << cli.ErrorText();
    const auto frames = cli.Events("frame");
    EXPECT_GE(frames.size(), 16u);
    EXPECT_TRUE(cli.Events("device_error").empty());
    EXPECT_TRUE(cli.Events("exception").empty());

    const TSamples echo = ThroughCodec(speech);
    const TSamples sound = speaker.Samples();
    const long at = Find(sound, TSamples(echo.begin(), echo.begin() + 400));
    ASSERT_GE(at, 0) << "the echo never came out of the speaker";
    ASSERT_GE(sound.size(), static_cast<std::size_t>(at) + echo.size());
    const auto differ = std::mismatch(echo.begin(), echo.end(), sound.begin() + at);
    EXPECT_EQ(differ.first, echo.end())
        << "the echo differs from sample " << differ.first - echo.begin();
}

INSTANTIATE_TEST_SUITE_P(WaveOutAndRing, CliDevices, ::testing::Values(false, true));

// The loudest sample from `from` on.
int Peak(const TSamples& s, std::size_t from = 0) {
    int peak = 0;
    for (std::size_t i = from; i < s.size(); ++i) peak = std::max(peak, std::abs(int{s[i]}));
    return peak;
}

// The sound server's second microphone and speaker, chosen by name: the loopback's echo comes
// out of the chosen speaker only; when that speaker goes away mid-session the default one takes
// over within a second and the echo goes on there.
TEST(CliDeviceOptions, TheChosenSpeakerPlaysAloneAndALostOneFallsBackAtOnce) {
    orvane::test::TPulseServer pulse;
    pulse.AddDevice(true, "headset_mic", "USB Headset Analog Mono");
    const int headsetSpeaker =
        pulse.AddDevice(false, "headset_speaker", "USB Headset Analog Stereo");
    orvane::test::TSpeakerReader speaker(pulse.Speaker());
    orvane::test::TSpeakerReader headset(pulse.Dir() + "/headset_speaker");
    TCliProcess cli({"--loopback", "--input-device", "headset_mic", "--output-device",
                     "headset_speaker", "--activation", "0"});
    cli.WaitForEvent("audio");
    const TSamples speech = Speech(4);
    std::atomic<bool> again{false}, stop{false};
    std::thread writer([&] {
        orvane::test::TMicWriter mic(pulse.Dir() + "/headset_mic");
        mic.Write(speech);
        while (!again && !stop) mic.Write(TSamples(FrameSamples, 0));
        if (!stop) mic.Write(speech);
        while (!stop) mic.Write(TSamples(FrameSamples, 0));
    });
    const bool echoed = orvane::test::Until([&] { return Peak(headset.Samples()) > 1000; }, 10s,
                                            [] { std::this_thread::sleep_for(50ms); });
    EXPECT_TRUE(echoed) << "no echo on the chosen speaker";
    EXPECT_LT(Peak(speaker.Samples()), 50) << "the default speaker played too";

    const std::size_t before = speaker.Count();
    const auto unloaded = std::chrono::steady_clock::now();
    pulse.RemoveDevice(headsetSpeaker);
    const json fallback = cli.WaitForEvent("device_fallback", 5s);
    EXPECT_LT(std::chrono::steady_clock::now() - unloaded, 1s);
    EXPECT_EQ(fallback.value("text", ""),
              "Speaker \"headset_speaker\" is gone: using the default device");
    again = true;
    EXPECT_TRUE(orvane::test::Until([&] { return Peak(speaker.Samples(), before) > 1000; }, 10s,
                                    [] { std::this_thread::sleep_for(50ms); }))
        << "no echo on the default speaker after the fall-back";
    stop = true;
    writer.join();
    cli.Send("quit");
    ASSERT_EQ(cli.Finish(), 0) << cli.ErrorText();
    EXPECT_TRUE(cli.Events("device_error").empty());
}

// Speech into the second microphone, chosen by name, reaches a peer through the server.
TEST(CliDeviceOptions, SpeechIntoTheChosenMicrophoneReachesThePeer) {
    orvane::test::TPulseServer pulse;
    pulse.AddDevice(true, "headset_mic", "USB Headset Analog Mono");
    TServerProcess server;
    const std::string rec = MakeTempFolder("peer") + "/heard.wav";
    TCliProcess bob(server.ClientArgs("bob", {"--record", rec, "--frames"}));
    bob.WaitForEvent("snapshot");
    TCliProcess alice(server.ClientArgs("alice", {"--input-device", "headset_mic"}));
    alice.WaitForEvent("audio");
    const int aliceId = alice.OwnPlayer();
    {
        // The default microphone stays silent; only the chosen one speaks.
        orvane::test::TMicWriter mic(pulse.Dir() + "/headset_mic");
        mic.Write(TSamples(FrameSamples * 2, 0));
        mic.Write(Speech(6));
        mic.Write(TSamples(FrameSamples * 4, 0));
    }
    const json heard = bob.WaitFor(
        [&](const json& j) {
            return j.value("event", "") == "frame" && j["talking"] == json::array({aliceId});
        },
        10s);
    EXPECT_FALSE(heard.is_null()) << "bob never heard alice talk";
    alice.Send("quit");
    ASSERT_EQ(alice.Finish(), 0) << alice.ErrorText();
    bob.Send("quit");
    ASSERT_EQ(bob.Finish(), 0) << bob.ErrorText();
    TWavReader recording(rec);
    TSamples samples;
    while (!recording.AtEnd()) {
        TSamples frame(FrameSamples);
        recording.Read(frame.data(), FrameSamples);
        samples.insert(samples.end(), frame.begin(), frame.end());
    }
    EXPECT_GT(Peak(samples), 1000) << "the peer's recording holds no speech";
}

TEST(CliDeviceOptions, ListsTheDevicesOfTheSoundServer) {
    orvane::test::TPulseServer pulse;
    TCliProcess cli({"--list-devices"});
    ASSERT_EQ(cli.Finish(), 0) << cli.ErrorText();
    // The sound server's own back end, its devices by name (what the options take) and
    // description (what the window shows), the speaker's monitor not among the microphones.
    ASSERT_EQ(cli.Events("sound_backend").size(), 1u);
    EXPECT_EQ(cli.Events("sound_backend").front()["name"], "PulseAudio");
    const auto devices = cli.Events("device");
    std::vector<std::string> listed;
    for (const json& d : devices)
        listed.push_back(d["direction"].get<std::string>() + " " + d["name"].get<std::string>() +
                         "=" + d["description"].get<std::string>() +
                         (d["default"].get<bool>() ? " *" : "") + " " +
                         std::to_string(d["default_rate"].get<int>()));
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (std::vector<std::string>{"input mic=Microphone * 8000",
                                                "output speaker=Speaker * 8000"}));

    TCliProcess missing({"--loopback", "--input-device", "No Such Microphone", "--ticks", "2"});
    missing.WaitForEvent("audio");
    {
        // The default microphone sets the rhythm: three frames end the run.
        orvane::test::TMicWriter mic(pulse.Mic());
        mic.Write(TSamples(FrameSamples * 3, 0));
    }
    ASSERT_EQ(missing.Finish(), 0) << missing.ErrorText();
    // A chosen device that is not there: the default one, and a line that says so.
    EXPECT_TRUE(missing.Events("exception").empty());
    ASSERT_EQ(missing.Events("device_fallback").size(), 1u);
    EXPECT_EQ(missing.Events("device_fallback").front()["text"],
              "Microphone \"No Such Microphone\" is not there: using the default device");
    ASSERT_EQ(missing.Events("audio").size(), 1u);
    EXPECT_EQ(missing.Events("audio").front()["capture"], "device");

    TCliProcess ring({"--loopback", "--ring"});
    EXPECT_EQ(ring.Finish(), 2);
}

}  // namespace
}  // namespace orvane::cli::test
