/*
 * Tests TCueSource, which LoadCueSounds fills from a directory of cue files, by rendering it
 * through a TOutputMixer. Each cue must be heard as its file scaled by the source's volume,
 * exactly once, and a volume of 0 must be silent. A missing or unreadable file must be reported by
 * name and must silence only its own cue.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "audio/CueSound.h"
#include "audio/CueSource.h"
#include "audio/OutputMixer.h"

namespace orvane {
namespace {

// The source directory macro is joined to the path by string-literal concatenation.
const std::string Shipped = ORVANE_SOURCE_DIR "/data/sounds";

// What the mixer puts out for `samples` samples.
std::vector<std::int16_t> Rendered(TOutputMixer& mixer, int samples) {
    std::vector<std::int16_t> out(static_cast<std::size_t>(samples));
    // Renders from a default-constructed time point; the cue output checked here is compared
    // sample by sample, not against clock time.
    mixer.Render(out.data(), samples, TSoundClock::time_point{});
    return out;
}

}  // namespace

// Each cue is its own file, heard through the output stage at the cues' volume, once.
TEST(CueSource, EachCueIsItsFileThroughTheMixerAtItsVolume) {
    std::vector<std::string> problems;
    TCueSource cues(LoadCueSounds(Shipped, &problems));
    EXPECT_TRUE(problems.empty()) << problems.front();
    TOutputMixer mixer;
    ASSERT_TRUE(mixer.Add(cues));
    cues.SetVolume(0.5f);
    for (int i = 0; i < CueCount; ++i) {
        const TCue cue = static_cast<TCue>(i);
        const std::vector<std::int16_t> file = TCueSound::Load(Shipped + "/" + CueFileName(cue));
        ASSERT_FALSE(file.empty()) << CueFileName(cue);
        EXPECT_FALSE(cues.Busy());
        cues.Play(cue);
        EXPECT_TRUE(cues.Busy()) << "until a render has played it";
        const std::vector<std::int16_t> heard = Rendered(mixer, static_cast<int>(file.size()));
        for (std::size_t s = 0; s < file.size(); ++s)
            ASSERT_EQ(heard[s], static_cast<std::int16_t>(std::lround(file[s] * 0.5f)))
                << CueFileName(cue) << " sample " << s;
        // 800 further samples, 100 ms at 8000 Hz, must be silent, showing that the cue does not
        // repeat.
        const std::vector<std::int16_t> after = Rendered(mixer, 800);
        EXPECT_TRUE(std::all_of(after.begin(), after.end(), [](auto v) { return v == 0; }))
            << CueFileName(cue) << " played once";
        EXPECT_FALSE(cues.Busy());
    }
    // Volume 0: nothing heard.
    cues.SetVolume(0.0f);
    cues.Play(TCue::Join);
    const std::vector<std::int16_t> silent = Rendered(mixer, 4000);
    EXPECT_TRUE(std::all_of(silent.begin(), silent.end(), [](auto v) { return v == 0; }));
    mixer.Remove(cues);
}

TEST(CueSource, AMissingOrBrokenFileLeavesOnlyItsCueSilent) {
    // The process id in the name keeps concurrent runs from sharing a directory.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("cues" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    for (const auto& f : std::filesystem::directory_iterator(Shipped))
        std::filesystem::copy_file(f.path(), dir / f.path().filename(),
                                   std::filesystem::copy_options::overwrite_existing);
    // join.wav is deleted and leave.wav is replaced with a file that starts like a WAV but holds
    // no format chunk.
    std::filesystem::remove(dir / "join.wav");
    std::ofstream(dir / "leave.wav", std::ios::binary | std::ios::trunc)
        << "RIFF\x10\0\0\0WAVEjunk";

    std::vector<std::string> problems;
    TCueSource cues(LoadCueSounds(dir.string(), &problems));
    // Exactly two problems are reported, join first and then leave, each naming its file.
    ASSERT_EQ(problems.size(), 2u);
    EXPECT_NE(problems[0].find("join.wav"), std::string::npos) << problems[0];
    EXPECT_NE(problems[1].find("leave.wav"), std::string::npos) << problems[1];
    TOutputMixer mixer;
    mixer.Add(cues);
    for (TCue cue : {TCue::Join, TCue::Leave}) {
        cues.Play(cue);
        const std::vector<std::int16_t> heard = Rendered(mixer, 4000);
        EXPECT_TRUE(std::all_of(heard.begin(), heard.end(), [](auto v) { return v == 0; }))
            << CueFileName(cue);
    }
    // An unaffected cue still produces sound.
    cues.Play(TCue::Moved);
    const std::vector<std::int16_t> moved = Rendered(mixer, 4000);
    EXPECT_TRUE(std::any_of(moved.begin(), moved.end(), [](auto v) { return v != 0; }));
    mixer.Remove(cues);
    std::filesystem::remove_all(dir);
}

}  // namespace orvane
