// A type library in IDL form, as a type-library browser shows it.
#include "host/runner.h"

#include "platform/text.h"

#include <string>

namespace host {
namespace {

std::string ansi(BSTR b) { return platform::bstr_to_ansi(b); }

// Follows pointers recursively, adding one star per level: VT_PTR to VT_BSTR gives "BSTR*", and
// VT_PTR to VT_DISPATCH gives "IDispatch**". A type without a case is printed by its number, so
// VT_USERDEFINED, which is 29, shows as "vt29" and not by the name of the type it refers to.
std::string type_text(const TYPEDESC &t)
{
    switch (t.vt) {
    case VT_PTR: return t.lptdesc ? type_text(*t.lptdesc) + "*" : "void*";
    case VT_I4: return "long";
    case VT_INT: return "int";
    case VT_UI4: return "unsigned long";
    case VT_UINT: return "unsigned int";
    case VT_I2: return "short";
    case VT_UI2: return "unsigned short";
    case VT_BSTR: return "BSTR";
    case VT_BOOL: return "VARIANT_BOOL";
    case VT_VARIANT: return "VARIANT";
    case VT_DISPATCH: return "IDispatch*";
    case VT_UNKNOWN: return "IUnknown*";
    case VT_HRESULT: return "HRESULT";
    case VT_VOID: return "void";
    default: return "vt" + std::to_string(t.vt);
    }
}

std::string attributes(const TYPEATTR *ta, const std::string &help)
{
    // Skips the opening brace and takes the 36 characters of the GUID itself, since IDL writes
    // uuid() without braces.
    std::string a = "uuid(" + platform::guid_to_string(ta->guid).substr(1, 36) + ")";
    if (ta->wTypeFlags & TYPEFLAG_FDUAL)
        a += ", dual";
    if (ta->wTypeFlags & TYPEFLAG_FNONEXTENSIBLE)
        a += ", nonextensible";
    if (ta->wTypeFlags & TYPEFLAG_FOLEAUTOMATION)
        a += ", oleautomation";
    if (ta->wTypeFlags & TYPEFLAG_FCONTROL)
        a += ", control";
    if (ta->wTypeFlags & TYPEFLAG_FHIDDEN)
        a += ", hidden";
    // Reported for coclasses alone, because interfaces and other kinds lack the create flag as a
    // matter of course.
    if (ta->typekind == TKIND_COCLASS && !(ta->wTypeFlags & TYPEFLAG_FCANCREATE))
        a += ", noncreatable";
    a += ", helpstring(\"" + help + "\")";
    return a;
}

// Writes one line per function, such as [id(1), helpstring("...")] HRESULT Add([in] long a);. A
// function whose description can't be read is left out and the rest still print.
void print_funcs(ITypeInfo *info, const TYPEATTR *ta, FILE *out)
{
    for (UINT i = 0; i < ta->cFuncs; ++i) {
        FUNCDESC *fd = nullptr;
        if (FAILED(info->GetFuncDesc(i, &fd)))
            continue;
        // GetNames puts the function's own name first and its parameters after it, and sets count
        // to the number filled in. Entries from count on are uninitialised and must not be read or
        // freed.
        BSTR names[32];
        UINT count = 0;
        info->GetNames(fd->memid, names, 32, &count);
        BSTR help = nullptr;
        info->GetDocumentation(fd->memid, nullptr, &help, nullptr, nullptr);
        std::string line = "        [id(" + std::to_string(fd->memid) + "), helpstring(\"" +
                           ansi(help) + "\")] " + type_text(fd->elemdescFunc.tdesc) + " " +
                           (count > 0 ? ansi(names[0]) : "?") + "(";
        for (SHORT p = 0; p < fd->cParams; ++p) {
            const ELEMDESC &ed = fd->lprgelemdescParam[p];
            USHORT f = ed.paramdesc.wParamFlags;
            std::string dir;
            if (f & PARAMFLAG_FIN)
                dir = "in";
            if (f & PARAMFLAG_FOUT)
                dir += dir.empty() ? "out" : ", out";
            if (f & PARAMFLAG_FRETVAL)
                dir += ", retval";
            if (p > 0)
                line += ", ";
            if (!dir.empty())
                line += "[" + dir + "] ";
            // Parameter p has its name at p + 1. When the library gives fewer names than
            // parameters, the position stands in: the second one becomes "p1".
            line += type_text(ed.tdesc) + " " +
                    (static_cast<UINT>(p + 1) < count ? ansi(names[p + 1]) : "p" + std::to_string(p));
        }
        line += ");";
        fprintf(out, "%s\n", line.c_str());
        // The caller owns these strings and the help text; they are freed only now because the
        // line was built from them. SysFreeString accepts null, so a missing help text needs no
        // test.
        for (UINT n = 0; n < count; ++n)
            SysFreeString(names[n]);
        SysFreeString(help);
        info->ReleaseFuncDesc(fd);
    }
}

}  // namespace

void print_type_library(ITypeLib *lib, FILE *out)
{
    TLIBATTR *la = nullptr;
    // Without the library attributes nothing at all is printed, not even an empty block.
    if (FAILED(lib->GetLibAttr(&la)))
        return;
    platform::Bstr name, help;
    // Index -1 asks for the documentation of the library itself instead of one of its types.
    lib->GetDocumentation(-1, name.put(), help.put(), nullptr, nullptr);
    fprintf(out, "[\n    uuid(%s),\n    version(%u.%u),\n    lcid(0x%x),\n    helpstring(\"%s\")\n]\n",
            platform::guid_to_string(la->guid).substr(1, 36).c_str(), la->wMajorVerNum,
            la->wMinorVerNum, la->lcid, ansi(help.get()).c_str());
    fprintf(out, "library %s\n{\n", ansi(name.get()).c_str());
    lib->ReleaseTLibAttr(la);
    // Fixed text, not read from the library's references.
    fprintf(out, "    importlib(\"stdole2.tlb\");\n");
    UINT count = lib->GetTypeInfoCount();
    for (UINT i = 0; i < count; ++i) {
        ITypeInfo *info = nullptr;
        TYPEATTR *ta = nullptr;
        if (FAILED(lib->GetTypeInfo(i, &info)))
            continue;
        if (FAILED(info->GetTypeAttr(&ta))) {
            // The type info is already held here, so it must be released before moving on to the
            // next type.
            info->Release();
            continue;
        }
        platform::Bstr tname, thelp;
        // MEMBERID_NIL selects the type's own name and help, not those of a member.
        info->GetDocumentation(MEMBERID_NIL, tname.put(), thelp.put(), nullptr, nullptr);
        fprintf(out, "\n    [%s]\n", attributes(ta, ansi(thelp.get())).c_str());
        const char *kind = ta->typekind == TKIND_DISPATCH  ? "dispinterface"
                           : ta->typekind == TKIND_COCLASS ? "coclass"
                           : ta->typekind == TKIND_INTERFACE ? "interface"
                                                             : "typedef";
        std::string head = std::string("    ") + kind + " " + ansi(tname.get());
        // For an interface, implemented type 0 is its base, giving a head such as "interface IFoo
        // : IDispatch". If the base can't be resolved, the head is printed without it.
        if (ta->typekind == TKIND_INTERFACE && ta->cImplTypes > 0) {
            HREFTYPE ref;
            ITypeInfo *base = nullptr;
            // The reference is a handle that has meaning only to the type info that issued it, so
            // both calls go through info.
            if (SUCCEEDED(info->GetRefTypeOfImplType(0, &ref)) &&
                SUCCEEDED(info->GetRefTypeInfo(ref, &base))) {
                platform::Bstr bname;
                base->GetDocumentation(MEMBERID_NIL, bname.put(), nullptr, nullptr, nullptr);
                head += " : " + ansi(bname.get());
                base->Release();
            }
        }
        fprintf(out, "%s\n    {\n", head.c_str());
        // A coclass has no functions of its own to list; its body names the interfaces it
        // implements and the event interfaces it sources.
        if (ta->typekind == TKIND_COCLASS) {
            for (UINT k = 0; k < ta->cImplTypes; ++k) {
                HREFTYPE ref;
                INT flags = 0;
                ITypeInfo *impl = nullptr;
                if (FAILED(info->GetRefTypeOfImplType(k, &ref)) ||
                    FAILED(info->GetRefTypeInfo(ref, &impl)))
                    continue;
                // flags starts at 0, so a failed call prints the entry without attributes.
                info->GetImplTypeFlags(k, &flags);
                TYPEATTR *ia = nullptr;
                impl->GetTypeAttr(&ia);
                platform::Bstr iname;
                impl->GetDocumentation(MEMBERID_NIL, iname.put(), nullptr, nullptr, nullptr);
                std::string f;
                if (flags & IMPLTYPEFLAG_FDEFAULT)
                    f = "default";
                if (flags & IMPLTYPEFLAG_FSOURCE)
                    f += f.empty() ? "source" : ", source";
                // An event interface flagged default and source prints as "[default, source]
                // dispinterface Name;". The temporary strings behind the c_str() calls live until
                // the whole fprintf call ends. If the attributes couldn't be read, ia is null and
                // the entry is shown as an interface.
                fprintf(out, "        %s%s %s;\n", f.empty() ? "" : ("[" + f + "] ").c_str(),
                        ia && ia->typekind == TKIND_DISPATCH ? "dispinterface" : "interface",
                        ansi(iname.get()).c_str());
                if (ia)
                    impl->ReleaseTypeAttr(ia);
                impl->Release();
            }
        } else {
            if (ta->typekind == TKIND_DISPATCH)
                fprintf(out, "    properties:\n    methods:\n");
            print_funcs(info, ta, out);
        }
        fprintf(out, "    };\n");
        // The attributes belong to info and must be handed back before it is released; ta is
        // invalid afterwards.
        info->ReleaseTypeAttr(ta);
        info->Release();
    }
    fprintf(out, "};\n");
}

}  // namespace host
