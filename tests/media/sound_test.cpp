// The sound device on slot 0: the PortAudio default device, or the null
// device chosen by TESSARO_SOUND_DEVICE.
#include <gtest/gtest.h>

#include <fstream>

#include "tests/media/media_test_util.h"

using namespace mtest;

TEST(SoundDevice, DefaultDeviceOrNoDefaultDevice) {
    media_env env;
    ASSERT_EQ(env.status, UA_SUCCESS);
    unsetenv("TESSARO_SOUND_DEVICE");
    media_status st = media_sound_open();
    // Without a default device a call cannot get audio; a machine with one opens it.
    EXPECT_TRUE(st == UA_EAUD_NODEFDEV || st == UA_SUCCESS) << st;
    if (st == UA_SUCCESS) {
        EXPECT_EQ(media_sound_open(), UA_SUCCESS);  // already open
        media_sound_close();
    }
    // The bridge keeps its clock after a failed open.
    capture_port cap;
    int k = -1;
    ASSERT_EQ(ua_conf_add_port(&cap, &k), UA_SUCCESS);
    ASSERT_EQ(ua_conf_connect(0, k), UA_SUCCESS);
    EXPECT_TRUE(wait_until([&] { return cap.size() >= 5 * MEDIA_SAMPLES_PER_FRAME; }));
    ua_conf_remove_port(k);
}

TEST(SoundDevice, EmptyNameMeansTheDefaultDevice) {
    media_env env;
    ASSERT_EQ(env.status, UA_SUCCESS);
    setenv("TESSARO_SOUND_DEVICE", "", 1);
    media_status st = media_sound_open();
    EXPECT_TRUE(st == UA_EAUD_NODEFDEV || st == UA_SUCCESS) << st;
    media_sound_close();
}

TEST(SoundDevice, NullDeviceOpensAndCloses) {
    media_env env;
    ASSERT_EQ(env.status, UA_SUCCESS);
    EXPECT_EQ(media_sound_open(), UA_SUCCESS);
    EXPECT_EQ(media_sound_open(), UA_SUCCESS);
    source_port src(0, 500, 8000);
    capture_port cap;
    int s = -1, k = -1;
    ASSERT_EQ(ua_conf_add_port(&src, &s), UA_SUCCESS);
    ASSERT_EQ(ua_conf_add_port(&cap, &k), UA_SUCCESS);
    ASSERT_EQ(ua_conf_connect(s, 0), UA_SUCCESS);  // output is dropped
    ASSERT_EQ(ua_conf_connect(0, k), UA_SUCCESS);  // input is silence
    ASSERT_TRUE(wait_until([&] { return cap.size() >= 5 * MEDIA_SAMPLES_PER_FRAME; }));
    for (auto v : cap.copy()) ASSERT_EQ(v, 0);
    media_sound_close();
    media_sound_close();
    cap.take();
    EXPECT_TRUE(wait_until([&] { return cap.size() >= 3 * MEDIA_SAMPLES_PER_FRAME; }));
    ua_conf_remove_port(s);
    ua_conf_remove_port(k);
}

TEST(SoundDevice, OpenBeforeInitIsRefused) {
    EXPECT_NE(media_sound_open(), UA_SUCCESS);
    media_sound_close();  // harmless
}

// ALSA's null device as the default: PortAudio opens it and its callback
// clocks the bridge (faster than real time, the null device does not wait);
// closing it hands the clock back to the timer.
TEST(SoundDevice, PortAudioDeviceClocksTheBridge) {
    temp_dir home;
    {
        std::ofstream rc(home.file(".asoundrc"));
        rc << "pcm.!default { type plug slave.pcm \"nullpcm\" }\npcm.nullpcm { type null }\n";
    }
    setenv("HOME", home.path.c_str(), 1);
    media_env env;
    ASSERT_EQ(env.status, UA_SUCCESS);
    unsetenv("TESSARO_SOUND_DEVICE");
    ASSERT_EQ(media_sound_open(), UA_SUCCESS);
    source_port src(0, 400, 5000);
    capture_port cap;
    int s = -1, k = -1;
    ASSERT_EQ(ua_conf_add_port(&src, &s), UA_SUCCESS);
    ASSERT_EQ(ua_conf_add_port(&cap, &k), UA_SUCCESS);
    ASSERT_EQ(ua_conf_connect(s, 0), UA_SUCCESS);
    ASSERT_EQ(ua_conf_connect(0, k), UA_SUCCESS);
    ASSERT_TRUE(wait_until([&] { return cap.size() >= 100 * MEDIA_SAMPLES_PER_FRAME; }));
    unsigned tx = 0;
    ASSERT_EQ(ua_conf_get_signal_level(0, &tx, nullptr), UA_SUCCESS);
    EXPECT_GT(tx, 100u);  // the tone went to the device
    // (ALSA's null capture leaves its buffers unwritten: what the
    // microphone gives here is not ours to check.)

    media_sound_close();
    cap.take();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    size_t frames = cap.size() / MEDIA_SAMPLES_PER_FRAME;
    EXPECT_GE(frames, 15u);
    EXPECT_LE(frames, 35u);  // back on the 20 ms timer
    ua_conf_remove_port(s);
    ua_conf_remove_port(k);
}
