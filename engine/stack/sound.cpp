// The sound device on slot 0 and the bridge's clock. The null device is a
// timer thread on absolute 20 ms deadlines (silence in, output dropped); a
// PortAudio device clocks the bridge from its own callback instead.
// TESSARO_SOUND_DEVICE: unset or empty → PortAudio's default device,
// "null" → the null device. TESSARO_NULL_CAPTURE may name a WAV file
// (8 kHz, 16-bit mono) that the clock plays in a loop as the microphone.
#include <portaudio.h>
#include <speex/speex_echo.h>
#include <speex/speex_resampler.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/stack/media_internal.h"
#include "engine/stack/ua.h"

namespace {

constexpr long FRAME_NS = 20L * 1000 * 1000;
// Behind by more than this many frames (a stalled machine): start afresh
// rather than burst the missed ticks out.
constexpr long MAX_CATCH_UP = 5;

// Owned by g_sound.pa once its stream runs. pa_callback uses it on PortAudio's thread without a
// lock, so it may be freed only after the stream is closed. down and up are both null when the
// device runs at 8000 Hz and both set otherwise.
struct pa_device {
    PaStream *stream = nullptr;
    unsigned rate = MEDIA_CLOCK_RATE;
    unsigned frames = MEDIA_SAMPLES_PER_FRAME;  // device frames per callback
    SpeexResamplerState *down = nullptr;        // device rate → 8000
    SpeexResamplerState *up = nullptr;          // 8000 → device rate
    media_echo *ec = nullptr;
    int16_t played[MEDIA_SAMPLES_PER_FRAME] = {0};  // last speaker frame, the echo reference
};

// The lock guards everything but clock_run, which the clock thread reads without it; that is why a
// thread holding the lock can join the clock thread. Either that thread or the stream in pa drives
// bridge_tick, and the two must not run together.
struct sound_state {
    std::mutex lock;
    media_config cfg;
    std::thread clock;
    std::atomic<bool> clock_run{false};
    bool open = false;  // slot 0 open for a call (null or real device)
    // Set once Pa_Initialize has succeeded. It stays set from call to call, until sound_clock_stop
    // pays back the matching Pa_Terminate.
    bool pa_ready = false;
    pa_device *pa = nullptr;
};

sound_state g_sound;

// Carries whole seconds so that tv_nsec stays below a billion, as clock_nanosleep demands:
// 990,000,000 + 20,000,000 ns becomes one more second and 10,000,000 ns.
timespec add_ns(timespec t, long ns) {
    t.tv_nsec += ns;
    while (t.tv_nsec >= 1000000000L) {
        t.tv_nsec -= 1000000000L;
        t.tv_sec++;
    }
    return t;
}

long diff_ns(const timespec &a, const timespec &b) {
    return (a.tv_sec - b.tv_sec) * 1000000000L + (a.tv_nsec - b.tv_nsec);
}

// The samples of TESSARO_NULL_CAPTURE after its 44-byte header; none when
// unset or unreadable (the microphone is then silent).
std::vector<int16_t> load_null_capture() {
    std::vector<int16_t> samples;
    const char *path = std::getenv("TESSARO_NULL_CAPTURE");
    if (!path || !*path) return samples;
    FILE *f = std::fopen(path, "rb");
    if (!f) return samples;
    // The header is skipped by its fixed size and not parsed, so a file with a longer header would
    // have the rest of it played as samples.
    if (std::fseek(f, 44, SEEK_SET) == 0) {
        int16_t buf[1024];
        size_t n;
        while ((n = std::fread(buf, sizeof(int16_t), 1024, f)) > 0) samples.insert(samples.end(), buf, buf + n);
    }
    std::fclose(f);
    return samples;
}

// Must not take g_sound.lock: clock_thread_stop joins this thread while its caller holds it. The
// capture is loaded on each thread start, so it plays from its beginning again after a device has
// closed.
void clock_loop() {
    std::vector<int16_t> capture = load_null_capture();
    size_t at = 0;
    int16_t mic[MEDIA_SAMPLES_PER_FRAME];
    timespec next;
    clock_gettime(CLOCK_MONOTONIC, &next);
    while (g_sound.clock_run.load()) {
        // Counted from the last deadline, not from now, so the time a tick takes does not add up
        // as drift: after the deadline at 100 ms a tick that ends at 107 is still followed by one
        // at 120.
        next = add_ns(next, FRAME_NS);
        // A signal can end the sleep early. The deadline is absolute, so the same call can simply
        // be repeated.
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) == EINTR) {
        }
        // A stop may have come during the sleep; without this check one more tick would run.
        if (!g_sound.clock_run.load()) break;
        if (capture.empty()) {
            bridge_tick(nullptr, nullptr);
        } else {
            for (int16_t &v : mic) {
                v = capture[at];
                // Wraps within a frame too, so a capture shorter than one frame repeats inside it.
                // The empty() test above keeps the divisor from being zero.
                at = (at + 1) % capture.size();
            }
            bridge_tick(mic, nullptr);
        }
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        // Up to 100 ms late, the deadlines already past return at once and the missed ticks are
        // made up: 60 ms behind gives three quick ticks. Later than that, counting restarts from
        // now.
        if (diff_ns(now, next) > MAX_CATCH_UP * FRAME_NS) next = now;
    }
}

