// Strict reading of SIP addresses (From, To, Contact, the account's
// identity). libre's decoder takes almost any text; what a peer could not
// read back, or what would end a header early, is refused here. Header
// values are read as on one line, their folds unfolded.
#include <strings.h>

#include <cctype>
#include <cstring>
#include <string>

#include "engine/stack/ua_internal.h"

namespace {

bool is_lws(char c) { return c == ' ' || c == '\t'; }

bool in_set(char c, const char *set) { return c != '\0' && std::strchr(set, c) != nullptr; }

bool is_alnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

bool is_hex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// RFC 3261 token characters (display names without quotes).
bool is_token(char c) { return is_alnum(c) || in_set(c, "-.!%*_+`'~"); }

// User part: unreserved, escaped and user-unreserved characters, and the
// password after a colon.
bool user_valid(const char *p, const char *end)
{
    if (p == end)
        return false;
    for (; p < end; ++p) {
        if (*p == '%') {
            if (end - p < 3 || !is_hex(p[1]) || !is_hex(p[2]))
                return false;
            p += 2;
        } else if (!is_alnum(*p) && !in_set(*p, "-_.!~*'()&=+$,;?/:")) {
            return false;
        }
    }
    return true;
}

// host [":" port]: a name or IPv4 address, or an IPv6 reference in brackets.
bool hostport_valid(const char *p, const char *end)
{
    const char *host_end;
    if (p < end && *p == '[') {
        host_end = static_cast<const char *>(std::memchr(p, ']', static_cast<size_t>(end - p)));
        if (!host_end || host_end == p + 1)
            return false;
        for (const char *q = p + 1; q < host_end; ++q) {
            if (!is_hex(*q) && *q != ':' && *q != '.')
                return false;
        }
        ++host_end;
    } else {
        host_end = p;
        while (host_end < end && (is_alnum(*host_end) || *host_end == '.' || *host_end == '-'))
            ++host_end;
        if (host_end == p)
            return false;
    }
    if (host_end == end)
        return true;
    if (*host_end != ':')
        return false;
    const char *port = host_end + 1;
    if (port == end || end - port > 5)
        return false;
    unsigned value = 0;
    for (const char *q = port; q < end; ++q) {
        if (!std::isdigit(static_cast<unsigned char>(*q)))
            return false;
        value = value * 10 + static_cast<unsigned>(*q - '0');
    }
    return value >= 1 && value <= 65535;
}

// A URI as it may stand between angle brackets: a scheme, and for sip and
// sips an optional user, a host, an optional port, then parameters.
bool uri_valid(const char *p, const char *end)
{
    for (const char *q = p; q < end; ++q) {
        unsigned char c = static_cast<unsigned char>(*q);
        if (c <= 0x20 || c == 0x7f || in_set(*q, "<>\"\\"))
            return false;
    }
    const char *colon = static_cast<const char *>(std::memchr(p, ':', static_cast<size_t>(end - p)));
    if (!colon || colon == p || !std::isalpha(static_cast<unsigned char>(*p)) || colon + 1 == end)
        return false;
    for (const char *q = p; q < colon; ++q) {
        if (!is_alnum(*q) && !in_set(*q, "+-."))
            return false;
    }
    size_t scheme_len = static_cast<size_t>(colon - p);
    bool sip = (scheme_len == 3 && strncasecmp(p, "sip", 3) == 0) ||
               (scheme_len == 4 && strncasecmp(p, "sips", 4) == 0);
    if (!sip)
        return true;
    const char *rest = colon + 1;
    const char *at = static_cast<const char *>(std::memchr(rest, '@', static_cast<size_t>(end - rest)));
    const char *host = rest;
    if (at) {
        if (!user_valid(rest, at))
            return false;
        host = at + 1;
    }
    const char *host_end = host;
    while (host_end < end && *host_end != ';' && *host_end != '?')
        ++host_end;
    return hostport_valid(host, host_end);
}

// Display name: a closed quoted string, or tokens separated by blanks.
bool display_valid(const char *p, const char *end)
{
    while (p < end && is_lws(*p))
        ++p;
    while (end > p && is_lws(end[-1]))
        --end;
    if (p == end)
        return true;
    if (*p == '"') {
        for (++p; p < end; ++p) {
            if (*p == '\\') {
                if (++p == end)
                    return false;
            } else if (*p == '"') {
                return p + 1 == end;
            } else if (static_cast<unsigned char>(*p) < 0x20) {
                return false;
            }
        }
        return false;
    }
    // Unquoted names in other code pages are not tokens, but harm no parse.
    for (; p < end; ++p) {
        if (!is_token(*p) && !is_lws(*p) && static_cast<unsigned char>(*p) < 0x80)
            return false;
    }
    return true;
}

// What follows the address: nothing, or header parameters, whose quoted
// values may hold anything but a line break (+sip.instance="<urn:...>").
bool params_valid(const char *p, const char *end)
{
    while (p < end && is_lws(*p))
        ++p;
    if (p == end)
        return true;
    if (*p != ';')
        return false;
    bool quoted = false;
    for (; p < end; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c == '\r' || c == '\n')
            return false;
        if (quoted && c == '\\' && p + 1 < end)
            ++p;
        else if (c == '"')
            quoted = !quoted;
        else if (!quoted && (c < 0x20 || c == 0x7f || c == '<' || c == '>'))
            return false;
    }
    return !quoted;
}

