#pragma once
// The native call of host routines on this platform: the x86-64 System V convention through
// libffi. The bridge decides what each argument position holds (instance, hidden result pointer,
// parameters, open-array data plus high bound); this layer only describes the positions once per
// routine and performs calls with them.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace nelvora::ps {

// What one argument position or the result carries in the native call.
enum class NativeKind : std::uint8_t {
    Void, // result only: nothing returned
    U8,
    S8,
    U16,
    S16,
    U32,
    S32,
    U64,
    S64,
    Pointer,
    Single,
    Double,
};

// One argument value, stored in the width of its kind.
union NativeValue {
    std::uint8_t u8;
    std::int8_t s8;
    std::uint16_t u16;
    std::int16_t s16;
    std::uint32_t u32;
    std::int32_t s32;
    std::uint64_t u64;
    std::int64_t s64;
    void* ptr;
    float single;
    double dbl;
};

// The captured result of a call: integer results are widened into `integer` (the narrow ones
// sign- or zero-extended by their kind), floating results land in `single` or `dbl`.
struct NativeResult {
    std::uint64_t integer = 0;
    float single = 0;
    double dbl = 0;
};

// An integer-class argument as a 64-bit register holds it: narrow kinds sign- or zero-extended.
inline std::uint64_t WidenArgument(NativeKind k, const NativeValue& v) {
    switch (k) {
    case NativeKind::U8: return v.u8;
    case NativeKind::S8: return static_cast<std::uint64_t>(std::int64_t{v.s8});
    case NativeKind::U16: return v.u16;
    case NativeKind::S16: return static_cast<std::uint64_t>(std::int64_t{v.s16});
    case NativeKind::U32: return v.u32;
    case NativeKind::S32: return static_cast<std::uint64_t>(std::int64_t{v.s32});
    default: return v.u64;
    }
}

// Calls code with the integer-class arguments (widened to 64 bits) and the doubles, each list
// in position order, and answers the result register: the integer one as the routine left it
// (narrow results not yet cut to their kind), or the bits of a double result (std::bit_cast
// gives the double back). One function type for both, so that a call needs no branch on the
// result's class and an integer result is a plain tail call.
using NativeThunk = std::uint64_t (*)(void* code, const std::uint64_t* ints, const double* dbls);

// A prepared call signature. Preparing is done once per routine; calls with it allocate nothing.
// Signatures of integers, pointers and doubles only are called through a typed thunk, the rest
// through libffi.
class NativeSignature {
public:
    NativeSignature(std::span<const NativeKind> params, NativeKind result);
    ~NativeSignature();
    NativeSignature(const NativeSignature&) = delete;
    NativeSignature& operator=(const NativeSignature&) = delete;

    // False when libffi could not prepare the signature (the call must then fail).
    bool valid() const { return valid_; }
    std::size_t paramCount() const { return kinds_.size(); }
    NativeKind paramKind(std::size_t i) const { return kinds_[i]; }
    NativeKind resultKind() const { return result_; }
    // True when calls go through a typed thunk instead of libffi.
    bool typed() const { return thunk_ != nullptr; }

    // Calls code with args (one value per parameter, in position order). False when the
    // signature is invalid, code is null or the argument count differs.
    bool call(void* code, std::span<NativeValue> args, NativeResult& result) const;
    // The typed thunk (nil for a signature called through libffi), for callers that keep a plan
    // of their own and split the arguments themselves; cutting an integer result to its kind is
    // then theirs to do as well.
    NativeThunk thunk() const { return thunk_; }

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::vector<NativeKind> kinds_;
    NativeKind result_;
    bool valid_ = false;
    NativeThunk thunk_ = nullptr;
};

} // namespace nelvora::ps
