// Incoming calls from a sipp caller: ringing and answering, handlers on
// the thread that caused them, refusals, cancel, and the busy answer.
#include <gtest/gtest.h>

#include <atomic>

#include "tests/stack/ua_fixture.h"

using namespace stacktest;

namespace {

ua_call_id first_incoming(const std::vector<Event> &l)
{
    for (auto &e : l)
        if (e.kind == "incoming")
            return e.id;
    return UA_INVALID_ID;
}

bool has_state(const std::vector<Event> &l, int state)
{
    for (auto &e : l)
        if (e.kind == "state" && e.status == state)
            return true;
    return false;
}

int count_kind(const std::vector<Event> &l, const std::string &kind)
{
    int n = 0;
    for (auto &e : l)
        n += e.kind == kind;
    return n;
}

ua_call_id wait_incoming()
{
    ua_call_id call = UA_INVALID_ID;
    Events::get().wait([&](const std::vector<Event> &l) { return (call = first_incoming(l)) != UA_INVALID_ID; });
    return call;
}

std::vector<std::string> caller(const UaTest *t, const std::string &local, std::vector<std::string> more = {})
{
    (void)t;
    std::vector<std::string> args = {local, "-m", "1"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

}  // namespace

class CallIn : public UaTest {};

TEST_F(CallIn, RingInsideTheHandlerThenAnswerOnTheCallingThread)
{
    std::atomic<bool> early_inside{false};
    Events::get().set_on_incoming([&](ua_call_id call) {
        EXPECT_EQ(ua_call_answer(call, 180), UA_SUCCESS);
        // The 180 moved the call to EARLY before the answer returned.
        early_inside = has_state(Events::get().all(), UA_CALL_STATE_EARLY);
    });
    SippPeer far("stack_call_in.xml", caller(this, local_uri()));
    ua_call_id call = wait_incoming();
    ASSERT_NE(call, UA_INVALID_ID) << far.errors();
    EXPECT_TRUE(early_inside);

    ua_call_info info;
    ASSERT_EQ(ua_call_get_info(call, &info), UA_SUCCESS);
    EXPECT_EQ(info.state, UA_CALL_STATE_EARLY);
    EXPECT_STREQ(info.state_text, "EARLY");
    std::string expected_from = "\"Ann\" <sip:2001@127.0.0.1:" + std::to_string(far.port()) + ">";
    EXPECT_EQ(std::string(info.remote_info), expected_from);

    ASSERT_EQ(ua_call_answer(call, 200), UA_SUCCESS);
    // Media completed inside the answer, on this thread.
    auto now = Events::get().all();
    bool media_here = false;
    for (auto &e : now)
        if (e.kind == "media" && e.status == UA_CALL_MEDIA_ACTIVE && e.thread == std::this_thread::get_id())
            media_here = e.expires >= 0;
    EXPECT_TRUE(media_here);
    ASSERT_EQ(ua_call_get_info(call, &info), UA_SUCCESS);
    EXPECT_EQ(info.media_status, UA_CALL_MEDIA_ACTIVE);
    EXPECT_EQ(info.media_cnt, 1u);
    EXPECT_GE(info.media[0].conf_slot, 1);
    EXPECT_EQ(ua_call_answer(call, 200), UA_SIP_ESESSIONSTATE);

    EXPECT_TRUE(Events::get().wait([](const std::vector<Event> &l) { return has_state(l, UA_CALL_STATE_CONFIRMED); }));
    EXPECT_TRUE(Events::get().wait([](const std::vector<Event> &l) {
        return has_state(l, UA_CALL_STATE_DISCONNECTED);
    })) << far.errors();
    EXPECT_EQ(far.wait(), 0) << far.errors();
    EXPECT_FALSE(ua_call_is_active(call));

    std::vector<std::string> names;
    for (auto &e : Events::get().all())
        if (e.kind == "state")
            names.push_back(e.text);
    std::vector<std::string> want = {"EARLY", "CONNECTING", "CONFIRMED", "DISCONNCTD"};
    EXPECT_EQ(names, want);
}

TEST_F(CallIn, OnlyTryingUntilTheUserRings)
{
    SippPeer far("stack_call_in.xml", caller(this, local_uri()));
    ua_call_id call = wait_incoming();
    ASSERT_NE(call, UA_INVALID_ID) << far.errors();
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    std::string wire = far.messages();
    EXPECT_NE(wire.find("SIP/2.0 100 Trying"), std::string::npos);
    EXPECT_EQ(wire.find("SIP/2.0 180"), std::string::npos);
    ua_call_info info;
    ASSERT_EQ(ua_call_get_info(call, &info), UA_SUCCESS);
    EXPECT_EQ(info.state, UA_CALL_STATE_INCOMING);
    EXPECT_STREQ(info.state_text, "INCOMING");
    ASSERT_EQ(ua_call_answer(call, 200), UA_SUCCESS);
    EXPECT_TRUE(Events::get().wait([](const std::vector<Event> &l) {
        return has_state(l, UA_CALL_STATE_DISCONNECTED);
    }));
    EXPECT_EQ(far.wait(), 0) << far.errors();
    EXPECT_EQ(far.messages().find("SIP/2.0 180"), std::string::npos);
}

TEST_F(CallIn, HangupOfARingingCallRefusesItInsideTheCall)
{
    struct Case {
        unsigned ring;  // 0: no 180 first
        unsigned code;
        const char *wire;
    } cases[] = {
        {180, 0, "SIP/2.0 603 Decline"},
        {0, 486, "SIP/2.0 486 Busy Here"},
        {180, 486, "SIP/2.0 486 Busy Here"},
    };
    for (const Case &c : cases) {
        Events::get().clear();
        Events::get().set_on_incoming([&](ua_call_id call) {
            if (c.ring)
                ua_call_answer(call, c.ring);
        });
        SippPeer far("stack_call_in_refused.xml", caller(this, local_uri()));
        ua_call_id call = wait_incoming();
        ASSERT_NE(call, UA_INVALID_ID) << far.errors();
        ASSERT_EQ(ua_call_hangup(call, c.code), UA_SUCCESS);
        // The disconnect was reported inside the hang-up, on this thread.
        bool here = false;
        for (auto &e : Events::get().all())
            if (e.kind == "state" && e.status == UA_CALL_STATE_DISCONNECTED)
                here = e.thread == std::this_thread::get_id();
        EXPECT_TRUE(here) << c.code;
        EXPECT_FALSE(ua_call_is_active(call));
        EXPECT_EQ(ua_call_hangup(call, 0), UA_EINVAL);
        EXPECT_EQ(far.wait(), 0) << far.errors();
        EXPECT_NE(far.messages().find(c.wire), std::string::npos) << c.wire;
    }
}

TEST_F(CallIn, CallerCancelsBeforeAnswer)
{
    SippPeer far("stack_call_in_cancel.xml", caller(this, local_uri()));
    ua_call_id call = wait_incoming();
    ASSERT_NE(call, UA_INVALID_ID) << far.errors();
    ASSERT_TRUE(Events::get().wait([](const std::vector<Event> &l) {
        return has_state(l, UA_CALL_STATE_DISCONNECTED);
    })) << far.errors();
    for (auto &e : Events::get().all()) {
        if (e.kind == "state" && e.status == UA_CALL_STATE_DISCONNECTED) {
            EXPECT_EQ(e.expires, 487);
        }
    }
    EXPECT_EQ(far.wait(), 0) << far.errors();
}

class CallInOneLine : public UaTest {
protected:
    CallInOneLine() { max_calls_ = 1; }
};

TEST_F(CallInOneLine, SecondCallIsAnsweredBusyByTheStack)
{
    Events::get().set_on_incoming([](ua_call_id call) { ua_call_answer(call, 180); });
    // Two calls, the second 100 ms after the first.
    SippPeer far("stack_call_in.xml", {local_uri(), "-m", "2", "-l", "2", "-r", "10"});
    ua_call_id call = wait_incoming();
    ASSERT_NE(call, UA_INVALID_ID) << far.errors();
    ASSERT_TRUE(Events::get().wait([&](const std::vector<Event> &) {
        return far.messages().find("SIP/2.0 486 Busy Here") != std::string::npos;
    }, 5000)) << far.errors();
    ASSERT_EQ(ua_call_answer(call, 200), UA_SUCCESS);
    EXPECT_TRUE(Events::get().wait([](const std::vector<Event> &l) {
        return has_state(l, UA_CALL_STATE_DISCONNECTED);
    }));
    EXPECT_EQ(far.wait(), 0) << far.errors();
    EXPECT_EQ(count_kind(Events::get().all(), "incoming"), 1);
}

TEST_F(CallIn, DestroyEndsARingingCallWithItsHandlers)
{
    Events::get().set_on_incoming([](ua_call_id call) { ua_call_answer(call, 180); });
    SippPeer far("stack_call_in_refused.xml", caller(this, local_uri()));
    ua_call_id call = wait_incoming();
    ASSERT_NE(call, UA_INVALID_ID) << far.errors();
    ASSERT_EQ(ua_destroy(), UA_SUCCESS);
    EXPECT_TRUE(has_state(Events::get().all(), UA_CALL_STATE_DISCONNECTED));
    EXPECT_EQ(far.wait(), 0) << far.errors();
}

TEST_F(CallIn, CallerHoldsAndResumesByReinvite)
{
    Events::get().set_on_incoming([](ua_call_id call) { ua_call_answer(call, 200); });
    SippPeer far("stack_call_in_hold.xml", caller(this, local_uri()));
    ASSERT_TRUE(Events::get().wait([](const std::vector<Event> &l) {
        return has_state(l, UA_CALL_STATE_DISCONNECTED);
    })) << far.errors();
    EXPECT_EQ(far.wait(), 0) << far.errors();
    std::vector<int> media;
    for (auto &e : Events::get().all())
        if (e.kind == "media")
            media.push_back(e.status);
    std::vector<int> want = {UA_CALL_MEDIA_ACTIVE, UA_CALL_MEDIA_REMOTE_HOLD, UA_CALL_MEDIA_ACTIVE};
    EXPECT_EQ(media, want);
}
