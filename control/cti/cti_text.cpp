// UTF-8 to the locale's code set, over iconv.
#include "control/cti/cti_text.h"

#include <iconv.h>
#include <langinfo.h>

#include <cstring>

namespace cti {

// Turns UTF-8 into the locale's code set and hands the input back unchanged when no conversion is
// needed or iconv fails, so a half-converted text is not returned. A plain ASCII locale counts as
// UTF-8.
std::string locale_codeset()
{
    const char *set = nl_langinfo(CODESET);
    if (!set || !*set || strcmp(set, "ANSI_X3.4-1968") == 0 || strcmp(set, "ASCII") == 0)
        return "UTF-8";
    return set;
}

std::string locale_text(const char *utf8)
{
    std::string source = utf8 ? utf8 : "";
    std::string set = locale_codeset();
    if (set == "UTF-8" || set == "utf8" || source.empty())
        return source;
    iconv_t cd = iconv_open(set.c_str(), "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1))
        return source;
    // Four output bytes per input byte plus 8, so 10 bytes get 48.
    std::string out(source.size() * 4 + 8, '\0');
    char *in = &source[0];
    size_t in_left = source.size();
    char *dst = &out[0];
    size_t out_left = out.size();
    size_t r = iconv(cd, &in, &in_left, &dst, &out_left);
    iconv_close(cd);
    if (r == static_cast<size_t>(-1) || in_left != 0)
        return source;
    out.resize(out.size() - out_left);
    return out;
}

}  // namespace cti
