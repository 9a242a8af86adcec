// The type library KorvantLib (resource 1) as data for the runtime's
// generic ITypeLib.
#ifndef CONTROL_KORVANT_TYPELIB_H
#define CONTROL_KORVANT_TYPELIB_H

#include "platform/typelib.h"

namespace korvant {

const platform::TypeLibData &korvant_type_lib();

}  // namespace korvant

#endif