// The opening angle bracket, outside a quoted display name.
const char *find_laquot(const char *p, const char *end)
{
    bool quoted = false;
    for (; p < end; ++p) {
        if (quoted && *p == '\\' && p + 1 < end)
            ++p;
        else if (*p == '"')
            quoted = !quoted;
        else if (!quoted && *p == '<')
            return p;
    }
    return nullptr;
}

// The end of the quoted string that opens at p (past its closing quote).
const char *quoted_end(const char *p, const char *end)
{
    for (++p; p < end; ++p) {
        if (*p == '\\' && p + 1 < end)
            ++p;
        else if (*p == '"')
            return p + 1;
    }
    return end;
}

}  // namespace

std::string ua_unfold(const struct pl *value)
{
    std::string out;
    if (!value || !value->p)
        return out;
    const char *p = value->p;
    const char *end = value->p + value->l;
    while (p < end) {
        if (end - p >= 3 && p[0] == '\r' && p[1] == '\n' && is_lws(p[2])) {
            out += ' ';
            p += 2;
            while (p < end && is_lws(*p))
                ++p;
            continue;
        }
        out += *p++;
    }
    return out;
}

std::string ua_addr_caller_text(const struct pl *text)
{
    if (!text || !pl_isset(text))
        return "";
    const char *p = text->p;
    const char *end = text->p + text->l;
    while (p < end && is_lws(*p))
        ++p;
    std::string name;
    std::string uri;
    const char *laquot = find_laquot(p, end);
    if (laquot) {
        const char *raquot = static_cast<const char *>(
            std::memchr(laquot, '>', static_cast<size_t>(end - laquot)));
        uri.assign(laquot + 1, raquot ? raquot : end);
        if (p < laquot && *p == '"') {
            const char *close = quoted_end(p, laquot);
            name.assign(p + 1, close > p + 1 && close[-1] == '"' ? close - 1 : close);
        } else {
            // Tokens separated by blanks and tabs: one blank between words.
            for (const char *q = p; q < laquot;) {
                while (q < laquot && is_lws(*q))
                    ++q;
                const char *word = q;
                while (q < laquot && !is_lws(*q))
                    ++q;
                if (q == word)
                    break;
                if (!name.empty())
                    name += ' ';
                name.append(word, q);
            }
        }
    } else {
        const char *uri_end = p;
        while (uri_end < end && *uri_end != ';' && !is_lws(*uri_end))
            ++uri_end;
        uri.assign(p, uri_end);
    }
    if (name.empty())
        return "<" + uri + ">";
    return "\"" + name + "\" <" + uri + ">";
}

bool ua_addr_valid(const struct pl *text)
{
    if (!text || !pl_isset(text))
        return false;
    const char *p = text->p;
    const char *end = text->p + text->l;
    while (p < end && is_lws(*p))
        ++p;
    const char *laquot = find_laquot(p, end);
    if (laquot) {
        const char *raquot = static_cast<const char *>(
            std::memchr(laquot, '>', static_cast<size_t>(end - laquot)));
        return raquot && display_valid(p, laquot) && uri_valid(laquot + 1, raquot) &&
               params_valid(raquot + 1, end);
    }
    // addr-spec: the URI ends where the header's parameters begin.
    const char *uri_end = p;
    while (uri_end < end && *uri_end != ';' && !is_lws(*uri_end))
        ++uri_end;
    return uri_valid(p, uri_end) && params_valid(uri_end, end);
}
