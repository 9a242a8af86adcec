// PCM to GSM 6.10 conversion streams (the audio compression manager's role)
// over libgsm: format suggestion, stream open, block size, convert, close.
#ifndef PLATFORM_GSM_H
#define PLATFORM_GSM_H

#include <cstdint>

namespace platform {

enum : uint16_t {
    WAVE_FORMAT_PCM = 0x0001,
    WAVE_FORMAT_GSM610 = 0x0031,
};

// A wave format record (WAVEFORMATEX with the GSM 6.10 extra word).
struct WaveFormat {
    uint16_t format_tag;
    uint16_t channels;
    uint32_t samples_per_sec;
    uint32_t avg_bytes_per_sec;
    uint16_t block_align;
    uint16_t bits_per_sample;
    uint16_t extra_size;
    uint16_t samples_per_block;  // GSM 6.10 only
};

// Results: 0 is success, anything else a failure.
enum : int32_t {
    GSM_OK = 0,
    GSM_ERR_NOT_POSSIBLE = 512,  // no converter for these formats
    GSM_ERR_INVALID = 11,
};

struct GsmStream;

// Completes `target` for its format tag from `source` (acmFormatSuggest
// restricted to the tag). Only PCM 8 kHz mono 16 bit to GSM 6.10 is known.
int32_t gsm_format_suggest(const WaveFormat &source, WaveFormat *target);

// Opens a non-realtime conversion stream from `source` to `target`.
int32_t gsm_stream_open(GsmStream **stream, const WaveFormat &source,
                        const WaveFormat &target);

// Target bytes for `source_bytes` of source (one 65-byte block per 640).
int32_t gsm_stream_size(GsmStream *stream, uint32_t source_bytes,
                        uint32_t *target_bytes);

// Converts whole blocks of `source` into `target`; `used` gets the bytes
// written. The target must hold gsm_stream_size() bytes for source_len.
int32_t gsm_stream_convert(GsmStream *stream, const uint8_t *source,
                           uint32_t source_len, uint8_t *target,
                           uint32_t target_len, uint32_t *used);

void gsm_stream_close(GsmStream *stream);

}  // namespace platform

#endif
