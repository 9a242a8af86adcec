// The trace logger, one fresh logger per scenario (each runs in a child).
#include "logging/trace.h"
#include "platform/debug.h"
#include "platform/sync.h"
#include "tests/logging/child_process.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// 2026-03-05 10:00:00 UTC.
constexpr time_t kDay1 = 1772704800;
// One day in seconds. The zone is fixed to UTC, so adding kDay moves the date by one and keeps the
// time of day.
constexpr time_t kDay = 86400;

// Atomic because threads started by a test read it through fake_clock while they log.
std::atomic<time_t> g_now{kDay1};
// Stands in for the system time in the logger. Time moves only when a test assigns g_now, so the
// expected dates, times and deadlines are exact to the second.
time_t fake_clock()
{
    return g_now.load();
}

// Guards g_debug_lines in debug_sink and debug_lines. Scenarios that clear the vector directly
// start no threads of their own.
std::mutex g_debug_lock;
std::vector<std::string> g_debug_lines;
// Copies the text into a std::string, so the pointer has to be valid only during the call. The
// context argument is ignored; it is registered as nullptr.
void debug_sink(const char *text, void *)
{
    std::lock_guard<std::mutex> guard(g_debug_lock);
    g_debug_lines.push_back(text);
}

// Returns a copy made under the lock, so a caller can index it while later lines are added to the
// original.
std::vector<std::string> debug_lines()
{
    std::lock_guard<std::mutex> guard(g_debug_lock);
    return g_debug_lines;
}

// Every scenario: UTC, the fake clock at day 1 10:00:00, a debug sink, and
// a fresh folder as the current directory.
std::string start_scenario()
{
    // The expected lines hold UTC times, so the zone must be set before the first line is
    // formatted; tzset makes the C library pick up the new value.
    setenv("TZ", "UTC", 1);
    tzset();
    g_now = kDay1;
    trace_set_clock(fake_clock);
    platform::set_debug_sink(debug_sink, nullptr);
    // mkdtemp replaces the X characters in place, so this has to be a writable array. The result
    // points into it, and the return below copies it into a string before the array goes away.
    char tmpl[] = "/tmp/trace_test_XXXXXX";
    const char *dir = mkdtemp(tmpl);
    // Changing into the folder makes relative prefixes, and the default "prog" name, land in the
    // fresh folder too.
    if (!dir || chdir(dir) != 0)
        ADD_FAILURE() << "no temp folder";
    return dir ? dir : "";
}

// Builds a record in which anything not passed is zero or empty. Several tests rely on that: a
// zero output or format field, or an empty prefix, in a later trace_init leaves the earlier
// setting in force.
TraceConfig make_config(int32_t output_flags, int32_t min_level, int32_t file_mode, int32_t line_format,
                        const std::string &prefix = "", const std::string &modules = "")
{
    TraceConfig c;
    memset(&c, 0, sizeof c);
    c.output_flags = output_flags;
    c.min_level = min_level;
    c.file_mode = file_mode;
    c.line_format = line_format;
    // snprintf cuts an overlong string to the array and still terminates it, so the record never
    // holds an unterminated prefix or module list.
    snprintf(c.prefix, sizeof c.prefix, "%s", prefix.c_str());
    snprintf(c.modules, sizeof c.modules, "%s", modules.c_str());
    return c;
}

