// Loading the test server: self-registration, creation by ProgID, a failing
// start-up, unloading, and the single-instance mutex.
#include "platform/com.h"
#include "platform/msgbox.h"
#include "platform/named_mutex.h"
#include "platform/registry.h"
#include "platform/resource.h"
#include "platform/text.h"
#include "platform/typelib.h"
#include "test_env.h"
#include "testsrv/testsrv.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/wait.h>

#include <string>
#include <vector>

namespace {

namespace reg = platform::registry;

// Boxes shown during the current test, as "caption|text"; SetUp empties it.
std::vector<std::string> g_boxes;

int note_box(const platform::MessageBoxRequest &box, void *)
{
    g_boxes.push_back(std::string(box.caption) + "|" + box.text);
    return IDOK;
}

// Fits the three exports called here, DllRegisterServer, DllUnregisterServer and DllCanUnloadNow,
// which take nothing and return an HRESULT.
typedef HRESULT (*RegFn)();

// Gives each test private runtime state and a presenter that records boxes instead of showing
// them. Tests steer the server library's start-up through the TESTSRV_ environment variables,
// which it sees when it is loaded.
class Loader : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = use_private_runtime_state("loader");
        // Variables set by an earlier test outlast it in the same process, so both are cleared
        // before any load.
        unsetenv("TESTSRV_FAIL_START");
        unsetenv("TESTSRV_MUTEX");
        g_boxes.clear();
        platform::set_msgbox_presenter(note_box, nullptr);
    }
    void TearDown() override { platform::set_msgbox_presenter(nullptr, nullptr); }

    // Loads the library for just one call and frees it again, so no reference is left behind. A
    // load failure is returned unchanged; a missing export gives E_FAIL.
    HRESULT call_export(const char *name)
    {
        HMODULE m = nullptr;
        HRESULT hr = platform::load_library(TESTSRV_PATH, &m);
        if (FAILED(hr))
            return hr;
        auto fn = reinterpret_cast<RegFn>(platform::library_symbol(m, name));
        hr = fn ? fn() : E_FAIL;
        platform::free_library(m);
        return hr;
    }
    std::string value(const std::string &path, const std::string &name = "")
    {
        std::string v;
        // A visible marker keeps a missing value apart from one that exists but is empty.
        return reg::get_value(path, name, &v) ? v : "<none>";
    }
    std::string dir_;
};

const std::string kClsidKey = "CLSID\\{6A1F0C10-7B2E-4C55-9D01-3E5A7B9C0D11}";
const std::string kLibKey = "TypeLib\\{6A1F0C13-7B2E-4C55-9D01-3E5A7B9C0D11}";

