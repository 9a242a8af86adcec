// Turns the engine's PCM recording (8 kHz, 16 bit, mono, 44-byte header)
// into a GSM 6.10 WAV file of 65-byte blocks.
#ifndef CONTROL_GSM_CONVERT_H
#define CONTROL_GSM_CONVERT_H

#include <cstddef>
#include <cstdint>

constexpr size_t kGsmWavHeaderSize = 60;

// Converts `source` into the new file `target` (overwritten when it
// exists). 0 on success, -1 on failure.
int32_t wav_pcm_to_gsm(const char *source, const char *target);

// Fills the fixed 60-byte GSM 6.10 WAV header.
void gsm_wav_header_init(uint8_t *header, uint32_t data_size,
                         uint32_t sample_count);

#endif