// Binary mode keeps each CR, which the tests compare byte for byte. A missing file also reads as
// an empty string, so tests that care about the difference use exists or size_of.
std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool exists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Gives -1 for a missing file, so a result of 0 proves that the file exists and is empty.
long size_of(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

// Reads just the last n bytes, because the rotation tests work with files of about ten million
// bytes. A file shorter than n comes back whole, a missing one as an empty string.
std::string tail_of(const std::string &path, size_t n)
{
    std::string all;
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        return all;
    fseek(f, 0, SEEK_END);
    long size = ftell(f);
    // With a size of 10000007 and n of 7 the read starts at 10000000; the lower bound of 0 covers
    // files shorter than n.
    long from = size > static_cast<long>(n) ? size - static_cast<long>(n) : 0;
    fseek(f, from, SEEK_SET);
    char buf[256];
    size_t got;
    while ((got = fread(buf, 1, sizeof buf, f)) > 0)
        all.append(buf, got);
    fclose(f);
    return all;
}

// A folder that cannot be opened gives an empty set, the same as an empty folder.
std::set<std::string> list_dir(const std::string &dir)
{
    std::set<std::string> names;
    DIR *d = opendir(dir.c_str());
    if (!d)
        return names;
    while (struct dirent *e = readdir(d)) {
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
            names.insert(e->d_name);
    }
    closedir(d);
    return names;
}

// Open descriptors of this process that point into `dir`.
int open_files_in(const std::string &dir)
{
    int count = 0;
    for (const std::string &fd : list_dir("/proc/self/fd")) {
        char target[512];
        std::string link = "/proc/self/fd/" + fd;
        // readlink adds no terminator, so one byte is held back for the one written below.
        ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        // The listing includes the descriptor that list_dir itself had open on /proc/self/fd. It
        // is closed by now, so its link can't be read and is skipped.
        if (n <= 0)
            continue;
        target[n] = '\0';
        // The slash must follow the folder name directly. Otherwise the capture file, named dir +
        // ".stdout" and open as descriptor 1 during a capture, would count as a file inside the
        // folder.
        if (strncmp(target, dir.c_str(), dir.size()) == 0 && target[dir.size()] == '/')
            ++count;
    }
    return count;
}

// Sends the standard output to a file while it lives.
class StdoutCapture {
public:
    explicit StdoutCapture(const std::string &path) : path_(path)
    {
        // Text already buffered belongs to the old output and must leave before descriptor 1
        // changes.
        fflush(stdout);
        saved_ = dup(1);
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // Redirecting at descriptor level catches whatever the process writes to standard output,
        // whichever call it uses. Descriptor 1 then keeps the file open, so fd can be closed.
        dup2(fd, 1);
        close(fd);
    }
    ~StdoutCapture() { restore(); }
    // Returns everything captured since construction, not just what is new since the last call.
    // The flush is needed because stdout is likely to be fully buffered once it goes to a file.
    std::string text()
    {
        fflush(stdout);
        return read_file(path_);
    }
    void restore()
    {
        // saved_ doubles as the "still capturing" mark, so a second restore, such as the one from
        // the destructor, does nothing.
        if (saved_ < 0)
            return;
        // Flushed while descriptor 1 is still the file; later, the buffered text would come out on
        // the real standard output.
        fflush(stdout);
        dup2(saved_, 1);
        close(saved_);
        saved_ = -1;
    }

private:
    std::string path_;
    int saved_ = -1;
};

// The id of the calling thread as the logger prints it, a signed 32-bit number. It must be called
// on the thread whose lines or file are being checked.
std::string tid_text()
{
    return std::to_string(static_cast<int32_t>(platform::current_thread_id()));
}

// Text-only lines: a line "x" is "x\r\n", on disk "x\r\r\n".
constexpr int32_t kTextOnly = TRACE_SHOW_TEXT;

// Without trace_init the minimum level is that of TRACE_NOTE (10), so the TRACE_DEBUG line (1) is
// dropped. The empty folder shows that file output is off by default.
TEST(TraceDefaults, WithoutInitLevelTenGoesToTheDebuggerOnly)
{
    run_in_child([] {
        std::string dir = start_scenario();
        trace_write(TRACE_DEBUG, "Stack", "dropped");
        trace_write(TRACE_NOTE, "Stack", "abc");
        std::vector<std::string> lines = debug_lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0], "10:00:00 [NOTE ] [" + tid_text() + "] [Stack]\tabc\r\n");
        EXPECT_TRUE(list_dir(dir).empty());

        // With no sink attached the line is discarded.
        platform::set_debug_sink(nullptr, nullptr);
        // debug_lines reads the test's own list, so a count still at 1 shows that the detached
        // sink was not called.
        trace_write(TRACE_ERROR, "Stack", "nobody listens");
        EXPECT_EQ(debug_lines().size(), 1u);
        EXPECT_TRUE(list_dir(dir).empty());
    });
}

TEST(TraceDefaults, LibrariesConfigurationWritesDatedFileWithCrCrLf)
{
    run_in_child([] {
        std::string dir = start_scenario();
        // The logger does not create folders, so the one in the prefix must exist first.
        ASSERT_EQ(mkdir("log", 0777), 0);
        // The prefix is written with backslashes, yet the file is expected under log/, so the
        // logger has to treat them as path separators. Format 0x73 yields date, time, module and
        // text, without level or thread.
        trace_init(make_config(6, 1, 0, 0x73, ".\\log\\tamlin"));
        trace_write(TRACE_DEBUG, "Stack", "abc");
        EXPECT_TRUE(debug_lines().empty());
        EXPECT_EQ(list_dir(dir + "/log"), std::set<std::string>{"tamlin20260305.log"});
        EXPECT_EQ(read_file("log/tamlin20260305.log"), "2026-03-05 10:00:00 [Stack]\tabc\r\r\n");

        // The debugger gets the line with one CR.
        trace_init(make_config(TRACE_OUT_DEBUGGER | TRACE_OUT_FILE, -1, 0, 0));
        g_now = kDay1 + 61;
        trace_write(TRACE_NOTE, "media", "two");
        ASSERT_EQ(debug_lines().size(), 1u);
        // The second record gave format 0 and no prefix, yet the line keeps the earlier layout and
        // goes to the same file. The 61 seconds added to the clock show as 10:01:01.
        EXPECT_EQ(debug_lines()[0], "2026-03-05 10:01:01 [media]\ttwo\r\n");
        EXPECT_EQ(read_file("log/tamlin20260305.log"),
                  "2026-03-05 10:00:00 [Stack]\tabc\r\r\n2026-03-05 10:01:01 [media]\ttwo\r\r\n");
    });
}