TEST_F(Loader, SelfRegistrationWritesScriptsAndTypeLibrary)
{
    ASSERT_EQ(call_export("DllRegisterServer"), S_OK);
    std::string module = platform::module_path_of(nullptr);
    // Position 0 means the path starts with a slash, so the registered path is absolute.
    EXPECT_EQ(value(kClsidKey + "\\InprocServer32").find('/'), 0u);
    EXPECT_NE(value(kClsidKey + "\\InprocServer32").find("libtestsrv.so"), std::string::npos);
    EXPECT_EQ(value(kClsidKey + "\\ToolboxBitmap32"),
              value(kClsidKey + "\\InprocServer32") + ", 103");
    EXPECT_EQ(value(kClsidKey + "\\MiscStatus\\1"), "131473");
    EXPECT_EQ(value(kClsidKey, "AppID"), TESTSRV_APPID);
    EXPECT_EQ(value(std::string("AppID\\") + TESTSRV_APPID), "TestServer");
    EXPECT_EQ(value("AppID\\TestServer.DLL", "AppID"), TESTSRV_APPID);
    EXPECT_EQ(value("Test.Thing\\CurVer"), "Test.Thing.1");
    EXPECT_EQ(value(kLibKey + "\\1.0"), "Test 1.0 \xe7\xb1\xbb\xe5\x9e\x8b\xe5\xba\x93");
    EXPECT_EQ(value(kLibKey + "\\1.0\\409\\win32"), value(kClsidKey + "\\InprocServer32"));
    EXPECT_EQ(value(kLibKey + "\\1.0\\FLAGS"), "0");
    EXPECT_EQ(value("Interface\\{6A1F0C11-7B2E-4C55-9D01-3E5A7B9C0D11}"), "ITestThing");
    EXPECT_EQ(value("Interface\\{6A1F0C12-7B2E-4C55-9D01-3E5A7B9C0D11}\\TypeLib"),
              "{6A1F0C13-7B2E-4C55-9D01-3E5A7B9C0D11}");

    // The registered library can be read back from its path.
    ComPtr<ITypeLib> lib;
    // Version 1, 0 and locale 0x409 correspond to the "1.0" and "409" parts of the registry path
    // checked above.
    ASSERT_EQ(LoadRegTypeLib(LIBID_TestLib, 1, 0, 0x409, lib.put()), S_OK);
    EXPECT_EQ(lib->GetTypeInfoCount(), 3u);

    ASSERT_EQ(call_export("DllUnregisterServer"), S_OK);
    EXPECT_FALSE(reg::key_exists(kClsidKey));
    EXPECT_FALSE(reg::key_exists("Test.Thing"));
    EXPECT_FALSE(reg::key_exists("Test.Thing.1"));
    EXPECT_FALSE(reg::key_exists(kLibKey));
    EXPECT_FALSE(reg::key_exists("Interface\\{6A1F0C11-7B2E-4C55-9D01-3E5A7B9C0D11}"));
    // Unregistering removes the server's own keys but must leave the shared parents, which other
    // servers also use.
    EXPECT_TRUE(reg::key_exists("CLSID"));
    EXPECT_TRUE(reg::key_exists("AppID"));
    EXPECT_FALSE(reg::key_exists("AppID\\TestServer.DLL"));
}

TEST_F(Loader, CreateByProgIdAndUnloadWhenUnused)
{
    ASSERT_EQ(call_export("DllRegisterServer"), S_OK);
    CLSID clsid;
    ASSERT_EQ(CLSIDFromProgID(u"Test.Thing", &clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_TestThing);
    EXPECT_EQ(CLSIDFromProgID(u"No.Such", &clsid), CO_E_CLASSSTRING);
    // A registry path below a ProgID is not itself a ProgID and must be refused.
    EXPECT_EQ(CLSIDFromProgID(u"Test.Thing\\CLSID", &clsid), CO_E_CLASSSTRING);
    LPOLESTR progid = nullptr;
    ASSERT_EQ(ProgIDFromCLSID(CLSID_TestThing, &progid), S_OK);
    // The lookup used the name without a version, but the way back gives the versioned one.
    EXPECT_EQ(std::u16string(progid), u"Test.Thing.1");
    // The returned string belongs to the caller and goes back through the COM allocator.
    CoTaskMemFree(progid);

    CoInitialize(nullptr);
    ComPtr<IDispatch> thing;
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                               thing.put_void()),
              S_OK);
    ComPtr<IUnknown> outer;
    // Starts out non-null so that the check after the failed call proves the pointer was cleared.
    void *out = reinterpret_cast<void *>(1);
    EXPECT_EQ(CoCreateInstance(clsid, thing.get(), CLSCTX_INPROC_SERVER, IID_IUnknown, &out),
              CLASS_E_NOAGGREGATION);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IClassFactory, &out),
              E_NOINTERFACE);
    EXPECT_EQ(CoCreateInstance(CLSID_NULL, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &out),
              REGDB_E_CLASSNOTREG);

    // While an object lives the library stays.
    HMODULE probe = nullptr;
    // A second reference of the test's own, which keeps can_unload callable after the object is
    // gone.
    ASSERT_EQ(platform::load_library(TESTSRV_PATH, &probe), S_OK);
    auto can_unload = reinterpret_cast<RegFn>(platform::library_symbol(probe, "DllCanUnloadNow"));
    ASSERT_NE(can_unload, nullptr);
    EXPECT_EQ(can_unload(), S_FALSE);
    // Dropping the only object turns the answer from S_FALSE to S_OK.
    thing.reset();
    EXPECT_EQ(can_unload(), S_OK);
    platform::free_library(probe);
    CoUninitialize();  // unloads the unused library
    // The runtime loads it afresh: its start-up runs again.
    setenv("TESTSRV_FAIL_START", "1", 1);
    // The start-up failure is the evidence of a fresh load: had the library stayed loaded, its
    // start-up would not have run and creation would have succeeded.
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                               thing.put_void()),
              HRESULT_FROM_WIN32(ERROR_DLL_INIT_FAILED));
}

