// Outgoing calls to a sipp far end: ringing, early media, answer, answers of
// other forks, CANCEL, BYE both ways, busy, hold and unhold, REFER, INFO,
// RFC 2833 digits and the identity of the From.
#include <gtest/gtest.h>

#include <poll.h>

#include <functional>

#include "tests/stack/ua_fixture.h"

using namespace stacktest;

namespace {

// Looks through the whole event history, not just the last entry, so a state the call has already
// left still counts as reached.
bool has_state(const std::vector<Event> &l, int state)
{
    for (auto &e : l)
        if (e.kind == "state" && e.status == state)
            return true;
    return false;
}

// The comparison yields 0 or 1, so the sum is the number of media events carrying this status.
// Tests use the count to tell a second change to the same status from the first.
int count_media(const std::vector<Event> &l, int status)
{
    int n = 0;
    for (auto &e : l)
        n += e.kind == "media" && e.status == status;
    return n;
}

// Flattens the events into one ordered list that a test can compare in a single step. State events
// give their text and media events give "media:" plus the number, so status 1 becomes "media:1".
// Events of other kinds are dropped and cannot upset the comparison.
std::vector<std::string> sequence(const std::vector<Event> &l)
{
    std::vector<std::string> out;
    for (auto &e : l) {
        if (e.kind == "state")
            out.push_back(e.text);
        else if (e.kind == "media")
            out.push_back("media:" + std::to_string(e.status));
    }
    return out;
}

size_t count_of(const std::string &text, const std::string &what)
{
    size_t n = 0;
    // The search resumes one character after the last hit, and npos ends the loop.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// Waits until what sipp has logged so far satisfies pred; false on timeout.
bool wait_wire(const SippPeer &far, const std::function<bool(const std::string &)> &pred, int timeout_ms = 5000)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    // Two limits apply, the number of rounds and the clock. With the default 5000 ms there are at
    // most 251 rounds of 20 ms. The extra round means pred is tried at least once even with a
    // timeout of 0.
    for (int i = 0; i < timeout_ms / 20 + 1; ++i) {
        if (pred(far.messages()))
            return true;
        // The clock is read after pred, so a match found in the last round still counts even if
        // reading the log took long.
        if (std::chrono::steady_clock::now() >= end)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// A UDP socket standing in for the far end's RTP port.
struct RtpSink {
    int fd = -1;
    uint16_t port = 0;
    // The port is filled in by the call that opens the socket. Tests pass it to sipp as the
    // rtp_port key, so a sink has to exist before its SippPeer.
    RtpSink() { fd = loopback_udp_socket(&port); }
    ~RtpSink() { close(fd); }

    // Telephone-event codes seen with the given payload type within the time.
    std::string events(int pt, int timeout_ms)
    {
        std::string codes;
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        // No event code is negative, so the first digit always differs from this.
        int last = -1;
        while (std::chrono::steady_clock::now() < end) {
            pollfd p{fd, POLLIN, 0};
            // Waiting in slices of 50 ms lets the loop look at the deadline even when nothing
            // arrives. It always listens for the full time, since it cannot know which digit is
            // the last.
            if (poll(&p, 1, 50) <= 0)
                continue;
            uint8_t buf[1500];
            ssize_t n = recv(fd, buf, sizeof buf, 0);
            // A 12-byte RTP header and a 4-byte telephone event make 16 bytes, so anything shorter
            // is no digit. The mask removes the marker bit, which shares its byte with the payload
            // type.
            if (n < 16 || (buf[1] & 0x7f) != pt)
                continue;
            int code = buf[12];
            bool end_bit = buf[13] & 0x80;
            // The end packet of a digit is normally sent several times, and only the first may
            // count. A packet without the end bit means a digit is in progress and resets last, so
            // pressing 1 twice gives "11", while three end packets of one press give "1".
            if (end_bit && code != last) {
                // The code is an index into the string: 9 gives '9', 10 gives '*' and 11 gives
                // '#'. The mask keeps larger codes inside the 16 characters.
                codes += "0123456789*#ABCD"[code & 15];
                last = code;
            } else if (!end_bit) {
                last = -1;
            }
        }
        return codes;
    }
};

}  // namespace

class CallOut : public UaTest {
protected:
    ua_call_id call_ = UA_INVALID_ID;
    ua_acc_id acc_ = UA_INVALID_ID;

    void SetUp() override
    {
        UaTest::SetUp();
        acc_ = add_account("");
    }

    ua_status make(const SippPeer &far, ua_call_id *call)
    {
        return ua_call_make_call(acc_, ("sip:2001@127.0.0.1:" + std::to_string(far.port())).c_str(), call);
    }

    // A state that came before this call satisfies the wait at once, so a test that places several
    // calls must clear the events in between.
    bool wait_state(int state, int timeout_ms = 10000)
    {
        return Events::get().wait([&](const std::vector<Event> &l) { return has_state(l, state); }, timeout_ms);
    }
};

TEST_F(CallOut, RingsAnswersAndIsHungUpByUs)
{
    RtpSink rtp;
    // With -m 1 sipp ends after one call, which is what lets far.wait() return its exit code.
    SippPeer far("stack_call_out.xml", {"-m", "1", "-key", "rtp_port", std::to_string(rtp.port)});
    ua_call_id call = UA_INVALID_ID;
    ASSERT_EQ(make(far, &call), UA_SUCCESS);
    // CALLING came inside the make call.
    ASSERT_TRUE(has_state(Events::get().all(), UA_CALL_STATE_CALLING));
    ASSERT_TRUE(wait_state(UA_CALL_STATE_CONFIRMED)) << far.errors();
    ua_call_info info;
    ASSERT_EQ(ua_call_get_info(call, &info), UA_SUCCESS);
    EXPECT_EQ(info.media_status, UA_CALL_MEDIA_ACTIVE);
    EXPECT_EQ(info.last_status, 200);
    EXPECT_EQ(std::string(info.remote_info), "sip:2001@127.0.0.1:" + std::to_string(far.port()));
    ASSERT_EQ(ua_call_hangup(call, 0), UA_SUCCESS);
    // There is no wait here: the event has to be in the list by the time the hangup returns.
    EXPECT_TRUE(has_state(Events::get().all(), UA_CALL_STATE_DISCONNECTED));
    EXPECT_EQ(far.wait(), 0) << far.errors();

    std::vector<std::string> want = {"CALLING", "EARLY", "media:1", "CONNECTING", "CONFIRMED", "DISCONNCTD"};
    EXPECT_EQ(sequence(Events::get().all()), want);

    // Every codec the media side enables is offered, with telephone-event.
    std::string wire = far.messages();
    for (const media_codec_info &c : media_codecs()) {
        // For payload type 8, PCMA and 8000 Hz the line looked for would be "a=rtpmap:8
        // PCMA/8000".
        std::string map = "a=rtpmap:" + std::to_string(c.pt) + " " + c.encoding + "/" + std::to_string(c.clock_rate);
        EXPECT_NE(wire.find(map), std::string::npos) << map;
    }
    EXPECT_NE(wire.find("telephone-event/8000"), std::string::npos);
    EXPECT_NE(wire.find("From: \"1001\" <sip:1001@127.0.0.1>"), std::string::npos);
}

TEST_F(CallOut, EarlyMediaThenAnswerThenTheFarEndHangsUp)
{
    RtpSink rtp;
    SippPeer far("stack_call_out_183.xml", {"-m", "1", "-key", "rtp_port", std::to_string(rtp.port)});
    ua_call_id call = UA_INVALID_ID;
    ASSERT_EQ(make(far, &call), UA_SUCCESS);
    // Nothing on this side hangs up, so this state can only be reached through the far end.
    ASSERT_TRUE(wait_state(UA_CALL_STATE_DISCONNECTED)) << far.errors();
    EXPECT_EQ(far.wait(), 0) << far.errors();
    // The 200 repeating the early SDP reports no second media change.
    std::vector<std::string> want = {"CALLING", "EARLY", "media:1", "CONNECTING", "CONFIRMED", "DISCONNCTD"};
    EXPECT_EQ(sequence(Events::get().all()), want);
    EXPECT_EQ(Events::get().all().back().expires, 200);  // ended by the far end's BYE
}

// Two phones behind a forking proxy answer the one INVITE. The call keeps
// the first answer; the other dialog gets an ACK for each of its 200s and
// one BYE, and the host sees nothing of it.
TEST_F(CallOut, AnswerOfAnotherForkIsAcknowledgedAndEnded)
{
    struct Case {
        const char *scenario;
        size_t acks1;  // ACKs to the first phone's 200s
        size_t acks2;  // and to the second phone's
    } cases[] = {
        {"stack_call_out_forked.xml", 1, 1},       // right after the first one's ACK
        {"stack_call_out_forked_late.xml", 2, 2},  // after the call is confirmed, each 200 twice
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.scenario);
        // Without this the CONFIRMED of the first scenario would satisfy the wait of the second.
        Events::get().clear();
        RtpSink rtp;
        SippPeer far(k.scenario, {"-m", "1", "-key", "rtp_port", std::to_string(rtp.port)});
        ua_call_id call = UA_INVALID_ID;
        ASSERT_EQ(make(far, &call), UA_SUCCESS);
        ASSERT_TRUE(wait_state(UA_CALL_STATE_CONFIRMED)) << far.errors();
        // The call must stay up until the second phone has been dealt with, so this waits for the
        // wire before hanging up. The limits are minimums here; the exact numbers are checked once
        // sipp has ended and its log can grow no more.
        EXPECT_TRUE(wait_wire(far, [&](const std::string &m) {
            return count_of(m, "ACK sip:phone1@") >= k.acks1 && count_of(m, "ACK sip:phone2@") >= k.acks2 &&
                   count_of(m, "BYE sip:phone2@") >= 1;
        })) << far.errors();

        // The call is the first phone's, and still up.
        ua_call_info info;
        ASSERT_EQ(ua_call_get_info(call, &info), UA_SUCCESS);
        EXPECT_EQ(info.state, UA_CALL_STATE_CONFIRMED);
        EXPECT_EQ(info.media_status, UA_CALL_MEDIA_ACTIVE);
        ASSERT_EQ(ua_call_hangup(call, 0), UA_SUCCESS);
        EXPECT_EQ(far.wait(), 0) << far.errors();

        std::vector<std::string> want = {"CALLING", "media:1", "CONNECTING", "CONFIRMED", "DISCONNCTD"};
        EXPECT_EQ(sequence(Events::get().all()), want);
        // An event under another id would mean the second phone's dialog had reached the host as a
        // call of its own.
        for (auto &e : Events::get().all())
            EXPECT_EQ(e.id, call) << e.kind;
        std::string wire = far.messages();
        EXPECT_EQ(count_of(wire, "BYE sip:phone2@"), 1u);
        EXPECT_EQ(count_of(wire, "ACK sip:phone2@"), k.acks2);
    }
}

TEST_F(CallOut, CancelWhileRinging)
{
    RtpSink rtp;
    SippPeer far("stack_call_out_cancel.xml", {"-m", "1", "-key", "rtp_port", std::to_string(rtp.port)});
    ua_call_id call = UA_INVALID_ID;
    ASSERT_EQ(make(far, &call), UA_SUCCESS);
    ASSERT_TRUE(wait_state(UA_CALL_STATE_EARLY)) << far.errors();
    // Ringing without SDP: no audio yet for digits.
    EXPECT_EQ(ua_call_dial_dtmf(call, "1"), UA_EINVALIDOP);
    // The call has no final answer yet, so ending it must put a CANCEL on the wire rather than a
    // BYE.
    ua_call_hangup_all();
    EXPECT_TRUE(has_state(Events::get().all(), UA_CALL_STATE_DISCONNECTED));
    EXPECT_EQ(far.wait(), 0) << far.errors();
    EXPECT_NE(far.messages().find("CANCEL sip:2001@127.0.0.1"), std::string::npos);
}

TEST_F(CallOut, BusyFarEndEndsTheCallWithItsCode)
{
    RtpSink rtp;
    SippPeer far("stack_call_out_busy.xml", {"-m", "1", "-key", "rtp_port", std::to_string(rtp.port)});
    ua_call_id call = UA_INVALID_ID;
    ASSERT_EQ(make(far, &call), UA_SUCCESS);
    ASSERT_TRUE(wait_state(UA_CALL_STATE_DISCONNECTED)) << far.errors();
    // The wait above guarantees that a matching event exists, so the check inside the loop does
    // run. In a DISCONNECTED event the expires field holds the SIP status that ended the call.
    for (auto &e : Events::get().all()) {
        if (e.kind == "state" && e.status == UA_CALL_STATE_DISCONNECTED) {
            EXPECT_EQ(e.expires, 486);
        }
    }
    EXPECT_EQ(far.wait(), 0) << far.errors();
}

TEST_F(CallOut, HoldUnholdTransferInfoAndDigitsInTheDialog)
{
    RtpSink rtp;
    SippPeer far("stack_call_out_dialog.xml", {"-m", "1", "-key", "rtp_port", std::to_string(rtp.port)});
    // The identity is pointed elsewhere for this one call.
    static const char sales[] = "\"Sales\"<sip:1001@127.0.0.1>";
    // This has to precede the call, whose From is compared at the end. The wire form has a space
    // between name and address that this string lacks.
    ASSERT_EQ(ua_acc_set_id(acc_, sales), UA_SUCCESS);
    ua_call_id call = UA_INVALID_ID;
    ASSERT_EQ(make(far, &call), UA_SUCCESS);
    ASSERT_TRUE(wait_state(UA_CALL_STATE_CONFIRMED)) << far.errors();

    ASSERT_EQ(ua_call_dial_dtmf(call, "19#"), UA_SUCCESS);
    ua_call_info info;
    ASSERT_EQ(ua_call_get_info(call, &info), UA_SUCCESS);
    // 101 is the payload type the digits are expected under. Packets that arrived before this line
    // are still waiting in the socket's buffer.
    EXPECT_EQ(rtp.events(101, 2500), "19#");

    ASSERT_EQ(ua_call_set_hold(call), UA_SUCCESS);
    // The hold must be complete before the unhold starts, because a dialog can carry only one
    // re-INVITE at a time.
    ASSERT_TRUE(Events::get().wait([](const std::vector<Event> &l) {
        return count_media(l, UA_CALL_MEDIA_LOCAL_HOLD) == 1;
    })) << far.errors();
    ASSERT_EQ(ua_call_reinvite(call, UA_CALL_UNHOLD), UA_SUCCESS);
    // The answer produced the first ACTIVE and the unhold must produce the second. Waiting for
    // just one would succeed at once.
    ASSERT_TRUE(Events::get().wait([](const std::vector<Event> &l) {
        return count_media(l, UA_CALL_MEDIA_ACTIVE) == 2;
    })) << far.errors();

    EXPECT_EQ(ua_call_xfer(call, "sip:2002@127.0.0.1"), UA_SUCCESS);
    // Each digit travels in its own INFO; the first body is "Signal=1", a line break and
    // "Duration=160".
    for (char d : std::string("17")) {
        ua_msg_data msg;
        ua_msg_data_init(&msg);
        msg.content_type = "application/dtmf-relay";
        msg.msg_body = std::string("Signal=") + d + "\r\nDuration=160";
        EXPECT_EQ(ua_call_send_request(call, "INFO", &msg), UA_SUCCESS);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(ua_call_send_request(call, "MESSAGE", nullptr), UA_ENOTSUP);
    // Leaves the requests above time to finish before the BYE ends their dialog.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(ua_call_hangup(call, 0), UA_SUCCESS);
    EXPECT_EQ(far.wait(), 0) << far.errors();

    std::string wire = far.messages();
    EXPECT_NE(wire.find("From: \"Sales\" <sip:1001@127.0.0.1>"), std::string::npos);
    EXPECT_NE(wire.find("SIP/2.0 202 Accepted"), std::string::npos);
}

TEST_F(CallOut, RefusedBeforeAnythingIsSent)
{
    // Each row has one thing wrong. The third pairs a usable address with an unknown account, so
    // only the account can be the cause.
    struct Case {
        ua_acc_id acc;
        const char *uri;
        ua_status want;
    } cases[] = {
        {0, "", UA_EINVAL},
        {0, nullptr, UA_EINVAL},
        {5, "sip:2001@127.0.0.1", UA_EINVAL},
        {0, "not a uri", UA_EINVAL},
    };
    for (const Case &c : cases) {
        ua_call_id call = UA_INVALID_ID;
        // The stream must not be handed a null char pointer, hence the substitute text for the
        // second row.
        EXPECT_EQ(ua_call_make_call(c.acc, c.uri, &call), c.want) << (c.uri ? c.uri : "null");
    }
    EXPECT_TRUE(Events::get().all().empty());
    // Commands on a call that does not exist.
    EXPECT_EQ(ua_call_answer(3, 200), UA_EINVAL);
    // The ids tried here lie below the range, at its upper limit and inside it with no call behind
    // them.
    EXPECT_EQ(ua_call_hangup(-1, 0), UA_EINVAL);
    EXPECT_EQ(ua_call_set_hold(UA_MAX_CALLS), UA_EINVAL);
    EXPECT_EQ(ua_call_xfer(0, "sip:1@127.0.0.1"), UA_EINVAL);
    EXPECT_EQ(ua_call_dial_dtmf(0, "1"), UA_EINVAL);
    EXPECT_EQ(ua_call_get_user_data(0), nullptr);
    EXPECT_FALSE(ua_call_is_active(0));
    // A codec id matching nothing is the media side's 70006.
    EXPECT_EQ(ua_codec_set_priority("XYZ", 250), UA_ENOTFOUND);
}

// A plain TEST, because the device name has to be in the environment before the stack is created,
// so the test does its own set-up and tear-down.
TEST(CallOutNoSound, MakeCallWithoutSoundDeviceFails)
{
    // A device name that opens nothing stands for a machine without sound.
    setenv("TESSARO_SOUND_DEVICE", "no-such-device", 1);
    ASSERT_EQ(ua_create(), UA_SUCCESS);
    ua_config cfg;
    ua_logging_config log;
    log.console_level = 0;
    media_config media;
    ASSERT_EQ(ua_init(&cfg, &log, &media), UA_SUCCESS);
    ua_transport_config t;
    t.port = free_udp_port();
    ASSERT_EQ(ua_transport_create_udp(&t, nullptr), UA_SUCCESS);
    ua_acc_config acc;
    acc.id = "<sip:1001@127.0.0.1>";
    ua_acc_id id = UA_INVALID_ID;
    ASSERT_EQ(ua_acc_add(&acc, true, &id), UA_SUCCESS);
    ua_call_id call = UA_INVALID_ID;
    // No sipp is started, as the call must fail on the missing sound device and not on an absent
    // far end.
    ua_status st = ua_call_make_call(id, "sip:2001@127.0.0.1:9", &call);
    EXPECT_EQ(st, UA_EAUD_NODEFDEV);
    // Shutting down must still succeed after the failed call.
    EXPECT_EQ(ua_destroy(), UA_SUCCESS);
}
