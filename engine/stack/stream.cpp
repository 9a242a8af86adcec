// Call streams: one RTP socket per call, a bridge port that encodes what the
// bridge sends it into packets of the codec's ptime, a receive thread that
// feeds the adaptive jitter buffer, and RFC 2833 telephone-events.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <speex/speex_jitter.h>
#include <speex/speex_preprocess.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "engine/stack/media_internal.h"
#include "engine/stack/ua.h"

namespace {

constexpr size_t RTP_HEADER = 12;
constexpr size_t MAX_PACKET = 2048;
// In milliseconds. Longer packet times are cut to this when a stream starts.
constexpr unsigned MAX_PTIME = 100;
// 1600 samples, or 200 ms: twice the longest packet we send. on_packet drops anything larger, so
// get_frame's decode buffer is big enough.
constexpr size_t MAX_DECODED = 8 * MAX_PTIME * 2;  // samples of the largest payload we take
constexpr unsigned DTMF_DURATION = 1600;          // 200 ms per digit
constexpr unsigned DTMF_END_PACKETS = 3;
constexpr unsigned DTMF_VOLUME = 10;
constexpr size_t MAX_DTMF_QUEUE = 32;
// Voice activity: frames this quiet count as silence unless the detector
// hears speech; after speech, this many frames go out regardless.
constexpr unsigned VAD_QUIET_LEVEL = 40;
// 15 frames keep 300 ms after the last speech, so that soft word endings are not cut off.
constexpr unsigned VAD_HANGOVER = 15;
// Counted in calls of get_frame, so about 100 ms.
constexpr int RESYNC_AFTER_MISSING = 5;
constexpr int32_t RESYNC_JUMP = 2 * 8000;  // timestamp units

std::mutex g_port_lock;
// Where the next port search begins, guarded by g_port_lock. Moving on after each bind keeps a
// port just closed from being reused at once. The initial 0 lies outside any accepted range, so
// the first search begins at its lower end.
uint16_t g_next_port = 0;

// Every stream alive, so that the bridge's teardown can forget their slots.
std::mutex g_streams_lock;
// Holds plain pointers, so media_stream_destroy must take a stream out before deleting it. Where
// both locks are needed, g_streams_lock comes before the stream's own.
std::set<media_stream *> g_streams;

// Lower case counts too: 'b' gives 13. The -1 lets media_stream_dial_dtmf refuse a string before
// queueing it, so the queue holds only characters with a code.
int dtmf_event_code(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c == '*') return 10;
    if (c == '#') return 11;
    // Through unsigned char, because toupper is undefined for negative values.
    char u = char(std::toupper(static_cast<unsigned char>(c)));
    if (u >= 'A' && u <= 'D') return 12 + (u - 'A');
    return -1;
}

bool dir_sends(media_dir d) { return d == MEDIA_DIR_SENDONLY || d == MEDIA_DIR_SENDRECV; }
bool dir_receives(media_dir d) { return d == MEDIA_DIR_RECVONLY || d == MEDIA_DIR_SENDRECV; }

// Writes in network byte order whatever the host's, and drops the bits above the lowest 16.
void put_be16(uint8_t *p, uint32_t v) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}
void put_be32(uint8_t *p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}
uint32_t get_be16(const uint8_t *p) { return uint32_t(p[0]) << 8 | p[1]; }
// Each byte is widened before the shift; as a plain int, a first byte of 0x80 or more would
// overflow.
uint32_t get_be32(const uint8_t *p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// The digit being sent. ts stays that of its start through all its packets while duration grows,
// which is how the receiver knows they are one event.
struct dtmf_state {
    bool active = false;
    int event = 0;
    uint32_t ts = 0;
    unsigned duration = 0;
    unsigned end_sent = 0;
    bool first = false;
};

}  // namespace

// Two threads meet here: rx_loop fills the jitter buffer, and the bridge's clock calls put_frame,
// idle_tick and get_frame. fd is set before the receive thread starts and closed after it has
// ended, so it needs no lock.
struct media_stream : media_clocked_port {
    int fd = -1;
    uint16_t local_port = 0;
    std::thread rx_thread;
    std::atomic<bool> rx_run{false};

