// Texts of the call handling: the caller id taken from the engine's SIP text,
// the field split of a dialled text, and the cut that CString::Mid makes.
#ifndef CONTROL_CALL_TEXT_H
#define CONTROL_CALL_TEXT_H

#include <list>
#include <string>

namespace korvant {

// The part of `text` from `first` with `count` characters, cut as
// CString::Mid cuts: a negative count is empty, a part past the end stops
// there.
std::string mid(const std::string &text, long first, long count);

// The caller id of an incoming call from its SIP text ("Ann" <sip:2001@host>):
// mode 0 takes the URI's user part first, any other mode the quoted name
// first; the whole text when neither rule applies.
std::string caller_id_from(const std::string &text, int mode);

}  // namespace korvant

using CStringList = std::list<std::string>;

// The strtok fields of the first 499 characters of `text`, appended to
// `out`: every separator ends a field, and empty fields vanish.
void split_fields(const char *text, const char *separators, CStringList &out);

#endif
