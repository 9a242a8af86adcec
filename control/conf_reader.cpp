// The settings-file reader: reads the file one character at a time from the
// start on every lookup and stops at the first matching entry.
#include "control/conf_reader.h"

#include <locale.h>
#include <strings.h>

#include <cctype>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Each getter passes its request to conf_lookup, which opens the file, keeps the current section
// name in a local buffer and hands entry lines of the wanted section to conf_read_entry. The
// getter then converts the value found, or the default text, with the same helper. The reading
// helpers share only the position of the open FILE: each consumes characters and leaves the next
// one for whoever reads after it, so adding or dropping a read shifts every later step. Between
// calls nothing survives except the C locale that text_to_float creates once.
constexpr size_t kMaxText = CONF_TEXT_SIZE - 1;

// White space other than LF.
bool is_blank(int c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

// A byte 0xFF reads as the end of the file.
bool is_end(int c)
{
    return c == EOF || c == 0xFF;
}

void message(const char *text)
{
    fputs(text, stdout);
    fflush(stdout);
}

void message_with(const char *format, const char *text)
{
    printf(format, text);
    fflush(stdout);
}

// A growing text of at most kMaxText characters.
struct Text {
    char buf[CONF_TEXT_SIZE];
    size_t len = 0;

    Text() { buf[0] = '\0'; }
    bool full() const { return len >= kMaxText; }
    // Makes no bounds check, so test full() first. The last add allowed writes index 398 and puts
    // the NUL at 399, the final byte of buf.
    void add(char c)
    {
        buf[len++] = c;
        buf[len] = '\0';
    }
    // One step is enough because the readers store a run of blanks as a single space, so at most
    // one can stand at the end.
    void drop_trailing_space()
    {
        if (len > 0 && buf[len - 1] == ' ')
            buf[--len] = '\0';
    }
};

// LF is returned and not skipped, since it ends a name, a value or a header. The result stays an
// int so that EOF differs from all byte values.
int conf_skip_blanks(FILE *f)
{
    int c;
    do {
        c = getc(f);
    } while (is_blank(c));
    return c;
}

// Reads up to and including the next LF; returns LF or the end it met.
int conf_skip_line(FILE *f)
{
    int c;
    do {
        c = getc(f);
    } while (c != '\n' && !is_end(c));
    return c;
}

// `ended` means the header was accepted but the end of the file came on its line, so no entry can
// follow; `failed` makes conf_lookup give up.
enum class SectionResult { ok, failed, ended };

// After "[": the header's name becomes the current section.
SectionResult conf_read_section(FILE *f, char *section)
{
    Text name;
    int c = conf_skip_blanks(f);
    for (;;) {
        if (c == '\n') {
            message("Can't fine \"]\" in configuration file.\n");
            return SectionResult::failed;
        }
        if (is_end(c))
            return SectionResult::failed;
        if (c == ']')
            break;
        if (name.full()) {
            message("Parameter name is too long.\n");
            return SectionResult::failed;
        }
        if (is_blank(c)) {
            name.add(' ');
            c = conf_skip_blanks(f);
            continue;
        }
        name.add(static_cast<char>(c));
        c = getc(f);
    }
    if (name.len == 0) {
        message("Empty section name in configuration file.\n");
        return SectionResult::failed;
    }
    // Written only once the name is complete, so a failed header leaves the old section in place.
    // `section` must hold CONF_TEXT_SIZE bytes; the + 1 copies the NUL.
    memcpy(section, name.buf, name.len + 1);
    return is_end(conf_skip_line(f)) ? SectionResult::ended : SectionResult::ok;
}

enum class EntryResult { match, no_match, ended };

// One entry line starting with `c`; copies the value into `out` when its
// name is `wanted`.
EntryResult conf_read_entry(FILE *f, int c, const char *wanted, char *out)
{
    Text name;
    for (;;) {
        // The first "=" ends the name, and later ones belong to the value: "a = b = c" gives the
        // name "a" and the value "b = c".
        if (c == '=')
            break;
        if (c == '\n') {
            message_with("Ignoring badly formed line in configuration file: %s\n", name.buf);
            return EntryResult::no_match;
        }
        if (is_end(c) || c == '\0') {
            message_with("Unexpected end-of-file at: %s\n", name.buf);
            return c == EOF ? EntryResult::ended : EntryResult::no_match;
        }
        if (name.full()) {
            message("Parameter name is too long.\n");
            return EntryResult::no_match;
        }
        if (is_blank(c)) {
            name.add(' ');
            c = conf_skip_blanks(f);
            continue;
        }
        name.add(static_cast<char>(c));
        c = getc(f);
    }
    if (name.len == 0) {
        message("Invalid parameter name in config file.\n");
        return EntryResult::no_match;
    }
    name.drop_trailing_space();

    Text value;
    // With nothing after "=", this returns the LF at once and the value is empty. Such an entry
    // still counts as found, so the default is not used.
    c = conf_skip_blanks(f);
    while (c != '\n' && !is_end(c)) {
        // Tested before is_blank, which also accepts CR: "a\rb" becomes "ab" and not "a b".
        if (c == '\r') {
            c = getc(f);
            continue;
        }
        if (value.full()) {
            message("Parameter value is too long.\n");
            return EntryResult::no_match;
        }
        if (is_blank(c)) {
            value.add(' ');
            c = conf_skip_blanks(f);
            continue;
        }
        value.add(static_cast<char>(c));
        c = getc(f);
    }
    value.drop_trailing_space();

    // conf_match_entry
    if (strcasecmp(name.buf, wanted) != 0)
        return c == EOF ? EntryResult::ended : EntryResult::no_match;
    memcpy(out, value.buf, value.len + 1);
    return EntryResult::match;
}

bool section_matches(const char *current, const char *wanted)
{
    // An accepted header never has an empty name, so an empty current section means that no header
    // has been passed yet.
    if (!wanted)
        return current[0] == '\0';
    return strncmp(current, wanted, CONF_TEXT_SIZE) == 0;
}

// Copies a text into a field of `size` bytes, cut to size - 1 characters.
void copy_cut(char *dst, size_t size, const char *src)
{
    // Without this test size - 1 would wrap around to a huge length.
    if (size == 0)
        return;
    size_t n = strnlen(src, size - 1);
    memcpy(dst, src, n);
    dst[n] = '\0';
}

const char *skip_space(const char *p)
{
    // The cast matters: isspace is undefined for negative values, which a plain char above 0x7F
    // can have.
    while (*p && isspace(static_cast<unsigned char>(*p)))
        ++p;
    return p;
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// Leading white space, an optional sign, decimal digits; digits beyond the
// 32-bit range saturate.
int32_t text_to_int(const char *text)
{
    const char *p = skip_space(text);
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    int64_t value = 0;
    // The negative range reaches one further, to 2147483648. For "-2147483649" the value passes
    // this limit at the last digit, is clamped and gives INT32_MIN. The 64-bit type leaves room
    // for the one multiplication before the check. Text without digits gives 0.
    const int64_t limit = negative ? -static_cast<int64_t>(INT32_MIN) : INT32_MAX;
    for (; is_digit(*p); ++p) {
        value = value * 10 + (*p - '0');
        if (value > limit) {
            value = limit;
            break;
        }
    }
    return static_cast<int32_t>(negative ? -value : value);
}

// Leading white space, sign, digits with an optional fraction, an optional
// exponent. Read in the C locale whatever the process's numeric locale.
float text_to_float(const char *text)
{
    const char *start = skip_space(text);
    const char *p = start;
    if (*p == '+' || *p == '-')
        ++p;
    const char *digits = p;
    while (is_digit(*p))
        ++p;
    bool any = p != digits;
    if (*p == '.') {
        const char *frac = ++p;
        while (is_digit(*p))
            ++p;
        any = any || p != frac;
    }
    if (!any)
        return 0.0f;
    if (*p == 'e' || *p == 'E') {
        const char *q = p + 1;
        if (*q == '+' || *q == '-')
            ++q;
        // The exponent counts only if a digit follows: "1.5e3x" is read as 1500, "1.5e" as 1.5.
        if (is_digit(*q)) {
            while (is_digit(*q))
                ++q;
            p = q;
        }
    }
    // Only the scanned span is converted, so forms that strtod would accept, such as "inf" or
    // hexadecimal, do not get through: "0x10" gives 0.
    std::string number(start, p);
    static locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    double d = c_locale ? strtod_l(number.c_str(), nullptr, c_locale) : strtod(number.c_str(), nullptr);
    // Checked before the cast because converting a double outside float's range is undefined;
    // "1e39" gives infinity.
    if (d > FLT_MAX)
        return HUGE_VALF;
    if (d < -FLT_MAX)
        return -HUGE_VALF;
    return static_cast<float>(d);
}

}  // namespace

int conf_lookup(const char *path, const char *section, const char *name, char *out)
{
    if (!path || !name || !out)
        return -1;
    FILE *f = fopen(path, "rb");
    if (!f)
        return -1;
    char current[CONF_TEXT_SIZE] = "";
    bool found = false;
    int c = conf_skip_blanks(f);
    while (!is_end(c) && !found) {
        if (c == '#' || c == ';') {
            if (is_end(conf_skip_line(f)))
                break;
        } else if (c == '[') {
            SectionResult r = conf_read_section(f, current);
            // A broken header ends the whole lookup, even if a match stands further down. Reading
            // on would file the following entries under the previous section.
            if (r == SectionResult::failed) {
                fclose(f);
                return -1;
            }
            if (r == SectionResult::ended)
                break;
        } else if (c == ']') {
            message("Ignoring badly formed line in configuration file\n");
        } else if (c != '\n' && c != '\\') {
            if (section_matches(current, section)) {
                EntryResult r = conf_read_entry(f, c, name, out);
                if (r == EntryResult::match)
                    found = true;
                else if (r == EntryResult::ended)
                    break;
            }
        }
        if (!found)
            c = conf_skip_blanks(f);
    }
    fclose(f);
    return found ? 0 : -1;
}

int conf_get_int(int32_t *out, const char *name, const char *path, const char *section,
                 const char *default_text)
{
    // Must have CONF_TEXT_SIZE bytes, as conf_lookup takes no size and may fill them all.
    char value[CONF_TEXT_SIZE] = "";
    int r = conf_lookup(path, section, name, value);
    // A null default converts like empty text and stores 0. The default takes the same path as a
    // file value, so "12abc" gives 12 from either source.
    const char *text = r == 0 ? value : (default_text ? default_text : "");
    if (out)
        *out = text_to_int(text);
    return r;
}

int conf_get_float(float *out, const char *name, const char *path, const char *section,
                   const char *default_text)
{
    char value[CONF_TEXT_SIZE] = "";
    int r = conf_lookup(path, section, name, value);
    const char *text = r == 0 ? value : (default_text ? default_text : "");
    if (out)
        *out = text_to_float(text);
    return r;
}

int conf_get_string(char *out, size_t out_size, const char *name, const char *path,
                    const char *section, const char *default_text)
{
    char value[CONF_TEXT_SIZE] = "";
    int r = conf_lookup(path, section, name, value);
    // With a null `out` the call only tells whether the entry exists.
    if (!out)
        return r;
    if (r == 0)
        copy_cut(out, out_size, value);
    else if (default_text)
        copy_cut(out, out_size, default_text);
    return r;
}
