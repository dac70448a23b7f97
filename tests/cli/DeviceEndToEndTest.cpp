// orvane-cli on real sound devices: a private PulseAudio daemon whose microphone and speaker are
// FIFOs (tests/audio/device/PulseServer.h), reached through PortAudio.
#include <gtest/gtest.h>

#include <cstring>

#include "../audio/Speech.h"
#include "audio/AudioConvertor.h"
#include "audio/device/PulseServer.h"
#include "cli/Process.h"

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
    TACMCelpCompressor compressor;
    TACMCelpDecompressor decompressor;
    compressor.Open();
    decompressor.Open();
    TSamples out;
    for (std::size_t i = 0; i + FrameSamples <= speech.size(); i += FrameSamples) {
        std::memcpy(compressor.InputBuffer(), speech.data() + i, FrameSamples * 2);
        std::memcpy(decompressor.InputBuffer(), compressor.OutputBuffer(), compressor.Convert());
        const std::uint32_t decoded = decompressor.Convert();
        const auto* p = reinterpret_cast<const std::int16_t*>(decompressor.OutputBuffer());
        out.insert(out.end(), p, p + decoded / 2);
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

TEST(CliDeviceOptions, ListsTheDevicesOfTheSoundServer) {
    orvane::test::TPulseServer pulse;
    TCliProcess cli({"--list-devices"});
    ASSERT_EQ(cli.Finish(), 0) << cli.ErrorText();
    const auto devices = cli.Events("device");
    int defaults = 0;
    for (const json& d : devices) {
        EXPECT_TRUE(d["direction"] == "input" || d["direction"] == "output") << d.dump();
        EXPECT_GT(d["default_rate"].get<int>(), 0);
        defaults += d["default"].get<bool>();
    }
    EXPECT_EQ(defaults, 2);  // one each way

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