// Zero output flags and a zero format keep the defaults, so the line still goes to the debugger in
// the default layout. A minimum level of 0 is a real value, however, and lets TRACE_ALL through.
TEST(TraceDefaults, ZeroRecordOnlyLowersTheMinimumLevel)
{
    run_in_child([] {
        std::string dir = start_scenario();
        trace_init(make_config(0, 0, 0, 0));
        trace_write(TRACE_ALL, "Stack", "all");
        std::vector<std::string> lines = debug_lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0], "10:00:00 [ALL] [" + tid_text() + "] [Stack]\tall\r\n");
        EXPECT_TRUE(list_dir(dir).empty());
    });
}

// The file is opened when the thread logs for the first time, before the level is compared with
// the minimum. A dropped line therefore leaves an empty file, not a missing one.
TEST(TraceDefaults, DroppedLineStillOpensTheThreadsFile)
{
    run_in_child([] {
        std::string dir = start_scenario();
        trace_init(make_config(TRACE_OUT_FILE, TRACE_NOTE, 0, 0, dir + "/k"));
        trace_write(TRACE_DEBUG, "Stack", "below the minimum");
        ASSERT_TRUE(exists(dir + "/k20260305.log"));
        EXPECT_EQ(size_of(dir + "/k20260305.log"), 0);
        // The default prefix when none is given is "prog".
    });
    run_in_child([] {
        std::string dir = start_scenario();
        trace_init(make_config(TRACE_OUT_FILE, -1, 0, kTextOnly));
        trace_write(TRACE_NOTE, nullptr, "p");
        EXPECT_EQ(read_file(dir + "/prog20260305.log"), "p\r\r\n");
    });
}

// The thread's first line is logged while file output is off, so nothing is opened then. The next
// line has to notice that the file is needed and open it.
TEST(TraceDefaults, EntryMadeBeforeFileOutputOpensTheFileLater)
{
    run_in_child([] {
        std::string dir = start_scenario();
        trace_write(TRACE_NOTE, "Stack", "before init");
        EXPECT_TRUE(list_dir(dir).empty());
        trace_init(make_config(TRACE_OUT_FILE, -1, 0, kTextOnly, dir + "/late"));
        trace_write(TRACE_NOTE, "Stack", "after init");
        EXPECT_EQ(read_file(dir + "/late20260305.log"), "after init\r\r\n");
        // The second record asked for file output alone, which replaces the debugger flag; the
        // sink holds just the line from before it.
        EXPECT_EQ(debug_lines().size(), 1u);
    });
}

TEST(TraceFilter, ModuleListComparesWithoutCaseAndAccumulates)
{
    run_in_child([] {
        start_scenario();
        const int32_t fmt = TRACE_SHOW_MODULE | TRACE_SHOW_TEXT;
        trace_init(make_config(TRACE_OUT_DEBUGGER, 0, 0, fmt, "", ",,Stack,,media,"));
        trace_write(TRACE_NOTE, "STACK", "1");
        trace_write(TRACE_NOTE, "media", "2");
        trace_write(TRACE_NOTE, "tamlin", "3");
        trace_write(TRACE_NOTE, nullptr, "4");
        trace_write(TRACE_NOTE, "Stack ", "5");
        // A later call adds to the filter; blanks in names are kept.
        trace_init(make_config(0, -1, 0, 0, "", " Korvant,tamlin"));
        trace_write(TRACE_NOTE, "tamlin", "6");
        // The added entry is " Korvant" with its leading blank, so this name without the blank is
        // dropped and the next one passes, whatever its case.
        trace_write(TRACE_NOTE, "Korvant", "7");
        trace_write(TRACE_NOTE, " korvant", "8");
        trace_write(TRACE_NOTE, "media", "9");
        std::vector<std::string> expected = {"[STACK]\t1\r\n", "[media]\t2\r\n", "[tamlin]\t6\r\n",
                                             "[ korvant]\t8\r\n", "[media]\t9\r\n"};
        EXPECT_EQ(debug_lines(), expected);
    });
}

