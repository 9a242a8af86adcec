// The reference host's script lines.
#include "host/script.h"

#include <gtest/gtest.h>

namespace {

using host::Line;
using host::LineKind;

// Checks the host's script reader without a control or a child process. Tables of input lines go
// through split_line, which cuts a line into words and marks them quoted or null, and parse_line,
// which sorts a line into a host command or a method call. The last test covers the conversion of
// LONG arguments and the quoting of texts for output.
TEST(HostScript, SplitsWordsQuotesAndNulls)
{
    // A backslash escapes only a quote or another backslash, so "C:\dir" keeps its own. '#' starts
    // a comment only at the beginning of a word: a#b stays whole. An unquoted <null> is a null, a
    // quoted one is plain text. A trailing carriage return counts as white space.
    struct {
        const char *line;
        std::vector<std::string> texts;
        std::vector<int> flags;  // 1 quoted, 2 null
    } cases[] = {
        {"", {}, {}},
        {"   # only a comment", {}, {}},
        {"Login 1001 \"pass word\" 555 0", {"Login", "1001", "pass word", "555", "0"}, {0, 0, 1, 0, 0}},
        {"SetValue \"\" <null>", {"SetValue", "", "<null>"}, {0, 1, 2}},
        {"X \"<null>\"", {"X", "<null>"}, {0, 1}},
        {"X \"a \\\"q\\\" \\\\ b\"", {"X", "a \"q\" \\ b"}, {0, 1}},
        {"X \"C:\\dir\"", {"X", "C:\\dir"}, {0, 1}},
        {"X a#b # tail", {"X", "a#b"}, {0, 0}},
        {"X \"# kept\" \t y\r", {"X", "# kept", "y"}, {0, 1, 0}},
        {"\xe4\xb8\xad \"\xe6\x96\x87\"", {"\xe4\xb8\xad", "\xe6\x96\x87"}, {0, 1}},
    };
    for (const auto &c : cases) {
        std::vector<host::Word> words;
        std::string error;
        ASSERT_TRUE(host::split_line(c.line, &words, &error)) << c.line;
        // The loop indexes the expected texts and flags by the word number, so the counts have to
        // agree first.
        ASSERT_EQ(words.size(), c.texts.size()) << c.line;
        for (size_t i = 0; i < words.size(); ++i) {
            EXPECT_EQ(words[i].text, c.texts[i]) << c.line;
            EXPECT_EQ(words[i].quoted, (c.flags[i] & 1) != 0) << c.line;
            EXPECT_EQ(words[i].null, (c.flags[i] & 2) != 0) << c.line;
        }
    }
    std::vector<host::Word> words;
    std::string error;
    EXPECT_FALSE(host::split_line("X \"open", &words, &error));
    // The last quote is escaped and belongs to the text, which leaves the string open.
    EXPECT_FALSE(host::split_line("X \"ends in escape\\\"", &words, &error));
}

TEST(HostScript, ReadsHostCommands)
{
    // An expect without "within" and a time waits 5000 ms. "within" is special only when a time
    // follows it.
    struct {
        const char *text;
        LineKind kind;
        std::string name;
        size_t args;
        uint32_t ms;
    } cases[] = {
        {"wait 250", LineKind::Wait, "", 0, 250},
        {"expect ChangeState", LineKind::Expect, "ChangeState", 0, 5000},
        {"expect ChangeState 2", LineKind::Expect, "ChangeState", 1, 5000},
        {"expect LogoffResponse \"1001\" within 800", LineKind::Expect, "LogoffResponse", 1, 800},
        {"expect X within", LineKind::Expect, "X", 1, 5000},  // "within" alone is an argument
        {"release", LineKind::Release, "", 0, 0},
        {"quit # done", LineKind::Quit, "", 0, 0},
        {"InitIp", LineKind::Call, "InitIp", 0, 0},
        {"Dialout 1 \"1001\" \"138\" \"\"", LineKind::Call, "Dialout", 4, 0},
        {"  ", LineKind::Empty, "", 0, 0},
    };
    for (const auto &c : cases) {
        Line line;
        std::string error;
        ASSERT_TRUE(host::parse_line(c.text, &line, &error)) << c.text << ": " << error;
        EXPECT_EQ(line.kind, c.kind) << c.text;
        EXPECT_EQ(line.name, c.name) << c.text;
        EXPECT_EQ(line.args.size(), c.args) << c.text;
        // The other kinds have no time, so their ms is not compared.
        if (c.kind == LineKind::Wait || c.kind == LineKind::Expect) {
            EXPECT_EQ(line.ms, c.ms) << c.text;
        }
    }
    // Times must be bare, non-negative numbers; a quoted "10" is refused. A method or event name
    // may not be quoted or null, and release and quit take no arguments.
    const char *bad[] = {"wait", "wait x", "wait -5", "wait \"10\"", "wait 1 2", "expect",
                         "expect \"X\"", "expect X within soon", "release now", "quit 1",
                         "\"Quoted\" 1", "<null>", "X \"unclosed"};
    for (const char *b : bad) {
        Line line;
        std::string error;
        EXPECT_FALSE(host::parse_line(b, &line, &error)) << b;
        EXPECT_FALSE(error.empty()) << b;
    }
}

TEST(HostScript, LongArguments)
{
    // The whole 32-bit range is accepted and the first value past it is not. A sign is allowed;
    // blanks, hex and trailing characters are refused.
    struct {
        const char *text;
        bool ok;
        int32_t value;
    } cases[] = {{"0", true, 0},         {"-1", true, -1},
                 {"+7", true, 7},        {"2147483647", true, 2147483647},
                 {"-2147483648", true, INT32_MIN},
                 {"2147483648", false, 0}, {"", false, 0}, {"1x", false, 0},
                 {" 1", false, 0},       {"-", false, 0},  {"0x10", false, 0}};
    for (const auto &c : cases) {
        int32_t v = 99;
        EXPECT_EQ(host::parse_long(c.text, &v), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
    // quote() adds the escapes that split_line takes away, so printed texts can be used in a
    // script again.
    EXPECT_EQ(host::quote("a\"b\\c"), "\"a\\\"b\\\\c\"");
}

}  // namespace
