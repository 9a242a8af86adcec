// Call streams over real UDP sockets on 127.0.0.1: every codec end to end,
// packets on the wire, direction, voice activity, telephone-events and the
// jitter buffer.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

#include "engine/stack/media_internal.h"
#include "tests/media/media_test_util.h"

using namespace mtest;

namespace {

// Runs call streams against each other or against a plain UDP socket that plays the far end, with
// a live bridge supplying and taking the audio. Outgoing sound goes from a source port through the
// stream's slot to RTP packets that the tests parse; incoming packets pass the jitter buffer and
// decoder and reach a capture port. A stream has a slot only once started, so connecting comes
// after starting, and starting again changes codec or direction in place. Fixture tests hand
// streams and slots to the fixture for cleanup; the two lifecycle tests outside it start and stop
// media themselves.
media_codec_info codec_by_name(const std::string &enc) {
    for (const auto &c : media_codecs())
        if (c.encoding == enc) return c;
    ADD_FAILURE() << "no codec " << enc;
    return {};
}

media_stream_params params_for(uint16_t port, const std::string &enc, media_dir dir = MEDIA_DIR_SENDRECV,
                               int televent = MEDIA_TELEVENT_PT) {
    media_stream_params p;
    p.remote_addr = "127.0.0.1";
    p.remote_port = port;
    p.codec = codec_by_name(enc);
    // -1 here means that the far end takes no telephone-events.
    p.televent_pt = televent;
    p.dir = dir;
    return p;
}

// A plain UDP socket on 127.0.0.1 standing in for the far end.
struct udp_peer {
    udp_peer() {
        fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The zeroed address leaves the port at 0, so the kernel picks a free one; getsockname()
        // then reads back which.
        bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a));
        socklen_t len = sizeof(a);
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~udp_peer() { close(fd); }
    struct packet {
        bool marker;
        int pt;
        uint16_t seq;
        uint32_t ts;
        uint32_t ssrc;
        std::vector<uint8_t> payload;
    };
    // Packets arriving within `ms`, at most `max`.
    std::vector<packet> receive(int ms, size_t max = 1000) {
        std::vector<packet> out;
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (out.size() < max) {
            // The deadline is fixed once and poll() gets only what is left of it, so steady
            // traffic cannot stretch the wait.
            int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
            if (left <= 0) break;
            pollfd pfd{fd, POLLIN, 0};
            if (poll(&pfd, 1, left) <= 0) continue;
            uint8_t b[2048];
            ssize_t n = recv(fd, b, sizeof(b), 0);
            // 12 bytes is the fixed RTP header; anything shorter could not be parsed below.
            if (n < 12) continue;
            packet p;
            p.marker = b[1] & 0x80;
            p.pt = b[1] & 0x7F;
            p.seq = uint16_t(b[2] << 8 | b[3]);
            // The bytes are widened before shifting, because a set top bit shifted by 24 would not
            // fit an int.
            p.ts = uint32_t(b[4]) << 24 | uint32_t(b[5]) << 16 | uint32_t(b[6]) << 8 | b[7];
            p.ssrc = uint32_t(b[8]) << 24 | uint32_t(b[9]) << 16 | uint32_t(b[10]) << 8 | b[11];
            // Payload is taken to start right after the fixed header, which holds for packets
            // without CSRCs or an extension.
            p.payload.assign(b + 12, b + n);
            out.push_back(p);
        }
        return out;
    }
    // 30 ms is longer than one 20 ms packet interval, so this discards what is queued and also a
    // packet just on its way.
    void drain() { receive(30); }
    void send_to(uint16_t to, const std::vector<uint8_t> &bytes) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(to);
        sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr *>(&a), sizeof(a));
    }
    int fd;
    uint16_t port;
};

// Takes a reference so that a temporary from params_for() can be passed; it lives until the call
// returns.
media_status start_with(media_stream *s, const media_stream_params &p) { return media_stream_start(s, &p); }

