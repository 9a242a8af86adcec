// WAV player, WAV recorder and tone generator ports on the bridge.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "tests/media/media_test_util.h"

using namespace mtest;

namespace {

// Runs the WAV player, WAV recorder and tone generator against a live bridge, with media started
// for each test on the null sound device and files kept in a temporary folder. Audio flows on the
// bridge's own clock: a test adds ports, connects source slot to sink slot, waits until enough
// samples have passed, then checks what was captured or written. Players and recorders are held by
// id, while generators are raw ports the test must destroy. SetUp carries the status check because
// a fatal failure there keeps the test body from running.
struct PortsTest : ::testing::Test {
    void SetUp() override { ASSERT_EQ(env.status, UA_SUCCESS); }
    media_env env;
    temp_dir dir;
};

// Starts at 1 and rises by 10, so for the lengths used here no sample is 0 or repeats; a wrong
// offset or inserted silence shows at once.
std::vector<int16_t> ramp(size_t n) {
    std::vector<int16_t> v(n);
    for (size_t i = 0; i < n; i++) v[i] = int16_t(i * 10 + 1);
    return v;
}

uint32_t le32(const std::vector<char> &b, size_t off) {
    // Each byte goes through uint8_t first: where char is signed, 0x80 would otherwise widen to
    // 0xFFFFFF80 and spoil the upper bytes.
    return uint32_t(uint8_t(b[off])) | uint32_t(uint8_t(b[off + 1])) << 8 | uint32_t(uint8_t(b[off + 2])) << 16 |
           uint32_t(uint8_t(b[off + 3])) << 24;
}

std::vector<char> file_bytes(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Finds the "data" chunk and checks the RIFF and data sizes against the file.
void expect_complete_header(const std::string &path, size_t *data_bytes) {
    auto b = file_bytes(path);
    // 44 is the smallest PCM WAV: 12 bytes of RIFF header, 24 of format chunk, 8 of data chunk
    // header. A fatal failure here returns only from this helper, and the caller goes on with the
    // value it had put in data_bytes.
    ASSERT_GE(b.size(), 44u);
    ASSERT_EQ(std::string(b.data(), 4), "RIFF");
    // The RIFF size leaves out its own tag and size field, 8 bytes together.
    EXPECT_EQ(le32(b, 4), b.size() - 8);
    // Chunks begin after "RIFF", the size and "WAVE". The walk skips a chunk by its 8-byte header
    // plus its stated length.
    size_t off = 12;
    while (off + 8 <= b.size() && std::string(b.data() + off, 4) != "data") off += 8 + le32(b, off + 4);
    ASSERT_LE(off + 8, b.size());
    *data_bytes = le32(b, off + 4);
    // The data chunk must reach exactly to the end of the file, so a size left unpatched or
    // trailing bytes fail here.
    EXPECT_EQ(*data_bytes, b.size() - off - 8);
}

}  // namespace

TEST_F(PortsTest, PlayerLoopsOverAShortFile) {
    // 500 is 3 × 160 + 20, so the fourth frame must join the last 20 samples to the first 140.
    auto content = ramp(500);  // not a whole number of frames
    std::string path = dir.file("loop.wav");
    ASSERT_TRUE(write_wav(path, content, 8000, 1));
    ua_player_id id = -1;
    ASSERT_EQ(ua_player_create(path.c_str(), 0, &id), UA_SUCCESS);
    int slot = ua_player_get_conf_port(id);
    // Slot 0 belongs to the sound device, so a player's slot is above it.
    ASSERT_GT(slot, 0);
    capture_port cap;
    int k = -1;
    ASSERT_EQ(ua_conf_add_port(&cap, &k), UA_SUCCESS);
    ASSERT_EQ(ua_conf_connect(slot, k), UA_SUCCESS);
    ASSERT_TRUE(wait_until([&] { return cap.size() >= 2000; }));
    auto got = cap.copy();
    // The player starts at the file's beginning when first connected and
    // wraps around without a gap.
    for (size_t i = 0; i < 2000; i++) ASSERT_EQ(got[i], content[i % 500]) << "sample " << i;
    EXPECT_EQ(ua_player_destroy(id), UA_SUCCESS);
    EXPECT_EQ(ua_player_get_conf_port(id), -1);
    EXPECT_EQ(ua_player_destroy(id), UA_EINVAL);
    ua_conf_remove_port(k);
}

TEST_F(PortsTest, PlayerWithoutLoopStopsAtTheEnd) {
    auto content = ramp(400);
    std::string path = dir.file("once.wav");
    ASSERT_TRUE(write_wav(path, content, 8000, 1));
    ua_player_id id = -1;
    ASSERT_EQ(ua_player_create(path.c_str(), UA_PLAYER_NO_LOOP, &id), UA_SUCCESS);
    capture_port cap;
    int k = -1;
    ASSERT_EQ(ua_conf_add_port(&cap, &k), UA_SUCCESS);
    ASSERT_EQ(ua_conf_connect(ua_player_get_conf_port(id), k), UA_SUCCESS);
    ASSERT_TRUE(wait_until([&] { return cap.size() >= 1600; }));
    auto got = cap.copy();
    for (size_t i = 0; i < 400; i++) ASSERT_EQ(got[i], content[i]);
    // 400 samples are two and a half frames: the third frame has to be filled up with 80 zeros,
    // and the frames after it are silent.
    for (size_t i = 400; i < 1600; i++) ASSERT_EQ(got[i], 0) << "sample " << i;
    ua_player_destroy(id);
    ua_conf_remove_port(k);
}

TEST_F(PortsTest, PlayerConvertsRateAndChannels) {
    // One second of 1 kHz at 44100 Hz in stereo.
    std::vector<int16_t> stereo;
    for (int i = 0; i < 44100; i++) {
        auto v = int16_t(std::lround(10000 * std::sin(6.283185307179586 * 1000.0 * i / 44100.0)));
        stereo.push_back(v);
        stereo.push_back(v);
    }
    std::string path = dir.file("cd.wav");
    ASSERT_TRUE(write_wav(path, stereo, 44100, 2));
    ua_player_id id = -1;
    ASSERT_EQ(ua_player_create(path.c_str(), 0, &id), UA_SUCCESS);
    capture_port cap;
    int k = -1;
    ASSERT_EQ(ua_conf_add_port(&cap, &k), UA_SUCCESS);
    ASSERT_EQ(ua_conf_connect(ua_player_get_conf_port(id), k), UA_SUCCESS);
    ASSERT_TRUE(wait_until([&] { return cap.size() >= 1600; }));
    auto got = cap.copy();
    // Leaves the first 50 ms out, where the rate converter starts up. The 800 samples kept hold
    // 100 cycles of 1000 Hz and 150 of 1500 Hz, so neither leaks into the other. Without rate
    // conversion the tone would land near 181 Hz.
    const int16_t *block = got.data() + 400;
    EXPECT_GT(goertzel(block, 800, 1000), 20.0 * goertzel(block, 800, 1500));
    EXPECT_NEAR(rms(block, 800), 10000 / std::sqrt(2.0), 1000);
    ua_player_destroy(id);
    ua_conf_remove_port(k);
}

TEST_F(PortsTest, PlayerRefusals) {
    // An arbitrary value that the refused calls must leave as it is.
    ua_player_id id = 7;
    EXPECT_EQ(ua_player_create(dir.file("absent.wav").c_str(), 0, &id), UA_ENOTFOUND);
    EXPECT_EQ(ua_player_create(dir.path.c_str(), 0, &id), UA_ENOTFOUND);  // a folder
    std::string junk = dir.file("junk.wav");
    std::ofstream(junk) << "not a wave file at all";
    EXPECT_NE(ua_player_create(junk.c_str(), 0, &id), UA_SUCCESS);
    EXPECT_EQ(ua_player_create(nullptr, 0, &id), UA_EINVAL);
    EXPECT_EQ(id, 7);
    // Only the sound device's slot is left, so a refused player has not kept one.
    EXPECT_EQ(ua_conf_get_active_ports(), 1u);
    EXPECT_EQ(ua_player_get_conf_port(-1), -1);
    EXPECT_EQ(ua_player_get_conf_port(31), -1);
}

TEST_F(PortsTest, RecorderHoldsWhatWasConnectedWithACompleteHeader) {
    std::string path = dir.file("rec.wav");
    ua_recorder_id id = -1;
    ASSERT_EQ(ua_recorder_create(path.c_str(), 0, nullptr, 0, 0, &id), UA_SUCCESS);
    int rslot = ua_recorder_get_conf_port(id);
    ASSERT_GT(rslot, 0);
    // Sources feeding one slot are summed: 1200 - 200 = 1000, a value neither gives alone.
    source_port a(1200), b(-200);
    int sa = -1, sb = -1;
    ASSERT_EQ(ua_conf_add_port(&a, &sa), UA_SUCCESS);
    ASSERT_EQ(ua_conf_add_port(&b, &sb), UA_SUCCESS);
    ASSERT_EQ(ua_conf_connect(sa, rslot), UA_SUCCESS);
    ASSERT_EQ(ua_conf_connect(sb, rslot), UA_SUCCESS);
    ASSERT_TRUE(wait_until([&] { return a.count() >= 10; }));
    ASSERT_EQ(ua_recorder_destroy(id), UA_SUCCESS);
    EXPECT_EQ(ua_recorder_get_conf_port(id), -1);
    EXPECT_EQ(ua_conf_connect(sa, rslot), UA_EINVAL);  // its slot is gone

    size_t data_bytes = 0;
    expect_complete_header(path, &data_bytes);
    SF_INFO info;
    auto samples = read_wav(path, &info);
    EXPECT_EQ(info.samplerate, 8000);
    EXPECT_EQ(info.channels, 1);
    EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    EXPECT_EQ(data_bytes, samples.size() * 2);
    ASSERT_GE(samples.size(), 5 * MEDIA_SAMPLES_PER_FRAME);
    // The recorder writes whole frames, even though it is closed while audio is flowing.
    EXPECT_EQ(samples.size() % MEDIA_SAMPLES_PER_FRAME, 0u);
    for (auto v : samples) ASSERT_EQ(v, 1000);  // both sources, mixed
    ua_conf_remove_port(sa);
    ua_conf_remove_port(sb);
}

TEST_F(PortsTest, RecorderWithNothingConnectedHoldsNoAudio) {
    std::string path = dir.file("empty.wav");
    ua_recorder_id id = -1;
    ASSERT_EQ(ua_recorder_create(path.c_str(), 0, nullptr, 0, 0, &id), UA_SUCCESS);
    // About six 20 ms ticks pass, in which a recorder with no source must write nothing.
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    ASSERT_EQ(ua_recorder_destroy(id), UA_SUCCESS);
    // Starts at 99 so that the 0 expected below can only have come from the file's header.
    size_t data_bytes = 99;
    expect_complete_header(path, &data_bytes);
    EXPECT_EQ(data_bytes, 0u);
}

TEST_F(PortsTest, RecorderClosedByMediaDestroy) {
    std::string path = dir.file("teardown.wav");
    ua_recorder_id id = -1;
    ASSERT_EQ(ua_recorder_create(path.c_str(), 0, nullptr, 0, 0, &id), UA_SUCCESS);
    source_port a(300);
    int sa = -1;
    ASSERT_EQ(ua_conf_add_port(&a, &sa), UA_SUCCESS);
    ASSERT_EQ(ua_conf_connect(sa, ua_recorder_get_conf_port(id)), UA_SUCCESS);
    ASSERT_TRUE(wait_until([&] { return a.count() >= 5; }));
    // Must finish the recorder's header although its id was never destroyed. The fixture calls
    // media_destroy() again later, and the source detaches from a bridge that is already gone.
    media_destroy();
    size_t data_bytes = 0;
    expect_complete_header(path, &data_bytes);
    EXPECT_GE(data_bytes, 4 * MEDIA_SAMPLES_PER_FRAME * 2);
}

TEST_F(PortsTest, RecorderRefusals) {
    ua_recorder_id id = 5;
    struct {
        std::string path;
        bool ok;
    } cases[] = {
        {dir.file("missing/folder/rec.wav"), false},
        {dir.file("rec.mp4"), false},
        {dir.path, false},
        {dir.file("UPPER.WAV"), true},
    };
    for (const auto &c : cases) {
        media_status st = ua_recorder_create(c.path.c_str(), 0, nullptr, 0, 0, &id);
        // Only success or refusal is compared, as the refusals need not share one status. The .WAV
        // case shows that the extension is matched without regard to case.
        EXPECT_EQ(st == UA_SUCCESS, c.ok) << c.path << " status " << st;
        if (st == UA_SUCCESS) ua_recorder_destroy(id);
    }
    EXPECT_EQ(ua_recorder_create(nullptr, 0, nullptr, 0, 0, &id), UA_EINVAL);
    EXPECT_EQ(ua_recorder_destroy(-1), UA_EINVAL);
    EXPECT_EQ(ua_recorder_destroy(31), UA_EINVAL);
}

namespace {

// A digit with its row and column frequency. The test compares these with ROWS and COLS by ==, so
// the numbers must be written identically in both places.
struct dtmf_case {
    char digit;
    double low, high;
};
const double ROWS[] = {697, 770, 852, 941};
const double COLS[] = {1209, 1336, 1477, 1633};

media_port *make_tonegen() {
    media_port *p = nullptr;
    // EXPECT, not ASSERT, because ASSERT can only be used in functions returning void; on failure
    // the caller gets null. The caller owns the port and ends it with media_port_destroy().
    EXPECT_EQ(media_tonegen_create(8000, 1, 160, 16, 0, &p), UA_SUCCESS);
    return p;
}

}  // namespace

TEST_F(PortsTest, ToneGeneratorPlaysTheRightPairs) {
    const dtmf_case cases[] = {
        {'1', 697, 1209}, {'5', 770, 1336}, {'9', 852, 1477}, {'0', 941, 1336},
        {'*', 941, 1209}, {'#', 941, 1477}, {'a', 697, 1633}, {'D', 941, 1633},
    };
    media_port *gen = make_tonegen();
    ASSERT_NE(gen, nullptr);
    int gslot = -1, k = -1;
    capture_port cap;
    ASSERT_EQ(ua_conf_add_port(gen, &gslot), UA_SUCCESS);
    ASSERT_EQ(ua_conf_add_port(&cap, &k), UA_SUCCESS);
    ASSERT_EQ(ua_conf_connect(gslot, k), UA_SUCCESS);
    for (const auto &c : cases) {
        // Empties the capture so that the previous digit cannot be taken for this one.
        cap.take();
        media_tone_digit d{c.digit, 100, 100, 0};
        ASSERT_EQ(media_tonegen_play_digits(gen, 1, &d, 0), UA_SUCCESS);
        // The digit lasts 200 ms, or 1600 samples; four more frames allow for a late start.
        ASSERT_TRUE(wait_until([&] { return cap.size() >= 1600 + 4 * 160; }));
        auto s = cap.take();
        // The tone sits somewhere in what was captured: take its loudest block.
        size_t best = 0;
        double best_rms = 0;
        // A 50 ms window moves in 10 ms steps. The tone is 100 ms long, so some window lies wholly
        // inside it.
        for (size_t off = 0; off + 400 <= s.size(); off += 80) {
            double r = rms(s.data() + off, 400);
            if (r > best_rms) best_rms = r, best = off;
        }
        ASSERT_GT(best_rms, 2000) << c.digit;
        const int16_t *blk = s.data() + best;
        for (double f : ROWS) {
            // With goertzel() giving about A²/4, 1e5 asks for an amplitude of at least some 632. A
            // 50 ms block separates tones about 20 Hz apart, and the closest rows are 73 Hz apart,
            // so the other rows stay below a tenth.
            if (f == c.low) EXPECT_GT(goertzel(blk, 400, f), 1e5) << c.digit << " " << f;
            else EXPECT_LT(goertzel(blk, 400, f), 0.1 * goertzel(blk, 400, c.low)) << c.digit << " " << f;
        }
        for (double f : COLS) {
            if (f == c.high) EXPECT_GT(goertzel(blk, 400, f), 1e5) << c.digit << " " << f;
            else EXPECT_LT(goertzel(blk, 400, f), 0.1 * goertzel(blk, 400, c.high)) << c.digit << " " << f;
        }
    }
    EXPECT_EQ(media_port_destroy(gen), UA_SUCCESS);  // also leaves the bridge
    // The sound device and the capture port remain.
    EXPECT_EQ(ua_conf_get_active_ports(), 2u);
    ua_conf_remove_port(k);
}

TEST_F(PortsTest, ToneGeneratorOnAndOffTimes) {
    media_port *gen = make_tonegen();
    int gslot = -1, k = -1;
    capture_port cap;
    ASSERT_EQ(ua_conf_add_port(gen, &gslot), UA_SUCCESS);
    ASSERT_EQ(ua_conf_add_port(&cap, &k), UA_SUCCESS);
    ASSERT_EQ(ua_conf_connect(gslot, k), UA_SUCCESS);
    media_tone_digit d[2] = {{'1', 100, 200, 0}, {'2', 100, 200, 0}};
    ASSERT_EQ(media_tonegen_play_digits(gen, 2, d, 0), UA_SUCCESS);
    // Two digits take 2 × 2400 = 4800 samples; the rest of the 8000 leaves room for the generator
    // starting late.
    ASSERT_TRUE(wait_until([&] { return cap.size() >= 8000; }));
    auto s = cap.copy();
    // Sound starts where the generator was first pulled; find it, then expect
    // 800 samples of tone, 1600 of silence, 800 of tone, then silence.
    size_t start = 0;
    while (start < s.size() && s[start] == 0 && s[start + 1] == 0) start++;
    // The last check below reads up to start + 4800.
    ASSERT_LT(start + 4800, s.size());
    EXPECT_GT(rms(&s[start], 800), 2000);
    // Exact zero can be asked for, since no codec lies between generator and capture.
    EXPECT_EQ(rms(&s[start + 800], 1600), 0);
    EXPECT_GT(rms(&s[start + 2400], 800), 2000);
    EXPECT_EQ(rms(&s[start + 3200], 1600), 0);
    media_port_destroy(gen);
    ua_conf_remove_port(k);
}

TEST_F(PortsTest, ToneGeneratorRefusals) {
    media_port *gen = make_tonegen();
    media_tone_digit ok{'1', 100, 200, 0};
    media_tone_digit bad[3] = {{'1', 100, 200, 0}, {'x', 100, 200, 0}, {'2', 100, 200, 0}};
    // One bad digit refuses the whole call. The '1' before it is not queued either, or the 30 + 2
    // digits below would not fit.
    EXPECT_EQ(media_tonegen_play_digits(gen, 3, bad, 0), UA_EINVAL);
    EXPECT_EQ(media_tonegen_play_digits(gen, 0, &ok, 0), UA_EINVAL);
    EXPECT_EQ(media_tonegen_play_digits(gen, 1, nullptr, 0), UA_EINVAL);
    EXPECT_EQ(media_tonegen_play_digits(nullptr, 1, &ok, 0), UA_EINVAL);
    // Not in the bridge, so nothing plays: the queue only fills.
    std::vector<media_tone_digit> many(30, ok);
    EXPECT_EQ(media_tonegen_play_digits(gen, 30, many.data(), 0), UA_SUCCESS);
    // The queue holds 32 digits. 30 + 3 is refused as a whole, which the next call proves: two
    // still fit, and then not even one.
    EXPECT_EQ(media_tonegen_play_digits(gen, 3, many.data(), 0), UA_EINVAL);
    EXPECT_EQ(media_tonegen_play_digits(gen, 2, many.data(), 0), UA_SUCCESS);
    EXPECT_EQ(media_tonegen_play_digits(gen, 1, many.data(), 0), UA_EINVAL);
    media_port_destroy(gen);

    media_port *p = nullptr;
    EXPECT_EQ(media_tonegen_create(16000, 1, 160, 16, 0, &p), UA_EINVAL);
    EXPECT_EQ(media_tonegen_create(8000, 2, 160, 16, 0, &p), UA_EINVAL);
    EXPECT_EQ(media_tonegen_create(8000, 1, 160, 16, 0, nullptr), UA_EINVAL);
    EXPECT_EQ(p, nullptr);
    // A port that is not a tone generator is refused too.
    source_port other;
    // The call must recognise the kind of port itself, as the caller passes a plain media_port.
    EXPECT_EQ(media_tonegen_play_digits(&other, 1, &ok, 0), UA_EINVAL);
}
