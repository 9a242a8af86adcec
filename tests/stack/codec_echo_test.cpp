// Each codec in a real call: raised to the top of our offer, answered alone
// by a sipp far end that echoes our RTP, and a tone sent into the call comes
// back out of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "tests/media/media_test_util.h"
#include "tests/stack/ua_fixture.h"

using namespace stacktest;

namespace {

const media_codec_info *codec_named(const std::string &encoding)
{
    static const std::vector<media_codec_info> codecs = media_codecs();
    for (const media_codec_info &c : codecs)
        if (c.encoding == encoding)
            return &c;
    return nullptr;
}

// The payload types of the first m=audio line of the INVITE sipp logged.
std::vector<int> offered_types(const std::string &wire)
{
    std::smatch m;
    static const std::regex line("m=audio [0-9]+ RTP/AVP([ 0-9]*)");
    std::vector<int> out;
    if (!std::regex_search(wire, m, line))
        return out;
    std::istringstream in(m[1].str());
    int pt;
    while (in >> pt)
        out.push_back(pt);
    return out;
}

bool confirmed(const std::vector<Event> &l)
{
    for (const Event &e : l)
        if (e.kind == "state" && e.status == UA_CALL_STATE_CONFIRMED)
            return true;
    return false;
}

class CodecEcho : public UaTest, public ::testing::WithParamInterface<const char *> {};

}  // namespace

TEST_P(CodecEcho, ToneComesBackThroughTheFarEnd)
{
    const media_codec_info *codec = codec_named(GetParam());
    ASSERT_NE(codec, nullptr) << GetParam();
    ASSERT_EQ(ua_codec_set_priority(GetParam(), 250), UA_SUCCESS);

    ua_acc_id acc = add_account("");
    std::string rtpmap = codec->encoding + "/" + std::to_string(codec->clock_rate);
    SippPeer far("stack_call_out_echo.xml", {"-m", "1", "-rtp_echo", "-key", "pt",
                                             std::to_string(codec->pt), "-key", "rtpmap", rtpmap});
    ua_call_id call = UA_INVALID_ID;
    ASSERT_EQ(ua_call_make_call(acc, ("sip:2001@127.0.0.1:" + std::to_string(far.port())).c_str(), &call),
              UA_SUCCESS);
    ASSERT_TRUE(Events::get().wait(confirmed)) << far.errors();
    ua_call_info info;
    ASSERT_EQ(ua_call_get_info(call, &info), UA_SUCCESS);
    ASSERT_EQ(info.media_status, UA_CALL_MEDIA_ACTIVE);
    ASSERT_GT(info.conf_slot, 0);

    mtest::source_port tone(0, 700, 8000);
    mtest::capture_port heard;
    int tone_slot = -1, heard_slot = -1;
    ASSERT_EQ(ua_conf_add_port(&tone, &tone_slot), UA_SUCCESS);
    ASSERT_EQ(ua_conf_add_port(&heard, &heard_slot), UA_SUCCESS);
    ASSERT_EQ(ua_conf_connect(tone_slot, info.conf_slot), UA_SUCCESS);
    ASSERT_EQ(ua_conf_connect(info.conf_slot, heard_slot), UA_SUCCESS);

    // Wait for the echo to arrive, then take 1.6 s of it.
    EXPECT_TRUE(mtest::wait_until([&] {
        std::vector<int16_t> s = heard.copy();
        return std::any_of(s.begin(), s.end(), [](int16_t v) { return std::abs(v) > 1000; });
    }, 8000)) << GetParam();
    heard.take();
    EXPECT_TRUE(mtest::wait_until([&] { return heard.size() >= 12800; }, 5000));
    std::vector<int16_t> s = heard.take();
    ua_conf_remove_port(tone_slot);
    ua_conf_remove_port(heard_slot);
    ASSERT_EQ(ua_call_hangup(call, 0), UA_SUCCESS);
    EXPECT_EQ(far.wait(), 0) << far.errors();

    // The tone in one of its two 800 ms halves at least: a loaded machine
    // may drop a packet or two in the other.
    ASSERT_GE(s.size(), 12800u);
    auto clean_tone = [](const int16_t *x) {
        double level = mtest::rms(x, 6400);
        if (level < 8000 / std::sqrt(2.0) * 0.4 || level > 8000 / std::sqrt(2.0) * 1.6)
            return false;
        double at = mtest::goertzel(x, 6400, 700);
        for (double other : {300.0, 1100.0, 1500.0, 2500.0})
            if (at <= 30.0 * mtest::goertzel(x, 6400, other))
                return false;
        return true;
    };
    EXPECT_TRUE(clean_tone(s.data()) || clean_tone(s.data() + 6400)) << GetParam();

    // The raised codec heads our offer.
    std::vector<int> offer = offered_types(far.messages());
    ASSERT_FALSE(offer.empty());
    EXPECT_EQ(offer.front(), codec->pt);
}

INSTANTIATE_TEST_SUITE_P(AllCodecs, CodecEcho, ::testing::Values("PCMU", "PCMA", "GSM", "L16", "G729", "G723"),
                         [](const ::testing::TestParamInfo<const char *> &i) { return std::string(i.param); });