std::vector<uint8_t> rtp(int pt, bool marker, uint16_t seq, uint32_t ts, const std::vector<uint8_t> &payload) {
    // 0x80 is RTP version 2 with no padding, extension or CSRCs. The marker shares a byte with the
    // payload type, so type 0 with the marker is 0x80. The SSRC is fixed, which makes all packets
    // built here come from one source.
    const uint8_t header[12] = {0x80, uint8_t((marker ? 0x80 : 0) | pt), uint8_t(seq >> 8), uint8_t(seq),
                                uint8_t(ts >> 24), uint8_t(ts >> 16), uint8_t(ts >> 8), uint8_t(ts),
                                0x11, 0x22, 0x33, 0x44};
    // Sized once: appending to a vector built from a list draws a false
    // -Warray-bounds from g++ 12 at -O2.
    std::vector<uint8_t> b(sizeof header + payload.size());
    std::copy(header, header + sizeof header, b.begin());
    std::copy(payload.begin(), payload.end(), b.begin() + sizeof header);
    return b;
}

// Starts media for each test and cleans up what create() and add() registered. Voice detection is
// off by default so that silent frames are sent as well.
struct StreamTest : ::testing::Test {
    explicit StreamTest(bool no_vad = true) : env(config(no_vad)) {}
    // Static because it runs while env is being initialised, before the fixture is complete.
    static media_config config(bool no_vad) {
        media_config c;
        c.no_vad = no_vad;
        return c;
    }
    void SetUp() override { ASSERT_EQ(env.status, UA_SUCCESS); }
    // Runs after the test body's local ports have detached themselves and before env shuts media
    // down, so streams leave a bridge that still exists.
    void TearDown() override {
        for (auto *s : streams) media_stream_destroy(s);
        for (int slot : slots) ua_conf_remove_port(slot);
    }
    // The stream is destroyed in TearDown, so a test that destroys its own must call
    // media_stream_create() directly.
    media_stream *create(uint16_t *port) {
        media_stream *s = nullptr;
        EXPECT_EQ(media_stream_create(&s, port), UA_SUCCESS);
        if (s) streams.push_back(s);
        return s;
    }
    // Returns the slot so that the call can stand inside a connect; TearDown removes it again.
    int add(media_port *p) {
        int slot = -1;
        EXPECT_EQ(ua_conf_add_port(p, &slot), UA_SUCCESS);
        slots.push_back(slot);
        return slot;
    }
    media_env env;
    std::vector<media_stream *> streams;
    std::vector<int> slots;
};

// Passing false leaves voice detection on, so silence is held back.
struct VadStreamTest : StreamTest {
    VadStreamTest() : StreamTest(false) {}
};

// StreamTest already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
struct CodecPairTest : StreamTest, ::testing::WithParamInterface<const char *> {};

}  // namespace

// A tone into one stream comes out of the other at the same frequency.
TEST_P(CodecPairTest, ToneCrossesAStreamPair) {
    const std::string enc = GetParam();
    uint16_t pa = 0, pb = 0;
    media_stream *a = create(&pa), *b = create(&pb);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(media_stream_conf_slot(a), -1);
    // The two streams point at each other's ports: tone to a, over the socket to b, then to the
    // capture.
    ASSERT_EQ(start_with(a, params_for(pb, enc)), UA_SUCCESS);
    ASSERT_EQ(start_with(b, params_for(pa, enc)), UA_SUCCESS);
    int sa = media_stream_conf_slot(a), sb = media_stream_conf_slot(b);
    ASSERT_GT(sa, 0);
    ASSERT_GT(sb, 0);

    source_port tone(0, 700, 8000);
    capture_port cap;
    ASSERT_EQ(ua_conf_connect(add(&tone), sa), UA_SUCCESS);
    ASSERT_EQ(ua_conf_connect(sb, add(&cap)), UA_SUCCESS);
    // Wait for sound to arrive, then take 800 ms more.
    ASSERT_TRUE(wait_until([&] {
        auto s = cap.copy();
        return std::any_of(s.begin(), s.end(), [](int16_t v) { return std::abs(v) > 1000; });
    })) << enc;
    // Drops the start, where the jitter buffer was still filling, so that the 6400 samples
    // measured are steady tone.
    cap.take();
    ASSERT_TRUE(wait_until([&] { return cap.size() >= 6400; }));
    auto s = cap.take();
    double r = rms(s.data(), 6400);
    // The bounds are about 2263 and 9051 around the ideal 5657, wide enough for the low-rate
    // codecs.
    EXPECT_GT(r, 8000 / std::sqrt(2.0) * 0.4) << enc;
    EXPECT_LT(r, 8000 / std::sqrt(2.0) * 1.6) << enc;
    double at = goertzel(s.data(), 6400, 700);
    for (double other : {300.0, 1100.0, 1500.0, 2500.0})
        EXPECT_GT(at, 30.0 * goertzel(s.data(), 6400, other)) << enc << " at " << other;
}

