#pragma once
// Runtime error kinds, their message texts and the host exceptions the executor converts into
// them. Value operations signal failures by throwing one of these exceptions; the run loop
// catches them around each instruction and dispatches the matching error kind.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace nelvora::ps {

// The runtime error kinds; scripts see the same enumeration as TIFException.
enum class TIFException : std::uint8_t {
    ErNoError = 0,
    erCannotImport = 1,
    erInvalidType = 2,
    ErInternalError = 3,
    erInvalidHeader = 4,
    erInvalidOpcode = 5,
    erInvalidOpcodeParameter = 6,
    erNoMainProc = 7,
    erOutOfGlobalVarsRange = 8,
    erOutOfProcRange = 9,
    ErOutOfRange = 10,
    erOutOfStackRange = 11,
    ErTypeMismatch = 12,
    erUnexpectedEof = 13,
    erVersionError = 14,
    ErDivideByZero = 15,
    ErMathError = 16,
    erCouldNotCallProc = 17,
    erOutofRecordRange = 18,
    erOutOfMemory = 19,
    erException = 20,
    erNullPointerException = 21,
    erNullVariantError = 22,
    erInterfaceNotSupported = 23,
    erCustomError = 24,
};

// Replaceable message texts (one per kind, plus the few texts operations raise).
namespace rps {
inline constexpr std::string_view NoError = "No Error";
inline constexpr std::string_view CannotImport = "Cannot Import %s";
inline constexpr std::string_view InvalidType = "Invalid Type";
inline constexpr std::string_view InternalError = "Internal error";
inline constexpr std::string_view InvalidHeader = "Invalid Header";
inline constexpr std::string_view InvalidOpcode = "Invalid Opcode";
inline constexpr std::string_view InvalidOpcodeParameter = "Invalid Opcode Parameter";
inline constexpr std::string_view NoMainProc = "no Main Proc";
inline constexpr std::string_view OutOfGlobalVarsRange = "Out of Global Vars range";
inline constexpr std::string_view OutOfProcRange = "Out of Proc Range";
inline constexpr std::string_view OutOfRange = "Out Of Range";
inline constexpr std::string_view OutOfStackRange = "Out Of Stack Range";
inline constexpr std::string_view TypeMismatch = "Type Mismatch";
inline constexpr std::string_view UnexpectedEof = "Unexpected End Of File";
inline constexpr std::string_view VersionError = "Version error";
inline constexpr std::string_view DivideByZero = "divide by Zero";
inline constexpr std::string_view MathError = "Math error";
inline constexpr std::string_view CouldNotCallProc = "Could not call proc";
inline constexpr std::string_view OutofRecordRange = "Out of Record Fields Range";
inline constexpr std::string_view OutOfMemory = "Out Of Memory";
inline constexpr std::string_view Exception = "Exception: %s";
inline constexpr std::string_view NullPointerException = "Null Pointer Exception";
inline constexpr std::string_view NullVariantError = "Null variant error";
inline constexpr std::string_view InterfaceNotSupported = "Interface not supported";
inline constexpr std::string_view UnknownError = "Unknown error";
inline constexpr std::string_view CapacityLength = "Capacity < Length";
inline constexpr std::string_view OutOfStringRange = "Out of string range";
} // namespace rps

// The message of an error kind with its parameter (see the kinds above for how each uses it).
std::string errorText(TIFException kind, std::string_view param);

// The most memory one script value may take: the elements of one dynamic array, the characters
// of one string, and the global variables of a script together. Ten minutes of 44.1 kHz audio
// in Doubles (212 MB) fit; a script asking for more ends with erOutOfMemory naming the size,
// before anything is allocated, so a runaway SetLength cannot take the machine's memory.
inline constexpr std::uint64_t kMaxValueBytes = 256'000'000;
// A byte count in megabytes of 10^6 bytes, rounded to the nearest: "320 MB". A count above
// `limit` that would read the same as it reads "more than" the limit.
std::string megabytes(std::uint64_t bytes, std::uint64_t limit = kMaxValueBytes);
// Raises erOutOfMemory for a value of `bytes` bytes that `what` ("an array", "a string") asked
// for beyond kMaxValueBytes.
[[noreturn]] void valueTooLarge(std::string_view what, std::uint64_t bytes);