// A null module passes while the filter is empty. Its brackets and tab are left out altogether, so
// the text follows the level directly.
TEST(TraceFilter, EmptyFilterPassesNullModuleWithoutItsPiece)
{
    run_in_child([] {
        start_scenario();
        trace_init(make_config(0, -1, 0, TRACE_SHOW_LEVEL | TRACE_SHOW_MODULE | TRACE_SHOW_TEXT));
        trace_write(TRACE_WARN, nullptr, "no module");
        std::vector<std::string> expected = {"[WARN ] no module\r\n"};
        EXPECT_EQ(debug_lines(), expected);
    });
}

// An entry holds at most 19 characters (a longer name in the list is cut);
// a module passes only when its whole name equals an entry.
TEST(TraceFilter, ModuleNamesMustEqualAnEntryWhole)
{
    run_in_child([] {
        start_scenario();
        // The first name has 25 characters and is stored as its first 19, "ModuleNameOfTwentyF".
        // The full name then fails its own entry, because the module passed to trace_write is not
        // cut before the comparison.
        trace_init(make_config(0, -1, 0, kTextOnly, "", "ModuleNameOfTwentyFive123,Exactly19Characters"));
        struct {
            const char *module;
            bool passes;
        } cases[] = {
            {"ModuleNameOfTwentyF", true},   // the 25-character name as cut
            {"MODULENAMEOFTWENTYF", true},
            {"ModuleNameOfTwentyFive123", false},
            {"modulenameoftwentyfXYZ", false},
            {"ModuleNameOfTwentyFi", false},
            {"ModuleNameOfTwentyF ", false},
            {"ModuleNameOfTwenty", false},
            {"Exactly19Characters", true},
            {"exactly19characters", true},
            {"Exactly19CharactersX", false},
            {"Exactly19Characters and more", false},
            {"Exactly19Character", false},
        };
        for (const auto &c : cases) {
            // Cleared for each case, so the count is 1 or 0 for this module alone.
            g_debug_lines.clear();
            trace_write(TRACE_NOTE, c.module, "a");
            EXPECT_EQ(debug_lines().size(), c.passes ? 1u : 0u) << c.module;
        }
    });
}

// Four levels have names in the table, with NOTE and WARN padded to five characters inside the
// brackets. A level between or above them is printed as a plain number, up to the largest 32-bit
// value.
TEST(TraceLine, LevelTags)
{
    run_in_child([] {
        start_scenario();
        trace_init(make_config(0, 0, 0, TRACE_SHOW_LEVEL | TRACE_SHOW_TEXT));
        struct {
            int32_t level;
            const char *line;
        } cases[] = {
            {0, "[ALL] x\r\n"},    {1, "[DEBUG] x\r\n"}, {10, "[NOTE ] x\r\n"},
            {15, "[WARN ] x\r\n"}, {20, "[ERROR] x\r\n"}, {5, "[5] x\r\n"},
            {99, "[99] x\r\n"},    {2147483647, "[2147483647] x\r\n"},
        };
        for (const auto &c : cases) {
            g_debug_lines.clear();
            trace_write(c.level, "m", "x");
            ASSERT_EQ(debug_lines().size(), 1u) << c.level;
            EXPECT_EQ(debug_lines()[0], c.line);
        }
        // The minimum cannot go below 0, so negative levels never pass.
        g_debug_lines.clear();
        trace_write(-1, "m", "x");
        EXPECT_TRUE(debug_lines().empty());
    });
}

// Pieces carry their own separators: date, time, level and thread end in a blank, the module in a
// tab. A piece shown alone therefore keeps its trailing blank or tab before the line end.
TEST(TraceLine, EveryPieceInOrderAndFormatBitsAlone)
{
    run_in_child([] {
        start_scenario();
        std::string tid = tid_text();
        // The clock starts at 10:00:00, so 3 hours, 4 minutes and 5 seconds later is 13:04:05.
        g_now = kDay1 + 3 * 3600 + 4 * 60 + 5;  // 13:04:05
        struct {
            int32_t format;
            std::string line;
        } cases[] = {
            {0x7F, "2026-03-05 13:04:05 [ERROR] [" + tid + "] [mod]\ttext 7\r\n"},
            {0x3F, "2026-03-05 13:04:05 [ERROR] [" + tid + "] [mod]\ttext 7\r\n"},
            {TRACE_SHOW_DATE, "2026-03-05 \r\n"},
            {TRACE_SHOW_TIME, "13:04:05 \r\n"},
            {TRACE_SHOW_THREAD, "[" + tid + "] \r\n"},
            {TRACE_SHOW_MODULE, "[mod]\t\r\n"},
            {0x40, "\r\n"},
        };
        for (const auto &c : cases) {
            g_debug_lines.clear();
            // A non-zero format replaces the previous one, unlike the module list, which grows.
            // Bit 0x40 adds no piece: 0x7F and 0x3F give the same line, and 0x40 alone gives a
            // bare line end.
            trace_init(make_config(0, -1, 0, c.format));
            trace_write(TRACE_ERROR, "mod", "text %d", 7);
            ASSERT_EQ(debug_lines().size(), 1u);
            EXPECT_EQ(debug_lines()[0], c.line) << c.format;
        }
    });
}

