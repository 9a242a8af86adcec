// Helpers of the media tests: ports that feed and capture the bridge,
// bounded waiting, a Goertzel detector and WAV fixtures.
#ifndef TESTS_MEDIA_TEST_UTIL_H
#define TESTS_MEDIA_TEST_UTIL_H

#include <sndfile.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/stack/media.h"
#include "engine/stack/media_internal.h"
#include "engine/stack/ua.h"

namespace mtest {

// Gives the same frame every tick, or a sine of the given frequency.
struct source_port : media_port {
    explicit source_port(int16_t value = 0, double freq = 0, double amp = 0)
        : value(value), freq(freq), amp(amp) {}
    // Out of the bridge before it goes, even when a test stops early.
    ~source_port() override { bridge_detach_port(this); }
    bool get_frame(int16_t *frame) override {
        std::lock_guard<std::mutex> g(lock);
        for (unsigned i = 0; i < MEDIA_SAMPLES_PER_FRAME; i++, n++)
            frame[i] = freq > 0 ? int16_t(std::lround(amp * std::sin(6.283185307179586 * freq * double(n) / 8000.0)))
                                : value;
        frames++;
        return true;
    }
    void put_frame(const int16_t *) override {}
    size_t count() {
        std::lock_guard<std::mutex> g(lock);
        return frames;
    }
    std::mutex lock;
    int16_t value;
    double freq, amp;
    long n = 0;
    size_t frames = 0;
};

// Keeps every sample the bridge sends it.
struct capture_port : media_port {
    ~capture_port() override { bridge_detach_port(this); }
    bool get_frame(int16_t *) override { return false; }
    void put_frame(const int16_t *frame) override {
        std::lock_guard<std::mutex> g(lock);
        samples.insert(samples.end(), frame, frame + MEDIA_SAMPLES_PER_FRAME);
    }
    size_t size() {
        std::lock_guard<std::mutex> g(lock);
        return samples.size();
    }
    std::vector<int16_t> take() {
        std::lock_guard<std::mutex> g(lock);
        std::vector<int16_t> out;
        out.swap(samples);
        return out;
    }
    std::vector<int16_t> copy() {
        std::lock_guard<std::mutex> g(lock);
        return samples;
    }
    std::mutex lock;
    std::vector<int16_t> samples;
};

// Polls `cond` every 5 ms for at most `ms`.
inline bool wait_until(const std::function<bool()> &cond, int ms = 3000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return cond();
}

// Relative power of one frequency in a block (Goertzel), normalised so a
// full-block sine of amplitude A gives about A*A/4.
inline double goertzel(const int16_t *x, size_t n, double freq, double rate = 8000.0) {
    double k = 2.0 * std::cos(6.283185307179586 * freq / rate);
    double s1 = 0, s2 = 0;
    for (size_t i = 0; i < n; i++) {
        double s = x[i] + k * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    double power = s1 * s1 + s2 * s2 - k * s1 * s2;
    return power / (double(n) * double(n));
}

inline double rms(const int16_t *x, size_t n) {
    double sum = 0;
    for (size_t i = 0; i < n; i++) sum += double(x[i]) * x[i];
    return n ? std::sqrt(sum / double(n)) : 0;
}

inline bool write_wav(const std::string &path, const std::vector<int16_t> &interleaved, int rate, int channels,
                      int format = SF_FORMAT_WAV | SF_FORMAT_PCM_16) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE *sf = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!sf) return false;
    sf_writef_short(sf, interleaved.data(), sf_count_t(interleaved.size() / size_t(channels)));
    sf_close(sf);
    return true;
}

inline std::vector<int16_t> read_wav(const std::string &path, SF_INFO *info) {
    *info = SF_INFO{};
    SNDFILE *sf = sf_open(path.c_str(), SFM_READ, info);
    std::vector<int16_t> out;
    if (!sf) return out;
    out.resize(size_t(info->frames) * size_t(info->channels));
    sf_readf_short(sf, out.data(), info->frames);
    sf_close(sf);
    return out;
}

// A fresh folder under the temp directory, removed by the destructor.
struct temp_dir {
    temp_dir() {
        char tmpl[] = "/tmp/media_test_XXXXXX";
        const char *p = mkdtemp(tmpl);
        path = p ? p : "/tmp";
    }
    ~temp_dir() {
        std::error_code ec;
        if (path.rfind("/tmp/media_test_", 0) == 0) std::filesystem::remove_all(path, ec);
    }
    std::string file(const std::string &name) const { return path + "/" + name; }
    std::string path;
};

// An RTP range for this process, below the kernel's ephemeral ports so that
// it stays clear of ports other tests take with bind(0).
inline uint16_t rtp_base() { return uint16_t(12000 + (getpid() % 800) * 20); }

// media_init with the null device and an RTP range of its own per process.
struct media_env {
    explicit media_env(media_config cfg = media_config()) {
        setenv("TESSARO_SOUND_DEVICE", "null", 1);
        cfg.rtp_port_start = rtp_base();
        cfg.rtp_port_end = uint16_t(cfg.rtp_port_start + 400);
        status = media_init(&cfg);
    }
    ~media_env() { media_destroy(); }
    media_status status;
};

}  // namespace mtest

#endif
