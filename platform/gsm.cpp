// GSM 6.10 conversion streams on libgsm, in the WAV49 packing: two frames of
// 160 samples in one 65-byte block.
#include "platform/gsm.h"

#include <gsm.h>

#include <cstring>
#include <new>

namespace platform {

namespace {

constexpr uint32_t kSamplesPerFrame = 160;
constexpr uint32_t kSamplesPerBlock = 2 * kSamplesPerFrame;
constexpr uint32_t kSourceBlock = kSamplesPerBlock * 2;  // 16-bit samples
constexpr uint32_t kTargetBlock = 65;
constexpr uint32_t kFirstFrameBytes = 32;  // WAV49: 32 + 33 bytes per block

bool is_pcm_8k_mono16(const WaveFormat &f)
{
    return f.format_tag == WAVE_FORMAT_PCM && f.channels == 1 &&
           f.samples_per_sec == 8000 && f.bits_per_sample == 16 &&
           f.block_align == 2;
}

bool is_gsm_8k_mono(const WaveFormat &f)
{
    return f.format_tag == WAVE_FORMAT_GSM610 && f.channels == 1 &&
           f.samples_per_sec == 8000 && f.block_align == kTargetBlock &&
           f.samples_per_block == kSamplesPerBlock;
}

}  // namespace

struct GsmStream {
    gsm coder = nullptr;
};

int32_t gsm_format_suggest(const WaveFormat &source, WaveFormat *target)
{
    if (!target)
        return GSM_ERR_INVALID;
    if (target->format_tag != WAVE_FORMAT_GSM610 || !is_pcm_8k_mono16(source))
        return GSM_ERR_NOT_POSSIBLE;
    target->channels = 1;
    target->samples_per_sec = 8000;
    target->avg_bytes_per_sec = 1625;
    target->block_align = kTargetBlock;
    target->bits_per_sample = 0;
    target->extra_size = 2;
    target->samples_per_block = kSamplesPerBlock;
    return GSM_OK;
}

int32_t gsm_stream_open(GsmStream **stream, const WaveFormat &source,
                        const WaveFormat &target)
{
    if (!stream)
        return GSM_ERR_INVALID;
    *stream = nullptr;
    if (!is_pcm_8k_mono16(source) || !is_gsm_8k_mono(target))
        return GSM_ERR_NOT_POSSIBLE;
    GsmStream *s = new (std::nothrow) GsmStream;
    if (!s)
        return GSM_ERR_NOT_POSSIBLE;
    s->coder = gsm_create();
    int one = 1;
    // A libgsm built without WAV49 refuses the option: no converter then.
    if (!s->coder || gsm_option(s->coder, GSM_OPT_WAV49, &one) < 0) {
        gsm_stream_close(s);
        return GSM_ERR_NOT_POSSIBLE;
    }
    *stream = s;
    return GSM_OK;
}

int32_t gsm_stream_size(GsmStream *stream, uint32_t source_bytes,
                        uint32_t *target_bytes)
{
    if (!stream || !target_bytes)
        return GSM_ERR_INVALID;
    *target_bytes = (source_bytes / kSourceBlock) * kTargetBlock;
    return GSM_OK;
}

int32_t gsm_stream_convert(GsmStream *stream, const uint8_t *source,
                           uint32_t source_len, uint8_t *target,
                           uint32_t target_len, uint32_t *used)
{
    if (!stream || !source || !target)
        return GSM_ERR_INVALID;
    uint32_t blocks = source_len / kSourceBlock;
    if (target_len < blocks * kTargetBlock)
        return GSM_ERR_INVALID;
    gsm_signal frame[kSamplesPerFrame];
    for (uint32_t b = 0; b < blocks; ++b) {
        const uint8_t *in = source + b * kSourceBlock;
        uint8_t *out = target + b * kTargetBlock;
        for (int half = 0; half < 2; ++half) {
            // Little-endian 16-bit samples, whatever the buffer's alignment.
            for (uint32_t i = 0; i < kSamplesPerFrame; ++i) {
                const uint8_t *p = in + (half * kSamplesPerFrame + i) * 2;
                frame[i] = static_cast<gsm_signal>(
                    static_cast<uint16_t>(p[0] | (p[1] << 8)));
            }
            gsm_encode(stream->coder, frame,
                       out + (half ? kFirstFrameBytes : 0));
        }
    }
    if (used)
        *used = blocks * kTargetBlock;
    return GSM_OK;
}

void gsm_stream_close(GsmStream *stream)
{
    if (!stream)
        return;
    if (stream->coder)
        gsm_destroy(stream->coder);
    delete stream;
}

}  // namespace platform