// A pinned library keeps its mapping (and its data) after its last free;
// its start-up runs again on the next load, as after any unload.
TEST_F(Loader, PinnedLibraryStaysMappedAfterItsLastFree)
{
    EXPECT_FALSE(platform::pin_library(TESTSRV_PATH));  // not loaded yet
    HMODULE m = nullptr;
    ASSERT_EQ(platform::load_library(TESTSRV_PATH, &m), S_OK);
    EXPECT_TRUE(platform::pin_library(TESTSRV_PATH));
    platform::free_library(m);
    // RTLD_NOLOAD gives a handle only if the library is already mapped, so it tests for presence
    // without loading. A handle obtained this way still counts as a reference and needs its
    // dlclose.
    void *still = dlopen(TESTSRV_PATH, RTLD_NOW | RTLD_NOLOAD);
    EXPECT_NE(still, nullptr);
    if (still)
        dlclose(still);
    setenv("TESTSRV_FAIL_START", "1", 1);
    EXPECT_EQ(platform::load_library(TESTSRV_PATH, &m), HRESULT_FROM_WIN32(ERROR_DLL_INIT_FAILED));
}

TEST_F(Loader, FalseStartUpUnloadsAndFails)
{
    setenv("TESTSRV_FAIL_START", "1", 1);
    // A non-null start value shows that a failed load resets the handle.
    HMODULE m = reinterpret_cast<HMODULE>(1);
    EXPECT_EQ(platform::load_library(TESTSRV_PATH, &m), HRESULT_FROM_WIN32(ERROR_DLL_INIT_FAILED));
    EXPECT_EQ(m, nullptr);
    EXPECT_NE(platform::last_load_error().find("start-up"), std::string::npos);
    unsetenv("TESTSRV_FAIL_START");
    // A failed start-up leaves nothing behind that would block the next attempt.
    ASSERT_EQ(platform::load_library(TESTSRV_PATH, &m), S_OK);
    char name[32];
    EXPECT_EQ(LoadStringA(m, 100, name, sizeof name), 10);
    EXPECT_STREQ(name, "TestServer");
    // The size includes the terminator: 5 bytes hold "Test" and a null, and the result counts only
    // the 4 characters. With 32 bytes the whole name fits and the result is 10.
    EXPECT_EQ(LoadStringA(m, 100, name, 5), 4);
    EXPECT_STREQ(name, "Test");
    EXPECT_EQ(LoadStringA(m, 999, name, sizeof name), 0);
    EXPECT_EQ(platform::library_symbol(m, "CoCreateInstance"), nullptr);  // not its own
    platform::free_library(m);
    EXPECT_EQ(platform::load_library("/no/such/lib.so", &m), CO_E_DLLNOTFOUND);
}

TEST_F(Loader, MissingServerLibraryFailsCreation)
{
    // Writes just the server path, without registering, so creation gets as far as loading and its
    // load error reaches the caller.
    reg::set_value(kClsidKey + "\\InprocServer32", "", dir_ + "/gone.so");
    void *out = nullptr;
    EXPECT_EQ(CoCreateInstance(CLSID_TestThing, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &out),
              CO_E_DLLNOTFOUND);
    EXPECT_EQ(out, nullptr);
}