// Caller holds g_sound.lock.
void clock_thread_start() {
    // Makes a second start harmless; assigning to a std::thread that is still joinable would end
    // the process.
    if (g_sound.clock.joinable()) return;
    // Set before the thread exists, or the loop could see false and leave at once.
    g_sound.clock_run = true;
    g_sound.clock = std::thread(clock_loop);
}

// Called with g_sound.lock held. It waits for the current sleep or tick to end, and after it
// returns the clock thread makes no more ticks.
void clock_thread_stop() {
    g_sound.clock_run = false;
    if (g_sound.clock.joinable()) g_sound.clock.join();
}

// One callback is one bridge tick. It must not take g_sound.lock, because pa_close holds that
// while it waits for the callback to finish.
int pa_callback(const void *input, void *output, unsigned long frames, const PaStreamCallbackTimeInfo *,
                PaStreamCallbackFlags, void *user) {
    auto *dev = static_cast<pa_device *>(user);
    // Zeroed so that a missing input, or a resampler that yields too few samples, leaves silence.
    int16_t mic[MEDIA_SAMPLES_PER_FRAME] = {0};
    int16_t clean[MEDIA_SAMPLES_PER_FRAME];
    int16_t spk[MEDIA_SAMPLES_PER_FRAME];
    const auto *in = static_cast<const int16_t *>(input);
    auto *out = static_cast<int16_t *>(output);
    if (in) {
        if (dev->down) {
            // Both lengths go in as limits and come back as the counts used and written. At 48000
            // Hz, 960 device samples become 160.
            spx_uint32_t in_len = spx_uint32_t(frames), out_len = MEDIA_SAMPLES_PER_FRAME;
            speex_resampler_process_int(dev->down, 0, in, &in_len, mic, &out_len);
        } else {
            std::memcpy(mic, in, std::min<size_t>(frames, MEDIA_SAMPLES_PER_FRAME) * sizeof(int16_t));
        }
    }
    const int16_t *mic_in = mic;
    if (dev->ec) {
        // The reference is the frame handed out by the previous callback, since this tick's
        // speaker frame does not exist until bridge_tick has run.
        media_echo_process(dev->ec, mic, dev->played, clean);
        mic_in = clean;
    }
    bridge_tick(mic_in, spk);
    // Kept before the upsampling, because the canceller works at 8000 Hz.
    std::memcpy(dev->played, spk, sizeof(spk));
    if (out) {
        if (dev->up) {
            spx_uint32_t in_len = MEDIA_SAMPLES_PER_FRAME, out_len = spx_uint32_t(frames);
            speex_resampler_process_int(dev->up, 0, spk, &in_len, out, &out_len);
            // The resampler may write fewer samples than the device wants; the rest must not hold
            // leftovers.
            if (out_len < frames) std::memset(out + out_len, 0, (frames - out_len) * sizeof(int16_t));
        } else {
            std::memset(out, 0, frames * sizeof(int16_t));
            std::memcpy(out, spk, std::min<size_t>(frames, MEDIA_SAMPLES_PER_FRAME) * sizeof(int16_t));
        }
    }
    return paContinue;
}

