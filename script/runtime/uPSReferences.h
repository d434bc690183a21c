#pragma once
// What a reference points at. A var argument reaches a host routine as a bare address and the
// type of the variable or field it names; a host routine that treats that address as the start
// of a larger value (the IIR routines take the first field of a filter record) asks here what
// really begins there, before it reads or writes anything beside it.

#include "uPSStack.h"
#include "uPSTypes.h"

namespace nelvora::ps {

// True when some value of a type that `accept` accepts begins exactly at the reference's
// target, found from the variables that hold it: a global, a slot of the value stack, or an
// element of the dynamic array block the reference keeps alive. Every type whose value begins
// there is offered, outermost first (a record, then its first field, ...). False for a
// reference whose target none of these holds.
bool referenceStartsValue(const TPSPointerValue& ref, const TPSStack& globals,
                          const TPSStack& stack, bool (*accept)(const TPSTypeRec& type));

} // namespace nelvora::ps
