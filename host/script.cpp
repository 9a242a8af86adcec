// Splitting and reading the host's script lines.
#include "host/script.h"

#include <cerrno>
#include <cstdlib>

namespace host {

// Scans left to right with one index. The vector is cleared first, so a blank or comment line
// gives an empty one and true; after an unclosed quote it still holds the words read before it.
bool split_line(const std::string &line, std::vector<Word> *words, std::string *error)
{
    words->clear();
    size_t i = 0, n = line.size();
    while (i < n) {
        char c = line[i];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            ++i;
            continue;
        }
        // Tested only where a word would start, so a#b stays one word.
        if (c == '#')
            break;
        Word w;
        if (c == '"') {
            w.quoted = true;
            bool closed = false;
            for (++i; i < n; ++i) {
                // A backslash escapes only a quote or another backslash; before any other
                // character it is kept, so "C:\dir" comes through unchanged.
                if (line[i] == '\\' && i + 1 < n && (line[i + 1] == '"' || line[i + 1] == '\\')) {
                    w.text += line[++i];
                } else if (line[i] == '"') {
                    closed = true;
                    ++i;
                    break;
                } else {
                    w.text += line[i];
                }
            }
            if (!closed) {
                *error = "unclosed quote";
                return false;
            }
        } else {
            while (i < n && line[i] != ' ' && line[i] != '\t' && line[i] != '\r' &&
                   line[i] != '\n')
                w.text += line[i++];
            // Set only for the unquoted form; "<null>" in quotes is ordinary text.
            w.null = w.text == "<null>";
        }
        words->push_back(w);
    }
    return true;
}

bool parse_long(const std::string &text, int32_t *value)
{
    if (text.empty())
        return false;
    // strtoll sets errno on overflow but never clears it, so a stale ERANGE would reject a good
    // number.
    errno = 0;
    char *end = nullptr;
    long long v = strtoll(text.c_str(), &end, 10);
    if (*end != '\0' || errno == ERANGE || v < INT32_MIN || v > INT32_MAX ||
        !(isdigit(static_cast<unsigned char>(text.back()))))
        return false;
    // strtoll skips leading blanks, so a quoted " 5" would pass without this test.
    if (text[0] != '-' && text[0] != '+' && !isdigit(static_cast<unsigned char>(text[0])))
        return false;
    *value = static_cast<int32_t>(v);
    return true;
}

namespace {

// Accepts 0 to 2147483647 and leaves *ms alone on failure, so a default set beforehand survives.
bool parse_ms(const Word &w, uint32_t *ms)
{
    int32_t v;
    if (w.quoted || !parse_long(w.text, &v) || v < 0)
        return false;
    *ms = static_cast<uint32_t>(v);
    return true;
}

}  // namespace

bool parse_line(const std::string &text, Line *line, std::string *error)
{
    std::vector<Word> words;
    *line = Line();
    if (!split_line(text, &words, error))
        return false;
    if (words.empty())
        return true;
    const Word &head = words[0];
    if (head.quoted || head.null) {
        *error = "a line starts with a name";
        return false;
    }
    const std::string &cmd = head.text;
    if (cmd == "wait") {
        if (words.size() != 2 || !parse_ms(words[1], &line->ms)) {
            *error = "wait takes one time in milliseconds";
            return false;
        }
        line->kind = LineKind::Wait;
        return true;
    }
    if (cmd == "expect") {
        if (words.size() < 2 || words[1].quoted || words[1].null) {
            *error = "expect takes an event name";
            return false;
        }
        line->kind = LineKind::Expect;
        line->name = words[1].text;
        line->ms = kDefaultExpectMs;
        size_t end = words.size();
        // For expect Changed 5 within 200 there are five words: words[3] is the keyword, ms
        // becomes 200 and end drops to 3, leaving 5 as the only argument. A quoted "within" counts
        // as an argument.
        if (end >= 4 && !words[end - 2].quoted && words[end - 2].text == "within") {
            if (!parse_ms(words[end - 1], &line->ms)) {
                *error = "within takes a time in milliseconds";
                return false;
            }
            end -= 2;
        }
        line->args.assign(words.begin() + 2, words.begin() + static_cast<long>(end));
        return true;
    }
    if (cmd == "release" || cmd == "quit") {
        if (words.size() != 1) {
            *error = cmd + " takes no arguments";
            return false;
        }
        line->kind = cmd == "release" ? LineKind::Release : LineKind::Quit;
        return true;
    }
    // Any other first word is taken as a method name; whether the control has such a method is not
    // checked here.
    line->kind = LineKind::Call;
    line->name = cmd;
    line->args.assign(words.begin() + 1, words.end());
    return true;
}

// Escapes the same two characters that split_line unescapes, so a printed text reads back as the
// same word.
std::string quote(const std::string &text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

}  // namespace host