// Does not touch the stream: callers have closed it already, or it was never opened.
void pa_device_free(pa_device *dev) {
    if (!dev) return;
    if (dev->down) speex_resampler_destroy(dev->down);
    if (dev->up) speex_resampler_destroy(dev->up);
    if (dev->ec) media_echo_destroy(dev->ec);
    delete dev;
}

// Opens the default input and output at 8000 Hz, or at the device's own
// rate with resampling. Caller holds g_sound.lock.
media_status pa_open(const media_config &cfg, pa_device **result) {
    if (!g_sound.pa_ready) {
        if (Pa_Initialize() != paNoError) return UA_EAUD_NODEFDEV;
        g_sound.pa_ready = true;
    }
    PaDeviceIndex in_dev = Pa_GetDefaultInputDevice();
    PaDeviceIndex out_dev = Pa_GetDefaultOutputDevice();
    if (in_dev == paNoDevice || out_dev == paNoDevice) return UA_EAUD_NODEFDEV;

    PaStreamParameters in{}, out{};
    in.device = in_dev;
    in.channelCount = 1;
    in.sampleFormat = paInt16;
    in.suggestedLatency = Pa_GetDeviceInfo(in_dev)->defaultLowInputLatency;
    out.device = out_dev;
    out.channelCount = 1;
    out.sampleFormat = paInt16;
    out.suggestedLatency = Pa_GetDeviceInfo(out_dev)->defaultLowOutputLatency;

    auto *dev = new pa_device();
    if (Pa_IsFormatSupported(&in, &out, MEDIA_CLOCK_RATE) != paFormatIsSupported) {
        // The stream has a single rate for both directions, and the output device's is taken.
        unsigned rate = unsigned(Pa_GetDeviceInfo(out_dev)->defaultSampleRate);
        // A 20 ms frame has to be a whole number of device samples: 44100 gives 882 and 48000
        // gives 960, but 11025 is refused.
        if (rate == 0 || rate % 50 != 0) {
            delete dev;
            return UA_EAUD_ERROR;
        }
        dev->rate = rate;
        dev->frames = rate / 50;
        int err = 0;
        dev->down = speex_resampler_init(1, rate, MEDIA_CLOCK_RATE, 3, &err);
        dev->up = speex_resampler_init(1, MEDIA_CLOCK_RATE, rate, 3, &err);
        if (!dev->down || !dev->up) {
            pa_device_free(dev);
            return UA_EAUD_ERROR;
        }
    }
    // With a tail of 0 ec stays null and the callback passes the microphone through as it is.
    if (cfg.ec_tail_len > 0) dev->ec = media_echo_create(cfg.ec_tail_len);

    // Asks for exactly one frame per callback, which is what keeps callbacks and bridge ticks in
    // step. The stream is opened here but not started.
    PaError err = Pa_OpenStream(&dev->stream, &in, &out, dev->rate, dev->frames, paClipOff, pa_callback, dev);
    if (err != paNoError) {
        pa_device_free(dev);
        return UA_EAUD_ERROR;
    }
    *result = dev;
    return UA_SUCCESS;
}

