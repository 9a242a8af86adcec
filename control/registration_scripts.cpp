// The registration scripts of the library, in the registrar's script form:
// 101 the AppID entries, 104 the class entries. The registrar replaces
// %MODULE%, %APPID% and %OLEMISC%.
#include "control/korvant_resources.h"

#include "control/mirelda_interface.h"

namespace korvant {

const char kAppIdScript[] =
    "HKCR\n"
    "{\n"
    "\tNoRemove AppID\n"
    "\t{\n"
    "\t\t'%APPID%' = s 'Korvant'\n"
    "\t\t'Korvant.DLL'\n"
    "\t\t{\n"
    "\t\t\tval AppID = s '%APPID%'\n"
    "\t\t}\n"
    "\t}\n"
    "}\n";

const char kClassScript[] =
    "HKCR\n"
    "{\n"
    "\tKorvant.Mirelda.1 = s 'Mirelda Class'\n"
    "\t{\n"
    "\t\tCLSID = s '" KORVANT_CLSID_TEXT "'\n"
    "\t}\n"
    "\tKorvant.Mirelda = s 'Mirelda Class'\n"
    "\t{\n"
    "\t\tCLSID = s '" KORVANT_CLSID_TEXT "'\n"
    "\t\tCurVer = s 'Korvant.Mirelda.1'\n"
    "\t}\n"
    "\tNoRemove CLSID\n"
    "\t{\n"
    "\t\tForceRemove " KORVANT_CLSID_TEXT " = s 'Mirelda Class'\n"
    "\t\t{\n"
    "\t\t\tProgID = s 'Korvant.Mirelda.1'\n"
    "\t\t\tVersionIndependentProgID = s 'Korvant.Mirelda'\n"
    "\t\t\tForceRemove 'Programmable'\n"
    "\t\t\tInprocServer32 = s '%MODULE%'\n"
    "\t\t\t{\n"
    "\t\t\t\tval ThreadingModel = s 'Apartment'\n"
    "\t\t\t}\n"
    "\t\t\tval AppID = s '%APPID%'\n"
    "\t\t\tForceRemove 'Control'\n"
    "\t\t\tForceRemove 'ToolboxBitmap32' = s '%MODULE%, 103'\n"
    "\t\t\t'MiscStatus' = s '0'\n"
    "\t\t\t{\n"
    "\t\t\t\t'1' = s '%OLEMISC%'\n"
    "\t\t\t}\n"
    "\t\t\t'TypeLib' = s '" KORVANT_LIBID_TEXT "'\n"
    "\t\t\t'Version' = s '1.0'\n"
    "\t\t}\n"
    "\t}\n"
    "}\n";

}  // namespace korvant
