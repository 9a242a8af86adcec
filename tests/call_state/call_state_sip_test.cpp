// The call state machine with the real engine and sipp on 127.0.0.1: the
// automatic answer of a real call, the answer attempted after the caller
// has gone, and the box of a refused registration. Each case runs in a
// child process (the engine lives per process).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "platform/sound.h"
#include "tests/agent_startup/startup_support.h"
#include "tests/call_state/call_state_support.h"
#include "tests/cti/cti_test_support.h"
#include "tests/engine/harness.h"

using namespace control_test;
using namespace startup_test;
using namespace enginetest;
using namespace call_state_test;

namespace {

// When sipp logged the first message whose first line begins with `start`.
double message_time(const std::string &messages, const std::string &start)
{
    // sipp writes a time stamp line ahead of the message it logs, so the scan keeps the last stamp
    // seen and returns it at the first line that begins with start. Later messages with the same
    // first line are not looked at.
    std::istringstream in(messages);
    std::string line;
    double last = -1;
    while (std::getline(in, line)) {
        double t = sipp_stamp_ms(line);
        if (t >= 0)
            last = t;
        else if (line.rfind(start, 0) == 0)
            return last;
    }
    // Also the result when the message was logged but no stamp came before it, so callers check
    // for a value of at least 0 before they subtract.
    return -1;
}

size_t index_of(const std::vector<std::string> &texts, const std::string &prefix)
{
    for (size_t i = 0; i < texts.size(); ++i)
        if (texts[i].rfind(prefix, 0) == 0)
            return i;
    // A missing text gives an index past every real one. In a chain of EXPECT_LT the last index
    // must therefore be compared with texts.size() too: with 10 lines and the last text missing, 4
    // < 10 would pass on its own.
    return texts.size();
}

TEST(CallStateSip, AutoPickUpAnswersARealCallAfterTheDelay)
{
    expect_child([] {
        use_private_state();
        RegistrarPeer registrar;
        BoxRecorder boxes;
        EventSink sink;
        ctitest::TestCtiServer server;
        RtpPeer rtp;
        {
            // The control is destroyed at the end of this scope, before the wait for the
            // registrar's exit status. The sink, the boxes and the server are declared outside it
            // and so outlive the control that uses them.
            ActiveControl control;
            control.advise(&sink);
            configure_registration(control.get(), registrar.reg_port);
            EXPECT_EQ(set(control.get(), "IfAutoPickUp", "1"), 1);
            ASSERT_EQ(init_ip(control.get()), 0);
            ASSERT_TRUE(pump_until_logged(kRegistered));
            // Done before the caller starts, so that the heartbeat and the login frame are already
            // read and the next 28 bytes from the control are the call's first state frame.
            connect_agent(control.get(), server);

            Sipp caller("engine_uac_call.xml", free_udp_port(),
                        {"-key", "rtpport", std::to_string(rtp.port()), "-d", "500",
                         "127.0.0.1:" + std::to_string(registrar.sip_port)});
            EXPECT_TRUE(pump_until_logged("call connected"));
            EXPECT_EQ(caller.wait(10000), 0);
            // ChangeState events are posted to the window's queue, so pumping goes on for a moment
            // after the caller has finished to let the sink receive them.
            platform::pump_messages_for(300);

            // The 200 left at least 1500 ms after the 180.
            std::string messages = caller.messages();
            double ringing = message_time(messages, "SIP/2.0 180");
            double answered = message_time(messages, "SIP/2.0 200");
            ASSERT_GE(ringing, 0) << messages;
            ASSERT_GE(answered, 0) << messages;
            // Both stamps come from sipp's log, so one clock measures the whole interval. A 180 at
            // 1000 ms and a 200 at 2600 ms give 1600, which passes; an answer sent at once would
            // fail here.
            EXPECT_GE(answered - ringing, 1500);
            EXPECT_LT(answered - ringing, 5000);

            // Dialing, offered, the answer and the connected call: four busy frames.
            for (int i = 0; i < 4; ++i)
                EXPECT_EQ(server.read_exact(28), state_frame("8001", 1)) << i;

            std::vector<std::string> texts = log_texts();
            size_t callerid = index_of(texts, "callerid:2000");
            size_t answer = index_of(texts, "auto pick up");
            size_t connected = index_of(texts, "call connected");
            EXPECT_LT(callerid, answer);
            EXPECT_LT(answer, connected);
            // The last link of the chain: if "call connected" were missing, its index would equal
            // texts.size() and only this check would fail.
            EXPECT_LT(connected, texts.size());

            std::vector<std::string> states = event_args(sink, 6);
            ASSERT_GE(states.size(), 3u);
            // Only the first three states are compared, because the end of the call may already
            // have added another. The size check above keeps begin() + 3 inside the vector.
            EXPECT_EQ(std::vector<std::string>(states.begin(), states.begin() + 3),
                      (std::vector<std::string>{"9", "2", "1"}));
            EXPECT_TRUE(boxes.boxes.empty());
        }
        EXPECT_EQ(registrar.sipp.wait(10000), 0);
    });
}

TEST(CallStateSip, AutoPickUpStillAnswersWhenTheCallerHasGone)
{
    expect_child([] {
        use_private_state();
        RegistrarPeer registrar;
        BoxRecorder boxes;
        EventSink sink;
        ctitest::TestCtiServer server;
        {
            ActiveControl control;
            control.advise(&sink);
            configure_registration(control.get(), registrar.reg_port);
            EXPECT_EQ(set(control.get(), "IfAutoPickUp", "1"), 1);
            ASSERT_EQ(init_ip(control.get()), 0);
            ASSERT_TRUE(pump_until_logged(kRegistered));
            connect_agent(control.get(), server);

            // The caller cancels 300 ms after the 180, inside the wait.
            Sipp caller("agent_call_in_cancel.xml", free_udp_port(),
                        {"127.0.0.1:" + std::to_string(registrar.sip_port)});
            // The offered handler logs this only after its delay, so by then the caller's cancel
            // has long come in.
            EXPECT_TRUE(pump_until_logged("auto pick up"));
            EXPECT_EQ(caller.wait(10000), 0);
            platform::pump_messages_for(300);

            // The end of the call was reported during the wait and handled after it.
            std::vector<std::string> texts = log_texts();
            size_t idle = index_of(texts, "local_CB_On_RecvIdle channel 0");
            size_t answer = index_of(texts, "auto pick up");
            // If the idle line is missing, its index is texts.size() and this check fails, so the
            // order is not proved by an absent line.
            EXPECT_LT(idle, answer);
            EXPECT_LT(answer, texts.size());
            for (int i = 0; i < 3; ++i)
                EXPECT_EQ(server.read_exact(28), state_frame("8001", 1)) << i;
            // The three busy frames before it are dialing, offered and the answer, which is sent
            // although the call is gone. With no connected call there is no fourth; the call's end
            // follows directly.
            EXPECT_EQ(server.read_exact(28), state_frame("8001", 0));
            std::vector<std::string> states = event_args(sink, 6);
            // The whole list is compared here, so a "1" for a connected call would fail the test.
            EXPECT_EQ(states, (std::vector<std::string>{"9", "2", "0"}));
        }
        EXPECT_EQ(registrar.sipp.wait(10000), 0);
    });
}

TEST(CallStateSip, PickUpAnswersTheRingingCallAndHangUpEndsIt)
{
    expect_child([] {
        use_private_state();
        RegistrarPeer registrar;
        std::string ring = "ring.wav";   // in the child's own folder
        write_tone_wav(ring, 440, 0.2);
        BoxRecorder boxes;
        EventSink sink;
        ctitest::TestCtiServer server;
        {
            ActiveControl control;
            control.advise(&sink);
            configure_registration(control.get(), registrar.reg_port);
            EXPECT_EQ(set(control.get(), "RingName", ring.c_str()), 1);
            ASSERT_EQ(init_ip(control.get()), 0);
            ASSERT_TRUE(pump_until_logged(kRegistered));
            connect_agent(control.get(), server);

            Sipp caller("agent_call_in_hangup.xml", free_udp_port(),
                        {"127.0.0.1:" + std::to_string(registrar.sip_port)});
            // Without automatic answer the call stays ringing after this line, which leaves time
            // to check the state and the ring before PickUp.
            ASSERT_TRUE(pump_until_logged("callerid:2001"));
            EXPECT_EQ(g_CallState, CALL_STATE_RINGING);
            EXPECT_EQ(platform::sound_playing(), ring);

            EXPECT_EQ(control.get()->PickUp(), S_OK);
            EXPECT_EQ(platform::sound_playing(), "");
            // PickUp stops the ring before it returns, but the talking state comes only with the
            // engine's report of the connected call, so messages must be pumped before g_CallState
            // is checked.
            ASSERT_TRUE(pump_until_logged("call connected"));
            EXPECT_EQ(g_CallState, CALL_STATE_TALKING);

            EXPECT_EQ(control.get()->HangUp(), S_OK);
            EXPECT_EQ(caller.wait(10000), 0);
            platform::pump_messages_for(300);

            // Dialing, offered, the answer, the connected call; then the hang-up.
            for (int i = 0; i < 4; ++i)
                EXPECT_EQ(server.read_exact(28), state_frame("8001", 1)) << i;
            EXPECT_EQ(server.read_exact(28), state_frame("8001", 0));

            std::vector<std::string> states = event_args(sink, 6);
            ASSERT_GE(states.size(), 3u);
            EXPECT_EQ(std::vector<std::string>(states.begin(), states.begin() + 3),
                      (std::vector<std::string>{"9", "2", "1"}));
            EXPECT_TRUE(boxes.boxes.empty());
        }
        EXPECT_EQ(registrar.sipp.wait(10000), 0);
    });
}

TEST(CallStateSip, RefusedRegistrationShowsTheBox)
{
    expect_child([] {
        use_private_state();
        RegistrarPeer registrar("engine_reg_403.xml");
        BoxRecorder boxes;
        {
            ActiveControl control;
            configure_registration(control.get(), registrar.reg_port);
            ASSERT_EQ(init_ip(control.get()), 0);
            EXPECT_TRUE(pump_until_logged("On_RecvRegStatus register fail"));
            // No agent is connected in this test: the box appears without a CTI client. The text
            // is compared whole, including the full-width exclamation mark and the space before
            // it.
            ASSERT_EQ(boxes.boxes.size(), 1u);
            EXPECT_EQ(boxes.boxes[0].text, "register fail ！please check your account or network");
            EXPECT_EQ(g_CallState, CALL_STATE_IDLE);
        }
        EXPECT_EQ(registrar.sipp.wait(10000), 0);
    });
}

}  // namespace