INSTANTIATE_TEST_SUITE_P(AllCodecs, CodecPairTest,
                         ::testing::Values("PCMU", "PCMA", "GSM", "L16", "G729", "G723"),
                         [](const ::testing::TestParamInfo<const char *> &i) { return std::string(i.param); });

TEST_F(StreamTest, PacketsOnTheWireFollowTheCodec) {
    // Payload bytes and timestamp step follow from the packet length: 20 ms is 160 samples, so 160
    // bytes for G.711, 320 for 16-bit L16 and two 10-byte frames for G729. G723 packets last 30
    // ms, hence a step of 240.
    struct {
        const char *enc;
        int pt;
        size_t payload;
        uint32_t ts_step;
    } cases[] = {
        {"PCMU", 0, 160, 160}, {"PCMA", 8, 160, 160}, {"GSM", 3, 33, 160},
        {"L16", MEDIA_L16_PT, 320, 160}, {"G729", 18, 20, 160}, {"G723", 4, 24, 240},
    };
    udp_peer peer;
    uint16_t port = 0;
    media_stream *s = create(&port);
    source_port tone(0, 440, 6000);
    ASSERT_EQ(start_with(s, params_for(peer.port, "PCMU")), UA_SUCCESS);
    ASSERT_EQ(ua_conf_connect(add(&tone), media_stream_conf_slot(s)), UA_SUCCESS);
    // Kept to show that a restart leaves the slot, and with it the tone's connection, in place.
    int slot = media_stream_conf_slot(s);
    for (const auto &c : cases) {
        // A re-INVITE's new codec: the same stream and slot carry on.
        ASSERT_EQ(start_with(s, params_for(peer.port, c.enc)), UA_SUCCESS);
        EXPECT_EQ(media_stream_conf_slot(s), slot);
        peer.drain();
        auto pkts = peer.receive(400);
        // Packets of the previous codec may still come first. They are cut off, and from the first
        // new one on, no old payload type may appear.
        pkts.erase(pkts.begin(), std::find_if(pkts.begin(), pkts.end(), [&](const udp_peer::packet &p) { return p.pt == c.pt; }));
        // 400 ms should bring about 20 packets, or 13 at 30 ms; 8 leaves room for a busy machine.
        ASSERT_GE(pkts.size(), 8u) << c.enc;
        for (size_t i = 1; i < pkts.size(); i++) {
            ASSERT_EQ(pkts[i].pt, c.pt) << c.enc;
            EXPECT_EQ(pkts[i].payload.size(), c.payload) << c.enc;
            // The cast keeps the difference at 1 when the sequence number wraps from 65535 to 0.
            EXPECT_EQ(uint16_t(pkts[i].seq - pkts[i - 1].seq), 1) << c.enc;
            EXPECT_EQ(pkts[i].ts - pkts[i - 1].ts, c.ts_step) << c.enc;
            EXPECT_EQ(pkts[i].ssrc, pkts[0].ssrc);
            // A marker starts a talkspurt, and the tone never pauses. Packet 0 is not checked, as
            // it may rightly carry one.
            EXPECT_FALSE(pkts[i].marker) << c.enc;
        }
    }
}

