// Cost of the media clock's work: one 20 ms packet through each codec, and
// one bridge tick with a few ports mixed.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "engine/stack/media_internal.h"

namespace {

// Times codec and bridge work in process, without network or sound hardware. Test signals, ports
// and connections are prepared before the timed loops, so these hold only the encode and decode
// calls or the bridge tick. The registrations at the end choose the encodings and the numbers of
// ports.
std::vector<int16_t> tone(size_t n) {
    std::vector<int16_t> v(n);
    for (size_t i = 0; i < n; i++) v[i] = int16_t(8000 * std::sin(6.283185307179586 * 700 * double(i) / 8000.0));
    return v;
}

void codec_round_trip(benchmark::State &state, const char *encoding) {
    auto codec = media_codec_create(encoding);
    if (!codec) {
        state.SkipWithError("no codec");
        return;
    }
    const unsigned fs = codec->frame_samples();
    // Takes as many whole codec frames as fit into 160 samples, but at least one: a frame of 80
    // gives 160, while a frame of 240 makes the division 0 and the maximum picks 240.
    const unsigned packet = std::max(fs, 160u / fs * fs);
    auto pcm = tone(packet);
    uint8_t enc[1024];
    int16_t dec[2048];
    for (auto _ : state) {
        size_t n = 0;
        // Each frame is appended behind the bytes already written, and the decoder then gets the
        // whole packet in one call.
        for (unsigned off = 0; off < packet; off += fs) n += codec->encode(pcm.data() + off, enc + n);
        benchmark::DoNotOptimize(codec->decode(enc, n, dec, 2048));
    }
}

// Delivers a cheap ramp and drops what it receives, so that the ports add little to the cost of
// the tick.
struct const_port : media_port {
    bool get_frame(int16_t *f) override {
        for (unsigned i = 0; i < MEDIA_SAMPLES_PER_FRAME; i++) f[i] = int16_t(i);
        return true;
    }
    void put_frame(const int16_t *) override {}
};

void bridge_tick_bench(benchmark::State &state) {
    setenv("TESSARO_SOUND_DEVICE", "null", 1);
    media_config cfg;
    if (media_init(&cfg) != 0) {
        state.SkipWithError("media_init");
        return;
    }
    // Created at full size because the bridge is handed pointers to the elements; growing the
    // vector later would move them.
    std::vector<const_port> ports(size_t(state.range(0)));
    std::vector<int> slots;
    for (auto &p : ports) {
        int s = -1;
        ua_conf_add_port(&p, &s);
        slots.push_back(s);
    }
    // Every port to the next one and to the speaker: a small conference.
    for (size_t i = 0; i < slots.size(); i++) {
        // The ports form a ring: with two they feed each other, with eight the last one feeds the
        // first.
        ua_conf_connect(slots[i], slots[(i + 1) % slots.size()]);
        ua_conf_connect(slots[i], 0);
    }
    int16_t spk[MEDIA_SAMPLES_PER_FRAME];
    for (auto _ : state) bridge_tick(nullptr, spk);
    media_destroy();
}

}  // namespace

BENCHMARK_CAPTURE(codec_round_trip, PCMU, "PCMU");
BENCHMARK_CAPTURE(codec_round_trip, PCMA, "PCMA");
BENCHMARK_CAPTURE(codec_round_trip, GSM, "GSM");
BENCHMARK_CAPTURE(codec_round_trip, L16, "L16");
BENCHMARK_CAPTURE(codec_round_trip, G729, "G729");
BENCHMARK_CAPTURE(codec_round_trip, G723, "G723");
BENCHMARK(bridge_tick_bench)->Arg(2)->Arg(8);

BENCHMARK_MAIN();
