// GUIDs, BSTRs and VARIANTs of the runtime.
#include "platform/com.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {
// A namespace-scope const has internal linkage unless an earlier declaration says extern. The
// declarations in platform/com.h supply that, so an identifier defined here must also be declared
// there or other libraries cannot link to it.
const IID IID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
const IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IClassFactory = {0x00000001, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IDispatch = {0x00020400, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_ITypeInfo = {0x00020401, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_ITypeLib = {0x00020402, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_ITypeComp = {0x00020403, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
// The four connection point identifiers differ only in the last digit of Data1, 284 to 287, so a
// slip there silently turns one interface into another.
const IID IID_IConnectionPointContainer = {
    0xB196B284, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
const IID IID_IEnumConnectionPoints = {
    0xB196B285, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
const IID IID_IConnectionPoint = {
    0xB196B286, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
const IID IID_IEnumConnections = {
    0xB196B287, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
const IID IID_ISupportErrorInfo = {
    0xDF0B3D60, 0x548F, 0x101B, {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};
}

// ---- GUIDs ----------------------------------------------------------------

namespace platform {

// Data4 is split as the text form requires: its first two bytes make the fourth group, the other
// six the fifth. IID_IDispatch gives {00020400-0000-0000-C000-000000000046}.
std::string guid_to_string(REFGUID g)
{
    // The text is 38 characters plus the NUL, which fits in 40.
    char buf[40];
    snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1,
             g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4],
             g.Data4[5], g.Data4[6], g.Data4[7]);
    return buf;
}

namespace {

// Returns 0 to 15, or -1 for a character that is not a hex digit, so callers test for a negative
// result before they use it.
int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Reads `digits` hex digits at text[pos]; false on a non-hex character.
bool read_hex(const std::string &text, size_t pos, int digits, uint32_t *out)
{
    // There is no bounds check here: the caller has already fixed the text's length. Up to eight
    // digits fit the 32-bit result.
    uint32_t v = 0;
    for (int i = 0; i < digits; ++i) {
        int h = hex_value(text[pos + i]);
        if (h < 0)
            return false;
        // Each digit moves the earlier ones up four bits: "1F" gives 0x1, then 0x1F.
        v = (v << 4) | static_cast<uint32_t>(h);
    }
    *out = v;
    return true;
}

}  // namespace

bool guid_from_string(const std::string &text, GUID *guid)
{
    // {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}
    if (text.size() != 38 || text[0] != '{' || text[37] != '}' || text[9] != '-' ||
        text[14] != '-' || text[19] != '-' || text[24] != '-')
        return false;
    // The value is built in a local and stored only after each group has parsed, so a failure
    // leaves *guid untouched.
    GUID g;
    uint32_t v;
    if (!read_hex(text, 1, 8, &v))
        return false;
    g.Data1 = v;
    if (!read_hex(text, 10, 4, &v))
        return false;
    g.Data2 = static_cast<uint16_t>(v);
    if (!read_hex(text, 15, 4, &v))
        return false;
    g.Data3 = static_cast<uint16_t>(v);
    // Text positions of the eight Data4 byte pairs. The jump from 22 to 25 steps over the dash at
    // 24.
    static const size_t byte_pos[8] = {20, 22, 25, 27, 29, 31, 33, 35};
    for (int i = 0; i < 8; ++i) {
        if (!read_hex(text, byte_pos[i], 2, &v))
            return false;
        g.Data4[i] = static_cast<uint8_t>(v);
    }
    *guid = g;
    return true;
}

}  // namespace platform

namespace {

// Narrows text for the GUID parser. A character outside ASCII becomes '?', which no GUID contains,
// so it is rejected rather than mistaken for a digit. Stopping at 64 characters bounds the scan
// and still leaves overlong text longer than the 38 the parser demands.
std::string narrow_ascii(LPCOLESTR text)
{
    std::string s;
    if (!text)
        return s;
    for (; *text && s.size() < 64; ++text)
        s += *text < 0x80 ? static_cast<char>(*text) : '?';
    return s;
}

}  // namespace

// The size counts characters, not bytes, and must cover the NUL: 39 succeeds and returns 39, while
// 38 returns 0 and writes nothing.
int StringFromGUID2(REFGUID guid, LPOLESTR buffer, int size)
{
    std::string s = platform::guid_to_string(guid);
    if (!buffer || size < static_cast<int>(s.size()) + 1)
        return 0;
    for (size_t i = 0; i < s.size(); ++i)
        buffer[i] = static_cast<OLECHAR>(s[i]);
    buffer[s.size()] = 0;
    return static_cast<int>(s.size()) + 1;
}

// Null text is not an error: it yields CLSID_NULL with S_OK. Text that does not parse gives
// CO_E_CLASSSTRING and leaves *clsid as it was.
HRESULT CLSIDFromString(LPCOLESTR text, CLSID *clsid)
{
    if (!clsid)
        return E_INVALIDARG;
    if (!text) {
        *clsid = CLSID_NULL;
        return S_OK;
    }
    return platform::guid_from_string(narrow_ascii(text), clsid) ? S_OK : CO_E_CLASSSTRING;
}

// Works like CLSIDFromString, except that malformed text is reported as E_INVALIDARG.
HRESULT IIDFromString(LPCOLESTR text, IID *iid)
{
    if (!iid)
        return E_INVALIDARG;
    if (!text) {
        *iid = IID_NULL;
        return S_OK;
    }
    return platform::guid_from_string(narrow_ascii(text), iid) ? S_OK : E_INVALIDARG;
}

// ---- BSTR -----------------------------------------------------------------
// The block is an 8-byte header (4 bytes of padding, then the 32-bit byte
// length), the text, and a 16-bit NUL; the BSTR points just past the
// header, so the text stays 8-byte aligned.

namespace {

const size_t kHeader = 8;

// The length sits in the second half of the 8-byte header, 4 bytes before the text. The BSTR must
// not be null.
uint32_t *length_field(BSTR text)
{
    return reinterpret_cast<uint32_t *>(reinterpret_cast<char *>(text) - 4);
}

// Gives back the address malloc returned, the only one free accepts. It is valid only for a BSTR
// made by alloc_bytes.
char *block_of(BSTR text) { return reinterpret_cast<char *>(text) - kHeader; }

// A new BSTR of `bytes` bytes; copies `source` when given, else zero-fills.
BSTR alloc_bytes(const void *source, size_t bytes)
{
    // Keeps the byte length within its 32-bit field, with room for the header, the NUL and the
    // spare byte.
    if (bytes > UINT32_MAX - kHeader - sizeof(OLECHAR) - 1)
        return nullptr;
    // One extra byte so that an odd byte length still ends in a whole NUL char.
    char *block = static_cast<char *>(malloc(kHeader + bytes + sizeof(OLECHAR) + 1));
    if (!block)
        return nullptr;
    memset(block, 0, 4);
    uint32_t len = static_cast<uint32_t>(bytes);
    memcpy(block + 4, &len, 4);
    char *data = block + kHeader;
    if (source)
        memcpy(data, source, bytes);
    else
        memset(data, 0, bytes);
    // Clears three bytes. With an odd length such as 5, the 16-bit character at bytes 6 and 7 is
    // then still a whole NUL.
    memset(data + bytes, 0, sizeof(OLECHAR) + 1);
    return reinterpret_cast<BSTR>(data);
}

size_t olestr_len(const OLECHAR *text)
{
    size_t n = 0;
    while (text[n])
        ++n;
    return n;
}

}  // namespace

// Copies up to the first NUL. Null text gives a null BSTR, while empty text gives an allocated one
// of length 0.
BSTR SysAllocString(const OLECHAR *text)
{
    if (!text)
        return nullptr;
    return alloc_bytes(text, olestr_len(text) * sizeof(OLECHAR));
}

BSTR SysAllocStringLen(const OLECHAR *text, UINT length)
{
    // Guards the doubling below, so that the byte count stays under the limit in alloc_bytes.
    if (length > (UINT32_MAX / 2) - 16)
        return nullptr;
    return alloc_bytes(text, static_cast<size_t>(length) * sizeof(OLECHAR));
}

BSTR SysAllocStringByteLen(const char *bytes, UINT length)
{
    return alloc_bytes(bytes, length);
}

void SysFreeString(BSTR text)
{
    if (text)
        free(block_of(text));
}

// An odd byte length rounds down: 5 bytes count as 2 characters.
UINT SysStringLen(BSTR text) { return text ? *length_field(text) / sizeof(OLECHAR) : 0; }

UINT SysStringByteLen(BSTR text) { return text ? *length_field(text) : 0; }

// Replaces the text rather than resizing it: with a null source the new text is zero-filled and
// the old characters are not kept. If allocation fails, *text still holds the old string.
INT SysReAllocStringLen(BSTR *text, const OLECHAR *source, UINT length)
{
    if (!text)
        return FALSE;
    BSTR fresh = SysAllocStringLen(source, length);
    if (!fresh)
        return FALSE;
    SysFreeString(*text);  // after the copy: source may lie inside the old text
    *text = fresh;
    return TRUE;
}

INT SysReAllocString(BSTR *text, const OLECHAR *source)
{
    if (!text)
        return FALSE;
    // A null source frees the old string and leaves a null BSTR, which counts as success.
    if (!source) {
        SysFreeString(*text);
        *text = nullptr;
        return TRUE;
    }
    return SysReAllocStringLen(text, source, static_cast<UINT>(olestr_len(source)));
}

// ---- VARIANT --------------------------------------------------------------

void VariantInit(VARIANT *v)
{
    if (!v)
        return;
    memset(v, 0, sizeof *v);
    v->vt = VT_EMPTY;
}

HRESULT VariantClear(VARIANT *v)
{
    if (!v)
        return E_INVALIDARG;
    // A by-reference variant points at a value that belongs to someone else, so nothing is freed
    // or released for it.
    if (!(v->vt & VT_BYREF)) {
        switch (v->vt) {
        case VT_BSTR:
            SysFreeString(v->bstrVal);
            break;
        case VT_DISPATCH:
        // IDispatch derives from IUnknown and both pointers share the union's storage, so one
        // Release through punkVal serves both kinds.
        case VT_UNKNOWN:
            if (v->punkVal)
                v->punkVal->Release();
            break;
        default:
            break;
        }
    }
    VariantInit(v);
    return S_OK;
}

HRESULT VariantCopy(VARIANT *dst, const VARIANT *src)
{
    if (!dst || !src)
        return E_INVALIDARG;
    if (dst == src)
        return S_OK;
    // The copy is completed before dst is cleared. A failed allocation therefore leaves dst
    // intact, and an object held by both variants gains its new reference before the old one is
    // dropped.
    VARIANT copy = *src;
    if (!(src->vt & VT_BYREF)) {
        if (src->vt == VT_BSTR && src->bstrVal) {
            // Copying by byte length keeps embedded NULs and odd lengths, which a copy up to the
            // first NUL would lose.
            copy.bstrVal = SysAllocStringByteLen(reinterpret_cast<const char *>(src->bstrVal),
                                                 SysStringByteLen(src->bstrVal));
            if (!copy.bstrVal)
                return E_OUTOFMEMORY;
        } else if ((src->vt == VT_DISPATCH || src->vt == VT_UNKNOWN) && src->punkVal) {
            src->punkVal->AddRef();
        }
    }
    VariantClear(dst);
    *dst = copy;
    return S_OK;
}

namespace {

// The variant's value as a 64-bit integer, for the integer kinds and BOOL.
bool integer_of(const VARIANT &v, int64_t *out)
{
    switch (v.vt) {
    case VT_I2: *out = v.iVal; return true;
    case VT_I4: *out = v.lVal; return true;
    case VT_INT: *out = v.intVal; return true;
    case VT_UI4: *out = v.ulVal; return true;
    case VT_UINT: *out = v.uintVal; return true;
    case VT_I8: *out = v.llVal; return true;
    case VT_UI1: *out = v.bVal; return true;
    // True becomes -1, the numeric value of VARIANT_TRUE, whatever nonzero value is stored.
    case VT_BOOL: *out = v.boolVal ? -1 : 0; return true;
    // An scode is signed, so E_FAIL (0x80004005) reads as -2147467259 and overflows when converted
    // to VT_UI4.
    case VT_ERROR: *out = v.scode; return true;
    default: return false;
    }
}

// Accepts a whole decimal number with spaces or tabs around it: " -42 " gives -42, while "12abc",
// "1.5" and blank or null text are type mismatches.
HRESULT parse_decimal(BSTR text, int64_t *out)
{
    std::string s;
    for (UINT i = 0; i < SysStringLen(text); ++i) {
        if (text[i] >= 0x80)
            return DISP_E_TYPEMISMATCH;
        s += static_cast<char>(text[i]);
    }
    size_t b = s.find_first_not_of(" \t");
    size_t e = s.find_last_not_of(" \t");
    if (b == std::string::npos)
        return DISP_E_TYPEMISMATCH;
    s = s.substr(b, e - b + 1);
    // strtoll sets errno only on failure, so it must be cleared first for the ERANGE test to mean
    // anything.
    errno = 0;
    char *end = nullptr;
    long long value = strtoll(s.c_str(), &end, 10);
    if (end == s.c_str() || *end != '\0')
        return DISP_E_TYPEMISMATCH;
    if (errno == ERANGE)
        return DISP_E_OVERFLOW;
    *out = value;
    return S_OK;
}

}  // namespace

// The result is built apart from dst, and dst is cleared only once nothing more can fail. So
// errors leave dst unchanged, and dst may be the same variant as src.
HRESULT VariantChangeType(VARIANT *dst, const VARIANT *src, USHORT, VARTYPE vt)
{
    if (!dst || !src)
        return E_INVALIDARG;
    if (src->vt == vt)
        return VariantCopy(dst, src);
    VARIANT result;
    VariantInit(&result);
    int64_t value = 0;
    bool have_int = integer_of(*src, &value);
    if (!have_int && src->vt == VT_BSTR && vt != VT_BSTR) {
        HRESULT hr = parse_decimal(src->bstrVal, &value);
        if (FAILED(hr))
            return hr;
        have_int = true;
    }
    switch (vt) {
    case VT_I4:
    case VT_INT:
        if (!have_int)
            return DISP_E_TYPEMISMATCH;
        if (value < INT32_MIN || value > INT32_MAX)
            return DISP_E_OVERFLOW;
        // VT_INT and VT_I4 are both 32-bit signed and share storage, so writing lVal also sets
        // intVal. The unsigned pair below relies on the same layout.
        result.vt = vt;
        result.lVal = static_cast<LONG>(value);
        break;
    case VT_UI4:
    case VT_UINT:
        if (!have_int)
            return DISP_E_TYPEMISMATCH;
        if (value < 0 || value > UINT32_MAX)
            return DISP_E_OVERFLOW;
        result.vt = vt;
        result.ulVal = static_cast<ULONG>(value);
        break;
    case VT_I2:
        if (!have_int)
            return DISP_E_TYPEMISMATCH;
        if (value < INT16_MIN || value > INT16_MAX)
            return DISP_E_OVERFLOW;
        result.vt = VT_I2;
        result.iVal = static_cast<SHORT>(value);
        break;
    case VT_BOOL:
        if (!have_int)
            return DISP_E_TYPEMISMATCH;
        result.vt = VT_BOOL;
        // Any nonzero number becomes VARIANT_TRUE, so 5 turned into VT_BOOL and back to VT_I4
        // comes out as -1.
        result.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
        break;
    case VT_BSTR: {
        if (!have_int)
            return DISP_E_TYPEMISMATCH;
        // The longest 64-bit value takes 20 characters with its sign, so 32 suffice for both
        // buffers.
        char buf[32];
        int n = snprintf(buf, sizeof buf, "%lld", static_cast<long long>(value));
        OLECHAR wide[32];
        for (int i = 0; i < n; ++i)
            wide[i] = static_cast<OLECHAR>(buf[i]);
        result.vt = VT_BSTR;
        result.bstrVal = SysAllocStringLen(wide, static_cast<UINT>(n));
        if (!result.bstrVal)
            return E_OUTOFMEMORY;
        break;
    }
    default:
        return DISP_E_TYPEMISMATCH;
    }
    VariantClear(dst);
    *dst = result;
    return S_OK;
}