TEST_F(StreamTest, DirectionIsRespected) {
    udp_peer peer;
    uint16_t port = 0;
    media_stream *s = create(&port);
    source_port tone(0, 440, 6000);
    ASSERT_EQ(start_with(s, params_for(peer.port, "PCMU", MEDIA_DIR_RECVONLY)),
              UA_SUCCESS);
    ASSERT_EQ(ua_conf_connect(add(&tone), media_stream_conf_slot(s)), UA_SUCCESS);
    capture_port cap;
    ASSERT_EQ(ua_conf_connect(media_stream_conf_slot(s), add(&cap)), UA_SUCCESS);
    // The tone is connected, so only the receive-only direction keeps the stream quiet.
    EXPECT_TRUE(peer.receive(200).empty());

    // What the peer sends is heard while receiving...
    std::vector<uint8_t> loud(160, 0x10);
    for (int i = 0; i < 10; i++) {
        peer.send_to(port, rtp(0, i == 0, uint16_t(100 + i), 5000 + 160u * i, loud));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(wait_until([&] {
        auto v = cap.copy();
        return std::any_of(v.begin(), v.end(), [](int16_t x) { return x != 0; });
    }));

    // ...and not once inactive; sending resumes with sendrecv.
    ASSERT_EQ(start_with(s, params_for(peer.port, "PCMU", MEDIA_DIR_NONE)),
              UA_SUCCESS);
    // Lets audio already buffered play out, so that what is captured next belongs to the inactive
    // state.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    cap.take();
    for (int i = 0; i < 10; i++) {
        // Sequence and timestamp lie ahead of the first burst, which ended at 5000 + 9 × 160 =
        // 6440, so the packets are not stale and only the direction can silence them.
        peer.send_to(port, rtp(0, false, uint16_t(200 + i), 9000 + 160u * i, loud));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Gives audio that wrongly got through time to pass the jitter buffer and be captured.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto heard = cap.take();
    EXPECT_TRUE(std::all_of(heard.begin(), heard.end(), [](int16_t x) { return x == 0; }));
    EXPECT_TRUE(peer.receive(150).empty());

    ASSERT_EQ(start_with(s, params_for(peer.port, "PCMU", MEDIA_DIR_SENDONLY)),
              UA_SUCCESS);
    auto pkts = peer.receive(300);
    ASSERT_FALSE(pkts.empty());
    EXPECT_TRUE(pkts.front().marker);  // a new talkspurt after the pause
}

TEST_F(StreamTest, TelephoneEventsOnTheWire) {
    udp_peer peer;
    uint16_t port = 0;
    media_stream *s = create(&port);
    ASSERT_EQ(start_with(s, params_for(peer.port, "PCMU")), UA_SUCCESS);
    ASSERT_EQ(media_stream_dial_dtmf(s, "1#"), UA_SUCCESS);
    auto pkts = peer.receive(1500, 200);
    std::vector<udp_peer::packet> ev;
    for (auto &p : pkts)
        if (p.pt == MEDIA_TELEVENT_PT) ev.push_back(p);
    // Per digit: a first packet with the marker, durations growing, three
    // end packets with the final duration, all at the digit's timestamp.
    const int events[] = {1, 11};
    // Runs on across both digits, so any packet that belongs to neither shows up in the final
    // count.
    size_t i = 0;
    for (int e : events) {
        ASSERT_LT(i, ev.size());
        uint32_t ts = ev[i].ts;
        EXPECT_TRUE(ev[i].marker) << e;
        unsigned last_duration = 0, ends = 0;
        // All packets of a digit carry the timestamp of its start, so a new timestamp begins the
        // next digit.
        for (; i < ev.size() && ev[i].ts == ts; i++) {
            const auto &p = ev[i];
            ASSERT_EQ(p.payload.size(), 4u);
            EXPECT_EQ(p.payload[0], e);
            // Duration is a big-endian count of timestamp units: the final 1600 is 200 ms at 8000
            // Hz.
            unsigned duration = unsigned(p.payload[2] << 8 | p.payload[3]);
            bool end = p.payload[1] & 0x80;
            // The low six bits are the volume; the top bit, read above, marks the end.
            EXPECT_EQ(p.payload[1] & 0x3F, 10);
            if (i > 0 && ev[i - 1].ts == ts) {
                EXPECT_FALSE(p.marker);
            }
            // The end is sent three times in case packets get lost. Those repeat the final
            // duration, so only packets before the end have to grow.
            if (end) {
                ends++;
                EXPECT_EQ(duration, 1600u);
            } else {
                EXPECT_EQ(ends, 0u) << "no event after its end";
                EXPECT_GT(duration, last_duration);
            }
            last_duration = duration;
        }
        EXPECT_EQ(ends, 3u) << e;
    }
    EXPECT_EQ(i, ev.size());
    // Consecutive numbers mean that no audio packet was sent between the events, not even in the
    // pause between the digits.
    for (size_t k = 1; k < ev.size(); k++) EXPECT_EQ(uint16_t(ev[k].seq - ev[k - 1].seq), 1);
}

TEST_F(StreamTest, DtmfRefusals) {
    udp_peer peer;
    uint16_t port = 0;
    media_stream *s = create(&port);
    EXPECT_EQ(media_stream_dial_dtmf(s, "1"), UA_EINVALIDOP);  // not started
    // Restarting with -1 takes telephone-events away, and the restart below gives them back.
    ASSERT_EQ(start_with(s, params_for(peer.port, "PCMU", MEDIA_DIR_SENDRECV, -1)),
              UA_SUCCESS);
    EXPECT_EQ(media_stream_dial_dtmf(s, "1"), UA_EINVALIDOP);  // no telephone-event
    ASSERT_EQ(start_with(s, params_for(peer.port, "PCMU")), UA_SUCCESS);
    // One unknown character refuses the whole string, not just itself.
    EXPECT_EQ(media_stream_dial_dtmf(s, "12x"), UA_EINVAL);
    EXPECT_EQ(media_stream_dial_dtmf(s, ""), UA_EINVAL);
    EXPECT_EQ(media_stream_dial_dtmf(s, nullptr), UA_EINVAL);
    EXPECT_EQ(media_stream_dial_dtmf(nullptr, "1"), UA_EINVAL);
    EXPECT_EQ(media_stream_dial_dtmf(s, "*0aD"), UA_SUCCESS);
}

TEST_F(StreamTest, JitterBufferReordersPackets) {
    uint16_t port = 0;
    media_stream *s = create(&port);
    udp_peer peer;
    // L16 carries samples unchanged, so each packet can be recognised by its exact value.
    ASSERT_EQ(start_with(s, params_for(peer.port, "L16")), UA_SUCCESS);
    capture_port cap;
    ASSERT_EQ(ua_conf_connect(media_stream_conf_slot(s), add(&cap)), UA_SUCCESS);
    // Packet k holds the value 1000 + 10k; they go out in swapped pairs.
    const int count = 30;
    auto payload = [](int k) {
        std::vector<uint8_t> b;
        auto v = uint16_t(1000 + 10 * k);
        for (int i = 0; i < 160; i++) b.push_back(uint8_t(v >> 8)), b.push_back(uint8_t(v));
        return b;
    };
    for (int k = 0; k < count; k += 2) {
        // Goes out as 1, 0, 3, 2 and so on, while sequence number and timestamp still tell the
        // true place: packet 1 has 7777 + 160 and arrives before 7777.
        for (int j : {k + 1, k}) peer.send_to(port, rtp(MEDIA_L16_PT, j == 0, uint16_t(j), 7777 + 160u * j, payload(j)));
        // Two packets per 40 ms is the real-time rate, so the buffer neither overflows nor runs
        // dry.
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto heard = cap.take();
    std::vector<int> order;
    for (size_t i = 0; i + 160 <= heard.size(); i += 160) {
        int v = heard[i];
        // Looks at the first sample of each captured frame. Zeros are silence, and a value
        // repeated over several frames counts once.
        if (v != 0 && (order.empty() || order.back() != v)) order.push_back(v);
    }
    // At least 22 of the 30 packets must be heard; the rest may be lost while the buffer starts
    // up. Played in arrival order, 1010 would come before 1000 and fail the sort check.
    ASSERT_GE(order.size(), size_t(count) * 3 / 4);
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
}

TEST_F(StreamTest, IgnoresTelephoneEventsAndJunk) {
    uint16_t port = 0;
    media_stream *s = create(&port);
    udp_peer peer;
    ASSERT_EQ(start_with(s, params_for(peer.port, "PCMU")), UA_SUCCESS);
    capture_port cap;
    ASSERT_EQ(ua_conf_connect(media_stream_conf_slot(s), add(&cap)), UA_SUCCESS);
    // The two event payloads are a proper start and end of digit 5, with durations 160 and 6 × 256
    // + 64 = 1600, and must still make no sound. Among the broken headers, 0x8F announces 15
    // CSRCs, 60 bytes that are not there, and the extension after 0x90 claims 0xFFFF words.
    const std::vector<std::vector<uint8_t>> junk = {
        {},
        {0x80},
        std::vector<uint8_t>(11, 0x80),
        rtp(MEDIA_TELEVENT_PT, true, 1, 100, {5, 10, 0, 160}),
        rtp(MEDIA_TELEVENT_PT, false, 2, 100, {5, 0x8A, 6, 64}),
        rtp(0, false, 3, 100, {}),                       // header only
        {0x40, 0, 0, 4, 0, 0, 0, 0, 1, 2, 3, 4, 9, 9},   // version 1
        {0xA0, 0, 0, 5, 0, 0, 0, 0, 1, 2, 3, 4, 9, 200}, // padding longer than the packet
        {0x8F, 0, 0, 6, 0, 0, 0, 0, 1, 2, 3, 4, 9},      // CSRCs missing
        {0x90, 0, 0, 7, 0, 0, 0, 0, 1, 2, 3, 4, 0, 0, 0xFF, 0xFF},  // extension past the end
        rtp(33, false, 8, 100, std::vector<uint8_t>(160, 0x10)),   // unknown payload type
    };
    for (const auto &j : junk) peer.send_to(port, j);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    auto heard = cap.take();
    EXPECT_TRUE(std::all_of(heard.begin(), heard.end(), [](int16_t x) { return x == 0; }));
    // Still alive for real audio.
    for (int i = 0; i < 10; i++) {
        peer.send_to(port, rtp(0, i == 0, uint16_t(50 + i), 3000 + 160u * i, std::vector<uint8_t>(160, 0x10)));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(wait_until([&] {
        auto v = cap.copy();
        return std::any_of(v.begin(), v.end(), [](int16_t x) { return x != 0; });
    }));
}

TEST_F(VadStreamTest, SilenceIsNotSentButSpeechIs) {
    udp_peer peer;
    uint16_t port = 0;
    media_stream *s = create(&port);
    ASSERT_EQ(start_with(s, params_for(peer.port, "PCMU")), UA_SUCCESS);
    source_port quiet(0), tone(0, 300, 3000);
    int q = add(&quiet), t = add(&tone), slot = media_stream_conf_slot(s);
    ASSERT_EQ(ua_conf_connect(q, slot), UA_SUCCESS);
    // The quiet source is connected and being pulled, so it is the voice detection that holds the
    // packets back.
    EXPECT_TRUE(peer.receive(300).empty());
    ASSERT_EQ(ua_conf_connect(t, slot), UA_SUCCESS);
    auto pkts = peer.receive(300);
    // 300 ms is 15 packets; 10 leaves time for detection to begin.
    ASSERT_GE(pkts.size(), 10u);
    EXPECT_TRUE(pkts.front().marker);
    // Back to silence: the talkspurt ends after a short hangover.
    ASSERT_EQ(ua_conf_disconnect(t, slot), UA_SUCCESS);
    // Outlasts the hangover; the drain then removes the packets sent during it.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    peer.drain();
    EXPECT_TRUE(peer.receive(300).empty());
}

TEST_F(StreamTest, WithoutVadSilenceIsSent) {
    udp_peer peer;
    uint16_t port = 0;
    media_stream *s = create(&port);
    ASSERT_EQ(start_with(s, params_for(peer.port, "PCMU")), UA_SUCCESS);
    source_port quiet(0);
    ASSERT_EQ(ua_conf_connect(add(&quiet), media_stream_conf_slot(s)), UA_SUCCESS);
    EXPECT_GE(peer.receive(300).size(), 8u);
}

TEST_F(StreamTest, PortsAreEvenDistinctAndInRange) {
    media_config cfg = media_current_config();
    std::vector<uint16_t> ports;
    for (int i = 0; i < 4; i++) {
        uint16_t p = 0;
        ASSERT_NE(create(&p), nullptr);
        ports.push_back(p);
    }
    for (auto p : ports) {
        // RTP takes the even port by convention, with the odd one above it for RTCP.
        EXPECT_EQ(p % 2, 0);
        EXPECT_GE(p, cfg.rtp_port_start);
        EXPECT_LE(p, cfg.rtp_port_end);
    }
    // unique() finds only neighbouring duplicates, so the ports are sorted first.
    std::sort(ports.begin(), ports.end());
    EXPECT_EQ(std::unique(ports.begin(), ports.end()), ports.end());
}

TEST(StreamPorts, ExhaustedRangeFails) {
    media_config cfg;
    setenv("TESSARO_SOUND_DEVICE", "null", 1);
    // A range of its own, with just two even ports: the start, a multiple of 4, and the start plus
    // 2. The third stream at the latest has to fail.
    cfg.rtp_port_start = uint16_t(29000 + (getpid() % 900) * 4);
    cfg.rtp_port_end = uint16_t(cfg.rtp_port_start + 2);
    ASSERT_EQ(media_init(&cfg), UA_SUCCESS);
    std::vector<media_stream *> made;
    media_status last = UA_SUCCESS;
    for (int i = 0; i < 3 && last == UA_SUCCESS; i++) {
        media_stream *s = nullptr;
        last = media_stream_create(&s, nullptr);
        if (s) made.push_back(s);
    }
    EXPECT_EQ(last, ua_status_from_errno(EADDRINUSE));
    // Fewer than two is accepted, since another process may hold one of the ports.
    EXPECT_LE(made.size(), 2u);
    for (auto *s : made) media_stream_destroy(s);
    media_destroy();
}

TEST_F(StreamTest, DestroyLeavesTheBridgeAndStartRefusesBadInput) {
    uint16_t port = 0;
    // Created without create(), because this test destroys the stream itself and TearDown would do
    // so again.
    media_stream *s = nullptr;
    ASSERT_EQ(media_stream_create(&s, &port), UA_SUCCESS);
    auto p = params_for(port, "PCMU");
    p.remote_addr = "not an address";
    EXPECT_EQ(media_stream_start(s, &p), UA_EINVAL);
    p = params_for(port, "PCMU");
    p.codec.encoding = "OPUS";
    EXPECT_EQ(media_stream_start(s, &p), UA_ENOTSUP);
    EXPECT_EQ(media_stream_start(s, nullptr), UA_EINVAL);
    // None of the refused starts may leave a slot behind.
    EXPECT_EQ(media_stream_conf_slot(s), -1);
    ASSERT_EQ(start_with(s, params_for(port, "PCMU")), UA_SUCCESS);
    EXPECT_EQ(ua_conf_get_active_ports(), 2u);
    media_stream_destroy(s);
    EXPECT_EQ(ua_conf_get_active_ports(), 1u);
    media_stream_destroy(nullptr);
    EXPECT_EQ(media_stream_create(nullptr, nullptr), UA_EINVAL);
}

TEST(StreamLifecycle, StreamOutlivesABridgeTeardown) {
    setenv("TESSARO_SOUND_DEVICE", "null", 1);
    media_config cfg;
    cfg.rtp_port_start = rtp_base();
    cfg.rtp_port_end = uint16_t(cfg.rtp_port_start + 400);
    ASSERT_EQ(media_init(&cfg), UA_SUCCESS);
    udp_peer peer;
    media_stream *s = nullptr;
    ASSERT_EQ(media_stream_create(&s, nullptr), UA_SUCCESS);
    ASSERT_EQ(start_with(s, params_for(peer.port, "PCMU")), UA_SUCCESS);
    EXPECT_GT(media_stream_conf_slot(s), 0);
    // Takes the bridge away under a running stream. The stream object stays valid but loses its
    // slot, and it cannot start until media is initialised again.
    media_destroy();
    EXPECT_EQ(media_stream_conf_slot(s), -1);
    EXPECT_EQ(start_with(s, params_for(peer.port, "PCMU")), UA_EINVALIDOP);

    ASSERT_EQ(media_init(&cfg), UA_SUCCESS);
    source_port other(5);
    int o = -1;
    // Added before the restart, so this port may get the number the stream had earlier. A stream
    // that kept its old slot would remove this port when destroyed.
    ASSERT_EQ(ua_conf_add_port(&other, &o), UA_SUCCESS);
    ASSERT_EQ(start_with(s, params_for(peer.port, "PCMU")), UA_SUCCESS);
    int slot = media_stream_conf_slot(s);
    EXPECT_GT(slot, 0);
    EXPECT_NE(slot, o);
    media_stream_destroy(s);  // leaves the other port alone
    EXPECT_EQ(ua_conf_get_active_ports(), 2u);
    ua_conf_remove_port(o);
    media_destroy();
}

TEST_F(StreamTest, ResumesAfterATimestampJump) {
    uint16_t port = 0;
    media_stream *s = create(&port);
    udp_peer peer;
    ASSERT_EQ(start_with(s, params_for(peer.port, "L16")), UA_SUCCESS);
    capture_port cap;
    ASSERT_EQ(ua_conf_connect(media_stream_conf_slot(s), add(&cap)), UA_SUCCESS);
    // Sends 15 packets of one constant value at the real-time rate, 300 ms in all.
    auto burst = [&](uint16_t seq, uint32_t ts, int16_t value) {
        std::vector<uint8_t> b;
        for (int i = 0; i < 160; i++) b.push_back(uint8_t(uint16_t(value) >> 8)), b.push_back(uint8_t(value));
        for (int k = 0; k < 15; k++) {
            peer.send_to(port, rtp(MEDIA_L16_PT, k == 0, uint16_t(seq + k), ts + 160u * k, b));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    };
    auto heard = [&](int16_t value) {
        return wait_until([&] {
            auto v = cap.copy();
            // 800 samples are 5 of the burst's 15 frames, so some may be lost while the buffer
            // finds the new position.
            return std::count(v.begin(), v.end(), value) >= 800;
        }, 1500);
    };
    burst(10, 1000, 1111);
    EXPECT_TRUE(heard(1111));
    // The far end comes back a minute later in its own timeline (hold, a
    // silence it did not send), same source.
    burst(25, 1000 + 8000 * 60, 2222);
    EXPECT_TRUE(heard(2222));
    // And from an earlier point of the timeline.
    burst(40, 500, 3333);
    EXPECT_TRUE(heard(3333));
}
