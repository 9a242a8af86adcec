// Small helpers of the recording tests: temp folders, PCM WAV files, reads.
#ifndef TESTS_RECORDING_WAV_FILES_H
#define TESTS_RECORDING_WAV_FILES_H

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace testwav {

// Builds PCM WAV images in memory, moves whole files between disk and byte vectors, and reads
// little-endian fields back. pcm_wav puts pcm_header in front of the samples, both written through
// put_le; speech_like can supply those samples and write_file can store the result. No state is
// shared, and failures come back as false or an empty value.
inline std::string temp_dir(const char *tag)
{
    std::string tmpl = std::string("/tmp/") + tag + "_XXXXXX";
    // mkdtemp overwrites the X's in place, so it needs a writable, null-terminated copy.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    const char *dir = mkdtemp(buf.data());
    return dir ? dir : "";
}

// mkdir -p.
inline bool make_dirs(const std::string &path)
{
    std::string cmd = "mkdir -p '" + path + "'";
    return std::system(cmd.c_str()) == 0;
}

// Appends the low byte first: 8000 in 4 bytes becomes 40 1F 00 00. At most 4 bytes, as a wider
// shift of a uint32_t is undefined.
inline void put_le(std::vector<uint8_t> *out, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out->push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// The canonical 44-byte header of 8 kHz, 16-bit mono PCM.
inline std::vector<uint8_t> pcm_header(uint32_t data_bytes)
{
    std::vector<uint8_t> h;
    auto tag = [&](const char *t) { h.insert(h.end(), t, t + 4); };
    tag("RIFF");
    // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36, plus the data.
    put_le(&h, 36 + data_bytes, 4);
    tag("WAVE");
    tag("fmt ");
    put_le(&h, 16, 4);
    put_le(&h, 1, 2);
    put_le(&h, 1, 2);
    put_le(&h, 8000, 4);
    put_le(&h, 16000, 4);
    put_le(&h, 2, 2);
    put_le(&h, 16, 2);
    tag("data");
    put_le(&h, data_bytes, 4);
    return h;
}

inline bool write_file(const std::string &path, const std::vector<uint8_t> &bytes)
{
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // Buffered bytes may fail only when flushed, so the close counts too, and it runs even after a
    // short write.
    return std::fclose(f) == 0 && ok;
}

// A file that can't be opened and an empty one both give an empty vector.
inline std::vector<uint8_t> read_file(const std::string &path)
{
    std::vector<uint8_t> out;
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f)
        return out;
    uint8_t buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        out.insert(out.end(), buf, buf + n);
    std::fclose(f);
    return out;
}

inline bool exists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// A speech-like signal: a gliding voiced tone with harmonics and a syllable
// envelope, well inside 16 bits.
inline std::vector<int16_t> speech_like(size_t samples)
{
    std::vector<int16_t> out(samples);
    const double kPi = 3.14159265358979323846;
    double phase = 0;
    for (size_t i = 0; i < samples; ++i) {
        double t = static_cast<double>(i) / 8000.0;
        double f0 = 140.0 + 40.0 * std::sin(2 * kPi * 1.3 * t);
        // Summing the phase step by step keeps the wave continuous while f0 glides between 100 and
        // 180 Hz.
        phase += 2 * kPi * f0 / 8000.0;
        double v = 0;
        for (int h = 1; h <= 6; ++h)
            v += std::sin(h * phase) / h;
        double envelope = 0.55 + 0.45 * std::sin(2 * kPi * 3.0 * t);
        // The envelope stays within 0.1 to 1.0 and the harmonics sum to at most 2.45, so peaks
        // stay below 14700.
        out[i] = static_cast<int16_t>(6000.0 * envelope * v);
    }
    return out;
}

inline std::vector<uint8_t> pcm_wav(const std::vector<int16_t> &samples)
{
    std::vector<uint8_t> out = pcm_header(static_cast<uint32_t>(samples.size() * 2));
    for (int16_t s : samples)
        put_le(&out, static_cast<uint16_t>(s), 2);
    return out;
}

inline uint32_t get_le32(const std::vector<uint8_t> &b, size_t at)
{
    // The caller must ensure at + 3 is inside b. The top byte is widened to unsigned first, since
    // 0x80 or more shifted by 24 doesn't fit an int.
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) |
           (static_cast<uint32_t>(b[at + 3]) << 24);
}

inline uint16_t get_le16(const std::vector<uint8_t> &b, size_t at)
{
    return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}

}  // namespace testwav

#endif
