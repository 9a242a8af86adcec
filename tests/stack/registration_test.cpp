// Registration against a sipp registrar: digest challenge, refresh before
// expiry, refusal, and the unregistration at destroy.
#include <gtest/gtest.h>

#include "tests/stack/ua_fixture.h"

using namespace stacktest;

namespace {

int count(const std::vector<Event> &l, const std::string &kind, int status = -1)
{
    int n = 0;
    for (auto &e : l)
        if (e.kind == kind && (status < 0 || e.status == status))
            ++n;
    return n;
}

}  // namespace

TEST_F(UaTest, RegistersAfterChallengeRefreshesAndUnregistersAtDestroy)
{
    SippPeer registrar("stack_reg_auth.xml", {"-m", "1"});
    ua_acc_id acc = add_account(registrar.uri());
    ASSERT_NE(acc, UA_INVALID_ID);

    ASSERT_TRUE(Events::get().wait([](const std::vector<Event> &l) { return count(l, "reg", 200) >= 1; }))
        << registrar.errors();
    auto first = Events::get().all();
    ua_acc_info info;
    ASSERT_EQ(ua_acc_get_info(acc, &info), UA_SUCCESS);
    // The refresh follows the short expiry the registrar granted.
    ASSERT_TRUE(Events::get().wait([](const std::vector<Event> &l) { return count(l, "reg", 200) >= 2; }, 6000))
        << registrar.errors();
    ASSERT_EQ(ua_acc_get_info(acc, &info), UA_SUCCESS);
    EXPECT_EQ(info.status, 200);
    EXPECT_EQ(info.expires, 60);

    ua_destroy();
    auto all = Events::get().all();
    ASSERT_GE(all.size(), 1u);
    const Event &last = all.back();
    EXPECT_EQ(last.kind, "reg");
    EXPECT_EQ(last.status, 200);
    EXPECT_LE(last.expires, 0);
    EXPECT_EQ(count(all, "reg_started"), 3);
    EXPECT_EQ(registrar.wait(), 0) << registrar.errors();
    // The 401 is not a result of its own: only answers that end an exchange count.
    EXPECT_EQ(count(all, "reg"), 3);
}

// Each exchange answers the challenge it gets, whatever nonce the last one
// used: the registration stays up across the refresh, and the unregistration
// gets through a proxy's challenges.
TEST_F(UaTest, EveryExchangeAnswersAFreshChallenge)
{
    // What follows the nonce in the refresh's challenge.
    const char *stale[] = {"", ", stale=false", ", stale=true", ",stale=TRUE"};
    for (const char *c : stale) {
        SCOPED_TRACE(std::string("stale '") + c + "'");
        Events::get().clear();
        SippPeer registrar("registrar_rechallenge.xml", {"-key", "stale", c, "-m", "1"});
        ua_acc_id acc = add_account(registrar.uri());
        ASSERT_NE(acc, UA_INVALID_ID);
        bool refreshed = Events::get().wait(
            [](const std::vector<Event> &l) { return count(l, "reg") >= 2; }, 8000);
        auto events = Events::get().all();
        ua_acc_info info;
        ASSERT_EQ(ua_acc_get_info(acc, &info), UA_SUCCESS);
        ua_destroy();
        EXPECT_TRUE(refreshed) << registrar.errors();
        EXPECT_EQ(count(events, "reg", 200), 2) << registrar.errors();
        EXPECT_EQ(info.status, 200);
        EXPECT_EQ(info.expires, 60);
        // The unregistration is answered too.
        auto all = Events::get().all();
        EXPECT_EQ(count(all, "reg"), 3);
        EXPECT_EQ(all.back().status, 200);
        EXPECT_LE(all.back().expires, 0);
        EXPECT_EQ(registrar.wait(), 0) << registrar.errors();
        restart();
    }
}

// Credentials refused with a second challenge end the exchange: one answer,
// then the failure, with the same nonce or a new one.
TEST_F(UaTest, SecondChallengeInOneExchangeIsTheFailure)
{
    // The second challenge's nonce: the first one again, or a new one.
    const char *nonces[] = {"1a1a1a1a", "5e5e5e5e"};
    for (const char *nonce : nonces) {
        SCOPED_TRACE(std::string("nonce ") + nonce);
        Events::get().clear();
        SippPeer registrar("registrar_wrong_password.xml", {"-key", "nonce2", nonce, "-m", "1"});
        ua_acc_id acc = add_account(registrar.uri());
        ASSERT_NE(acc, UA_INVALID_ID);
        EXPECT_TRUE(Events::get().wait_for("reg", 401)) << registrar.errors();
        // The scenario's pause fails it on any further REGISTER.
        EXPECT_EQ(registrar.wait(), 0) << registrar.errors();
        ua_acc_info info;
        ASSERT_EQ(ua_acc_get_info(acc, &info), UA_SUCCESS);
        EXPECT_EQ(info.status, 401);
        EXPECT_LE(info.expires, 0);
        ua_destroy();
        EXPECT_EQ(count(Events::get().all(), "reg"), 1);
        restart();
    }
}

TEST_F(UaTest, RefusedRegistrationReportsTheCodeAndIsNotUnregistered)
{
    SippPeer registrar("stack_reg_403.xml", {"-m", "1"});
    ua_acc_id acc = add_account(registrar.uri(), 120);
    ASSERT_TRUE(Events::get().wait_for("reg", 403)) << registrar.errors();
    ua_acc_info info;
    ASSERT_EQ(ua_acc_get_info(acc, &info), UA_SUCCESS);
    EXPECT_EQ(info.status, 403);
    EXPECT_LE(info.expires, 0);
    EXPECT_EQ(registrar.wait(), 0) << registrar.errors();
    ua_destroy();
    EXPECT_EQ(count(Events::get().all(), "reg"), 1);
}

TEST_F(UaTest, AccountInputIsChecked)
{
    ua_acc_config acc;
    ua_acc_config_default(&acc);
    acc.id = "not a uri";
    ua_acc_id id = UA_INVALID_ID;
    EXPECT_EQ(ua_acc_add(&acc, true, &id), UA_EINVAL);
    EXPECT_EQ(ua_acc_add(nullptr, true, &id), UA_EINVAL);
    ua_acc_info info;
    EXPECT_EQ(ua_acc_get_info(5, &info), UA_EINVAL);
    EXPECT_EQ(ua_acc_set_id(7, "x"), UA_EINVAL);
    // Without a registrar the account exists and nothing is sent.
    acc.id = "<sip:1001@127.0.0.1>";
    acc.reg_uri.clear();
    ASSERT_EQ(ua_acc_add(&acc, true, &id), UA_SUCCESS);
    EXPECT_EQ(ua_acc_get_info(id, &info), UA_SUCCESS);
    EXPECT_EQ(info.status, 0);
}