// Caller holds g_sound.lock.
void pa_close() {
    if (!g_sound.pa) return;
    // Stopping waits for the callback to finish, so nothing uses the device when it is freed
    // below.
    Pa_StopStream(g_sound.pa->stream);
    Pa_CloseStream(g_sound.pa->stream);
    pa_device_free(g_sound.pa);
    g_sound.pa = nullptr;
}

// Read at each open, so a changed variable counts from the next call on.
bool null_device_selected() {
    const char *name = std::getenv("TESSARO_SOUND_DEVICE");
    return name && std::strcmp(name, "null") == 0;
}

}  // namespace

// The bridge is clocked from here on, before any call opens the sound device. If the thread
// already runs, only the configuration is replaced.
media_status sound_clock_start(const media_config &cfg) {
    std::lock_guard<std::mutex> g(g_sound.lock);
    g_sound.cfg = cfg;
    g_sound.open = false;
    clock_thread_start();
    return UA_SUCCESS;
}

void sound_clock_stop() {
    std::lock_guard<std::mutex> g(g_sound.lock);
    // The stream has to be closed before Pa_Terminate below.
    pa_close();
    clock_thread_stop();
    g_sound.open = false;
    if (g_sound.pa_ready) {
        Pa_Terminate();
        g_sound.pa_ready = false;
    }
}

media_status media_sound_open() {
    if (!media_is_initialised()) return UA_EINVALIDOP;
    std::lock_guard<std::mutex> g(g_sound.lock);
    if (g_sound.open) return UA_SUCCESS;
    if (null_device_selected()) {
        g_sound.open = true;  // the clock thread is the null device
        return UA_SUCCESS;
    }
    pa_device *dev = nullptr;
    // Opened while the clock thread still runs, so a device that cannot be opened leaves the
    // bridge's clock undisturbed.
    media_status st = pa_open(g_sound.cfg, &dev);
    if (st != UA_SUCCESS) return st;
    // The device's callback takes over the clock.
    clock_thread_stop();
    // Started only after the clock thread has been joined, so that two clocks never tick the
    // bridge at once. On failure the thread takes the clock back.
    if (Pa_StartStream(dev->stream) != paNoError) {
        Pa_CloseStream(dev->stream);
        pa_device_free(dev);
        clock_thread_start();
        return UA_EAUD_ERROR;
    }
    g_sound.pa = dev;
    g_sound.open = true;
    return UA_SUCCESS;
}

void media_sound_close() {
    std::lock_guard<std::mutex> g(g_sound.lock);
    if (!g_sound.open) return;
    // With the null device pa is null and the clock thread never stopped, so only the flag
    // changes.
    if (g_sound.pa) {
        pa_close();
        clock_thread_start();
    }
    g_sound.open = false;
}

// --- echo canceller ------------------------------------------------------

struct media_echo {
    SpeexEchoState *state = nullptr;
};

media_echo *media_echo_create(unsigned tail_ms) {
    if (tail_ms == 0) return nullptr;
    auto *ec = new media_echo();
    // The tail is given in samples: 200 ms is 1600 at 8000 Hz.
    ec->state = speex_echo_state_init(int(MEDIA_SAMPLES_PER_FRAME), int(tail_ms * MEDIA_CLOCK_RATE / 1000));
    int rate = int(MEDIA_CLOCK_RATE);
    speex_echo_ctl(ec->state, SPEEX_ECHO_SET_SAMPLING_RATE, &rate);
    return ec;
}

// Null passes the microphone through, so callers need no canceller. out must not overlap mic.
void media_echo_process(media_echo *ec, const int16_t *mic, const int16_t *played, int16_t *out) {
    if (!ec) {
        std::memcpy(out, mic, MEDIA_SAMPLES_PER_FRAME * sizeof(int16_t));
        return;
    }
    speex_echo_cancellation(ec->state, mic, played, out);
}

void media_echo_destroy(media_echo *ec) {
    if (!ec) return;
    speex_echo_state_destroy(ec->state);
    delete ec;
}
