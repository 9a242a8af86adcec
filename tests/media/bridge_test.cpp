// The conference bridge: connections, mixing, levels and refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tests/media/media_test_util.h"

using namespace mtest;

namespace {

// Starts the media library for each test through env and stops the test early if that failed. env
// outlives the ports declared in a test body, so tests remove their ports from the bridge before
// those objects go out of scope.
struct BridgeTest : ::testing::Test {
    void SetUp() override { ASSERT_EQ(env.status, UA_SUCCESS); }
    // Slot 0 belongs to the sound device, so a port that a test adds must get a number above 0.
    int add(media_port *p) {
        int slot = -1;
        EXPECT_EQ(ua_conf_add_port(p, &slot), UA_SUCCESS);
        EXPECT_GT(slot, 0);
        return slot;
    }
    media_env env;
};

// Waits for `n` more samples at the capture and returns the newest frame.
std::vector<int16_t> last_frame(capture_port &cap, size_t frames = 3) {
    // Drops what is already captured, then waits for several new frames and keeps the last. The
    // earlier ones may still have been mixed before the caller's latest change. If less than one
    // frame arrives the result is empty, which callers check before they index it.
    cap.take();
    wait_until([&] { return cap.size() >= frames * MEDIA_SAMPLES_PER_FRAME; });
    auto s = cap.take();
    if (s.size() < MEDIA_SAMPLES_PER_FRAME) return {};
    return std::vector<int16_t>(s.end() - MEDIA_SAMPLES_PER_FRAME, s.end());
}

}  // namespace

// A source is pulled only while it is connected, and a sink gets no frames at all, not even
// silence, until something feeds it.
TEST_F(BridgeTest, ConnectCarriesAndDisconnectStops) {
    source_port src(1000);
    capture_port cap;
    int s = add(&src), k = add(&cap);
    EXPECT_EQ(ua_conf_get_active_ports(), 3u);  // with the sound device

    // Not connected: the sink hears nothing, the source is not pulled.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(cap.size(), 0u);
    EXPECT_EQ(src.count(), 0u);

    ASSERT_EQ(ua_conf_connect(s, k), UA_SUCCESS);
    // If the second call added a second connection, the samples below would be 2000 instead of
    // 1000.
    ASSERT_EQ(ua_conf_connect(s, k), UA_SUCCESS);  // twice is once
    auto f = last_frame(cap);
    ASSERT_EQ(f.size(), MEDIA_SAMPLES_PER_FRAME);
    for (auto v : f) ASSERT_EQ(v, 1000);

    ASSERT_EQ(ua_conf_disconnect(s, k), UA_SUCCESS);
    // Frames already under way may still arrive after the disconnect. At 50 frames a second, 60 ms
    // covers about three; they are dropped, and the next 100 ms must bring none.
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    cap.take();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(cap.size(), 0u);

    EXPECT_EQ(ua_conf_remove_port(s), UA_SUCCESS);
    EXPECT_EQ(ua_conf_remove_port(k), UA_SUCCESS);
    EXPECT_EQ(ua_conf_get_active_ports(), 1u);
}

TEST_F(BridgeTest, MixesSourcesWithClipping) {
    source_port a(20000), b(20000), c(-5000);
    capture_port cap;
    int sa = add(&a), sb = add(&b), sc = add(&c), k = add(&cap);
    ASSERT_EQ(ua_conf_connect(sa, k), UA_SUCCESS);
    ASSERT_EQ(ua_conf_connect(sc, k), UA_SUCCESS);
    auto f = last_frame(cap);
    ASSERT_FALSE(f.empty());
    // 20000 - 5000; a single sink gets the sum of its sources, not an average.
    EXPECT_EQ(f[0], 15000);
    ASSERT_EQ(ua_conf_connect(sb, k), UA_SUCCESS);
    f = last_frame(cap);
    ASSERT_FALSE(f.empty());
    EXPECT_EQ(f[0], 32767);  // 35000 clipped
    for (int s : {sa, sb, sc, k}) ua_conf_remove_port(s);
}

// Slot numbers are reused, so removing a port must also drop its connections. Otherwise the new
// port in the same slot would be heard by the old port's sink.
TEST_F(BridgeTest, RemovedPortLeavesNoConnections) {
    source_port src(700);
    capture_port cap;
    int s = add(&src), k = add(&cap);
    ASSERT_EQ(ua_conf_connect(s, k), UA_SUCCESS);
    ASSERT_EQ(ua_conf_remove_port(s), UA_SUCCESS);
    // The slot number comes back for a new port, with no old connection.
    source_port other(1);
    int s2 = add(&other);
    EXPECT_EQ(s2, s);
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    cap.take();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Samples of value 1 from the new port would show up here if the old connection had survived.
    EXPECT_EQ(cap.size(), 0u);
    ua_conf_remove_port(s2);
    ua_conf_remove_port(k);
}