// The executor's own runtime exception: an error raised by script code (RaiseException) or a
// host routine that wants a custom message; reported as erCustomError at its procedure and
// position.
class EPSException : public std::runtime_error {
public:
    EPSException(const std::string& msg, std::uint32_t procNo = 0xFFFFFFFFu,
                 std::uint32_t position = 0xFFFFFFFFu)
        : std::runtime_error(msg), procNo(procNo), position(position) {}
    std::uint32_t procNo;
    std::uint32_t position;
};

// A math fault of the host side: division by zero (integer or floating) and the other
// floating-point faults (invalid operation, overflow).
class EMathError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
// Division by zero: EDivByZero for integers, EZeroDivide for floating values.
class EDivByZero : public EMathError {
public:
    explicit EDivByZero(const std::string& msg = "Division by zero") : EMathError(msg) {}
};
class EZeroDivide : public EDivByZero {
public:
    EZeroDivide() : EDivByZero("Floating point division by zero") {}
};
class EInvalidOp : public EMathError {
public:
    EInvalidOp() : EMathError("Invalid floating point operation") {}
};
class EOverflow : public EMathError {
public:
    EOverflow() : EMathError("Floating point overflow") {}
};

// A conversion that refuses its source ("Type Mismatch" and similar).
class EConvertError : public std::runtime_error {
public:
    explicit EConvertError(const std::string& msg = std::string(rps::TypeMismatch))
        : std::runtime_error(msg) {}
};

// An error of a given kind raised by a value operation or an instruction (not a host
// exception: the run loop dispatches it with its own kind and text).
struct TPSRunError {
    TIFException kind;
    std::string text;
};
[[noreturn]] inline void runError(TIFException kind, std::string text = {}) {
    throw TPSRunError{kind, std::move(text)};
}

// Floating-point faults are found by testing the status flags, not by traps: clear them before
// an operation (or a host call) and test them after it.
// Throws EZeroDivide, EInvalidOp or EOverflow when the matching flag is raised (and clears it).
[[noreturn]] void fpuRaise(unsigned flags);
#if defined(__x86_64__)
// The executor's own arithmetic runs on SSE. Only invalid operation (1), division by zero (4) and
// overflow (8) are of interest; the others (inexact above all) are never tested, and a clear may
// put them back as the last test found them.
inline constexpr unsigned kFpuFaultBits = 0x0D;
// Reading MXCSR back costs about as much as a short host routine (a few nanoseconds each time),
// while loading it is nearly free; a host call clears before and tests after, so the clear loads
// what the last test read, less the fault flags, instead of reading the register again. Loading
// it also puts back a rounding mode or exception mask changed since that test; nothing here
// changes them. 0: no test or reset on this thread yet. The x87 flags are handled too, for host
// code that uses the x87 unit (or raises a flag through it, as feraiseexcept does).
inline thread_local unsigned tFpuClearMxcsr = 0;
[[gnu::always_inline]] inline void fpuClearX87() noexcept {
    unsigned short sw;
    asm volatile("fnstsw %0" : "=am"(sw));
    if (sw & kFpuFaultBits) asm volatile("fnclex");
}
// Clears the fault flags, reading MXCSR: at the start of a run and after a fault.
inline void fpuReset() noexcept {
    const unsigned m = __builtin_ia32_stmxcsr() & ~kFpuFaultBits;
    __builtin_ia32_ldmxcsr(m);
    tFpuClearMxcsr = m;
    fpuClearX87();
}
[[gnu::always_inline]] inline void fpuClear() noexcept {
    const unsigned m = tFpuClearMxcsr;
    if (m == 0) [[unlikely]]
        return fpuReset();
    __builtin_ia32_ldmxcsr(m);
    fpuClearX87();
}
[[gnu::always_inline]] inline void fpuCheck() {
    unsigned short sw;
    asm volatile("fnstsw %0" : "=am"(sw));
    const unsigned m = __builtin_ia32_stmxcsr();
    tFpuClearMxcsr = m & ~kFpuFaultBits;
    const unsigned raised = (m | sw) & kFpuFaultBits;
    if (raised) fpuRaise(raised);
}
#else
void fpuReset() noexcept;
void fpuClear() noexcept;
void fpuCheck();
#endif

// Keep the compiler from moving floating arithmetic across the flag tests (it does not model
// the status flags).
template <class T> inline void fpuFence(T& v) {
    asm volatile("" : "+m"(v) : : "memory");
}

} // namespace nelvora::ps
