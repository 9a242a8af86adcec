// Incoming calls from a sipp caller: ringing and answering, handlers on
// the thread that caused them, refusals, cancel, and the busy answer.
#include <gtest/gtest.h>

#include <poll.h>

#include <atomic>
#include <regex>
#include <sstream>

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

namespace {
struct InviteCase;
}

class CallInOneLine : public UaTest {
protected:
    CallInOneLine() { max_calls_ = 1; }
    void expect_answers(const InviteCase *cases, size_t count, int first);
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

namespace {

// A UDP socket on 127.0.0.1 that sends hand-written requests, as no SIP
// peer would, and reads what comes back.
struct RawSip {
    int fd = -1;
    uint16_t port = 0;
    RawSip() { fd = loopback_udp_socket(&port); }
    ~RawSip() { close(fd); }

    void send_to(uint16_t to, const std::string &text) const
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(to);
        sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr *>(&a), sizeof a);
    }

    // The status lines of the answers that arrive within the time.
    std::vector<std::string> answers(int timeout_ms) const
    {
        std::vector<std::string> out;
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        for (int i = 0; i < 50; ++i) {
            int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                            end - std::chrono::steady_clock::now())
                                            .count());
            pollfd p{fd, POLLIN, 0};
            if (left <= 0 || poll(&p, 1, left) <= 0)
                break;
            char buf[4096];
            ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            std::string msg(buf, static_cast<size_t>(n));
            out.push_back(msg.substr(0, msg.find("\r\n")));
        }
        return out;
    }
};

// An INVITE from the raw socket, one header line left out (replacement
// empty) or replaced by a broken one.
std::string raw_invite(const RawSip &raw, uint16_t to, const std::string &header,
                       const std::string &replacement, int n)
{
    std::string self = "127.0.0.1:" + std::to_string(raw.port);
    std::string lines[] = {
        "Via: SIP/2.0/UDP " + self + ";branch=z9hG4bK-raw-" + std::to_string(n),
        "From: \"Raw\" <sip:3001@" + self + ">;tag=raw" + std::to_string(n),
        "To: <sip:1001@127.0.0.1:" + std::to_string(to) + ">",
        "Call-ID: raw-call-" + std::to_string(n) + "@127.0.0.1",
        "CSeq: 1 INVITE",
        "Contact: <sip:3001@" + self + ">",
        "Max-Forwards: 70",
        "Content-Length: 0",
    };
    std::ostringstream msg;
    msg << "INVITE sip:1001@127.0.0.1:" << to << " SIP/2.0\r\n";
    for (const std::string &line : lines) {
        if (line.compare(0, header.size() + 1, header + ":") != 0)
            msg << line << "\r\n";
        else if (!replacement.empty())
            msg << replacement << "\r\n";
    }
    msg << "\r\n";
    return msg.str();
}

// A header line with its line breaks and tabs shown as escapes.
std::string printable(const std::string &text)
{
    std::string out;
    for (char ch : text) {
        if (ch == '\r')
            out += "\\r";
        else if (ch == '\n')
            out += "\\n";
        else if (ch == '\t')
            out += "\\t";
        else
            out += ch;
    }
    return out;
}

const char *const REFUSED = "SIP/2.0 400 Bad Request";
const char *const RUNG = "SIP/2.0 180 Ringing";

struct InviteCase {
    const char *header;
    const char *replacement;
    const char *answer;  // the last answer; null: dropped without one
};

}  // namespace

