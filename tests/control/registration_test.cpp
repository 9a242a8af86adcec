// The library as the runtime loads it: self-registration keys, creation by
// ProgID, and the single-instance rule across processes and across an
// unload in one process.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "control/mirelda_interface.h"
#include "platform/com.h"
#include "platform/msgbox.h"
#include "platform/registry.h"
#include "platform/resource.h"
#include "platform/text.h"

namespace {

const char kBusyText[] = "控件已经运行，请退出后重试";
std::string g_self;

struct Boxes {
    std::vector<std::string> texts;
    static int present(const platform::MessageBoxRequest &box, void *ctx)
    {
        static_cast<Boxes *>(ctx)->texts.push_back(box.text ? box.text : "");
        return IDOK;
    }
};

std::string make_dir(const char *tag)
{
    std::string tmpl = std::string("/tmp/") + tag + "_XXXXXX";
    return mkdtemp(&tmpl[0]) ? tmpl : std::string();
}

class LibraryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = make_dir("korvant-reg");
        ASSERT_FALSE(dir_.empty());
        setenv("KORVANT_REGISTRY", (dir_ + "/registry.reg").c_str(), 1);
        setenv("KORVANT_SESSION_DIR", (dir_ + "/session").c_str(), 1);
        platform::set_msgbox_presenter(&Boxes::present, &boxes_);
    }
    void TearDown() override
    {
        // The library stays loaded until the process ends: unloading is
        // what one test is about, not the end of every test.
        platform::set_msgbox_presenter(nullptr, nullptr);
        std::string cmd = "rm -rf '" + dir_ + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }

    HRESULT load() { return platform::load_library(KORVANT_LIBRARY_PATH, &module_); }
    HRESULT call(const char *export_name)
    {
        using fn = HRESULT (*)();
        auto f = reinterpret_cast<fn>(platform::library_symbol(module_, export_name));
        return f ? f() : E_FAIL;
    }
    std::string value(const std::string &key, const std::string &name = "")
    {
        std::string v;
        return platform::registry::get_value(key, name, &v) ? v : std::string("<missing>");
    }

    // Runs this test program again as a second process of the session
    // given; returns its exit code (0 loaded, 3 refused).
    int run_child(const std::string &session_dir)
    {
        pid_t pid = fork();
        if (pid == 0) {
            setenv("KORVANT_SESSION_DIR", session_dir.c_str(), 1);
            execl(g_self.c_str(), g_self.c_str(), "--load-child", static_cast<char *>(nullptr));
            _exit(127);
        }
        int status = 0;
        for (int i = 0; i < 200; ++i) {   // at most 20 s
            if (waitpid(pid, &status, WNOHANG) == pid)
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            usleep(100000);
        }
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return -2;
    }

    std::string dir_;
    Boxes boxes_;
    HMODULE module_ = nullptr;
};

