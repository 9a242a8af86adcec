// A user agent started for one test: created, initialised with the
// recording handlers, UDP transport on a free port; destroyed at the end.
#ifndef TESTS_STACK_UA_FIXTURE_H
#define TESTS_STACK_UA_FIXTURE_H

#include <gtest/gtest.h>

#include "tests/stack/sipp_peer.h"
#include "tests/stack/ua_events.h"

namespace stacktest {

class UaTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("TESSARO_SOUND_DEVICE", "null", 1);
        Events::get().clear();
        Events::get().set_on_incoming(nullptr);
        port_ = free_udp_port();
        ASSERT_EQ(ua_create(), UA_SUCCESS);
        ua_config cfg;
        ua_config_default(&cfg);
        cfg.max_calls = max_calls_;
        cfg.cb = recording_callbacks();
        ua_logging_config log;
        ua_logging_config_default(&log);
        log.console_level = 2;
        media_config media;
        ua_media_config_default(&media);
        ASSERT_EQ(ua_init(&cfg, &log, &media), UA_SUCCESS);
        ua_transport_config tcfg;
        ua_transport_config_default(&tcfg);
        tcfg.port = port_;
        ASSERT_EQ(ua_transport_create_udp(&tcfg, nullptr), UA_SUCCESS);
        ASSERT_EQ(ua_start(), UA_SUCCESS);
    }

    void TearDown() override
    {
        ua_destroy();
        Events::get().set_on_incoming(nullptr);
    }

    // A fresh user agent, for the next case of a table.
    void restart()
    {
        TearDown();
        SetUp();
    }

    // Adds the account 1001 at 127.0.0.1, registering with the given registrar.
    ua_acc_id add_account(const std::string &registrar, unsigned expiry = 0)
    {
        ua_acc_config acc;
        ua_acc_config_default(&acc);
        acc.id = "\"1001\"<sip:1001@127.0.0.1>";
        acc.reg_uri = registrar;
        acc.reg_timeout = expiry;
        acc.cred.username = "1001";
        acc.cred.data = "secret";
        ua_acc_id id = UA_INVALID_ID;
        EXPECT_EQ(ua_acc_add(&acc, true, &id), UA_SUCCESS);
        return id;
    }

    std::string local_uri() const { return "127.0.0.1:" + std::to_string(port_); }

    unsigned max_calls_ = 4;
    uint16_t port_ = 0;
};

}  // namespace stacktest

#endif
