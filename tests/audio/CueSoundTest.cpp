/*
 * Tests reading cue sounds and mixing them. TWav builds WAV files in memory with chosen format
 * fields, chunk order, an extra chunk or a cut end. TCueSound::Parse must accept only 16-bit mono
 * PCM at 8000 Hz and reject everything else with a fixed message. The shipped sound files are
 * checked for length and loudness. TCuePlayer is checked for adding its sounds into a buffer at a
 * volume, clipping, ignoring unknown or empty sounds, and reusing its oldest voice.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "audio/CuePlayer.h"
#include "audio/CueSound.h"

namespace orvane {
namespace {

// Writes in little-endian order, as WAV requires.
void Put16(std::vector<std::uint8_t>& b, unsigned v) {
    b.push_back(v & 0xFF);
    b.push_back((v >> 8) & 0xFF);
}
void Put32(std::vector<std::uint8_t>& b, std::uint32_t v) {
    Put16(b, v & 0xFFFF);
    Put16(b, v >> 16);
}
void PutTag(std::vector<std::uint8_t>& b, const char* tag) { b.insert(b.end(), tag, tag + 4); }

// By default, a valid 16-bit mono 8000 Hz PCM file holding three samples.
struct TWav {
    unsigned Format = 1, Channels = 1, Bits = 16;
    std::uint32_t Rate = 8000;
    std::vector<std::int16_t> Samples{100, -200, 300};
    bool DataFirst = false;
    bool Extra = false;  // an unknown chunk of odd length before the data
    int Cut = 0;         // bytes cut off the end

    std::vector<std::uint8_t> Bytes() const {
        std::vector<std::uint8_t> fmt, data, b;
        PutTag(fmt, "fmt ");
        Put32(fmt, 16);
        Put16(fmt, Format);
        Put16(fmt, Channels);
        Put32(fmt, Rate);
        // Byte rate and block align follow from the fields; the default gives 8000 * 1 * 16 / 8 =
        // 16000 bytes per second.
        Put32(fmt, Rate * Channels * Bits / 8);
        Put16(fmt, Channels * Bits / 8);
        Put16(fmt, Bits);
        PutTag(data, "data");
        Put32(data, static_cast<std::uint32_t>(Samples.size() * 2));
        for (std::int16_t s : Samples) Put16(data, static_cast<std::uint16_t>(s));
        PutTag(b, "RIFF");
        // The RIFF size is written as 0; the default file still parses, so the reader does not
        // rely on that field.
        Put32(b, 0);
        PutTag(b, "WAVE");
        if (DataFirst) b.insert(b.end(), data.begin(), data.end());
        b.insert(b.end(), fmt.begin(), fmt.end());
        if (Extra) {
            PutTag(b, "LIST");
            // A 3-byte chunk followed by a pad byte, so a reader that skips chunks must round odd
            // sizes up to even.
            Put32(b, 3);
            b.insert(b.end(), {1, 2, 3, 0});
        }
        if (!DataFirst) b.insert(b.end(), data.begin(), data.end());
        // Cut = 1 removes the last byte of the last sample.
        b.resize(b.size() - static_cast<std::size_t>(Cut));
        return b;
    }
};

TEST(CueSound, ReadsItsOwnFormatAndRefusesEverythingElseWithAReason) {
    EXPECT_EQ(TCueSound::Parse(TWav{}.Bytes(), "a.wav"),
              (std::vector<std::int16_t>{100, -200, 300}));
    TWav padded;
    padded.Extra = true;
    EXPECT_EQ(TCueSound::Parse(padded.Bytes(), "a.wav").size(), 3u);

    struct TCase {
        const char* What;
        std::vector<std::uint8_t> Bytes;
        const char* Reason;
    };
    auto with = [](auto change) {
        TWav w;
        change(w);
        return w.Bytes();
    };
    std::vector<TCase> cases{
        {"empty", {}, "is not a WAV file"},
        {"text", {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!'}, "is not a WAV file"},
        {"stereo", with([](TWav& w) { w.Channels = 2; }), "is not 16-bit mono PCM at 8000 Hz"},
        {"44.1 kHz", with([](TWav& w) { w.Rate = 44100; }), "is not 16-bit mono PCM at 8000 Hz"},
        {"8-bit", with([](TWav& w) { w.Bits = 8; }), "is not 16-bit mono PCM at 8000 Hz"},
        {"float", with([](TWav& w) { w.Format = 3; }), "is not 16-bit mono PCM at 8000 Hz"},
        {"data first", with([](TWav& w) { w.DataFirst = true; }),
         "has its sound before its format"},
        {"cut short", with([](TWav& w) { w.Cut = 1; }), "is cut short"},
        {"too long", with([](TWav& w) { w.Samples.assign(8000 * 5 + 1, 0); }), "is too long"},
    };
    for (const TCase& c : cases) {
        try {
            TCueSound::Parse(c.Bytes, "x.wav");
            ADD_FAILURE() << c.What << " was read";
        } catch (const ECueSound& e) {
            // Every rejection reads "The sound file", then the name given to Parse, then the
            // reason.
            EXPECT_EQ(std::string(e.what()), std::string("The sound file x.wav ") + c.Reason)
                << c.What;
        }
    }
    EXPECT_THROW(TCueSound::Load("/nonexistent/join.wav"), ECueSound);
}

// The shipped sounds are short and quiet enough to sit under speech.
TEST(CueSound, TheShippedSoundsAreShortAndQuiet) {
    for (const char* name :
         {"join", "leave", "moved", "muted", "unmuted", "talk-on", "talk-off", "lost", "back"}) {
        const auto samples =
            TCueSound::Load(std::string(ORVANE_SOURCE_DIR) + "/data/sounds/" + name + ".wav");
        ASSERT_FALSE(samples.empty()) << name;
        // At most 4000 samples, which is half a second at 8000 Hz.
        EXPECT_LE(samples.size(), 8000u / 2) << name;
        int peak = 0;
        for (std::int16_t s : samples) peak = std::max(peak, std::abs(int{s}));
        EXPECT_LE(peak, 8000) << name;  // about -12 dBFS
        // A peak above 2000 means the file is not near silent.
        EXPECT_GT(peak, 2000) << name;
    }
}

TEST(CuePlayer, AddsItsSoundsToTheMixAtTheirVolumeAndClips) {
    // Sound 0 has three samples of 1000, sound 1 has two samples of 30000, and sound 2 is empty.
    TCuePlayer player({{1000, 1000, 1000}, {30000, 30000}, {}});
    std::vector<std::int16_t> out{10, 10, 10, 10};
    EXPECT_FALSE(player.MixInto(out.data(), 4));  // nothing asked for
    player.Play(0);
    player.Play(1);
    player.Play(2);   // empty: ignored
    player.Play(7);   // unknown: ignored
    player.Play(-1);  // unknown: ignored
    out = {10, 10, 10, 10};
    EXPECT_TRUE(player.MixInto(out.data(), 2));
    // The first two samples are 10 + 1000 + 30000 = 31010; the samples past the requested count of
    // 2 are untouched.
    EXPECT_EQ(out, (std::vector<std::int16_t>{31010, 31010, 10, 10}));
    EXPECT_TRUE(player.Busy());
    out = {-32768, 5, 5, 5};
    EXPECT_TRUE(player.MixInto(out.data(), 4));  // the second sound has ended
    // Only sound 0's last sample remains: -32768 + 1000 = -31768. MixInto still returns true
    // because it mixed something, and Busy turns false once the sound has ended.
    EXPECT_EQ(out, (std::vector<std::int16_t>{-31768, 5, 5, 5}));
    EXPECT_FALSE(player.Busy());

    player.SetVolume(0.5f);
    player.Play(1);
    player.Play(1);  // two at once: both heard, clipped
    out = {0, 0, 0};
    player.MixInto(out.data(), 3);
    // At volume 0.5 each copy adds 15000, so the two copies sum to 30000; the third sample stays 0
    // because the sound is only two samples long.
    EXPECT_EQ(out, (std::vector<std::int16_t>{30000, 30000, 0}));
}

TEST(CuePlayer, AFifthSoundReplacesTheOldestOne) {
    // Sound 0 is six samples of 1; with every one of the Voices slots playing it, each output
    // sample sums to 4.
    TCuePlayer player({{1, 1, 1, 1, 1, 1}, {100}});
    for (int i = 0; i < TCuePlayer::Voices; ++i) player.Play(0);
    std::vector<std::int16_t> out(2, 0);
    player.MixInto(out.data(), 2);
    EXPECT_EQ(out[0], 4);
    player.Play(1);
    out.assign(2, 0);
    player.MixInto(out.data(), 2);
    // Sound 1 takes the oldest voice: the first sample is 3 remaining voices + 100, and the second
    // is 3 because sound 1 has only one sample.
    EXPECT_EQ(out, (std::vector<std::int16_t>{3 + 100, 3}));
}

}  // namespace
}  // namespace orvane
