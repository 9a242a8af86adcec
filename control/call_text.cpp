// Caller id rules and the dialled-text split.
#include "control/call_text.h"

#include <cstring>

namespace korvant {

std::string mid(const std::string &text, long first, long count)
{
    long length = static_cast<long>(text.size());
    if (first < 0)
        first = 0;
    if (count < 0)
        count = 0;
    if (first > length)
        return std::string();
    if (first + count > length)
        count = length - first;
    return text.substr(static_cast<size_t>(first), static_cast<size_t>(count));
}

namespace {

long position(const std::string &text, const char *what)
{
    size_t at = text.find(what);
    return at == std::string::npos ? -1 : static_cast<long>(at);
}

// The user part of the URI: from 4 after "sip:" up to the first "@".
bool rule_u(const std::string &text, std::string *id)
{
    long sip = position(text, "sip:"), at = position(text, "@");
    if (sip < 0 || at < 0)
        return false;
    *id = mid(text, sip + 4, at - sip - 4);
    return true;
}

// The quoted name: from 1 after the quote, leaving out the three characters
// before "sip:" (closing quote, blank, "<").
bool rule_q(const std::string &text, std::string *id)
{
    long quote = position(text, "\""), sip = position(text, "sip:");
    if (quote < 0 || sip < 0)
        return false;
    *id = mid(text, quote + 1, sip - quote - 4);
    return true;
}

}  // namespace

std::string caller_id_from(const std::string &text, int mode)
{
    std::string id;
    if (mode == 0) {
        if (rule_u(text, &id) || rule_q(text, &id))
            return id;
    } else {
        if (rule_q(text, &id) || rule_u(text, &id))
            return id;
    }
    return text;
}

}  // namespace korvant

void split_fields(const char *text, const char *separators, CStringList &out)
{
    char copy[500];
    size_t n = text ? strnlen(text, sizeof copy - 1) : 0;
    memcpy(copy, text ? text : "", n);
    copy[n] = '\0';
    char *save = nullptr;
    for (char *field = strtok_r(copy, separators, &save); field;
         field = strtok_r(nullptr, separators, &save))
        out.push_back(field);
}