    mutable std::mutex lock;  // everything below; taken inside the bridge's lock
    bool started = false;
    // -1 while the stream has no place in the bridge.
    int slot = -1;
    media_stream_params params;
    sockaddr_in remote{};
    bool remote_ok = false;
    std::unique_ptr<media_codec> codec;
    // A multiple of the codec's frame size, which tick relies on when it encodes.
    unsigned packet_samples = MEDIA_SAMPLES_PER_FRAME;
    bool vad_on = true;
    SpeexPreprocessState *vad = nullptr;
    unsigned hangover = 0;

    // Sending.
    uint32_t ssrc = 0;
    uint16_t seq = 0;
    uint32_t clock_ts = 0;  // timestamp of the next sample from the bridge
    uint32_t tx_ts = 0;     // timestamp of tx_buf's first sample
    // The next audio packet begins a talkspurt and carries the marker bit.
    bool marker = true;
    std::vector<int16_t> tx_buf;
    std::deque<char> dtmf_queue;
    dtmf_state dtmf;

    // Receiving.
    JitterBuffer *jb = nullptr;
    bool rx_ssrc_known = false;
    uint32_t rx_ssrc = 0;
    uint32_t last_rx_ts = 0;
    // Decoded samples not yet played. A packet can hold more than a bridge frame: of 240 samples,
    // 160 go out and 80 wait here.
    std::vector<int16_t> rx_fifo;
    int missing_run = 0;  // gets in a row that found nothing though packets wait

    // Runs after media_stream_destroy has detached the port and joined the receive thread.
    ~media_stream() override {
        if (jb) jitter_buffer_destroy(jb);
        if (vad) speex_preprocess_state_destroy(vad);
    }

    // --- sending (bridge clock, lock held) ---

    void send_rtp(int pt, bool mark, uint32_t ts, const uint8_t *payload, size_t len) {
        // Returns before a sequence number is used, so a packet not sent here leaves no gap for
        // the far end to count as loss.
        if (!remote_ok || len + RTP_HEADER > MAX_PACKET) return;
        uint8_t pkt[MAX_PACKET];
        // Version 2, with no padding, extension or contributing sources, so the header is always
        // 12 bytes.
        pkt[0] = 0x80;
        pkt[1] = uint8_t((mark ? 0x80 : 0) | (pt & 0x7F));
        put_be16(pkt + 2, seq++);
        put_be32(pkt + 4, ts);
        put_be32(pkt + 8, ssrc);
        std::memcpy(pkt + RTP_HEADER, payload, len);
        // Must not block, as this runs on the bridge's clock: when the socket's buffer is full the
        // packet is lost and the tick goes on.
        sendto(fd, pkt, RTP_HEADER + len, MSG_DONTWAIT | MSG_NOSIGNAL, reinterpret_cast<const sockaddr *>(&remote),
               sizeof(remote));
    }

    // One tick of a telephone-event; false when no digit is being sent.
    bool dtmf_tick() {
        if (!dtmf.active) {
            if (dtmf_queue.empty()) return false;
            dtmf = dtmf_state();
            dtmf.active = true;
            dtmf.first = true;
            dtmf.event = dtmf_event_code(dtmf_queue.front());
            dtmf_queue.pop_front();
            dtmf.ts = clock_ts;
        }
        bool end = false;
        // The first nine ticks report 160 to 1440; the tenth reaches 1600 and sets the end bit.
        // Two more ticks repeat that packet unchanged in case one is lost, so a digit takes 12
        // ticks, or 240 ms.
        if (dtmf.duration + MEDIA_SAMPLES_PER_FRAME >= DTMF_DURATION) {
            dtmf.duration = DTMF_DURATION;
            end = true;
        } else {
            dtmf.duration += MEDIA_SAMPLES_PER_FRAME;
        }
        uint8_t ev[4];
        ev[0] = uint8_t(dtmf.event);
        ev[1] = uint8_t((end ? 0x80 : 0) | DTMF_VOLUME);
        put_be16(ev + 2, dtmf.duration);
        // Only the sending depends on the direction. The digit runs its course regardless, so none
        // pile up to go out later.
        if (dir_sends(params.dir) && params.televent_pt >= 0)
            send_rtp(params.televent_pt, dtmf.first, dtmf.ts, ev, sizeof(ev));
        dtmf.first = false;
        if (end && ++dtmf.end_sent >= DTMF_END_PACKETS) {
            dtmf.active = false;
            marker = true;  // audio resumes with a new talkspurt
        }
        return true;
    }