TEST_F(LibraryTest, RegisterWritesBothScriptsAndUnregisterTakesThemAway)
{
    ASSERT_EQ(load(), S_OK);
    ASSERT_EQ(call("DllRegisterServer"), S_OK);

    const std::string clsid = "CLSID\\" KORVANT_CLSID_TEXT;
    const std::string path = KORVANT_LIBRARY_PATH;
    struct {
        std::string key;
        std::string name;
        std::string data;
    } expected[] = {
        {"AppID\\" KORVANT_APPID_TEXT, "", "Korvant"},
        {"AppID\\Korvant.DLL", "AppID", KORVANT_APPID_TEXT},
        {"Korvant.Mirelda.1", "", "Mirelda Class"},
        {"Korvant.Mirelda.1\\CLSID", "", KORVANT_CLSID_TEXT},
        {"Korvant.Mirelda", "", "Mirelda Class"},
        {"Korvant.Mirelda\\CLSID", "", KORVANT_CLSID_TEXT},
        {"Korvant.Mirelda\\CurVer", "", "Korvant.Mirelda.1"},
        {clsid, "", "Mirelda Class"},
        {clsid, "AppID", KORVANT_APPID_TEXT},
        {clsid + "\\ProgID", "", "Korvant.Mirelda.1"},
        {clsid + "\\VersionIndependentProgID", "", "Korvant.Mirelda"},
        {clsid + "\\InprocServer32", "", path},
        {clsid + "\\InprocServer32", "ThreadingModel", "Apartment"},
        {clsid + "\\ToolboxBitmap32", "", path + ", 103"},
        {clsid + "\\MiscStatus", "", "0"},
        {clsid + "\\MiscStatus\\1", "", "131473"},
        {clsid + "\\TypeLib", "", KORVANT_LIBID_TEXT},
        {clsid + "\\Version", "", "1.0"},
    };
    for (const auto &e : expected)
        EXPECT_EQ(value(e.key, e.name), e.data) << e.key << " : " << e.name;
    EXPECT_TRUE(platform::registry::key_exists(clsid + "\\Programmable"));
    EXPECT_TRUE(platform::registry::key_exists(clsid + "\\Control"));
    EXPECT_TRUE(platform::registry::key_exists("TypeLib\\" KORVANT_LIBID_TEXT "\\1.0"));

    // Registering again replaces the class key with all it held.
    ASSERT_TRUE(platform::registry::create_key(clsid + "\\Stale"));
    ASSERT_EQ(call("DllRegisterServer"), S_OK);
    EXPECT_FALSE(platform::registry::key_exists(clsid + "\\Stale"));
    EXPECT_EQ(value(clsid + "\\InprocServer32"), path);

    ASSERT_EQ(call("DllUnregisterServer"), S_OK);
    const char *gone[] = {"Korvant.Mirelda", "Korvant.Mirelda.1", "CLSID\\" KORVANT_CLSID_TEXT,
                          "AppID\\" KORVANT_APPID_TEXT, "AppID\\Korvant.DLL",
                          "TypeLib\\" KORVANT_LIBID_TEXT};
    for (const char *key : gone)
        EXPECT_FALSE(platform::registry::key_exists(key)) << key;
    EXPECT_TRUE(platform::registry::key_exists("CLSID"));
    EXPECT_TRUE(platform::registry::key_exists("AppID"));
    EXPECT_TRUE(boxes_.texts.empty());
}

TEST_F(LibraryTest, HostCreatesTheControlByProgId)
{
    ASSERT_EQ(load(), S_OK);
    ASSERT_EQ(call("DllRegisterServer"), S_OK);
    CoInitialize(nullptr);
    for (const char16_t *progid : {u"Korvant.Mirelda", u"Korvant.Mirelda.1"}) {
        CLSID clsid;
        ASSERT_EQ(CLSIDFromProgID(progid, &clsid), S_OK);
        EXPECT_TRUE(clsid == CLSID_Mirelda);
        ComPtr<IMirelda> control;
        ASSERT_EQ(CoCreateInstance(clsid, nullptr, 1, IID_IMirelda, control.put_void()), S_OK);
        platform::Bstr name(platform::utf8_to_bstr("RegExpires"));
        platform::Bstr v(platform::utf8_to_bstr("600"));
        LONG ret = 0;
        EXPECT_EQ(control->SetValue(name.get(), v.get(), &ret), S_OK);
        EXPECT_EQ(ret, 1);
    }
    EXPECT_TRUE(boxes_.texts.empty());
}

