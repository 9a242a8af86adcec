// The reference host's script lines: one call or host command a line,
// words separated by blanks, texts with blanks in double quotes (with \"
// and \\ inside), "" the empty text, <null> a null BSTR, # a comment to
// the end of the line.
#ifndef HOST_SCRIPT_H
#define HOST_SCRIPT_H

#include <cstdint>
#include <string>
#include <vector>

namespace host {

struct Word {
    std::string text;
    bool quoted = false;  // written in double quotes
    bool null = false;    // <null>
};

// Splits a line into words. False (with a reason) for an unclosed quote.
bool split_line(const std::string &line, std::vector<Word> *words, std::string *error);

// A LONG argument: decimal, optionally signed, within 32 bits.
bool parse_long(const std::string &text, int32_t *value);

enum class LineKind { Empty, Call, Wait, Expect, Release, Quit };

struct Line {
    LineKind kind = LineKind::Empty;
    std::string name;         // method or event name
    std::vector<Word> args;   // call or expected event arguments
    uint32_t ms = 0;          // wait time, or the expect's limit
};

const uint32_t kDefaultExpectMs = 5000;

// Reads one line into its kind and parts. False (with a reason) for a line
// that is not well formed.
bool parse_line(const std::string &text, Line *line, std::string *error);

// A text as the host prints it: in double quotes, with " and \ escaped.
std::string quote(const std::string &text);

}  // namespace host

#endif