// Each case's INVITE from a socket of its own: its last answer, and whether
// it was reported; one that rang is hung up again. A normal call is answered
// after each: none keeps the only line.
void CallInOneLine::expect_answers(const InviteCase *cases, size_t count, int first)
{
    int n = first;
    for (const InviteCase *c = cases; c < cases + count; ++c) {
        SCOPED_TRACE(c->replacement[0] ? printable(c->replacement) : c->header);
        // A socket of its own: no late answer of an earlier case arrives here.
        RawSip raw;
        Events::get().clear();
        Events::get().set_on_incoming([](ua_call_id call) { ua_call_answer(call, 180); });
        raw.send_to(port_, raw_invite(raw, port_, c->header, c->replacement, ++n));
        std::vector<std::string> answers = raw.answers(c->answer ? 2000 : 500);
        if (c->answer) {
            ASSERT_FALSE(answers.empty());
            EXPECT_EQ(answers.back(), c->answer);
        } else {
            EXPECT_TRUE(answers.empty()) << answers.front();
        }
        if (c->answer == RUNG) {
            ua_call_id raw_call = first_incoming(Events::get().all());
            ASSERT_NE(raw_call, UA_INVALID_ID);
            EXPECT_EQ(ua_call_hangup(raw_call, 486), UA_SUCCESS);
        } else {
            for (const std::string &a : answers)
                EXPECT_EQ(a.find("SIP/2.0 1"), std::string::npos) << a;
            EXPECT_EQ(count_kind(Events::get().all(), "incoming"), 0);
        }

        Events::get().clear();
        SippPeer far("stack_call_in.xml", caller(this, local_uri()));
        ua_call_id call = wait_incoming();
        EXPECT_NE(call, UA_INVALID_ID) << far.errors();
        if (call != UA_INVALID_ID) {
            EXPECT_EQ(ua_call_answer(call, 200), UA_SUCCESS);
        }
        EXPECT_EQ(far.wait(), 0) << far.errors();
        EXPECT_EQ(far.messages().find("SIP/2.0 486"), std::string::npos);
    }
}

// Whatever an INVITE lacks, it must not take the only line: one that can be
// answered gets 400 and is never reported, one without a Via is dropped.
// Unusual but valid headers still ring.
TEST_F(CallInOneLine, MalformedInviteIsRefusedAndKeepsNoLine)
{
    const InviteCase cases[] = {
        {"Call-ID", "", REFUSED},
        {"From", "", REFUSED},
        {"Contact", "", REFUSED},
        {"To", "To: <sip:1001@127.0.0.1", REFUSED},
        {"CSeq", "CSeq: 99999999999 INVITE", REFUSED},
        {"CSeq", "CSeq: 1 BYE", REFUSED},
        {"Via", "", nullptr},
        {"From", "From: \xe5\xbc\xa0\xe4\xb8\x89 <sip:3001@127.0.0.1>;tag=utf8", RUNG},
        {"Contact",
         "Contact: <sip:3001@127.0.0.1;transport=udp>;+sip.instance=\"<urn:uuid:0-1>\";expires=60",
         RUNG},
        // A lone CR or LF is no fold.
        {"From", "From: \"Raw\"\r <sip:3001@127.0.0.1>;tag=cr", REFUSED},
        {"From", "From: \"Raw\"\n <sip:3001@127.0.0.1>;tag=lf", REFUSED},
        {"From", "From: Raw\rCaller <sip:3001@127.0.0.1>;tag=cr", REFUSED},
        {"Contact", "Contact: <sip:3001@127.0.0.1>\n ;expires=60", REFUSED},
        {"CSeq", "CSeq: 1\r INVITE", REFUSED},
    };
    expect_answers(cases, sizeof cases / sizeof cases[0], 0);
}

// A folded line (a line break, then a blank or a tab) reads as the same
// header on one line: it rings wherever a blank may stand, and stays broken
// where none may.
TEST_F(CallInOneLine, FoldedHeaderReadsAsOneLine)
{
    const InviteCase cases[] = {
        {"From", "From: \"Caller\"\r\n <sip:3001@127.0.0.1>;tag=fold1", RUNG},
        {"From", "From: Raw\r\n Caller <sip:3001@127.0.0.1>;tag=fold2", RUNG},
        {"From", "From: \"Raw\r\n\tCaller\" <sip:3001@127.0.0.1>;tag=fold3", RUNG},
        {"From", "From: \"Raw\" <sip:3001@127.0.0.1>;\r\n tag=fold4", RUNG},
        {"From", "From: \"Raw\" <sip:3001@127.0.0.1>\r\n\t;tag=fold5", RUNG},
        {"From", "From: sip:3001@127.0.0.1\r\n ;tag=fold6", RUNG},
        {"From", "From:\r\n \"Raw\" <sip:3001@127.0.0.1>;tag=fold7", RUNG},
        {"To", "To: \"Agent\"\r\n\t<sip:1001@127.0.0.1>", RUNG},
        {"Contact", "Contact: \"Raw\"\r\n <sip:3001@127.0.0.1>", RUNG},
        {"Contact", "Contact: <sip:3001@127.0.0.1>\r\n\t;expires=60", RUNG},
        {"CSeq", "CSeq: 1\r\n INVITE", RUNG},
        {"CSeq", "CSeq: 1 \r\n\t INVITE", RUNG},
        {"CSeq", "CSeq:\r\n 1 INVITE", RUNG},
        {"Call-ID", "Call-ID:\r\n raw-folded@127.0.0.1", RUNG},
        {"From", "From: \"Raw\" <sip:3001@\r\n 127.0.0.1>;tag=fold8", REFUSED},
        {"CSeq", "CSeq: 1 INV\r\n ITE", REFUSED},
    };
    expect_answers(cases, sizeof cases / sizeof cases[0], 100);
}

