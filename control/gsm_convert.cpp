// PCM WAV to GSM 6.10 WAV, block by block through the platform's GSM stream.
#include "control/gsm_convert.h"

#include "logging/trace.h"
#include "platform/fs.h"
#include "platform/gsm.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

namespace {

constexpr long kPcmHeaderSize = 44;
constexpr uint32_t kPcmBlock = 640;          // 320 samples, 40 ms
constexpr uint32_t kSamplesPerGsmBlock = 320;
const char kModule[] = "media";

struct GsmWavHeader {
    char riff[4];
    uint32_t riff_size;
    char wave[4];
    char fmt[4];
    uint32_t fmt_size;
    uint16_t format_tag;
    uint16_t channels;
    uint32_t samples_per_sec;
    uint32_t avg_bytes_per_sec;
    uint16_t block_align;
    uint16_t bits_per_sample;
    uint16_t extra_size;
    uint16_t samples_per_block;
    char fact[4];
    uint32_t fact_size;
    uint32_t sample_count;
    char data[4];
    uint32_t data_size;
};
static_assert(sizeof(GsmWavHeader) == kGsmWavHeaderSize, "header size");
static_assert(offsetof(GsmWavHeader, format_tag) == 20, "format offset");
static_assert(offsetof(GsmWavHeader, samples_per_block) == 38, "block offset");
static_assert(offsetof(GsmWavHeader, fact) == 40, "fact offset");
static_assert(offsetof(GsmWavHeader, sample_count) == 48, "count offset");
static_assert(offsetof(GsmWavHeader, data_size) == 56, "data offset");
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "the header is written in host order");

void copy_tag(char (&dst)[4], const char *tag)
{
    std::memcpy(dst, tag, 4);
}

struct FileCloser {
    void operator()(FILE *f) const
    {
        if (f)
            std::fclose(f);
    }
};
using File = std::unique_ptr<FILE, FileCloser>;

struct StreamCloser {
    void operator()(platform::GsmStream *s) const
    {
        platform::gsm_stream_close(s);
    }
};
using Stream = std::unique_ptr<platform::GsmStream, StreamCloser>;

long file_size(FILE *f)
{
    if (std::fseek(f, 0, SEEK_END) != 0)
        return -1;
    long size = std::ftell(f);
    std::fseek(f, 0, SEEK_SET);
    return size;
}

}  // namespace

void gsm_wav_header_init(uint8_t *header, uint32_t data_size,
                         uint32_t sample_count)
{
    GsmWavHeader h;
    copy_tag(h.riff, "RIFF");
    h.riff_size = data_size + 52;
    copy_tag(h.wave, "WAVE");
    copy_tag(h.fmt, "fmt ");
    h.fmt_size = 20;
    h.format_tag = platform::WAVE_FORMAT_GSM610;
    h.channels = 1;
    h.samples_per_sec = 8000;
    h.avg_bytes_per_sec = 1625;
    h.block_align = 65;
    h.bits_per_sample = 0;
    h.extra_size = 2;
    h.samples_per_block = kSamplesPerGsmBlock;
    copy_tag(h.fact, "fact");
    h.fact_size = 4;
    h.sample_count = sample_count;
    copy_tag(h.data, "data");
    h.data_size = data_size;
    std::memcpy(header, &h, sizeof h);
}

int32_t wav_pcm_to_gsm(const char *source, const char *target)
{
    platform::WaveFormat pcm = {};
    pcm.format_tag = platform::WAVE_FORMAT_PCM;
    pcm.channels = 1;
    pcm.samples_per_sec = 8000;
    pcm.avg_bytes_per_sec = 16000;
    pcm.block_align = 2;
    pcm.bits_per_sample = 16;
    platform::WaveFormat gsm = {};
    gsm.format_tag = platform::WAVE_FORMAT_GSM610;
    platform::gsm_format_suggest(pcm, &gsm);

    platform::GsmStream *raw_stream = nullptr;
    if (platform::gsm_stream_open(&raw_stream, pcm, gsm) != platform::GSM_OK) {
        trace_write(TRACE_DEBUG, kModule,
                    "The requested operation cannot be performed");
        return -1;
    }
    Stream stream(raw_stream);
    if (!source || !target)
        return -1;

    File in(std::fopen(platform::native_path(source).c_str(), "rb"));
    if (!in)
        return -1;
    long remaining = file_size(in.get()) - kPcmHeaderSize;
    std::fseek(in.get(), kPcmHeaderSize, SEEK_SET);

    File out(std::fopen(platform::native_path(target).c_str(), "wb"));
    if (!out)
        return -1;
    uint8_t header[kGsmWavHeaderSize] = {};
    bool written = std::fwrite(header, 1, sizeof header, out.get()) == sizeof header;

    uint32_t block_size = 0;
    platform::gsm_stream_size(stream.get(), kPcmBlock, &block_size);
    std::unique_ptr<uint8_t[]> pcm_buf(new (std::nothrow) uint8_t[kPcmBlock]);
    std::unique_ptr<uint8_t[]> gsm_buf(new (std::nothrow) uint8_t[block_size]);
    if (!pcm_buf || !gsm_buf)
        return -1;

    uint32_t data_size = 0;
    uint32_t blocks = 0;
    while (remaining > 0) {
        size_t got = std::fread(pcm_buf.get(), 1, kPcmBlock, in.get());
        // A recording that cannot be read whole must not pass as converted:
        // the caller deletes the PCM file after a success.
        if (got < kPcmBlock && std::ferror(in.get()))
            return -1;
        // A short last block is padded with silence.
        if (got < kPcmBlock)
            std::memset(pcm_buf.get() + got, 0, kPcmBlock - got);
        remaining -= kPcmBlock;
        uint32_t used = 0;
        if (platform::gsm_stream_convert(stream.get(), pcm_buf.get(), kPcmBlock,
                                         gsm_buf.get(), block_size,
                                         &used) != platform::GSM_OK) {
            trace_write(TRACE_DEBUG, kModule,
                        "Failed to do PCM to driver format conversion");
            return -1;
        }
        data_size += block_size;
        ++blocks;
        written = written &&
                  std::fwrite(gsm_buf.get(), 1, block_size, out.get()) == block_size;
    }
    in.reset();

    gsm_wav_header_init(header, data_size, blocks * kSamplesPerGsmBlock);
    written = written && std::fseek(out.get(), 0, SEEK_SET) == 0 &&
              std::fwrite(header, 1, sizeof header, out.get()) == sizeof header;
    // Likewise a target that did not reach the disk (full, quota) fails.
    written = std::fclose(out.release()) == 0 && written;
    return written ? 0 : -1;
}