    // Tries the cheap level test first and asks the Speex detector only about quiet frames. After
    // speech, 15 quiet frames still return true and the 16th returns false. Each call may use up
    // hangover, so call it once per frame.
    bool is_voice(const int16_t *frame) {
        if (!vad_on) return true;
        bool voice = media_signal_level(frame, MEDIA_SAMPLES_PER_FRAME) >= VAD_QUIET_LEVEL;
        if (!voice && vad) {
            // The preprocessor writes its result over its input, and the caller's frame must stay
            // as it is.
            int16_t copy[MEDIA_SAMPLES_PER_FRAME];
            std::memcpy(copy, frame, sizeof(copy));
            voice = speex_preprocess_run(vad, copy) != 0;
        }
        if (voice) {
            hangover = VAD_HANGOVER;
            return true;
        }
        if (hangover > 0) {
            hangover--;
            return true;
        }
        return false;
    }

    // A tick without audio to send: timestamps run on, the buffer empties.
    void skip_tick() {
        // A packet's samples must follow on from one another, so a partly filled packet is
        // dropped, not joined to audio from after the gap.
        tx_buf.clear();
        clock_ts += MEDIA_SAMPLES_PER_FRAME;
        marker = true;
    }

    void tick(const int16_t *frame) {
        std::lock_guard<std::mutex> g(lock);
        if (!started) return;
        // The order matters. dtmf_tick comes first so that digits advance on ticks without audio
        // too, and it replaces the audio while it is busy. is_voice comes last, as it needs a
        // frame and changes hangover.
        if (dtmf_tick() || !frame || !dir_sends(params.dir) || !remote_ok || !is_voice(frame)) {
            skip_tick();
            return;
        }
        // A new packet starts with this frame, so it takes this frame's timestamp.
        if (tx_buf.empty()) tx_ts = clock_ts;
        tx_buf.insert(tx_buf.end(), frame, frame + MEDIA_SAMPLES_PER_FRAME);
        clock_ts += MEDIA_SAMPLES_PER_FRAME;
        // codec is set here: started becomes true only after one has been created.
        const unsigned fs = codec->frame_samples();
        // Ticks and packets need not match. With 240 samples per packet, the second tick brings
        // 320: 240 go out, 80 stay, and tx_ts moves on by 240 to match the first one left.
        while (tx_buf.size() >= packet_samples) {
            uint8_t payload[MAX_PACKET];
            size_t n = 0;
            for (unsigned off = 0; off < packet_samples; off += fs) n += codec->encode(tx_buf.data() + off, payload + n);
            // When the encoder yields nothing no packet goes out, but the timestamps below still
            // advance.
            if (n > 0) send_rtp(params.codec.pt, marker, tx_ts, payload, n);
            marker = false;
            tx_buf.erase(tx_buf.begin(), tx_buf.begin() + packet_samples);
            tx_ts += packet_samples;
        }
    }

    void put_frame(const int16_t *frame) override { tick(frame); }
    void idle_tick() override { tick(nullptr); }

    // --- receiving ---

    bool get_frame(int16_t *frame) override {
        std::lock_guard<std::mutex> g(lock);
        // No jitter buffer exists before the first start.
        if (!started || !jb) return false;
        bool got = false;
        // Asks the jitter buffer only when the samples left over cannot fill a frame.
        if (rx_fifo.size() < MEDIA_SAMPLES_PER_FRAME) {
            char buf[MAX_PACKET];
            JitterBufferPacket pkt{};
            pkt.data = buf;
            // Goes in as the room in buf and comes back as the payload's size.
            pkt.len = sizeof(buf);
            spx_int32_t offset = 0;
            int r = jitter_buffer_get(jb, &pkt, MEDIA_SAMPLES_PER_FRAME, &offset);
            if (r == JITTER_BUFFER_OK && codec) {
                int16_t pcm[MAX_DECODED];
                size_t n = codec->decode(reinterpret_cast<const uint8_t *>(pkt.data), pkt.len, pcm, MAX_DECODED);
                rx_fifo.insert(rx_fifo.end(), pcm, pcm + n);
                got = true;
            } else if (r == JITTER_BUFFER_INSERTION) {
                // The buffer wants more delay, so a frame of silence goes in and later audio plays
                // that much later.
                rx_fifo.insert(rx_fifo.end(), MEDIA_SAMPLES_PER_FRAME, 0);
            } else if (r == JITTER_BUFFER_MISSING) {
                // Packets waiting but none where the buffer looks: the far
                // end jumped ahead in its timeline. Sync to what is there.
                spx_int32_t waiting = 0;
                jitter_buffer_ctl(jb, JITTER_BUFFER_GET_AVAILABLE_COUNT, &waiting);
                // Nothing waiting merely means the far end is silent, which does not count towards
                // a resync.
                if (waiting > 0 && ++missing_run >= RESYNC_AFTER_MISSING) {
                    jitter_buffer_reset(jb);
                    missing_run = 0;
                }
            }
            if (r != JITTER_BUFFER_MISSING) missing_run = 0;
        } else {
            // Tells the buffer how much decoded audio is still unplayed after this frame, so that
            // its timing allows for it: 80 when 240 are held.
            jitter_buffer_remaining_span(jb, spx_uint32_t(rx_fifo.size() - MEDIA_SAMPLES_PER_FRAME));
            got = true;
        }
        // Moves the buffer's time on by one frame, so it must run once per call, whether or not a
        // packet was fetched.
        jitter_buffer_tick(jb);
        if (rx_fifo.empty()) return false;
        size_t n = std::min<size_t>(rx_fifo.size(), MEDIA_SAMPLES_PER_FRAME);
        std::memcpy(frame, rx_fifo.data(), n * sizeof(int16_t));
        // A short remainder is played and filled up with silence: 80 samples, then 80 zeros.
        if (n < MEDIA_SAMPLES_PER_FRAME) std::memset(frame + n, 0, (MEDIA_SAMPLES_PER_FRAME - n) * sizeof(int16_t));
        rx_fifo.erase(rx_fifo.begin(), rx_fifo.begin() + long(n));
        return got || n > 0;
    }

