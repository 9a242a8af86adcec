// wav_pcm_to_gsm on a 10-minute recording beside sox's GSM 6.10 encoder on
// the same file, in the same run. Both write a GSM 6.10 WAV file to disk.
#include "control/gsm_convert.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Times a file-to-file conversion done in process and by an external sox, over one shared
// synthetic recording. The first call of source_dir creates a temporary directory with the input,
// and both benchmarks write their results beside it. main removes the directory after the run, so
// nothing may use those paths later.
constexpr int kSeconds = 600;
constexpr int kRate = 8000;

// One 10-minute speech-like PCM file, written once per run.
const std::string &source_dir()
{
    // The lambda runs once and later calls return the same path. An empty path means that no
    // directory could be made; if only the file fails to open, the path is still returned so that
    // main can remove the directory.
    static const std::string dir = [] {
        char tmpl[] = "/tmp/gsm_bench_XXXXXX";
        const char *d = mkdtemp(tmpl);
        if (!d)
            return std::string();
        std::string path = d;
        FILE *f = std::fopen((path + "/in.wav").c_str(), "wb");
        if (!f)
            return path;
        uint32_t data = kSeconds * kRate * 2;
        // Writes the low n bytes of v, lowest first, whatever the host's byte order: le(16, 4)
        // gives 10 00 00 00.
        auto le = [&](uint32_t v, int n) {
            for (int i = 0; i < n; ++i)
                std::fputc(static_cast<int>((v >> (8 * i)) & 0xFF), f);
        };
        std::fwrite("RIFF", 1, 4, f);
        // The RIFF size leaves out its own 8-byte header: 4 bytes "WAVE", 24 of format chunk and 8
        // of data header make 36, plus the samples.
        le(36 + data, 4);
        std::fwrite("WAVEfmt ", 1, 8, f);
        le(16, 4);
        le(1, 2);
        le(1, 2);
        le(kRate, 4);
        le(kRate * 2, 4);
        le(2, 2);
        le(16, 2);
        std::fwrite("data", 1, 4, f);
        le(data, 4);
        double phase = 0;
        for (int i = 0; i < kSeconds * kRate; ++i) {
            double t = static_cast<double>(i) / kRate;
            // The phase is accumulated because the pitch swings between 100 and 180 Hz; computing
            // it from t and the current pitch would make the wave jump.
            phase += 2 * M_PI * (140.0 + 40.0 * std::sin(2 * M_PI * 1.3 * t)) / kRate;
            double v = 0;
            for (int h = 1; h <= 6; ++h)
                v += std::sin(h * phase) / h;
            // The six harmonics add up to at most 2.45 and the envelope to at most 1, so the peak
            // stays below 14,700 and fits 16 bits.
            v *= 6000.0 * (0.55 + 0.45 * std::sin(2 * M_PI * 3.0 * t));
            le(static_cast<uint16_t>(static_cast<int16_t>(v)), 2);
        }
        std::fclose(f);
        return path;
    }();
    return dir;
}

void BM_wav_pcm_to_gsm(benchmark::State &state)
{
    std::string in = source_dir() + "/in.wav", out = source_dir() + "/ours_gsm.wav";
    for (auto _ : state) {
        if (wav_pcm_to_gsm(in.c_str(), out.c_str()) != 0)
            state.SkipWithError("conversion failed");
    }
    // Both benchmarks count the PCM input, 9,600,000 bytes per pass, so their rates compare
    // directly.
    state.SetBytesProcessed(state.iterations() * int64_t{kSeconds} * kRate * 2);
}
BENCHMARK(BM_wav_pcm_to_gsm)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_sox_gsm_full_rate(benchmark::State &state)
{
    std::string cmd = "sox '" + source_dir() + "/in.wav' -e gsm-full-rate '" +
                      source_dir() + "/sox_gsm.wav'";
    for (auto _ : state) {
        // Starting the shell and sox is part of each timed pass.
        if (std::system(cmd.c_str()) != 0)
            state.SkipWithError("sox failed");
    }
    state.SetBytesProcessed(state.iterations() * int64_t{kSeconds} * kRate * 2);
}
// sox works in a child process whose CPU time is not this thread's, so only real time compares the
// two.
BENCHMARK(BM_sox_gsm_full_rate)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // If a filter left out both benchmarks, this call creates the directory, and the removal below
    // still cleans it up.
    if (source_dir().empty())
        return 1;
    std::string cmd = "rm -rf '" + source_dir() + "'";
    return std::system(cmd.c_str()) == 0 ? 0 : 1;
}