// The caller text is the From's display name, whole, and its address. An
// unquoted name is its words with one blank between them; a quoted one
// stands as it was sent, escapes and all; a fold reads as one blank.
TEST_F(CallIn, CallerTextHoldsTheWholeDisplayName)
{
    const std::string uri = "<sip:5551234@127.0.0.1>";
    struct {
        const char *from;
        std::string caller;
    } cases[] = {
        {"From: Bob <sip:5551234@127.0.0.1>;tag=w1", "\"Bob\" " + uri},
        {"From: Bob Smith <sip:5551234@127.0.0.1>;tag=w2", "\"Bob Smith\" " + uri},
        {"From: Bob van Smith <sip:5551234@127.0.0.1>;tag=w3", "\"Bob van Smith\" " + uri},
        {"From: Bob \t  Smith\t<sip:5551234@127.0.0.1>;tag=w4", "\"Bob Smith\" " + uri},
        {"From: Bob\tvan  Smith<sip:5551234@127.0.0.1>;tag=w5", "\"Bob van Smith\" " + uri},
        {"From: \"Bob  Smith\" <sip:5551234@127.0.0.1>;tag=q1", "\"Bob  Smith\" " + uri},
        {"From: \"A \\\"B\\\" C\" <sip:5551234@127.0.0.1>;tag=q2", "\"A \\\"B\\\" C\" " + uri},
        {"From: \"\" <sip:5551234@127.0.0.1>;tag=q3", uri},
        {"From: \xe5\xbc\xa0\xe4\xb8\x89 <sip:5551234@127.0.0.1>;tag=u1", "\"\xe5\xbc\xa0\xe4\xb8\x89\" " + uri},
        {"From: \xe5\xbc\xa0 \xe4\xb8\x89 <sip:5551234@127.0.0.1>;tag=u2", "\"\xe5\xbc\xa0 \xe4\xb8\x89\" " + uri},
        {"From: \"\xe5\xbc\xa0\xe4\xb8\x89\" <sip:5551234@127.0.0.1>;tag=u3", "\"\xe5\xbc\xa0\xe4\xb8\x89\" " + uri},
        {"From: <sip:5551234@127.0.0.1>;tag=n1", uri},
        {"From: sip:5551234@127.0.0.1;tag=n2", uri},
        {"From: \"Caller\"\r\n <sip:5551234@127.0.0.1>;tag=f1", "\"Caller\" " + uri},
        {"From: Bob\r\n Smith <sip:5551234@127.0.0.1>;tag=f2", "\"Bob Smith\" " + uri},
        {"From: \"Bob\r\n\tSmith\" <sip:5551234@127.0.0.1>;tag=f3", "\"Bob Smith\" " + uri},
        {"From: sip:5551234@127.0.0.1\r\n ;tag=f4", uri},
    };
    int n = 200;
    for (const auto &c : cases) {
        SCOPED_TRACE(printable(c.from));
        RawSip raw;
        Events::get().clear();
        raw.send_to(port_, raw_invite(raw, port_, "From", c.from, ++n));
        ua_call_id call = wait_incoming();
        ASSERT_NE(call, UA_INVALID_ID);
        std::string text;
        for (auto &e : Events::get().all())
            if (e.kind == "incoming")
                text = e.text;
        EXPECT_EQ(text, c.caller);
        EXPECT_EQ(ua_call_hangup(call, 486), UA_SUCCESS);
    }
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

// The caller's resume offers sendrecv, or asks for our offer, which is then
// sendrecv (sipp checks both); either way the media is active again.
TEST_F(CallIn, CallerHoldsAndResumesByReinvite)
{
    for (bool offerless : {false, true}) {
        SCOPED_TRACE(offerless ? "resume without SDP" : "resume with an offer");
        Events::get().clear();
        Events::get().set_on_incoming([](ua_call_id call) { ua_call_answer(call, 200); });
        std::vector<std::string> args;
        if (offerless)
            args = {"-set", "resume_offerless", "1"};
        SippPeer far("stack_call_in_hold.xml", caller(this, local_uri(), args));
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
}

// An INVITE without SDP asks for our offer; the caller's answer in its ACK
// holds the call, so our hold then offers inactive (sipp checks both).
TEST_F(CallIn, CallerHoldingInTheAckOfAnOfferlessInviteIsHeld)
{
    Events::get().set_on_incoming([](ua_call_id call) { ua_call_answer(call, 200); });
    SippPeer far("stack_call_in_late_hold.xml", caller(this, local_uri()));
    ua_call_id call = wait_incoming();
    ASSERT_NE(call, UA_INVALID_ID) << far.errors();
    ASSERT_TRUE(Events::get().wait([](const std::vector<Event> &l) {
        for (auto &e : l)
            if (e.kind == "media" && e.status == UA_CALL_MEDIA_REMOTE_HOLD)
                return true;
        return false;
    })) << far.errors();
    EXPECT_EQ(ua_call_set_hold(call), UA_SUCCESS);
    EXPECT_TRUE(Events::get().wait([](const std::vector<Event> &l) {
        return has_state(l, UA_CALL_STATE_DISCONNECTED);
    })) << far.errors();
    EXPECT_EQ(far.wait(), 0) << far.errors();
}

// The methods our Allow names are answered within the call, and OPTIONS,
// which it leaves out, is not implemented; the call goes on to the BYE.
TEST_F(CallIn, RequestsInTheCallGetTheAnswersTheAllowHeaderPromises)
{
    Events::get().set_on_incoming([](ua_call_id call) { ua_call_answer(call, 200); });
    SippPeer far("stack_call_in_requests.xml", caller(this, local_uri()));
    EXPECT_EQ(far.wait(), 0) << far.errors();
    EXPECT_TRUE(Events::get().wait([](const std::vector<Event> &l) {
        return has_state(l, UA_CALL_STATE_DISCONNECTED);
    }));
}

namespace {

// The SIP messages sipp received, in order, from its message log (each
// entry: a line of dashes, "UDP message received ...", a blank line, the
// message).
std::vector<std::string> received_messages(const std::string &log)
{
    std::vector<std::string> out;
    const std::string mark = "message received";
    const std::string separator = "\n-----------";
    for (size_t at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1)) {
        size_t start = log.find("\n\n", at);
        if (start == std::string::npos)
            break;
        size_t end = log.find(separator, start);
        out.push_back(log.substr(start + 2, end == std::string::npos ? std::string::npos : end - start - 2));
    }
    return out;
}

// The media direction an SDP body states ("" for none).
std::string sdp_direction(const std::string &msg)
{
    for (const char *dir : {"sendrecv", "sendonly", "recvonly", "inactive"}) {
        if (msg.find(std::string("a=") + dir) != std::string::npos)
            return dir;
    }
    return "";
}

// What an answerer that wants everything gives to an offer.
std::string reverse_direction(const std::string &dir)
{
    if (dir == "sendonly")
        return "recvonly";
    if (dir == "recvonly")
        return "sendonly";
    return dir;
}

int count_media(const std::vector<Event> &l)
{
    return count_kind(l, "media");
}

}  // namespace

// Holding a call the far end holds already offers inactive (RFC 3264 8.4);
// resuming offers recvonly while the far end still holds, sendrecv once it
// has resumed. A far end that resumes without SDP asks for our offer, which
// then states our own hold alone; its answer in the ACK ends its hold. Every
// order of the two holds and the two resumes, the far end resuming with an
// offer and without, with our offers and answers read from the wire.
TEST_F(CallIn, HoldAndResumeByBothSidesOfferWhatBothAllow)
{
    struct {
        bool far_holds_first;
        bool far_resumes_first;
        const char *far_hold;    // the far end's hold offer: inactive when we hold already
        const char *offers[2];   // ours: hold, resume
        const char *answers[2];  // ours to the far end's hold and resume (an offer when it has none)
    } cases[] = {
        {true, true, "sendonly", {"inactive", "sendrecv"}, {"recvonly", "sendonly"}},
        {true, false, "sendonly", {"inactive", "recvonly"}, {"recvonly", "sendrecv"}},
        {false, false, "inactive", {"sendonly", "recvonly"}, {"inactive", "sendrecv"}},
        {false, true, "inactive", {"sendonly", "sendrecv"}, {"inactive", "sendonly"}},
    };
    // Each order twice: the far end resumes with its offer, then without SDP.
    for (size_t round = 0; round < 2 * std::size(cases); ++round) {
        const auto &c = cases[round % std::size(cases)];
        bool offerless = round >= std::size(cases);
        SCOPED_TRACE(std::string(c.far_holds_first ? "far" : "agent") + " holds first, " +
                     (c.far_resumes_first ? "far" : "agent") + " resumes first" +
                     (offerless ? ", far resumes without SDP" : ""));
        Events::get().clear();
        Events::get().set_on_incoming([](ua_call_id id) { ua_call_answer(id, 200); });
        std::vector<std::string> args = {"-key", "far_hold", c.far_hold, "-key", "hold_answer",
                                         reverse_direction(c.offers[0]), "-key", "resume_answer",
                                         reverse_direction(c.offers[1]), "-key", "far_resume_answer",
                                         reverse_direction(c.answers[1])};
        // Our request may come in before sipp has taken its jump to the
        // step that awaits it: sipp drops it instead of aborting, and takes
        // the retransmission.
        args.insert(args.end(), {"-default_behaviors", "all,-abortunexp"});
        // sipp takes any value as set: a variable left out is the caller's turn.
        if (!c.far_holds_first)
            args.insert(args.end(), {"-set", "agent_holds_first", "1"});
        if (!c.far_resumes_first)
            args.insert(args.end(), {"-set", "agent_resumes_first", "1"});
        if (offerless)
            args.insert(args.end(), {"-set", "far_resume_offerless", "1"});
        SippPeer far("stack_call_in_hold_both.xml", caller(this, local_uri(), args));
        ua_call_id call = wait_incoming();
        ASSERT_NE(call, UA_INVALID_ID) << far.errors();
        // Each exchange of SDP reports the media once: the answer, then one
        // per step. Ours go when the steps before them are done.
        bool far_step[4] = {c.far_holds_first, !c.far_holds_first, c.far_resumes_first,
                            !c.far_resumes_first};
        for (int step = 0; step < 4; ++step) {
            if (far_step[step])
                continue;
            ASSERT_TRUE(Events::get().wait(
                [step](const std::vector<Event> &l) { return count_media(l) >= step + 1; }))
                << far.errors();
            ASSERT_EQ(step < 2 ? ua_call_set_hold(call) : ua_call_reinvite(call, UA_CALL_UNHOLD),
                      UA_SUCCESS);
        }
        EXPECT_TRUE(Events::get().wait([](const std::vector<Event> &l) {
            return has_state(l, UA_CALL_STATE_DISCONNECTED);
        })) << far.errors();
        EXPECT_EQ(far.wait(), 0) << far.errors();
        std::vector<Event> events = Events::get().all();
        EXPECT_EQ(count_media(events), 5);
        // Both have resumed: audio goes both ways again.
        int last_media = -1;
        for (auto &e : events)
            if (e.kind == "media")
                last_media = e.status;
        EXPECT_EQ(last_media, UA_CALL_MEDIA_ACTIVE);

        std::vector<std::string> offers, answers;
        std::string last_cseq;
        for (const std::string &m : received_messages(far.messages())) {
            std::smatch cseq;
            std::regex_search(m, cseq, std::regex("\nCSeq: *([^\r\n]*)"));
            bool repeated = cseq.size() > 1 && cseq[1] == last_cseq;
            if (cseq.size() > 1)
                last_cseq = cseq[1];
            if (repeated)
                continue;
            if (m.rfind("INVITE ", 0) == 0)
                offers.push_back(sdp_direction(m));
            else if (m.rfind("SIP/2.0 200", 0) == 0 && (m.find("CSeq: 2 INVITE") != std::string::npos ||
                                                      m.find("CSeq: 3 INVITE") != std::string::npos))
                answers.push_back(sdp_direction(m));
        }
        EXPECT_EQ(offers, std::vector<std::string>(c.offers, c.offers + 2)) << far.messages();
        EXPECT_EQ(answers, std::vector<std::string>(c.answers, c.answers + 2));
    }
}
