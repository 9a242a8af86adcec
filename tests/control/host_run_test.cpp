// korvant-host end to end against the runtime's test server: registration,
// the type library listing, scripts with calls, events, expectations and
// message boxes.
#include "platform/named_mutex.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/control/host_process.h"
#include "tests/control/work_folder.h"

using control_test::read_text;

namespace {

// Runs the host executable as a child process through the shell and compares its exit status,
// standard output and standard error with what a script should give. Each test works in a fresh
// temporary folder, which is also the child's current directory. Every call of host() is a new
// process, so what one run leaves for the next, above all a registration, has to outlive the
// process. Tests therefore register a library first and name its class by ProgID, or leave the
// ProgID out, in later runs.
struct Result {
    int status;
    std::string out;
    std::string err;
};

class Host : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the final name over the six X characters, so the template has to be a
        // writable array and not a pointer to a literal.
        char tmpl[] = "/tmp/host_run_XXXXXX";
        dir_ = mkdtemp(tmpl);
        control_test::use_private_state(dir_);
        // Child processes inherit the environment, and one test below sets this variable without
        // clearing it. Dropping it here keeps that test from affecting those that run after it.
        unsetenv("TESTSRV_MUTEX");
    }

    // Runs the host with `args`, the script on its standard input.
    Result host(const std::string &args, const std::string &script = "")
    {
        // The paths are absolute because the command changes directory before the shell opens
        // them.
        std::string in = dir_ + "/script.txt", out = dir_ + "/out.txt", err = dir_ + "/err.txt";
        // The temporary stream is closed at the end of this statement, so the script is complete
        // on disk before the child reads it.
        std::ofstream(in) << script;
        // In the test's own folder: the control writes its files there.
        std::string cmd = "cd '" + dir_ + "' && timeout 60 " KORVANT_HOST_PATH " " + args + " <" +
                          in + " >" + out + " 2>" + err;
        int rc = system(cmd.c_str());
        // The exit status can be read only after a normal exit; anything else becomes -1. A run
        // that overstays its 60 seconds is ended by timeout, whose own status 124 matches no
        // test's expectation.
        Result r{WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, read_text(out), read_text(err)};
        return r;
    }
    void register_server()
    {
        Result r = host("--register " TESTSRV_PATH);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "registered " TESTSRV_PATH "\n");
    }
    std::string dir_;
};

TEST_F(Host, RegistersListsAndUnregisters)
{
    register_server();
    Result r = host("--progid Test.Thing --typelib");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("library TestLib\n"), std::string::npos);
    EXPECT_NE(r.out.find("    dispinterface _ITestEvents\n"), std::string::npos);
    // The literal is split before "Done" because a hex escape swallows every hex digit that
    // follows, and D is one: "\x95D" would be a single, too large character.
    EXPECT_NE(r.out.find("        [id(2), helpstring(\"\xe6\x96\xb9\xe6\xb3\x95" "Done\")] HRESULT Done();"),
              std::string::npos);
    EXPECT_NE(r.out.find("        [default, source] dispinterface _ITestEvents;"), std::string::npos);
    EXPECT_NE(r.out.find("interface ITestThing : IDispatch"), std::string::npos);
    EXPECT_NE(r.out.find("HRESULT Add([in] long a, [in] long b, [out, retval] long* ret);"),
              std::string::npos);
    // Reading the library by its path must give the same listing, byte for byte, as finding it
    // through the ProgID.
    Result direct = host(std::string("--typelib ") + TESTSRV_PATH);
    EXPECT_EQ(direct.out, r.out);

    r = host("--progid Test.Thing --unregister");
    ASSERT_EQ(r.status, 0) << r.err;
    r = host("--progid Test.Thing --typelib");
    EXPECT_EQ(r.status, 1);
    // The class is gone, so the run fails before the script's Add is called.
    r = host("--progid Test.Thing", "Add 1 2\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("no class registered for Test.Thing"), std::string::npos);
}