TEST_F(BridgeTest, RxAndTxLevels) {
    source_port src(1000);
    capture_port cap;
    int s = add(&src), k = add(&cap);
    ASSERT_EQ(ua_conf_connect(s, k), UA_SUCCESS);
    struct {
        float rx, tx;
        int16_t expected;
    } cases[] = {
        {1.0f, 1.0f, 1000}, {2.0f, 1.0f, 2000}, {1.0f, 0.5f, 500},
        {0.0f, 1.0f, 0},    {1.0f, 0.0f, 0},    {2.0f, 2.0f, 4000},
    };
    for (const auto &c : cases) {
        // The rx level scales what comes from the source's slot, the tx level what goes to the
        // sink's slot. The two multiply: 1000 * 2.0 * 2.0 = 4000.
        ASSERT_EQ(ua_conf_adjust_rx_level(s, c.rx), UA_SUCCESS);
        ASSERT_EQ(ua_conf_adjust_tx_level(k, c.tx), UA_SUCCESS);
        auto f = last_frame(cap);
        ASSERT_FALSE(f.empty());
        EXPECT_EQ(f[0], c.expected) << "rx " << c.rx << " tx " << c.tx;
    }
    // A refused level leaves the level as it was.
    EXPECT_EQ(ua_conf_adjust_rx_level(s, -0.5f), UA_EINVAL);
    auto f = last_frame(cap);
    ASSERT_FALSE(f.empty());
    // Both levels are still 2.0 from the last case, hence 4000.
    EXPECT_EQ(f[0], 4000);
    ua_conf_remove_port(s);
    ua_conf_remove_port(k);
}

// For a port, rx is the level of what the bridge gets from it and tx of what the bridge sends to
// it, so a source shows in rx and a sink in tx.
TEST_F(BridgeTest, SignalLevels) {
    source_port loud(0, 1000, 20000), quiet(0);
    capture_port cap;
    int s = add(&loud), q = add(&quiet), k = add(&cap);
    ASSERT_EQ(ua_conf_connect(q, k), UA_SUCCESS);
    // Called for the wait alone: levels are read after frames have passed through the bridge.
    last_frame(cap);
    // Starting at 99 makes the zero checks fail if the call leaves the values untouched.
    unsigned tx = 99, rx = 99;
    ASSERT_EQ(ua_conf_get_signal_level(k, &tx, &rx), UA_SUCCESS);
    EXPECT_EQ(tx, 0u);
    ASSERT_EQ(ua_conf_get_signal_level(q, &tx, &rx), UA_SUCCESS);
    EXPECT_EQ(rx, 0u);

    ASSERT_EQ(ua_conf_connect(s, k), UA_SUCCESS);
    ASSERT_EQ(ua_conf_connect(s, 0), UA_SUCCESS);  // to the speaker
    last_frame(cap);
    ASSERT_EQ(ua_conf_get_signal_level(s, &tx, &rx), UA_SUCCESS);
    EXPECT_GT(rx, 150u);
    EXPECT_LE(rx, 255u);
    EXPECT_EQ(tx, 0u);  // nothing is sent to the source
    ASSERT_EQ(ua_conf_get_signal_level(k, &tx, &rx), UA_SUCCESS);
    EXPECT_GT(tx, 150u);
    ASSERT_EQ(ua_conf_get_signal_level(0, &tx, &rx), UA_SUCCESS);
    EXPECT_GT(tx, 150u);
    EXPECT_EQ(rx, 0u);  // the null device's microphone is silent
    for (int p : {s, q, k}) ua_conf_remove_port(p);
}

// Slot 0 can be a source as well. With the null device its listeners get full frames of zeros, in
// contrast to an unconnected sink, which gets nothing.
TEST_F(BridgeTest, SoundDeviceSlotGivesSilenceToItsListeners) {
    capture_port cap;
    int k = add(&cap);
    ASSERT_EQ(ua_conf_connect(0, k), UA_SUCCESS);
    auto f = last_frame(cap);
    ASSERT_EQ(f.size(), MEDIA_SAMPLES_PER_FRAME);
    for (auto v : f) ASSERT_EQ(v, 0);
    ua_conf_remove_port(k);
}

