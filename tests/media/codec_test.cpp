// Codec table, priorities, and each codec engine's round trip.
#include <gtest/gtest.h>

#include <algorithm>

#include "engine/stack/media_internal.h"
#include "tests/media/media_test_util.h"

using namespace mtest;

// Checks the codec table's contents and order, how priorities reorder or hide entries, and that
// the engines turn a tone into bytes and back. The table and its priorities are shared state that
// outlives a test, so the two table tests begin with codec_table_reset(), and the one that changes
// priorities resets again at its end. The engine tests create codecs by name and use only what
// they created.
TEST(Codecs, TableHasEveryCodecInOrder) {
    codec_table_reset();
    auto c = media_codecs();
    std::vector<std::string> ids;
    for (const auto &i : c) ids.push_back(i.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"PCMU/8000/1", "PCMA/8000/1", "GSM/8000/1", "L16/8000/1",
                                              "G729/8000/1", "G723/8000/1"}));
    struct {
        const char *enc;
        int pt;
        unsigned ptime;
    } expected[] = {{"PCMU", 0, 20}, {"PCMA", 8, 20}, {"GSM", 3, 20},
                    {"L16", MEDIA_L16_PT, 20}, {"G729", 18, 20}, {"G723", 4, 30}};
    for (size_t i = 0; i < c.size(); i++) {
        EXPECT_EQ(c[i].encoding, expected[i].enc);
        EXPECT_EQ(c[i].pt, expected[i].pt);
        EXPECT_EQ(c[i].ptime, expected[i].ptime);
        EXPECT_EQ(c[i].clock_rate, 8000u);
        EXPECT_EQ(c[i].channels, 1u);
    }
    // A receiver tells audio from telephone-events by payload type alone, so these two constants
    // must not collide.
    EXPECT_NE(MEDIA_L16_PT, MEDIA_TELEVENT_PT);
}

TEST(Codecs, PriorityByCaseInsensitivePrefix) {
    codec_table_reset();
    EXPECT_EQ(ua_codec_set_priority("g729", 250), UA_SUCCESS);
    EXPECT_EQ(media_codecs().front().encoding, "G729");
    EXPECT_EQ(ua_codec_set_priority("G723/8000", 251), UA_SUCCESS);
    EXPECT_EQ(media_codecs().front().encoding, "G723");
    // 251 overtakes the 250 given to G729 just before, which moves G729 to index 1.
    EXPECT_EQ(media_codecs()[1].encoding, "G729");
    EXPECT_EQ(ua_codec_set_priority("XYZ", 250), UA_ENOTFOUND);
    // The argument has to be a prefix of an id; this one is longer than the id it starts with, so
    // nothing matches.
    EXPECT_EQ(ua_codec_set_priority("PCMU/8000/1/extra", 250), UA_ENOTFOUND);
    EXPECT_EQ(ua_codec_set_priority("pcm", 0), UA_SUCCESS);  // both G.711 off
    auto c = media_codecs();
    // Priority 0 takes a codec out of the list: 6 entries less PCMU and PCMA.
    EXPECT_EQ(c.size(), 4u);
    for (const auto &i : c) EXPECT_NE(i.encoding.substr(0, 3), "PCM");
    // Empty matches every codec; equal priorities keep the table order.
    EXPECT_EQ(ua_codec_set_priority("", 250), UA_SUCCESS);
    c = media_codecs();
    ASSERT_EQ(c.size(), 6u);
    EXPECT_EQ(c.front().encoding, "PCMU");
    for (const auto &i : c) EXPECT_EQ(i.priority, 250);
    EXPECT_EQ(ua_codec_set_priority("PCMU", 256), UA_EINVAL);
    EXPECT_EQ(ua_codec_set_priority("PCMU", -1), UA_EINVAL);
    EXPECT_EQ(ua_codec_set_priority(nullptr, 1), UA_EINVAL);
    codec_table_reset();
    EXPECT_EQ(media_codecs().front().priority, 128);
}

namespace {
struct CodecRoundTrip : ::testing::TestWithParam<const char *> {};
}  // namespace

TEST_P(CodecRoundTrip, ToneSurvives) {
    auto codec = media_codec_create(GetParam());
    ASSERT_NE(codec, nullptr);
    const unsigned fs = codec->frame_samples();
    const size_t total = 8000;
    std::vector<int16_t> in(total), out;
    for (size_t i = 0; i < total; i++) in[i] = int16_t(std::lround(8000 * std::sin(6.283185307179586 * 700 * i / 8000.0)));
    // Only whole frames are coded: 160 samples give 50 frames, while G723's 240 give 33 and end at
    // 7920, still past the 6000 samples read below.
    for (size_t off = 0; off + fs <= total; off += fs) {
        uint8_t enc[512];
        size_t n = codec->encode(in.data() + off, enc);
        ASSERT_GT(n, 0u);
        EXPECT_EQ(codec->samples_in(enc, n), fs);
        int16_t dec[512];
        size_t m = codec->decode(enc, n, dec, 512);
        ASSERT_EQ(m, fs);
        out.insert(out.end(), dec, dec + m);
    }
    const int16_t *blk = out.data() + 2000;
    double at = goertzel(blk, 4000, 700);
    // 8000/√2 is about 5657, so 2828 to 8485 passes; the low-rate codecs keep the sound, not the
    // waveform.
    EXPECT_NEAR(rms(blk, 4000), 8000 / std::sqrt(2.0), 8000 / std::sqrt(2.0) * 0.5);
    // Over 4000 samples these tones and 700 Hz all make whole cycles (300 Hz makes 150), so they
    // do not leak into one another.
    for (double other : {300.0, 1100.0, 1500.0, 2500.0}) EXPECT_GT(at, 30.0 * goertzel(blk, 4000, other)) << other;
}

INSTANTIATE_TEST_SUITE_P(AllCodecs, CodecRoundTrip, ::testing::Values("PCMU", "PCMA", "GSM", "L16", "G729", "G723"),
                         [](const ::testing::TestParamInfo<const char *> &i) { return std::string(i.param); });

TEST(Codecs, UnknownEncodingHasNoEngine) {
    EXPECT_EQ(media_codec_create("OPUS"), nullptr);
    EXPECT_EQ(media_codec_create(""), nullptr);
    EXPECT_NE(media_codec_create("pcmu"), nullptr);
}

TEST(Codecs, G711KnownValues) {
    struct {
        int16_t pcm;
        uint8_t ulaw, alaw;
    } cases[] = {{0, 0xFF, 0xD5}, {-1, 0x7F, 0x55}, {32767, 0x80, 0xAA}, {-32768, 0x00, 0x2A}, {1000, 0xCE, 0xFA}};
    for (const auto &c : cases) {
        EXPECT_EQ(g711_linear_to_ulaw(c.pcm), c.ulaw) << c.pcm;
        EXPECT_EQ(g711_linear_to_alaw(c.pcm), c.alaw) << c.pcm;
    }
    // Decoding then encoding gives the code back for every code.
    for (int code = 0; code < 256; code++) {
        // Mu-law has two zeros: 0x7F decodes to 0, and 0 encodes to 0xFF.
        EXPECT_EQ(g711_linear_to_ulaw(g711_ulaw_to_linear(uint8_t(code))), code == 0x7F ? 0xFF : code);
        EXPECT_EQ(g711_linear_to_alaw(g711_alaw_to_linear(uint8_t(code))), code);
    }
}