TEST_F(Host, ScriptCallsEventsAndExpectations)
{
    register_server();
    // The third argument of Join is the code of the character put between the two texts: 45 is
    // '-', so "a b" and a null give "a b-", and 32 is a space. The two PostLater events are
    // expected in the opposite order to their arrival, so waiting for 10 must not throw away 9.
    // "expect Pinged 10" names fewer arguments than the event carries and still matches. The Add
    // after quit must never run.
    const char script[] =
        "# a comment line\n"
        "Add 40 2\n"
        "Join \"a b\" <null> 45\n"
        "Join \"\" \"\\\"q\\\"\" 32\n"
        "Ping 5 \"x y\"\n"
        "expect Pinged 5 \"x y\"\n"
        "expect Done within 100\n"
        "PostLater 9\n"
        "PostLater 10\n"
        "expect Pinged 10\n"
        "expect Pinged 9 \"posted\" within 1000\n"
        "wait 20\n"
        "Six 1 1 1 1 1 1 1\n"
        "release\n"
        "quit\n"
        "Add 1 1\n";
    Result r = host("--progid Test.Thing", script);
    EXPECT_EQ(r.status, 0) << r.err;
    // Events are printed as they arrive, 9 before 10, whatever order the script expects them in.
    // No "ret=" line appears for Ping, PostLater or release.
    EXPECT_EQ(r.out,
              "Add ret=42\n"
              "Join ret=\"a b-\"\n"
              "Join ret=\" \\\"q\\\"\"\n"
              "event Pinged 5 \"x y\"\n"
              "event Done\n"
              "event Pinged 9 \"posted\"\n"
              "event Pinged 10 \"posted\"\n"
              "Six ret=28\n");
    EXPECT_EQ(r.err, "");
}

TEST_F(Host, FailuresGiveStatusOne)
{
    register_server();
    // Each script runs in a host of its own, so no failure carries over. In the second case a
    // Pinged event does come, but its 1 does not satisfy the expected 2. A quoted "1" is a text
    // and is refused as a LONG although it is all digits.
    struct {
        const char *script;
        const char *error;
    } cases[] = {
        {"expect Pinged within 50\n", "expected event Pinged did not arrive within 50 ms"},
        {"Ping 1 \"a\"\nexpect Pinged 2 within 50\n", "expected event Pinged 2"},
        {"Nope 1\n", "unknown method Nope"},
        {"Add 1\n", "Add takes 2 argument(s), 1 given"},
        {"Add 1 x\n", "argument 2 is no LONG: x"},
        {"Add \"1\" 2\n", "argument 1 is no LONG"},
        {"Fail\n", "Fail failed: 0x80070057"},
        {"wait soon\n", "wait takes one time"},
        {"release\nAdd 1 1\n", "no control to call Add on"},
    };
    for (const auto &c : cases) {
        Result r = host("--progid Test.Thing", c.script);
        EXPECT_EQ(r.status, 1) << c.script;
        // Only part of the message is compared, so the host may add to it.
        EXPECT_NE(r.err.find(c.error), std::string::npos) << c.script << " -> " << r.err;
    }
    // A script that goes on after a failure still runs to its end.
    Result r = host("--progid Test.Thing", "Nope\nAdd 2 2\n");
    // One failed line fixes the status at 1, although the Add after it succeeds and prints its
    // result.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Add ret=4\n");
}

TEST_F(Host, MessageBoxOfAFailedStartUpIsPrinted)
{
    register_server();
    // The host inherits this, and the test server in it then refuses to start while a mutex of
    // that name exists.
    setenv("TESTSRV_MUTEX", "Mirelda", 1);
    HANDLE held = CreateMutexA(nullptr, FALSE, "Mirelda");  // another instance of this session
    ASSERT_NE(held, nullptr);
    Result r = host("--progid Test.Thing", "Add 1 2\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "messagebox \"TestServer\" \"already running\"\n");
    // 0x8007045A is Win32 error 1114, a library whose initialization failed, wrapped as an
    // HRESULT.
    EXPECT_NE(r.err.find("cannot create Test.Thing: 0x8007045A"), std::string::npos) << r.err;
    // The name disappears with its last handle. The next run starts although TESTSRV_MUTEX is
    // still set, so it was the held mutex that stopped the first.
    CloseHandle(held);
    r = host("--progid Test.Thing", "Add 1 2\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Add ret=3\n");
}