TEST_F(BridgeTest, RefusesMissingSlotsAndBadLevels) {
    source_port src(1);
    int s = add(&src);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The calls run in order while this table is built, and their results are checked afterwards.
    // None of them may remove slot s, because the checks after the loop still need the port to be
    // there.
    struct {
        const char *what;
        media_status got;
    } cases[] = {
        {"connect to missing", ua_conf_connect(s, 200)},
        {"connect from missing", ua_conf_connect(77, 0)},
        {"connect negative", ua_conf_connect(-1, s)},
        {"connect past the end", ua_conf_connect(s, 100000)},
        {"disconnect missing", ua_conf_disconnect(s, 199)},
        {"remove the sound device", ua_conf_remove_port(0)},
        {"remove missing", ua_conf_remove_port(123)},
        {"rx level below zero", ua_conf_adjust_rx_level(0, -0.5f)},
        {"tx level below zero", ua_conf_adjust_tx_level(0, -0.01f)},
        {"rx level NaN", ua_conf_adjust_rx_level(0, nan)},
        {"tx level huge", ua_conf_adjust_tx_level(0, 1e30f)},
        {"level of missing slot", ua_conf_adjust_rx_level(42, 1.0f)},
        {"signal level of missing slot", ua_conf_get_signal_level(42, nullptr, nullptr)},
        {"add null port", ua_conf_add_port(nullptr, nullptr)},
    };
    for (const auto &c : cases) EXPECT_EQ(c.got, UA_EINVAL) << c.what;
    int again = -1;
    // The same port object is still in the bridge, so adding it again is refused with its own
    // status instead of getting a second slot.
    EXPECT_EQ(ua_conf_add_port(&src, &again), UA_EEXISTS);
    EXPECT_EQ(ua_conf_remove_port(s), UA_SUCCESS);
    // The first removal emptied the slot, so it now counts as missing.
    EXPECT_EQ(ua_conf_remove_port(s), UA_EINVAL);
}

// Bridge calls outside the library's lifetime must return an error or a count of 0. The inner
// block ends the first lifetime, because env is destroyed at its closing brace.
TEST(BridgeLifecycle, RefusesBeforeInitAndAfterDestroy) {
    EXPECT_FALSE(media_is_initialised());
    EXPECT_EQ(ua_conf_adjust_rx_level(0, 1.0f), UA_EINVAL);
    EXPECT_EQ(ua_conf_adjust_tx_level(0, 1.0f), UA_EINVAL);
    EXPECT_EQ(ua_conf_connect(0, 0), UA_EINVAL);
    EXPECT_EQ(ua_conf_get_active_ports(), 0u);
    {
        media_env env;
        ASSERT_EQ(env.status, UA_SUCCESS);
        EXPECT_TRUE(media_is_initialised());
        EXPECT_EQ(ua_conf_adjust_rx_level(0, 1.5f), UA_SUCCESS);
        media_config cfg;
        // A second start is refused while the first is running; env still owns the running
        // library.
        EXPECT_NE(media_init(&cfg), UA_SUCCESS);  // already running
    }
    EXPECT_FALSE(media_is_initialised());
    EXPECT_EQ(ua_conf_adjust_tx_level(0, 1.0f), UA_EINVAL);
    // A second life starts clean.
    media_env again;
    ASSERT_EQ(again.status, UA_SUCCESS);
    // Just the sound device's slot is present after the restart.
    EXPECT_EQ(ua_conf_get_active_ports(), 1u);
}

TEST(BridgeClock, NullDeviceKeepsRealTime) {
    media_env env;
    ASSERT_EQ(env.status, UA_SUCCESS);
    capture_port cap;
    int k = -1;
    ASSERT_EQ(ua_conf_add_port(&cap, &k), UA_SUCCESS);
    ASSERT_EQ(ua_conf_connect(0, k), UA_SUCCESS);
    // Waits for the first samples, so the time the bridge takes to start is not part of the
    // measurement.
    ASSERT_TRUE(wait_until([&] { return cap.size() > 0; }));
    auto start = std::chrono::steady_clock::now();
    cap.take();
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    size_t frames = cap.size() / MEDIA_SAMPLES_PER_FRAME;
    // Uses the time that really passed, because the sleep may last longer than asked.
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // 50 frames a second: after 1.0 seconds 50 are expected, and 42 to 58 pass. The margin allows
    // for uneven scheduling.
    double expected = secs * 50.0;
    EXPECT_NEAR(double(frames), expected, 8.0);
    ua_conf_remove_port(k);
}
