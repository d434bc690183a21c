#pragma once
// The host call bridge: how scripts call host routines natively.
//
// A host routine is a plain C++ function whose signature says what its script declaration
// says. Its argument positions are, in this order:
//   1. the instance, when the routine was registered as a method (registerHostMethod);
//   2. a pointer to the result slot, for results that are not returned in registers: strings
//      (`PSString*`, `PSWideString*`), dynamic arrays, variants (`TPSVariant*`), static arrays,
//      interfaces, records not of 1, 2, 4 or 8 bytes and sets over 8 bytes. The slot holds the
//      type's zero value; the routine assigns to it (`*result = PSString("...")`);
//   3. the parameters in declaration order:
//      - `var` parameters as the variable's address (`int32_t* v`);
//      - integers, characters, Booleans, Int64 and Currency (count of ten-thousandths) by
//        value; Single as `float`, Double and Extended as `double`;
//      - 8-bit and 16-bit strings, variants and interfaces as the address of their slot
//        (`const PSString& s`); PChar as `const char*`; objects as the object pointer;
//      - records of 1, 2, 4 or 8 bytes and sets of up to 8 bytes by value in an integer
//        position, larger ones and static arrays by address;
//      - open arrays (`array of T`) as two positions: the address of element 0 (`const
//        double* yi`) and the high bound (`int64_t yiHigh`, element count minus 1; an
//        `int32_t` works as well); `array of const` as `const TPSVarRec*` plus the high bound.
// Results: the integer kinds, Single, Double, Int64, Currency, objects and `const char*` for
// PChar come back in registers; everything else through the pointer of step 2.
//
// An exception escaping a host routine ends the script with an error: division by zero is
// kind 15, the other floating-point faults kind 16, any other exception kind 20 with its
// message. Floating-point status flags the routine leaves raised count as such faults.

#include "uPSRuntime.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

namespace nelvora::ps {

class TPSVariant;

// One element of an `array of const` argument: a kind code and an 8-byte value.
struct TPSVarRec {
    enum : std::int32_t {
        vtInteger = 0,
        vtChar = 2,
        vtExtended = 3,
        vtPointer = 5,
        vtPChar = 6,
        vtObject = 7,
        vtWideChar = 9,
        vtAnsiString = 11,
        vtVariant = 13,
        vtInterface = 14,
        vtWideString = 15,
        vtInt64 = 16,
    };
    std::int32_t vType;
    std::uint32_t pad;
    union {
        std::int32_t vInteger;
        char vChar;
        double* vExtended;
        void* vPointer;
        const char* vPChar;
        void* vObject;
        char16_t vWideChar;
        char* vAnsiString; // the string's characters; PSString::fromRaw gives a reference
        TPSVariant* vVariant;
        IPSUnknown* vInterface;
        char16_t* vWideString;
        std::int64_t* vInt64;
    };
};
static_assert(sizeof(TPSVarRec) == 16);

// Registers a host routine under its upper-cased name (data word 1 = code address, data word 2
// = instance). Conventions outside 0 to 4 register nothing and answer false. `nativeShape` is
// the register classes of the routine's C++ signature (see TPSExternalProcRec::nativeShape);
// the typed forms below work it out, and calls that do not fit it are refused.
bool registerHostFunction(TPSExec& exec, void* code, std::string_view name,
                          std::uint8_t convention = 0, std::string_view nativeShape = {});
bool registerHostMethod(TPSExec& exec, void* instance, void* code, std::string_view name,
                        std::uint8_t convention = 0, std::string_view nativeShape = {});

// The register class of a C++ parameter or result type, '?' for one the classes do not cover
// (a structure passed by value).
template <class T> constexpr char NativeClassOf() {
    using U = std::remove_cv_t<T>;
    if constexpr (std::is_void_v<U>)
        return 'v';
    else if constexpr (std::is_pointer_v<U> || std::is_reference_v<U>)
        return 'p';
    else if constexpr (std::is_same_v<U, float>)
        return 'f';
    else if constexpr (std::is_same_v<U, double>)
        return 'd';
    else if constexpr (std::is_integral_v<U> || std::is_enum_v<U>)
        return 'i';
    else
        return '?';
}
// The shape of R(A...): the result's class, then each argument's; empty when one is not covered.
template <class R, class... A> std::string NativeShapeOf() {
    std::string shape{NativeClassOf<R>(), NativeClassOf<A>()...};
    return shape.find('?') == std::string::npos ? shape : std::string();
}

// Typed forms: the code address of any plain function.
template <class R, class... A>
bool registerHostFunction(TPSExec& exec, R (*fn)(A...), std::string_view name,
                          std::uint8_t convention = 0) {
    return registerHostFunction(exec, reinterpret_cast<void*>(fn), name, convention,
                                NativeShapeOf<R, A...>());
}
template <class Self, class R, class... A>
bool registerHostMethod(TPSExec& exec, Self* instance, R (*fn)(A...), std::string_view name,
                        std::uint8_t convention = 0) {
    return registerHostMethod(exec, static_cast<void*>(instance), reinterpret_cast<void*>(fn), name,
                              convention, NativeShapeOf<R, A...>());
}

// The "intf" import resolver: binds an external procedure whose import text is "intf:."
// followed by a 4-byte method slot number, the convention byte and the parameter-mode text.
// The call takes the interface reference from the first argument slot (pushed last, right
// below the result), passes it as the instance and calls the method in that slot of the
// object's method table; the mode text describes the remaining parameters.
bool ImportInterfaceMethod(TPSExec& exec, TPSExternalProcRec& proc, void* data);

// Collects the arguments described by `modes` (result byte, then one byte per parameter,
// non-zero meaning var) from the top of `stack` and calls `code` natively, when the arguments
// fit `nativeShape` (if given). `cache` (may be nil)
// keeps the prepared signature between calls. False when an argument or the result cannot be
// passed or code is nil; host exceptions propagate (converted to the runtime's error types).
bool CallHostRoutine(std::string_view modes, void* code, void* instance, TPSStack& stack,
                     std::shared_ptr<void>* cache, std::string_view nativeShape = {});
// The same for a registered host routine: its mode text, code address (ext1), instance (ext2),
// prepared signature (callCache) and C++ shape come from its record. The way a handler that
// checked the arguments itself hands the call on.
bool CallHostRoutine(TPSExternalProcRec& proc, TPSStack& stack);

} // namespace nelvora::ps

namespace nelvora::ps {

// The host routine behind "function Format(const Fmt: string; const Args: array of const):
// string;": the format routine of platform/Format.h over the script's arguments. A directive
// that does not suit its argument raises EConvertError (kind 20 for the script).
void HostFormat(PSString* result, const PSString& fmt, const TPSVarRec* args, std::int64_t high);

} // namespace nelvora::ps