TEST(TraceLine, PiecesAreCutTo499AndPercentSignsStayAsWritten)
{
    run_in_child([] {
        std::string dir = start_scenario();
        trace_init(make_config(TRACE_OUT_DEBUGGER | TRACE_OUT_FILE, -1, 0, kTextOnly, dir + "/c"));
        // 600 characters exceed the 499 that a piece can hold; the line end is added after the cut
        // and is not lost.
        std::string long_text(600, 'a');
        trace_write(TRACE_NOTE, "m", "%s", long_text.c_str());
        // The percent signs arrive as argument data. They must come out unchanged, which would
        // fail if the finished text were used as a format a second time.
        trace_write(TRACE_NOTE, "m", "%s", "INVITE 100%s %d%%");
        ASSERT_EQ(debug_lines().size(), 2u);
        EXPECT_EQ(debug_lines()[0], std::string(499, 'a') + "\r\n");
        EXPECT_EQ(read_file(dir + "/c20260305.log"), std::string(499, 'a') + "\r\r\nINVITE 100%s %d%%\r\r\n");

        // A long module name is a piece of its own, cut the same way.
        g_debug_lines.clear();
        // The module piece is "[", the name, "]" and a tab, so 496 characters make exactly 499.
        // With 497 the tab is cut off, and with 600 just the bracket and 498 characters remain.
        trace_init(make_config(0, -1, 0, TRACE_SHOW_MODULE | TRACE_SHOW_TEXT));
        struct {
            size_t module_size;
            std::string piece;
        } cases[] = {
            {600, "[" + std::string(498, 'M')},
            {497, "[" + std::string(497, 'M') + "]"},
            {496, "[" + std::string(496, 'M') + "]\t"},
        };
        for (const auto &c : cases) {
            g_debug_lines.clear();
            // The temporary string lives until the end of this full statement, so the pointer
            // stays valid for the whole call.
            trace_write(TRACE_NOTE, std::string(c.module_size, 'M').c_str(), "t");
            ASSERT_EQ(debug_lines().size(), 1u);
            EXPECT_EQ(debug_lines()[0], c.piece + "t\r\n") << c.module_size;
        }
    });
}

// A NUL that the format makes ends the message piece: nothing of the
// message after it reaches either output, and the line still ends.
TEST(TraceLine, NulFromTheFormatEndsTheMessage)
{
    run_in_child([] {
        std::string dir = start_scenario();
        trace_init(make_config(TRACE_OUT_DEBUGGER | TRACE_OUT_FILE, -1, 0,
                               TRACE_SHOW_MODULE | TRACE_SHOW_TEXT, dir + "/n"));
        // Makes the formatted length far larger than a piece (3 + 1 + 600 = 604) while the text
        // ends after "key". A logger that went by the length instead of the NUL would write the
        // bytes behind it.
        std::string long_tail(600, 'z');
        trace_write(TRACE_NOTE, "m", "ab%cde", 0);
        trace_write(TRACE_NOTE, "m", "%c", 0);
        trace_write(TRACE_NOTE, "m", "%s%c%s", "key", 0, long_tail.c_str());
        trace_write(TRACE_NOTE, "m", "after");
        std::vector<std::string> expected = {"[m]\tab\r\n", "[m]\t\r\n", "[m]\tkey\r\n",
                                             "[m]\tafter\r\n"};
        EXPECT_EQ(debug_lines(), expected);
        // The file must show the same cut, with no stray bytes between one line end and the next
        // line.
        EXPECT_EQ(read_file(dir + "/n20260305.log"),
                  std::string("[m]\tab\r\r\n[m]\t\r\r\n[m]\tkey\r\r\n[m]\tafter\r\r\n"));
    });
}