TEST_F(Loader, NamedMutexRefusesSecondLoadAfterUnloadInOneProcess)
{
    setenv("TESTSRV_MUTEX", "Mirelda", 1);
    HMODULE m = nullptr;
    ASSERT_EQ(platform::load_library(TESTSRV_PATH, &m), S_OK);
    platform::free_library(m);  // unloaded: its statics are gone, the mutex is not
    EXPECT_EQ(platform::load_library(TESTSRV_PATH, &m), HRESULT_FROM_WIN32(ERROR_DLL_INIT_FAILED));
    // One box in total: the first load was silent and only the refused one reported.
    ASSERT_EQ(g_boxes.size(), 1u);
    EXPECT_EQ(g_boxes[0], "TestServer|already running");
}

// Runs the probe program in a fresh process; its exit status.
int probe(const char *mode, const std::string &arg, const char *session = nullptr)
{
    // The child inherits the environment, so it sees the same TESTSRV_MUTEX as this process.
    pid_t pid = fork();
    if (pid == 0) {
        // Set after the fork, so the other session applies to the child alone.
        if (session)
            setenv("KORVANT_SESSION_DIR", session, 1);
        execl(LOAD_PROBE_PATH, LOAD_PROBE_PATH, mode, arg.c_str(), static_cast<char *>(nullptr));
        // Reached only if execl fails. _exit skips the exit handlers and stream buffers copied
        // from the parent, and 127 is none of the probe's own codes.
        _exit(127);
    }
    int status = 0;
    // A failed fork, a failed wait or a child killed by a signal gives -1, which no exit status
    // can equal.
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

TEST_F(Loader, NamedMutexAcrossProcessesOfOneSession)
{
    setenv("TESTSRV_MUTEX", "Mirelda", 1);
    // The probe's hold ends with its process, so the load below still finds the name free.
    EXPECT_EQ(probe("load", TESTSRV_PATH), 0);  // no holder yet
    HMODULE m = nullptr;
    ASSERT_EQ(platform::load_library(TESTSRV_PATH, &m), S_OK);
    // 3 is the probe's code for a failed start-up: the name is held by this process.
    EXPECT_EQ(probe("load", TESTSRV_PATH), 3);
    // Another session (another folder) is not affected.
    std::string other = make_temp_dir("session2");
    EXPECT_EQ(probe("load", TESTSRV_PATH, other.c_str()), 0);
    // Still held after the library is unloaded here.
    platform::free_library(m);
    EXPECT_EQ(probe("load", TESTSRV_PATH), 3);
}

TEST(NamedMutex, ExistenceFollowsHandles)
{
    use_private_runtime_state("mutex");
    const char *name = "Name/with\\odd chars";
    // Separators and spaces must be accepted in a name; 0 means the probe created it.
    EXPECT_EQ(probe("mutex", name), 0);
    HANDLE a = CreateMutexA(nullptr, FALSE, name);
    ASSERT_NE(a, nullptr);
    // Read straight after the call, before another one can change it. Success must reset it to 0,
    // since a stale value would look like an existing mutex.
    EXPECT_EQ(GetLastError(), 0u);
    HANDLE b = CreateMutexA(nullptr, FALSE, name);
    // An existing name still gives a valid handle; only the last error tells the two cases apart.
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_EQ(probe("mutex", name), 5);
    EXPECT_TRUE(CloseHandle(a));
    EXPECT_EQ(probe("mutex", name), 5);  // b still holds it
    EXPECT_TRUE(CloseHandle(b));
    // A handle that is already closed is refused.
    EXPECT_FALSE(CloseHandle(b));
    EXPECT_EQ(probe("mutex", name), 0);  // gone with its last handle
    HANDLE c = CreateMutexA(nullptr, FALSE, name);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(GetLastError(), 0u);
    CloseHandle(c);
    // A null name gives no handle here.
    EXPECT_EQ(CreateMutexA(nullptr, FALSE, nullptr), nullptr);
}

}  // namespace