// The README's commands with the real control: register, list, a script
// of settings, unregister; each run ends with status 0 and nothing on
// standard error (no leak report of the unloaded library either).
TEST_F(Host, TheControlItself)
{
    Result r = host("--register " KORVANT_LIBRARY_PATH);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "registered " KORVANT_LIBRARY_PATH "\n");
    EXPECT_EQ(r.err, "");

    r = host("--typelib");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("library KorvantLib\n"), std::string::npos);
    EXPECT_NE(r.out.find("interface IMirelda : IDispatch"), std::string::npos);
    EXPECT_EQ(r.err, "");

    // Setting names are case-sensitive: "username" brings up the box and answers -1. The call
    // itself still succeeds, so the status stays 0. An empty RecordDir is taken without a box.
    r = host("",
             "SetValue \"UserName\" \"1001\"\n"
             "SetValue \"username\" \"1001\"\n"
             "SetValue \"RecordDir\" \"\"\n"
             "ReleasePort\n"
             "wait 50\n"
             "release\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "SetValue ret=1\n"
              "messagebox \"Korvant\" \"\xe5\x8f\x82\xe6\x95\xb0username\xe4\xb8\x8d\xe5\xad\x98\xe5\x9c\xa8\"\n"
              "SetValue ret=-1\n"
              "SetValue ret=1\n");
    EXPECT_EQ(r.err, "");

    r = host("--unregister");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // The same kind of command that worked above now finds no class to create.
    r = host("", "ReleasePort\n");
    EXPECT_EQ(r.status, 1);
}

// RecordDir through the host: each value the control does not find shows
// its box; the others are taken without one.
TEST_F(Host, RecordDirIsLookedForAsFindFirstDoes)
{
    // The order matters: mkdir makes no parents, so /rec1 has to come before /rec1/sub.
    for (const char *folder : {"/brk[1]", "/rec1", "/.day", "/rec1/sub"})
        ASSERT_EQ(mkdir((dir_ + folder).c_str(), 0777), 0) << folder;
    Result r = host("--register " KORVANT_LIBRARY_PATH);
    ASSERT_EQ(r.status, 0) << r.err;

    struct {
        std::string value;
        bool found;
    } cases[] = {
        {"brk[1]", true},       {"rec[12]", false},   {"rec?", true},
        {"*day", true},         {"r*/sub", false},    {dir_ + "/rec1/s?b", true},
        {dir_ + "/brk[1]", true}, {dir_ + "/[b]rk[1]", false},
        {dir_ + "\\rec1", true}, {"rec1/", false},
        {"rec1\\", false},     {"/", false},
    };
    std::string script, expected;
    for (const auto &c : cases) {
        // The script's quotes take "\\" for one backslash.
        std::string quoted;
        for (char ch : c.value) {
            if (ch == '\\' || ch == '"')
                quoted += '\\';
            quoted += ch;
        }
        script += "SetValue \"RecordDir\" \"" + quoted + "\"\n";
        if (!c.found)
            expected += "messagebox \"Korvant\" \"recorddir is not existing\"\n";
        // The answer is 1 in both cases; a folder that is not found differs only by the box before
        // it.
        expected += "SetValue ret=1\n";
    }
    r = host("", script + "release\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.err, "");
}

TEST_F(Host, ScriptFromAFileAndUsage)
{
    register_server();
    std::string file = dir_ + "/calls.txt";
    std::ofstream(file) << "Add 2 3\n";
    // Standard input is an empty script in this run, so the Add can only come from the named file.
    Result r = host("--progid Test.Thing " + file);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Add ret=5\n");
    r = host("--progid Test.Thing " + dir_ + "/missing.txt");
    EXPECT_EQ(r.status, 1);
    // An option the host does not know gives 2, apart from the 1 of a run that failed.
    r = host("--bogus");
    EXPECT_EQ(r.status, 2);
    r = host("--help");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("expect EVENT"), std::string::npos);
}

}  // namespace