// The deadline is one day after the file was opened, and it is checked after a line has been
// written. The line that finds it passed still goes to the old file, and the new file takes the
// date of that moment.
TEST(TraceDaily, SwitchFollowsTheDeadlineNotTheCalendar)
{
    run_in_child([] {
        std::string dir = start_scenario();
        trace_init(make_config(TRACE_OUT_FILE | TRACE_OUT_DAILY, -1, 0, kTextOnly, dir + "/d"));
        struct {
            time_t at;
            const char *text;
        } lines[] = {
            {kDay1, "a"},                        // sets the deadline: day 2 10:00:00
            {kDay1 + kDay, "b"},                 // at the deadline: still day 1
            {kDay1 + kDay + 1, "c"},             // past it: written, then day 2 opens
            {kDay1 + kDay + 2, "d"},             // day 2
            {kDay1 + 2 * kDay + 1, "e"},         // day 3 by the calendar, day 2's file
            {kDay1 + 4 * kDay + 1, "f"},         // two days later: old file, then switch
            {kDay1 + 4 * kDay + 2, "g"},         // day 5
        };
        for (const auto &l : lines) {
            // The new deadline is counted afresh, not by adding a day to the old one. "c" comes
            // one second late, so the old deadline plus a day would already have passed at "e",
            // and "f" would land in another file.
            g_now = l.at;
            trace_write(TRACE_NOTE, "m", "%s", l.text);
        }
        EXPECT_EQ(read_file(dir + "/d20260305.log"), "a\r\r\nb\r\r\nc\r\r\n");
        EXPECT_EQ(read_file(dir + "/d20260306.log"), "d\r\r\ne\r\r\nf\r\r\n");
        EXPECT_EQ(read_file(dir + "/d20260309.log"), "g\r\r\n");
        // Days without a switch leave no files: the names jump from 20260306 to 20260309.
        EXPECT_EQ(list_dir(dir).size(), 3u);
        // Each switch closes the old file, so one descriptor remains.
        EXPECT_EQ(open_files_in(dir), 1);
    });
}

TEST(TraceDaily, FailedSwitchIsSilentAndTheNextLineRetries)
{
    run_in_child([] {
        std::string dir = start_scenario();
        trace_init(make_config(TRACE_OUT_FILE | TRACE_OUT_DAILY, -1, 0, kTextOnly, dir + "/d"));
        // Opens day 1's file and sets the deadline that "b" will pass.
        trace_write(TRACE_NOTE, "m", "a");
        // A folder in the way of day 2's file makes its opening fail.
        ASSERT_EQ(mkdir((dir + "/d20260306.log").c_str(), 0777), 0);
        std::string out;
        {
            // The capture file lies beside the scenario folder, not in it, so it does not disturb
            // the listings or the open file count.
            StdoutCapture capture(dir + ".stdout");
            g_now = kDay1 + kDay + 1;
            // "b" is written to day 1's file first; then the switch closes that file and fails to
            // open the next. The failure prints nothing, and no file is left open.
            trace_write(TRACE_NOTE, "m", "b");
            EXPECT_EQ(capture.text(), "");
            EXPECT_EQ(open_files_in(dir), 0);
            // With no file open, this line tries to open one itself. That attempt prints the
            // message when it fails, and the line reaches no file.
            trace_write(TRACE_NOTE, "m", "lost");
            out = capture.text();
        }
        EXPECT_EQ(out, "can't create log file, file name:" + dir + "/d20260306.log\n");
        // With the folder gone, the attempt made by "c" succeeds and the line is written to the
        // file it opens.
        ASSERT_EQ(rmdir((dir + "/d20260306.log").c_str()), 0);
        g_now = kDay1 + kDay + 2;
        trace_write(TRACE_NOTE, "m", "c");
        g_now = kDay1 + 2 * kDay + 1;  // the deadline moved on from "c"
        trace_write(TRACE_NOTE, "m", "d");
        EXPECT_EQ(read_file(dir + "/d20260305.log"), "a\r\r\nb\r\r\n");
        EXPECT_EQ(read_file(dir + "/d20260306.log"), "c\r\r\nd\r\r\n");
        // "d" falls on day 3 by the calendar but not past the new deadline, so no switch happens.
        EXPECT_FALSE(exists(dir + "/d20260307.log"));
    });
}

// Grows a file to `size` bytes without writing them (sparse).
void grow_to(const std::string &path, off_t size)
{
    // Opened without O_TRUNC, so existing content stays and ftruncate adds zero bytes behind it.
    // Tests also call this on a file the logger has open; its next line is expected at the new
    // end.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, size), 0);
    close(fd);
}

TEST(TraceRotate, RotatesOnlyAboveTenMillionBytes)
{
    // A text-only empty line is 3 bytes on disk.
    struct {
        off_t before;
        bool rotated;
    } cases[] = {
        {9999997, false},  // exactly 10,000,000 after the line
        {9999998, true},   // one byte more
    };
    for (const auto &c : cases) {
        // Each case runs in its own child, since the logger's settings and open file would
        // otherwise carry over from one to the next.
        run_in_child([&c] {
            std::string dir = start_scenario();
            std::string dated = dir + "/r20260305.log";
            // The file exists before the logger opens it, so its old bytes have to count towards
            // the limit.
            grow_to(dated, c.before);
            trace_init(make_config(TRACE_OUT_FILE | TRACE_OUT_ROTATE, -1, 0, kTextOnly, dir + "/r"));
            trace_write(TRACE_NOTE, "m", "%s", "");
            // The size is checked after the line is written, so the line that crosses the limit
            // stays in the old file: 9999998 + 3 = 10000001.
            EXPECT_EQ(size_of(dated), c.before + 3);
            EXPECT_EQ(exists(dir + "/r.log"), c.rotated);
            trace_write(TRACE_NOTE, "m", "next");
            if (c.rotated) {
                EXPECT_EQ(size_of(dated), c.before + 3);
                // After a rotation, output continues in a file named by the prefix alone, without
                // the date.
                EXPECT_EQ(read_file(dir + "/r.log"), "next\r\r\n");
            } else {
                EXPECT_EQ(tail_of(dated, 7), "next\r\r\n");
            }
            EXPECT_EQ(open_files_in(dir), 1);
        });
    }
}