// The resources a container or the registrar reads from the library file.
TEST_F(LibraryTest, LibraryCarriesItsResources)
{
    ASSERT_EQ(load(), S_OK);
    using platform::ResourceType;
    struct {
        ResourceType type;
        int id;
    } present[] = {
        {ResourceType::TypeLib, 1},
        {ResourceType::Registry, 101},
        {ResourceType::Registry, 104},
        {ResourceType::Bitmap, 103},
        {ResourceType::String, 100},
    };
    for (const auto &c : present)
        EXPECT_NE(platform::find_resource(module_, c.type, c.id), nullptr) << c.id;
    EXPECT_EQ(platform::find_resource(module_, ResourceType::Bitmap, 102), nullptr);

    const platform::Resource *name = platform::find_resource(module_, ResourceType::String, 100);
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(std::string(static_cast<const char *>(name->data), name->size), "Korvant");

    // Bitmap 103: a bitmap file of 16 x 16 pixels at 4 bits per pixel,
    // uncompressed, with its 16-colour palette.
    const platform::Resource *bmp = platform::find_resource(module_, ResourceType::Bitmap, 103);
    ASSERT_NE(bmp, nullptr);
    ASSERT_GE(bmp->size, 54u);
    const unsigned char *b = static_cast<const unsigned char *>(bmp->data);
    auto u16 = [b](size_t at) { return unsigned(b[at]) | unsigned(b[at + 1]) << 8; };
    auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
    EXPECT_EQ(b[0], 'B');
    EXPECT_EQ(b[1], 'M');
    EXPECT_EQ(u32(2), bmp->size);
    EXPECT_EQ(u32(14), 40u);   // BITMAPINFOHEADER
    EXPECT_EQ(u32(18), 16u);   // width
    EXPECT_EQ(u32(22), 16u);   // height
    EXPECT_EQ(u16(26), 1u);    // planes
    EXPECT_EQ(u16(28), 4u);    // bits per pixel
    EXPECT_EQ(u32(30), 0u);    // BI_RGB
    EXPECT_EQ(u32(10), 14u + 40u + 16u * 4u);
    EXPECT_EQ(bmp->size, 14u + 40u + 16u * 4u + 16u * 8u);
}

TEST_F(LibraryTest, SecondProcessOfTheSessionIsRefused)
{
    ASSERT_EQ(load(), S_OK);
    EXPECT_EQ(run_child(dir_ + "/session"), 3);
    // Another session (another logon) loads normally.
    EXPECT_EQ(run_child(dir_ + "/other-session"), 0);
    // The first process is not affected.
    EXPECT_EQ(call("DllCanUnloadNow"), S_OK);
    EXPECT_TRUE(boxes_.texts.empty());
}

TEST_F(LibraryTest, SameProcessCannotLoadItAgainAfterUnloading)
{
    ASSERT_EQ(load(), S_OK);
    platform::free_library(module_);
    module_ = nullptr;
    EXPECT_TRUE(boxes_.texts.empty());
    EXPECT_TRUE(FAILED(load()));
    EXPECT_EQ(module_, nullptr);
    ASSERT_EQ(boxes_.texts.size(), 1u);
    EXPECT_EQ(boxes_.texts[0], kBusyText);
}

// The second process: loads the library once, prints its boxes, and exits
// 0 when it loaded, 3 when it was refused.
int load_child()
{
    Boxes boxes;
    platform::set_msgbox_presenter(&Boxes::present, &boxes);
    HMODULE module = nullptr;
    HRESULT hr = platform::load_library(KORVANT_LIBRARY_PATH, &module);
    for (const std::string &t : boxes.texts)
        printf("box: %s\n", t.c_str());
    if (SUCCEEDED(hr))
        return boxes.texts.empty() ? 0 : 4;   // stays loaded until the process ends
    return boxes.texts.size() == 1 && boxes.texts[0] == kBusyText ? 3 : 5;
}

}  // namespace

// Unloading the library unloads the engine and its dependencies too; what
// their start-up allocated is then out of reach, which is no leak of ours.
// The slow unwinder lets the sanitizer see those allocations' loader frames.
extern "C" __attribute__((visibility("default"))) const char *__lsan_default_suppressions()
{
    return "leak:_dl_init\n";
}
extern "C" __attribute__((visibility("default"))) const char *__asan_default_options()
{
    return "fast_unwind_on_malloc=0";
}

int main(int argc, char **argv)
{
    g_self = argv[0];
    if (argc > 1 && std::string(argv[1]) == "--load-child")
        return load_child();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