    // Runs on the receive thread. Each length is checked before the bytes it covers are read, and
    // the lock is taken only once the header has been parsed.
    void on_packet(const uint8_t *p, size_t len) {
        if (len < RTP_HEADER || (p[0] >> 6) != 2) return;
        // The low four bits count contributing sources of 4 bytes each.
        size_t head = RTP_HEADER + 4 * size_t(p[0] & 0x0F);
        if (p[0] & 0x10) {  // header extension
            // The extension's length field lies in these 4 bytes, so they must have arrived. It
            // counts 32-bit words after them: a length of 2 skips 12 bytes.
            if (len < head + 4) return;
            head += 4 + 4 * size_t(get_be16(p + head + 2));
        }
        size_t end = len;
        if (p[0] & 0x20) {  // padding
            // The last byte gives the number of padding bytes, itself included, so 0 cannot be
            // valid.
            size_t pad = p[len - 1];
            if (pad == 0 || pad > len) return;
            end = len - pad;
        }
        // Catches header fields that run past the end as well as an empty payload, so end - head
        // is positive from here on.
        if (head >= end) return;
        int pt = p[1] & 0x7F;
        uint32_t seq_no = get_be16(p + 2);
        uint32_t ts = get_be32(p + 4);
        uint32_t ssrc_in = get_be32(p + 8);

        std::lock_guard<std::mutex> g(lock);
        if (!started || !dir_receives(params.dir) || !codec || !jb) return;
        if (params.televent_pt >= 0 && pt == params.televent_pt) return;  // received digits are not reported
        if (pt != params.codec.pt) return;
        // A new source, or a jump of its timeline (after hold or a long
        // silence, forwards or back): start the buffer afresh.
        int32_t jump = int32_t(ts - last_rx_ts);
        // jump is a signed difference, so it survives the timestamp's wrap: from 0xFFFFFF9C to 100
        // it is 200. More than 16000 either way, 2 seconds, counts as a new timeline; smaller
        // steps are left to the jitter buffer to sort.
        if (rx_ssrc_known && (ssrc_in != rx_ssrc || jump > RESYNC_JUMP || jump < -RESYNC_JUMP)) {
            jitter_buffer_reset(jb);
            rx_fifo.clear();
        }
        rx_ssrc = ssrc_in;
        rx_ssrc_known = true;
        last_rx_ts = ts;
        size_t samples = codec->samples_in(p + head, end - head);
        // Keeps what the codec reports within the decode buffer in get_frame.
        if (samples == 0 || samples > MAX_DECODED) return;
        JitterBufferPacket pkt{};
        // jitter_buffer_put makes its own copy, so rx_loop may reuse its buffer for the next
        // packet.
        pkt.data = reinterpret_cast<char *>(const_cast<uint8_t *>(p + head));
        pkt.len = spx_uint32_t(end - head);
        pkt.timestamp = ts;
        pkt.span = spx_uint32_t(samples);
        pkt.sequence = spx_uint16_t(seq_no);
        jitter_buffer_put(jb, &pkt);
    }

