// The echo canceller of the sound-device path.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "engine/stack/media_internal.h"
#include "tests/media/media_test_util.h"

using namespace mtest;

// Feeds the echo canceller noise as the speaker signal and a microphone that holds nothing but its
// delayed, halved copy, then compares the energy before and after. The other test covers the off
// state, where a zero tail gives no canceller and a null one passes the microphone through.
TEST(EchoCanceller, RemovesTheSpeakerFromTheMicrophone) {
    media_echo *ec = media_echo_create(100);
    ASSERT_NE(ec, nullptr);
    std::mt19937 rng(7);
    std::normal_distribution<double> noise(0, 3000);
    const size_t frames = 250, delay = 40;  // 5 s, echo 5 ms late at half level
    std::vector<int16_t> played(frames * 160 + delay, 0);
    for (size_t i = delay; i < played.size(); i++) played[i] = media_clip16(int32_t(noise(rng)));
    double mic_energy = 0, out_energy = 0;
    for (size_t f = 0; f < frames; f++) {
        int16_t mic[160], out[160];
        // The microphone reads from f * 160 and the speaker from 40 samples further on, so the
        // microphone gets a sample 40/8000 s after it was played.
        for (size_t i = 0; i < 160; i++) mic[i] = int16_t(played[f * 160 + i] / 2);
        media_echo_process(ec, mic, &played[f * 160 + delay], out);
        if (f >= frames - 50) {  // the last second, once it has converged
            mic_energy += rms(mic, 160);
            out_energy += rms(out, 160);
        }
    }
    EXPECT_LT(out_energy, 0.3 * mic_energy);
    media_echo_destroy(ec);
}

TEST(EchoCanceller, TailZeroIsOff) {
    EXPECT_EQ(media_echo_create(0), nullptr);
    int16_t mic[160], out[160];
    for (int i = 0; i < 160; i++) mic[i] = int16_t(i * 7);
    int16_t played[160] = {0};
    media_echo_process(nullptr, mic, played, out);
    EXPECT_EQ(std::memcmp(mic, out, sizeof(mic)), 0);
    media_echo_destroy(nullptr);
}
