// The ring player over libsndfile and PortAudio's blocking stream.
#include "platform/sound.h"

#include <portaudio.h>
#include <sndfile.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/fs.h"

namespace {

// Plays one sound file at a time: a request first stops and joins the thread of the previous
// sound, then loads the whole file into memory and plays it either on the calling thread or on a
// new one. One Player holds the shared state; its mutex guards the thread, the name and the
// counter, while the playing loop polls the atomic stop flag without the lock. The flag has to be
// set before the join and cleared only after it, because the same flag serves each asynchronous
// sound in turn.
struct Player {
    std::mutex lock;          // the fields below; never held while joining
    std::thread thread;
    std::atomic<bool> stop{false};
    std::string playing;
    unsigned starts = 0;
};

Player &player()
{
    static Player *p = new Player;  // outlives every static destructor
    return *p;
}

bool device_wanted()
{
    const char *name = std::getenv("TESSARO_SOUND_DEVICE");
    return !(name && std::strcmp(name, "null") == 0);
}

struct Clip {
    std::vector<short> samples;  // interleaved
    int channels = 1;
    int rate = 8000;
};

bool load_clip(const std::string &path, Clip *clip)
{
    SF_INFO info;
    std::memset(&info, 0, sizeof info);
    SNDFILE *f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f)
        return false;
    // The frame limit of 1 << 26 (67108864) bounds the buffer allocated below, and refusing zero
    // or negative counts here keeps the cast to size_t meaningful.
    bool ok = info.channels > 0 && info.frames > 0 && info.frames < (1 << 26);
    if (ok) {
        clip->channels = info.channels;
        clip->rate = info.samplerate;
        clip->samples.resize(static_cast<size_t>(info.frames) * info.channels);
        sf_count_t got = sf_readf_short(f, clip->samples.data(), info.frames);
        // A short read leaves fewer frames than the header announced, so the buffer is cut to what
        // arrived; if nothing arrived, the load fails.
        clip->samples.resize(static_cast<size_t>(got > 0 ? got : 0) * info.channels);
        ok = !clip->samples.empty();
    }
    sf_close(f);
    return ok;
}

// Plays the clip until it is done (once) or asked to stop. Without a device
// it waits as long as the sound would last, so that the state stays true.
void play(const Clip &clip, bool loop, std::atomic<bool> &stop)
{
    // The stop flag is looked at once per chunk: at 8000 frames a second, 160 frames last 20 ms.
    const unsigned long chunk = 160;
    const size_t frames = clip.samples.size() / clip.channels;
    PaStream *stream = nullptr;
    bool pa = false;
    if (device_wanted() && Pa_Initialize() == paNoError) {
        pa = true;
        if (Pa_OpenDefaultStream(&stream, 0, clip.channels, paInt16, clip.rate, chunk, nullptr,
                                 nullptr) != paNoError ||
            Pa_StartStream(stream) != paNoError) {
            // When opening worked but starting did not, the stream exists and has to be closed
            // before the silent path takes over.
            if (stream)
                Pa_CloseStream(stream);
            stream = nullptr;
        }
    }
    do {
        for (size_t at = 0; at < frames && !stop.load(); at += chunk) {
            // The last chunk may be shorter: 400 frames go out as 160, 160 and 80.
            size_t n = frames - at < chunk ? frames - at : chunk;
            if (stream) {
                Pa_WriteStream(stream, &clip.samples[at * clip.channels], n);
            } else {
                std::this_thread::sleep_for(std::chrono::microseconds(n * 1000000 / clip.rate));
            }
        }
    } while (loop && !stop.load());
    if (stream) {
        Pa_AbortStream(stream);
        Pa_CloseStream(stream);
    }
    if (pa)
        Pa_Terminate();
}

void stop_current(Player &p)
{
    std::thread old;
    {
        std::lock_guard<std::mutex> g(p.lock);
        p.stop.store(true);
        // The thread is moved out so that the join runs without the lock: the playing thread takes
        // the same lock at its end, and joining under it would deadlock.
        old = std::move(p.thread);
        p.playing.clear();
    }
    if (old.joinable())
        old.join();
}

}  // namespace

int sndPlaySoundA(const char *name, unsigned flags)
{
    Player &p = player();
    stop_current(p);
    if (!name)
        return 1;
    auto clip = std::make_shared<Clip>();
    std::string path = platform::native_path(name);
    if (!load_clip(path, clip.get()))
        return 0;
    bool loop = (flags & SND_LOOP) && (flags & SND_ASYNC);
    if (!(flags & SND_ASYNC)) {
        std::atomic<bool> never{false};
        play(*clip, false, never);
        return 1;
    }
    std::lock_guard<std::mutex> g(p.lock);
    p.stop.store(false);
    p.playing = name;
    ++p.starts;
    // The thread holds its own shared_ptr, so the samples outlive this call.
    p.thread = std::thread([clip, loop, &p]() {
        play(*clip, loop, p.stop);
        std::lock_guard<std::mutex> g2(p.lock);
        if (!p.stop.load())
            p.playing.clear();
    });
    return 1;
}

namespace platform {

std::string sound_playing()
{
    Player &p = player();
    std::lock_guard<std::mutex> g(p.lock);
    return p.playing;
}

unsigned sound_start_count()
{
    Player &p = player();
    std::lock_guard<std::mutex> g(p.lock);
    return p.starts;
}

}  // namespace platform
