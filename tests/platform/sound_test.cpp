// The ring player on the null device: looping, stopping, a missing file.
#include <gtest/gtest.h>

#include <sndfile.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/sound.h"

namespace {

// Plays short clips through sndPlaySoundA and watches the player through sound_playing and
// sound_start_count. write_clip makes a mono 16-bit WAV file at 8000 samples a second in a new
// folder, so 0.05 seconds is 400 samples. The fixture picks the null device before each test and
// stops the player after it, because a looping sound would otherwise run on into the next test.
std::string write_clip(double seconds)
{
    char dir[] = "/tmp/ring_testXXXXXX";
    EXPECT_NE(mkdtemp(dir), nullptr);
    std::string path = std::string(dir) + "/ring.wav";
    SF_INFO info{};
    info.samplerate = 8000;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE *f = sf_open(path.c_str(), SFM_WRITE, &info);
    EXPECT_NE(f, nullptr);
    std::vector<short> samples(static_cast<size_t>(8000 * seconds), 1000);
    sf_write_short(f, samples.data(), samples.size());
    sf_close(f);
    return path;
}

class RingPlayer : public ::testing::Test {
protected:
    void SetUp() override { setenv("TESSARO_SOUND_DEVICE", "null", 1); }
    void TearDown() override { sndPlaySoundA(nullptr, 0); }
};

TEST_F(RingPlayer, LoopsUntilStoppedByANullName)
{
    std::string clip = write_clip(0.05);
    unsigned starts = platform::sound_start_count();
    EXPECT_NE(sndPlaySoundA(clip.c_str(), SND_ASYNC | SND_LOOP), 0);
    EXPECT_EQ(platform::sound_start_count(), starts + 1);
    // The clip lasts 50 ms, so 200 ms is about four rounds, and a player that didn't loop would
    // have ended.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // several rounds
    EXPECT_EQ(platform::sound_playing(), clip);
    EXPECT_NE(sndPlaySoundA(nullptr, 0), 0);
    EXPECT_EQ(platform::sound_playing(), "");
}

TEST_F(RingPlayer, AsyncWithoutLoopEndsByItself)
{
    std::string clip = write_clip(0.05);
    EXPECT_NE(sndPlaySoundA(clip.c_str(), SND_ASYNC), 0);
    // Polls at most 100 times 10 ms, about one second, so a player that didn't end makes the test
    // fail, not hang.
    for (int i = 0; i < 100 && !platform::sound_playing().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(platform::sound_playing(), "");
}

TEST_F(RingPlayer, ANewSoundReplacesTheOldOne)
{
    std::string first = write_clip(0.05), second = write_clip(0.05);
    sndPlaySoundA(first.c_str(), SND_ASYNC | SND_LOOP);
    sndPlaySoundA(second.c_str(), SND_ASYNC | SND_LOOP);
    EXPECT_EQ(platform::sound_playing(), second);
}

TEST_F(RingPlayer, AMissingFileFailsAndStopsWhatPlayed)
{
    std::string clip = write_clip(0.05);
    sndPlaySoundA(clip.c_str(), SND_ASYNC | SND_LOOP);
    // Even a failed start ends the loop that was running; the old clip doesn't play on.
    EXPECT_EQ(sndPlaySoundA("/nonexistent/ring1.wav", SND_ASYNC | SND_LOOP), 0);
    EXPECT_EQ(platform::sound_playing(), "");
}

}  // namespace
