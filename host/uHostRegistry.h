#pragma once
// The 26 host routines scripts reach: their declarations exactly as the compiler is given them
// (trailing and doubled spaces included) and the native routines the executor calls for them.
//
// Each routine is a plain function with the signature its declaration gives under the host call
// bridge's rules (uPSBridge.h): var parameters as addresses, open arrays as element 0 plus high
// bound, strings as the address of their slot, string results through a result pointer. The five
// routines bound to the main window take its host part (THostOutput) as their first argument.

#include "uPSRuntime.h"

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

namespace nelvora::host {

class THostOutput;

enum class THostRoutineKind : std::uint8_t {
    Plain,  // code address alone
    Method, // code address plus the main window's host part as hidden first argument
};

struct THostRoutine {
    std::string_view declaration;
    void* code;
    THostRoutineKind kind;
    // The executor's handler that calls the routine, when it is not the plain host call: the
    // IIR routines check their first argument before the call (CallFilterRoutine).
    ps::TPSProcHandler handler = nullptr;
};

// The routines in registration order: the IIR engine, GetSampleRate and the library (plain),
// then OutData, isStop, Msg, SetMode and cmd (methods).
std::span<const THostRoutine> HostRoutines();

// What the script component offers while a compile is in progress. The results are not looked
// at: a declaration that does not parse leaves its routine undeclared, and a script that uses it
// fails to compile with the compiler's own message.
struct THostRegistrar {
    std::function<bool(void* code, std::string_view declaration)> addHostFunction;
    std::function<bool(void* instance, void* code, std::string_view declaration)> addHostMethod;
    // A plain routine called through its own handler.
    std::function<bool(void* code, std::string_view declaration, ps::TPSProcHandler handler)>
        addHostFunctionWithHandler;
};

// The OnCompile handler's host part: registers every routine of HostRoutines() in order, the
// methods bound to host. (The component then adds its standard class declarations itself.)
void RegisterHostFunctions(const THostRegistrar& registrar, THostOutput& host);

} // namespace nelvora::host