    void rx_loop() {
        uint8_t buf[MAX_PACKET];
        while (rx_run.load()) {
            pollfd pfd{fd, POLLIN, 0};
            // The timeout bounds how long media_stream_destroy waits in join, as rx_run is looked
            // at again at least every 50 ms when no packets come.
            int r = poll(&pfd, 1, 50);
            if (r <= 0 || !(pfd.revents & POLLIN)) continue;
            // The limit lets the loop get back to rx_run even when packets arrive without pause.
            for (int i = 0; i < 64; i++) {  // drain what is waiting, boundedly
                ssize_t n = recv(fd, buf, sizeof(buf), MSG_DONTWAIT);
                if (n <= 0) break;
                on_packet(buf, size_t(n));
            }
        }
    }
};

// The socket is bound and read from here on, so the port can be announced before the call's
// parameters are known. Until media_stream_start, what arrives is read and dropped.
media_status media_stream_create(media_stream **stream, uint16_t *local_port) {
    if (!stream) return UA_EINVAL;
    media_config cfg = media_is_initialised() ? media_current_config() : media_config();
    // Rounds down to an even port, 4001 to 4000, and the search below goes in steps of 2.
    unsigned first = cfg.rtp_port_start & ~1u;
    // An end of 0 means 2000 above the start.
    unsigned last = cfg.rtp_port_end ? cfg.rtp_port_end : std::min(65534u, first + 2000);
    if (first == 0 || last < first) return UA_EINVAL;

    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return ua_status_from_errno(errno);
    uint16_t bound = 0;
    {
        std::lock_guard<std::mutex> g(g_port_lock);
        unsigned count = (last - first) / 2 + 1;
        unsigned start = (g_next_port >= first && g_next_port <= last) ? g_next_port : first;
        for (unsigned i = 0; i < count && !bound; i++) {
            // Visits each even port once, beginning at start and wrapping round. For 4000 to 4010
            // with start 4008 the order is 4008, 4010, 4000 and so on, over six ports.
            unsigned port = first + ((start - first) / 2 + i) % count * 2;
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_ANY);
            a.sin_port = htons(uint16_t(port));
            if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) == 0) {
                bound = uint16_t(port);
                g_next_port = uint16_t(port + 2 > last ? first : port + 2);
            }
        }
    }
    if (!bound) {
        close(fd);
        return ua_status_from_errno(EADDRINUSE);
    }
    auto *s = new media_stream();
    s->fd = fd;
    s->local_port = bound;
    std::random_device rd;
    // Random starting values, so that streams are unlikely to share a source number or a timeline.
    s->ssrc = rd();
    s->seq = uint16_t(rd());
    s->clock_ts = rd();
    s->rx_run = true;
    // Last of these steps, because the thread uses fd and rx_run at once.
    s->rx_thread = std::thread([s] { s->rx_loop(); });
    {
        std::lock_guard<std::mutex> g(g_streams_lock);
        g_streams.insert(s);
    }
    *stream = s;
    if (local_port) *local_port = bound;
    return UA_SUCCESS;
}

