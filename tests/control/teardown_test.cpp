// Releasing the control: the engine stopped, the CTI client deleted when
// there is one, the upload thread ended, and "FinalRelease" as last line.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "control/cti/cti_client.h"
#include "control_fixture.h"
#include "tests/control/work_folder.h"
#include "tests/control/control_log.h"

using namespace control_test;

namespace {

// Releases controls and checks what they leave behind: the log's closing lines and the globals
// m_CtiClientStack and g_pControl. Each test works in a temporary folder that SetUp enters and
// TearDown removes, so the log has to be read inside the test body. Logging is switched on through
// logging_control() before the release, and dropping the ComPtr is what sets the teardown going.
class TeardownTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The ASSERTs in enter() return only from enter(); this wrapper makes SetUp stop as well,
        // and gtest then skips the test body.
        ASSERT_NO_FATAL_FAILURE(folder_.enter("korvant-teardown"));
        dir_ = folder_.path();
    }
    void TearDown() override
    {
        folder_.leave();
    }

    // A control whose SetValue started the control's logger in ./log.
    ComPtr<IMirelda> logging_control()
    {
        ComPtr<IMirelda> m;
        EXPECT_EQ(create_control(IID_IMirelda, m.put_void()), S_OK);
        platform::Bstr name = wide("Iflog"), one = wide("1");
        LONG ret = 0;
        EXPECT_EQ(m->SetValue(name.get(), one.get(), &ret), S_OK);
        EXPECT_EQ(ret, 1);
        return m;
    }


    WorkFolder folder_;
    std::string dir_;
};

TEST_F(TeardownTest, ReleaseWithoutClientOrEngineEndsWithFinalRelease)
{
    ComPtr<IMirelda> m = logging_control();
    m.reset();
    std::vector<std::string> texts = log_texts();
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.back(), "FinalRelease");
    for (const std::string &t : texts)
        EXPECT_NE(t, "delete m_CtiClientStack");
    EXPECT_EQ(m_CtiClientStack, nullptr);
    EXPECT_EQ(g_pControl.load(), nullptr);
}

TEST_F(TeardownTest, ReleaseEndsARunningUploadThread)
{
    ComPtr<IMirelda> m = logging_control();
    // c holds no reference, so it must not be used once m is reset.
    CMirelda *c = static_cast<CMirelda *>(m.get());
    ASSERT_TRUE(upload_thread_start(&c->m_Upload));
    ASSERT_EQ(c->m_Upload.m_bUploadRun.load(), 1);
    m.reset();   // waits for the thread's next poll
    std::vector<std::string> texts = log_texts();
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.back(), "FinalRelease");
}

TEST_F(TeardownTest, ReleasingOneOfTwoControlsEndsTheSharedState)
{
    ComPtr<IMirelda> first = logging_control();
    ComPtr<IMirelda> second;
    ASSERT_EQ(create_control(IID_IMirelda, second.put_void()), S_OK);
    // The global names the second control while the first is released, and it still ends up null:
    // the release clears it whichever control it points to.
    g_pControl.store(static_cast<CMirelda *>(second.get()));
    first.reset();
    EXPECT_EQ(g_pControl.load(), nullptr);
    second.reset();
    std::vector<std::string> texts = log_texts();
    ASSERT_GE(texts.size(), 2u);
    EXPECT_EQ(texts[texts.size() - 1], "FinalRelease");
    EXPECT_EQ(texts[texts.size() - 2], "FinalRelease");
}

}  // namespace

namespace {

TEST_F(TeardownTest, ReleaseDeletesTheCtiClientFirst)
{
    ComPtr<IMirelda> m = logging_control();
    // The control's release deletes this object, so the test must not.
    m_CtiClientStack = new CCtiClientStack();   // not connected: no socket thread
    m.reset();
    EXPECT_EQ(m_CtiClientStack, nullptr);
    std::vector<std::string> texts = log_texts();
    ASSERT_GE(texts.size(), 2u);
    EXPECT_EQ(texts[texts.size() - 2], "delete m_CtiClientStack");
    EXPECT_EQ(texts.back(), "FinalRelease");
}

}  // namespace