TEST(TraceRotate, TenBackupsInTurnAndTheEleventhReplacesBackupZero)
{
    run_in_child([] {
        std::string dir = start_scenario();
        std::string current = dir + "/r.log";
        auto backup = [&dir](int n) { return dir + "/r_" + std::to_string(n) + ".log"; };
        // Left by an earlier process: the first rotation moves it to backup 0.
        {
            std::ofstream(current, std::ios::binary) << "old\n";
        }
        // Already above the limit, so the very first line triggers a rotation.
        grow_to(dir + "/r20260305.log", 10000001);
        trace_init(make_config(TRACE_OUT_FILE | TRACE_OUT_ROTATE, -1, 0, kTextOnly, dir + "/r"));
        trace_write(TRACE_NOTE, "m", "r1");
        EXPECT_EQ(read_file(backup(0)), "old\n");
        // The rotation opens the new current file at once, not at the next line, so it exists with
        // size 0.
        EXPECT_EQ(size_of(current), 0);
        EXPECT_EQ(tail_of(dir + "/r20260305.log", 5), "r1\r\r\n");
        for (int round = 2; round <= 11; ++round) {
            // Puts the current file over the limit again, so the next line is appended to it and
            // it is then renamed to the next backup.
            grow_to(current, 10000001);
            trace_write(TRACE_NOTE, "m", "r%d", round);
            // Round 1 used backup 0, so round 2 uses 1 and round 10 uses 9. Round 11 gives 10 % 10
            // = 0 and replaces the "old" content there.
            int n = (round - 1) % 10;
            std::string tail = "r" + std::to_string(round) + "\r\r\n";
            EXPECT_EQ(tail_of(backup(n), tail.size()), tail) << "round " << round;
            EXPECT_EQ(size_of(current), 0) << "round " << round;
        }
        // Backup 0 was checked in round 11; the others must still hold the line from the round
        // that made them, for example "r4" in backup 3.
        for (int n = 1; n <= 9; ++n) {
            std::string tail = "r" + std::to_string(n + 1) + "\r\r\n";
            EXPECT_EQ(tail_of(backup(n), tail.size()), tail);
        }
        std::set<std::string> names = list_dir(dir);
        EXPECT_EQ(names.size(), 12u);  // dated file, r.log, ten backups
        EXPECT_EQ(open_files_in(dir), 1);
    });
}

// File mode 2 gives each thread a file named by the prefix and its thread id, with no date. Both
// the daily and the rotate flag are set to show that they have no effect in this mode.
TEST(TraceThreads, PerThreadFilesIgnoreSwitchAndRotation)
{
    run_in_child([] {
        std::string dir = start_scenario();
        trace_init(make_config(TRACE_OUT_FILE | TRACE_OUT_DAILY | TRACE_OUT_ROTATE, -1, 2, kTextOnly, dir + "/t"));
        std::string main_file = dir + "/t" + tid_text() + ".log";
        trace_write(TRACE_NOTE, "m", "main 1");
        std::string other_file;
        std::thread([&] {
            // Computed inside the thread, because tid_text gives the id of whoever calls it.
            other_file = dir + "/t" + tid_text() + ".log";
            trace_write(TRACE_NOTE, "m", "other");
        }).join();
        // Past the rotation limit, and the clock then moves past any one-day deadline; both later
        // lines must still go to this file.
        grow_to(main_file, 10000001);
        g_now = kDay1 + 3 * kDay;
        trace_write(TRACE_NOTE, "m", "main 2");
        g_now = kDay1 + 5 * kDay;
        trace_write(TRACE_NOTE, "m", "main 3");
        EXPECT_EQ(read_file(other_file), "other\r\r\n");
        // "main 2" and "main 3" take 6 + 3 bytes each, which makes the 18.
        EXPECT_EQ(tail_of(main_file, 18), "main 2\r\r\nmain 3\r\r\n");
        EXPECT_EQ(list_dir(dir).size(), 2u);
    });
}

