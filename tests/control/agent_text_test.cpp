// Caller ids, dialled-text fields and recording names, as tables.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "control/call_text.h"
#include "control/record_names.h"

using namespace korvant;

namespace {

TEST(CallerId, RulesByIncomingMode)
{
    struct {
        const char *text;
        int mode;
        const char *id;
    } cases[] = {
        {"\"Ann\" <sip:2001@host>", 0, "2001"},
        {"\"Ann\" <sip:2001@host>", 1, "Ann"},
        {"\"Ann\" <sip:2001@host>", 7, "Ann"},
        {"sip:2001@host", 0, "2001"},
        {"sip:2001@host", 1, "2001"},
        {"<sip:2001@host>", 1, "2001"},
        {"\"Ann\" <sip:2001>", 0, "Ann"},
        {"\"Ann\" <sip:2001>", 1, "Ann"},
        {"2001", 0, "2001"},
        {"Ann 2001", 1, "Ann 2001"},
        {"", 0, ""},
        {"\"Ann\"<sip:2001@host>", 1, "An"},
        {"\"a@b\" <sip:2001@host>", 0, ""},
        {"\"Ann\" <sip:@host>", 0, ""},
        {"\"\"sip:x@y", 1, ""},  // the length before "sip:" is negative
    };
    for (const auto &c : cases)
        EXPECT_EQ(caller_id_from(c.text, c.mode), c.id) << c.text << " mode " << c.mode;
}

TEST(CallerId, MidCutsLikeCString)
{
    struct {
        long first, count;
        const char *part;
    } cases[] = {
        {0, 3, "abc"}, {2, 10, "cdef"}, {6, 2, ""}, {7, 2, ""}, {1, -5, ""}, {-3, 2, "ab"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(mid("abcdef", c.first, c.count), c.part) << c.first << "," << c.count;
}

TEST(DialledText, StrtokFields)
{
    struct {
        const char *text;
        std::vector<std::string> fields;
    } cases[] = {
        {"2001", {"2001"}},
        {"2001|77|note", {"2001", "77", "note"}},
        {"2001||note", {"2001", "note"}},
        {"|2001", {"2001"}},
        {"|||", {}},
        {"", {}},
        {nullptr, {}},
        {"a|b|c|d", {"a", "b", "c", "d"}},
    };
    for (const auto &c : cases) {
        CStringList out;
        split_fields(c.text, "|", out);
        EXPECT_EQ(std::vector<std::string>(out.begin(), out.end()), c.fields)
            << (c.text ? c.text : "<null>");
    }
}

TEST(DialledText, OnlyTheFirst499CharactersAreSplit)
{
    std::string text(600, 'x');
    text[499] = '|';  // beyond the copy: never seen
    CStringList out;
    split_fields(text.c_str(), "|", out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out.front(), std::string(499, 'x'));
}

struct tm at(int year, int month, int day, int hour, int minute, int second)
{
    struct tm t {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return t;
}

TEST(RecordNames, DayFolderFileAndGsmForm)
{
    struct tm t = at(2024, 3, 5, 9, 7, 2);
    EXPECT_EQ(record_day(t), "2024-03-05");
    EXPECT_EQ(record_day_folder(kDefaultRecordRoot, t), "./record_wav/2024-03-05");
    EXPECT_EQ(record_file_name(t, "2001"), "2024-03-05_09-07-02_2001.wav");
    EXPECT_EQ(record_file_name(t, ""), "2024-03-05_09-07-02_.wav");
    EXPECT_EQ(gsm_form("2024-03-05_09-07-02_2001.wav"), "2024-03-05_09-07-02_2001_gsm.wav");
    EXPECT_EQ(gsm_form("/r/2024-12-31/x.wav"), "/r/2024-12-31/x_gsm.wav");
    EXPECT_EQ(record_file_name(at(2025, 12, 31, 23, 59, 59), "8001"),
              "2025-12-31_23-59-59_8001.wav");
}

TEST(RecordNames, FramePathKeepsBackslashesAndAppendsSidThenExtra)
{
    struct tm t = at(2024, 3, 5, 9, 7, 2);
    const std::string file = "2024-03-05_09-07-02_2001.wav";
    struct {
        const char *sid, *extra, *text;
    } cases[] = {
        {"", "", ".\\record_wav\\2024-03-05\\2024-03-05_09-07-02_2001.wav"},
        {"77", "note", ".\\record_wav\\2024-03-05\\2024-03-05_09-07-02_2001.wav|77|note"},
        {"note", "", ".\\record_wav\\2024-03-05\\2024-03-05_09-07-02_2001.wav|note"},
        {"", "note", ".\\record_wav\\2024-03-05\\2024-03-05_09-07-02_2001.wav"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(record_frame_path(t, file, c.sid, c.extra), c.text);
}

}  // namespace
