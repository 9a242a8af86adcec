// The PCM to GSM 6.10 converter: sizes and header, failures, and the audio
// read back by sox.
#include "control/gsm_convert.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/recording/wav_files.h"

namespace {

using testwav::get_le16;
using testwav::get_le32;

// Feeds PCM WAV files built in a temporary folder to wav_pcm_to_gsm and checks the GSM file that
// comes out. The tests on sizes write in.wav, convert it and hand the bytes read back to
// expect_header, which derives the file size and the header fields from a block count. The last
// two tests bring in the sox command line tool: one compares the encoded blocks byte for byte, the
// other decodes the output and correlates it with the source samples. The fixture makes the folder
// before each test and removes it afterwards.
struct GsmConvert : ::testing::Test {
    void SetUp() override
    {
        dir = testwav::temp_dir("gsm_convert");
        // A fatal failure here keeps gtest from running the test body, which would otherwise build
        // paths such as "/in.wav" from an empty folder name.
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override
    {
        std::string cmd = "rm -rf '" + dir + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    std::string dir;
};

// Offset of a chunk's payload in a RIFF file, or 0 when it has none.
size_t chunk_payload(const std::vector<uint8_t> &b, const char *id, uint32_t *size)
{
    // The first chunk follows the 12 bytes of "RIFF", file size and "WAVE".
    size_t at = 12;
    while (at + 8 <= b.size()) {
        uint32_t len = get_le32(b, at + 4);
        if (std::memcmp(&b[at], id, 4) == 0) {
            *size = len;
            return at + 8;
        }
        // RIFF pads an odd payload with one byte its length does not count: 65 bytes advance the
        // walk by 8 + 65 + 1 = 74.
        at += 8 + len + (len & 1);
    }
    // A payload cannot start before byte 20, so 0 is free to mean "not found"; *size stays as the
    // caller set it.
    return 0;
}

// The size is asserted first because the checks after it index into `out`. A failed ASSERT returns
// from this function only; the calling test goes on.
void expect_header(const std::vector<uint8_t> &out, uint32_t blocks)
{
    ASSERT_EQ(out.size(), 60u + 65u * blocks);
    EXPECT_EQ(std::string(out.begin(), out.begin() + 4), "RIFF");
    // The RIFF size leaves out its own 8-byte head: one block makes a file of 125 bytes and a size
    // of 117.
    EXPECT_EQ(get_le32(out, 4), 65u * blocks + 52u);
    EXPECT_EQ(std::string(out.begin() + 8, out.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(get_le32(out, 16), 20u);
    EXPECT_EQ(get_le16(out, 20), 0x0031);
    EXPECT_EQ(get_le16(out, 22), 1);
    EXPECT_EQ(get_le32(out, 24), 8000u);
    // 8000 samples a second are 25 blocks of 320 samples, and 25 * 65 bytes = 1625.
    EXPECT_EQ(get_le32(out, 28), 1625u);
    EXPECT_EQ(get_le16(out, 32), 65);
    EXPECT_EQ(get_le16(out, 34), 0);
    // Two extra format bytes follow, holding the samples per block; with them the fmt payload is
    // 16 + 2 + 2 = 20 bytes.
    EXPECT_EQ(get_le16(out, 36), 2);
    EXPECT_EQ(get_le16(out, 38), 320);
    EXPECT_EQ(std::string(out.begin() + 40, out.begin() + 44), "fact");
    EXPECT_EQ(get_le32(out, 44), 4u);
    // The sample count covers whole blocks, padding included.
    EXPECT_EQ(get_le32(out, 48), 320u * blocks);
    EXPECT_EQ(std::string(out.begin() + 52, out.begin() + 56), "data");
    EXPECT_EQ(get_le32(out, 56), 65u * blocks);
}

// A block takes 640 bytes, 320 samples of two bytes, and a started block is written in full: 641
// bytes make two, no data makes none.
TEST_F(GsmConvert, BlocksFollowTheSourceLength)
{
    struct {
        size_t data_bytes;
        uint32_t blocks;
    } cases[] = {
        {0, 0}, {640, 1}, {640 * 7, 7}, {641, 2}, {1, 1}, {639, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.data_bytes);
        std::vector<int16_t> samples = testwav::speech_like(c.data_bytes / 2);
        std::vector<uint8_t> src = testwav::pcm_wav(samples);
        // Odd sizes cannot come from whole samples: for 641 bytes, 320 samples give 640 and this
        // adds the last byte. The header is not adjusted to it.
        src.resize(44 + c.data_bytes, 0x11);
        std::string in = dir + "/in.wav", out = dir + "/out_gsm.wav";
        ASSERT_TRUE(testwav::write_file(in, src));
        ASSERT_EQ(wav_pcm_to_gsm(in.c_str(), out.c_str()), 0);
        expect_header(testwav::read_file(out), c.blocks);
    }
}

TEST_F(GsmConvert, HeaderHelperWritesTheFixedLayout)
{
    uint8_t header[kGsmWavHeaderSize];
    gsm_wav_header_init(header, 65 * 3, 320 * 3);
    // Padded with the three blocks the header announces.
    std::vector<uint8_t> file(header, header + sizeof header);
    file.resize(file.size() + 65 * 3);
    expect_header(file, 3);
}

TEST_F(GsmConvert, LongerHeaderIsConvertedAsAudio)
{
    // A 46-byte header (fmt chunk of 18 bytes) and exactly 640 bytes of data:
    // the two extra header bytes make the audio 642 bytes, two blocks.
    std::vector<uint8_t> src = testwav::pcm_header(640);
    // The 16-byte fmt payload ends at byte 36 (20 + 16), so the two zeros extend it and push the
    // data chunk back.
    src.insert(src.begin() + 36, {0, 0});
    src[16] = 18;
    src.resize(46 + 640, 0);
    std::string in = dir + "/in.wav", out = dir + "/out.wav";
    ASSERT_TRUE(testwav::write_file(in, src));
    ASSERT_EQ(wav_pcm_to_gsm(in.c_str(), out.c_str()), 0);
    // Following the chunk sizes would give 640 bytes and one block; two show that the audio is
    // taken from byte 44 on.
    expect_header(testwav::read_file(out), 2);
}

TEST_F(GsmConvert, ExistingTargetIsOverwritten)
{
    std::string in = dir + "/in.wav", out = dir + "/out.wav";
    // Longer than the 125 bytes of the new file, so leftovers of the old one would break the exact
    // size check.
    ASSERT_TRUE(testwav::write_file(out, std::vector<uint8_t>(5000, 0xAA)));
    ASSERT_TRUE(testwav::write_file(in, testwav::pcm_wav(testwav::speech_like(320))));
    ASSERT_EQ(wav_pcm_to_gsm(in.c_str(), out.c_str()), 0);
    expect_header(testwav::read_file(out), 1);
}

TEST_F(GsmConvert, MissingSourceOrTargetFolderFails)
{
    std::string in = dir + "/in.wav";
    // A valid source, so the second case can fail only on its target.
    ASSERT_TRUE(testwav::write_file(in, testwav::pcm_wav(testwav::speech_like(800))));
    struct {
        std::string source;
        std::string target;
    } cases[] = {
        {dir + "/missing.wav", dir + "/out.wav"},
        {in, dir + "/no_such_folder/out.wav"},
        {dir, dir + "/from_folder.wav"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.source + " -> " + c.target);
        EXPECT_EQ(wav_pcm_to_gsm(c.source.c_str(), c.target.c_str()), -1);
    }
    // A missing source leaves no target behind.
    EXPECT_FALSE(testwav::exists(dir + "/out.wav"));
    EXPECT_EQ(wav_pcm_to_gsm(nullptr, (dir + "/x.wav").c_str()), -1);
}

// A backslash is an ordinary file name character on Linux, so these paths work only if the
// converter turns it into a separator. Reading back with slashes shows the target landed inside
// the folder.
TEST_F(GsmConvert, BackslashPathsNameLocalFiles)
{
    ASSERT_TRUE(testwav::write_file(dir + "/in.wav",
                                    testwav::pcm_wav(testwav::speech_like(320))));
    std::string in = dir + "\\in.wav", out = dir + "\\out_gsm.wav";
    ASSERT_EQ(wav_pcm_to_gsm(in.c_str(), out.c_str()), 0);
    expect_header(testwav::read_file(dir + "/out_gsm.wav"), 1);
}

TEST_F(GsmConvert, DataMatchesSoxEncoder)
{
    // sox writes the same standard blocks from the same samples.
    std::vector<int16_t> samples = testwav::speech_like(8000 * 2);  // 50 blocks
    std::string in = dir + "/in.wav", ours = dir + "/ours.wav", sox = dir + "/sox.wav";
    ASSERT_TRUE(testwav::write_file(in, testwav::pcm_wav(samples)));
    ASSERT_EQ(wav_pcm_to_gsm(in.c_str(), ours.c_str()), 0);
    std::string cmd = "sox -q '" + in + "' -e gsm-full-rate '" + sox + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::vector<uint8_t> a = testwav::read_file(ours), b = testwav::read_file(sox);
    uint32_t a_len = 0, b_len = 0;
    size_t a_at = chunk_payload(a, "data", &a_len);
    size_t b_at = chunk_payload(b, "data", &b_len);
    ASSERT_EQ(a_at, 60u);
    ASSERT_NE(b_at, 0u);
    ASSERT_EQ(a_len, 65u * 50);
    // The sox file may carry more data than ours; only our length is compared, and this keeps that
    // range inside its buffer.
    ASSERT_GE(b_len, a_len);
    EXPECT_TRUE(std::equal(a.begin() + a_at, a.begin() + a_at + a_len, b.begin() + b_at));
}

TEST_F(GsmConvert, SoxDecodesCloseToTheOriginal)
{
    std::vector<int16_t> samples = testwav::speech_like(8000 * 3 + 100);
    std::string in = dir + "/in.wav", out = dir + "/out_gsm.wav", raw = dir + "/back.raw";
    ASSERT_TRUE(testwav::write_file(in, testwav::pcm_wav(samples)));
    ASSERT_EQ(wav_pcm_to_gsm(in.c_str(), out.c_str()), 0);
    std::string cmd = "sox -q '" + out + "' -t raw -e signed-integer -b 16 -r 8000 -c 1 '" +
                      raw + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::vector<uint8_t> back_bytes = testwav::read_file(raw);
    // Rounds up: 24100 samples are 48200 bytes, which need 76 blocks. The last one holds 100
    // samples and 220 of padding.
    size_t blocks = (samples.size() * 2 + 639) / 640;
    ASSERT_EQ(back_bytes.size(), blocks * 640);

    std::vector<double> back(back_bytes.size() / 2);
    for (size_t i = 0; i < back.size(); ++i)
        back[i] = static_cast<int16_t>(get_le16(back_bytes, 2 * i));
    // Best normalised correlation over a small lag window.
    double best = 0;
    // The lag allows for a delay of up to 40 samples, 5 ms, between source and decoded audio. The
    // decoded side is at least as long as the source, so i + lag stays inside both.
    for (size_t lag = 0; lag <= 40; ++lag) {
        double xy = 0, xx = 0, yy = 0;
        for (size_t i = 0; i + lag < samples.size(); ++i) {
            double x = samples[i], y = back[i + lag];
            xy += x * y;
            xx += x * x;
            yy += y * y;
        }
        // Dividing by both energies takes the volume out: 1 means the same shape at any level.
        best = std::max(best, xy / std::sqrt(xx * yy));
    }
    EXPECT_GT(best, 0.9);
    // The padding of the last block decodes to near silence.
    double tail = 0;
    // Skips one 160-sample GSM frame after the audio so that the decoder can settle; samples 24260
    // to 24319 remain.
    for (size_t i = samples.size() + 160; i < back.size(); ++i)
        tail = std::max(tail, std::fabs(back[i]));
    EXPECT_LT(tail, 2000.0);
}

}  // namespace