// Without the daily flag, the date in the name is still taken when the file is opened. A second
// thread's first line opens the shared file again, and the first thread's "c" follows it into the
// new one.
TEST(TraceThreads, SecondThreadReopensTheSharedFileUnderTodaysDate)
{
    run_in_child([] {
        std::string dir = start_scenario();
        trace_init(make_config(TRACE_OUT_FILE, -1, 0, kTextOnly, dir + "/s"));
        trace_write(TRACE_NOTE, "m", "a");
        g_now = kDay1 + kDay;
        std::thread([] { trace_write(TRACE_NOTE, "m", "b"); }).join();
        trace_write(TRACE_NOTE, "m", "c");
        EXPECT_EQ(read_file(dir + "/s20260305.log"), "a\r\r\n");
        EXPECT_EQ(read_file(dir + "/s20260306.log"), "b\r\r\nc\r\r\n");
        // The reopening has to close the earlier file, or two descriptors would remain.
        EXPECT_EQ(open_files_in(dir), 1);
    });
}

// Each thread fills its lines with its own letter, so a line mixed from two threads breaks either
// the parsing or the comparison of the fill. A lost line shows in the total of 6 * 300 = 1800.
TEST(TraceThreads, ConcurrentLinesReachTheFileWhole)
{
    run_in_child([] {
        std::string dir = start_scenario();
        trace_init(make_config(TRACE_OUT_FILE, -1, 0, TRACE_SHOW_THREAD | TRACE_SHOW_TEXT, dir + "/w"));
        constexpr int kThreads = 6;
        constexpr int kLines = 300;
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([t] {
                for (int i = 0; i < kLines; ++i)
                    trace_write(TRACE_NOTE, "m", "thread %d line %d %s", t, i, std::string(100, 'a' + t).c_str());
            });
        }
        for (auto &th : threads)
            th.join();
        std::istringstream in(read_file(dir + "/w20260305.log"));
        std::string line;
        int count = 0;
        while (std::getline(in, line)) {
            ++count;
            int tid = 0, t = -1, i = -1;
            char fill[128] = {0};
            // The scan for the fill stops at the first CR, which counts as white space. The width
            // of 120 leaves room for the terminator in fill.
            ASSERT_EQ(sscanf(line.c_str(), "[%d] thread %d line %d %120s", &tid, &t, &i, fill), 4) << line;
            EXPECT_EQ(std::string(fill), std::string(100, 'a' + t));
            // getline has removed the LF, so the two CRs are what remains of the line end.
            EXPECT_EQ(line.substr(line.size() - 2), "\r\r");
        }
        EXPECT_EQ(count, kThreads * kLines);
    });
}

TEST(TraceFailure, MissingFolderPrintsTheNameOnStdoutAndGoesOn)
{
    run_in_child([] {
        std::string dir = start_scenario();
        std::string out;
        {
            StdoutCapture capture(dir + ".stdout");
            trace_init(make_config(TRACE_OUT_DEBUGGER | TRACE_OUT_FILE, -1, 0, kTextOnly, dir + "/missing/x"));
            trace_write(TRACE_NOTE, "m", "one");
            trace_write(TRACE_NOTE, "m", "two");
            out = capture.text();
        }
        // The thread's entry tries once, then every line that needs the file.
        std::string msg = "can't create log file, file name:" + dir + "/missing/x20260305.log\n";
        // One message comes from the thread's entry and one from each of the two lines. A failed
        // opening is not remembered, so the next line tries again.
        EXPECT_EQ(out, msg + msg + msg);
        std::vector<std::string> expected = {"one\r\n", "two\r\n"};
        // The failing file must not hold back the other output.
        EXPECT_EQ(debug_lines(), expected);
        EXPECT_TRUE(list_dir(dir).empty());
    });
}

TEST(TraceFailure, FileNamesThatDoNotFitAreRefused)
{
    run_in_child([] {
        std::string dir = start_scenario();
        // Fills the prefix up to 121 characters whatever the length of the folder name. The date
        // and extension add 12 more.
        std::string prefix = dir + "/" + std::string(120 - dir.size(), 'p');
        std::string out;
        {
            StdoutCapture capture(dir + ".stdout");
            trace_init(make_config(TRACE_OUT_FILE, -1, 0, kTextOnly, prefix));
            trace_write(TRACE_NOTE, "m", "x");
            out = capture.text();
        }
        // Just the fixed start of the message is compared, so the test does not depend on how much
        // of the long name is printed.
        EXPECT_NE(out.find("can't create log file, file name:"), std::string::npos);
        // A name that does not fit must not be cut and used, which would leave a file here.
        EXPECT_TRUE(list_dir(dir).empty());
    });
}

}  // namespace