// Also called on a running stream to change its direction, address or codec. The address must be
// numeric IPv4; it is checked before the stream is touched.
media_status media_stream_start(media_stream *stream, const media_stream_params *params) {
    if (!stream || !params) return UA_EINVAL;
    if (!media_is_initialised()) return UA_EINVALIDOP;
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(params->remote_port);
    if (inet_pton(AF_INET, params->remote_addr.c_str(), &remote.sin_addr) != 1) return UA_EINVAL;
    media_config cfg = media_current_config();

    bool need_slot = false;
    {
        std::lock_guard<std::mutex> g(stream->lock);
        // When the codec, payload type and ptime are unchanged, the buffers are kept and audio
        // runs on without a break.
        bool same_codec = stream->codec && stream->started &&
                          stream->params.codec.encoding == params->codec.encoding &&
                          stream->params.codec.pt == params->codec.pt && stream->params.codec.ptime == params->codec.ptime;
        if (!same_codec) {
            auto codec = media_codec_create(params->codec.encoding);
            if (!codec) return UA_ENOTSUP;
            unsigned ptime = params->codec.ptime ? params->codec.ptime : 20;
            ptime = std::min(ptime, MAX_PTIME);
            unsigned fs = codec->frame_samples();
            // Rounds up to whole codec frames: at 20 ms a codec with frames of 240 samples gets
            // 240, not 160.
            unsigned samples = std::max(fs, (ptime * 8 + fs - 1) / fs * fs);
            stream->codec = std::move(codec);
            stream->packet_samples = samples;
            stream->tx_buf.clear();
            stream->rx_fifo.clear();
            if (stream->jb) jitter_buffer_destroy(stream->jb);
            stream->jb = jitter_buffer_init(int(MEDIA_SAMPLES_PER_FRAME));
            // The first packet after a codec change must not be measured against the old timeline.
            stream->rx_ssrc_known = false;
            stream->marker = true;
        }
        stream->params = *params;
        stream->remote = remote;
        // Without a real address nothing is sent, though packets can still be received.
        stream->remote_ok = remote.sin_addr.s_addr != htonl(INADDR_ANY) && params->remote_port != 0;
        stream->vad_on = !cfg.no_vad;
        if (stream->vad_on && !stream->vad) {
            stream->vad = speex_preprocess_state_init(int(MEDIA_SAMPLES_PER_FRAME), int(MEDIA_CLOCK_RATE));
            // Only the detector is wanted; is_voice throws the processed audio away.
            int on = 1, off = 0;
            speex_preprocess_ctl(stream->vad, SPEEX_PREPROCESS_SET_VAD, &on);
            speex_preprocess_ctl(stream->vad, SPEEX_PREPROCESS_SET_DENOISE, &off);
            speex_preprocess_ctl(stream->vad, SPEEX_PREPROCESS_SET_AGC, &off);
            speex_preprocess_ctl(stream->vad, SPEEX_PREPROCESS_SET_DEREVERB, &off);
        }
        // Without an event payload type digits cannot be sent, so those waiting and the one under
        // way are dropped.
        if (params->televent_pt < 0) {
            stream->dtmf_queue.clear();
            stream->dtmf.active = false;
        }
        stream->started = true;
        need_slot = stream->slot < 0;
    }
    // Done after the stream's lock is released: the bridge's lock comes before it, and holding
    // ours here could deadlock with a tick. If no slot is given, slot stays -1 and the next start
    // tries again.
    if (need_slot) {
        int slot = -1;
        media_status st = ua_conf_add_port(stream, &slot);
        if (st != UA_SUCCESS) return st;
        std::lock_guard<std::mutex> g(stream->lock);
        stream->slot = slot;
    }
    return UA_SUCCESS;
}

int media_stream_conf_slot(const media_stream *stream) {
    if (!stream) return -1;
    std::lock_guard<std::mutex> g(stream->lock);
    return stream->slot;
}

media_status media_stream_dial_dtmf(media_stream *stream, const char *digits) {
    if (!stream || !digits || !*digits) return UA_EINVAL;
    // Checked in full before anything is queued, so a string is taken whole or not at all.
    for (const char *c = digits; *c; c++)
        if (dtmf_event_code(*c) < 0) return UA_EINVAL;
    std::lock_guard<std::mutex> g(stream->lock);
    if (!stream->started || stream->params.televent_pt < 0) return UA_EINVALIDOP;
    // The digit being sent has already left the queue and does not count. With 30 waiting, three
    // more are refused.
    if (stream->dtmf_queue.size() + std::strlen(digits) > MAX_DTMF_QUEUE) return UA_ETOOMANY;
    for (const char *c = digits; *c; c++) stream->dtmf_queue.push_back(*c);
    return UA_SUCCESS;
}

void media_stream_destroy(media_stream *stream) {
    if (!stream) return;
    {
        // Removed first, so that stream_forget_slots cannot reach a stream about to be deleted.
        std::lock_guard<std::mutex> g(g_streams_lock);
        g_streams.erase(stream);
    }
    // Out of the bridge first: no tick touches it afterwards.
    bridge_detach_port(stream);
    // The thread must have ended before the socket is closed, or it could poll a descriptor number
    // that has since been given to something else.
    stream->rx_run = false;
    if (stream->rx_thread.joinable()) stream->rx_thread.join();
    if (stream->fd >= 0) close(stream->fd);
    delete stream;
}

// After this, the next media_stream_start on a surviving stream asks for a new slot.
void stream_forget_slots() {
    std::lock_guard<std::mutex> g(g_streams_lock);
    for (auto *s : g_streams) {
        std::lock_guard<std::mutex> sg(s->lock);
        s->slot = -1;
    }
}
