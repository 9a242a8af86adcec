// The DTMF tone generator port: a queue of up to 32 digits, each a pair of
// sines for its on time followed by silence for its off time.
#include <cctype>
#include <cmath>
#include <cstring>
#include <deque>
#include <mutex>

#include "engine/stack/media_internal.h"
#include "engine/stack/ua.h"

namespace {

constexpr unsigned MAX_QUEUED_DIGITS = 32;
// Used when a digit gives no volume. It is the peak of both sines together, so each gets 6144 and
// the sum stays within 16 bits.
constexpr int DEFAULT_VOLUME = 12288;
constexpr double TWO_PI = 6.283185307179586;

struct dtmf_pair {
    char digit;
    double low, high;
};

const dtmf_pair DTMF_TABLE[] = {
    {'1', 697, 1209}, {'2', 697, 1336}, {'3', 697, 1477}, {'A', 697, 1633},
    {'4', 770, 1209}, {'5', 770, 1336}, {'6', 770, 1477}, {'B', 770, 1633},
    {'7', 852, 1209}, {'8', 852, 1336}, {'9', 852, 1477}, {'C', 852, 1633},
    {'*', 941, 1209}, {'0', 941, 1336}, {'#', 941, 1477}, {'D', 941, 1633},
};

// Takes lower case too and returns null for anything not on the keypad. The result points into the
// constant table, so a queued tone can keep it.
const dtmf_pair *find_pair(char digit) {
    char d = char(std::toupper(static_cast<unsigned char>(digit)));
    for (const auto &p : DTMF_TABLE)
        if (p.digit == d) return &p;
    return nullptr;
}

struct queued_tone {
    const dtmf_pair *pair;
    unsigned on_samples;
    unsigned off_samples;
    double amplitude;  // of each of the two sines
};

// 100 ms gives 800 samples; zero and negative times give none.
unsigned ms_to_samples(short ms) { return ms > 0 ? unsigned(ms) * MEDIA_CLOCK_RATE / 1000 : 0; }

// The lock lets digits be queued while the bridge is fetching frames.
struct tone_generator : media_port {
    std::mutex lock;
    std::deque<queued_tone> queue;  // front is the digit playing
    // Runs through the on time and then the off time, and goes on from one frame to the next.
    unsigned pos = 0;               // samples of the front digit done

    bool get_frame(int16_t *frame) override {
        std::lock_guard<std::mutex> g(lock);
        if (queue.empty()) return false;
        for (unsigned i = 0; i < MEDIA_SAMPLES_PER_FRAME; i++) {
            // Checked for each sample, so the next digit can begin in mid-frame. The loop also
            // passes over digits of no length.
            while (!queue.empty() && pos >= queue.front().on_samples + queue.front().off_samples) {
                queue.pop_front();
                pos = 0;
            }
            if (queue.empty()) {
                frame[i] = 0;
                continue;
            }
            const queued_tone &t = queue.front();
            if (pos < t.on_samples) {
                // Time since the digit began, not since the frame did, so the sines join smoothly
                // across frames.
                double n = double(pos) / MEDIA_CLOCK_RATE;
                double v = t.amplitude * (std::sin(TWO_PI * t.pair->low * n) + std::sin(TWO_PI * t.pair->high * n));
                frame[i] = media_clip16(int32_t(std::lround(v)));
            } else {
                frame[i] = 0;
            }
            pos++;
        }
        return true;
    }
    void put_frame(const int16_t *) override {}
};

}  // namespace

media_status media_tonegen_create(unsigned clock_rate, unsigned channel_count, unsigned samples_per_frame,
                                  unsigned bits_per_sample, unsigned options, media_port **port) {
    (void)options;
    // Only the bridge's own format is accepted; on refusal *port is left alone.
    if (!port || clock_rate != MEDIA_CLOCK_RATE || channel_count != 1 ||
        samples_per_frame != MEDIA_SAMPLES_PER_FRAME || bits_per_sample != 16)
        return UA_EINVAL;
    *port = new tone_generator();
    return UA_SUCCESS;
}

media_status media_tonegen_play_digits(media_port *tonegen, unsigned count, const media_tone_digit digits[],
                                       unsigned options) {
    (void)options;
    // Gives null for a null pointer or another kind of port, which is refused below.
    auto *gen = dynamic_cast<tone_generator *>(tonegen);
    if (!gen || !digits || count == 0) return UA_EINVAL;
    // Collected apart from the live queue, so one bad digit leaves what is playing untouched.
    std::deque<queued_tone> add;
    for (unsigned i = 0; i < count; i++) {
        const dtmf_pair *p = find_pair(digits[i].digit);
        if (!p) return UA_EINVAL;
        int volume = digits[i].volume > 0 ? digits[i].volume : DEFAULT_VOLUME;
        add.push_back({p, ms_to_samples(digits[i].on_msec), ms_to_samples(digits[i].off_msec), volume / 2.0});
    }
    std::lock_guard<std::mutex> g(gen->lock);
    // The digit playing counts too: with 31 in the queue, two more are refused together.
    if (gen->queue.size() + add.size() > MAX_QUEUED_DIGITS) return UA_EINVAL;
    gen->queue.insert(gen->queue.end(), add.begin(), add.end());
    return UA_SUCCESS;
}
