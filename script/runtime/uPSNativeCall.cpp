#include "uPSNativeCall.h"

#include <ffi.h>

#include <array>
#include <bit>
#include <cstring>
#include <utility>

namespace nelvora::ps {

namespace {

ffi_type* FfiType(NativeKind kind) {
    switch (kind) {
    case NativeKind::Void: return &ffi_type_void;
    case NativeKind::U8: return &ffi_type_uint8;
    case NativeKind::S8: return &ffi_type_sint8;
    case NativeKind::U16: return &ffi_type_uint16;
    case NativeKind::S16: return &ffi_type_sint16;
    case NativeKind::U32: return &ffi_type_uint32;
    case NativeKind::S32: return &ffi_type_sint32;
    case NativeKind::U64: return &ffi_type_uint64;
    case NativeKind::S64: return &ffi_type_sint64;
    case NativeKind::Pointer: return &ffi_type_pointer;
    case NativeKind::Single: return &ffi_type_float;
    case NativeKind::Double: return &ffi_type_double;
    }
    return nullptr;
}

// Most host routines take a handful of arguments; their value pointers live on the stack.
constexpr std::size_t kInlineArgs = 16;

#if defined(__x86_64__) && !defined(_WIN32)
// Typed thunks for the common signatures. In the x86-64 System V convention integer and pointer
// arguments take the general registers in their order and doubles the vector registers in
// theirs, independently of each other, so one function type per count of each calls any mix of
// them: f(int*, double) and f(double, int*) receive their arguments in the same registers.
// Narrow integers are passed extended to 64 bits and narrow results are cut by their kind, as
// libffi does. Singles, stack arguments and single results are left to libffi.
constexpr std::size_t kThunkInts = 6;    // rdi, rsi, rdx, rcx, r8, r9
constexpr std::size_t kThunkDoubles = 4; // xmm0..xmm3 (the host routines use at most two)

// The call goes through a function type that is not the routine's own C++ type. That is a call
// defined by the calling convention, not by C++ (libffi makes the same call in assembly), so
// clang's check of function types at indirect calls is told to let it pass.
#if defined(__clang__)
#define NELVORA_ABI_LEVEL_CALL __attribute__((no_sanitize("function")))
#else
#define NELVORA_ABI_LEVEL_CALL
#endif

template <class R, std::size_t... I, std::size_t... J>
NELVORA_ABI_LEVEL_CALL R invokeAs(void* code, const std::uint64_t* ints, const double* dbls,
                                  std::index_sequence<I...>, std::index_sequence<J...>) {
    using F = R (*)(decltype((void)I, std::uint64_t{})..., decltype((void)J, double{})...);
    return reinterpret_cast<F>(code)(ints[I]..., dbls[J]...);
}

template <std::size_t NI, std::size_t ND>
std::uint64_t intThunk(void* code, const std::uint64_t* ints, const double* dbls) {
    return invokeAs<std::uint64_t>(code, ints, dbls, std::make_index_sequence<NI>{},
                                   std::make_index_sequence<ND>{});
}
template <std::size_t NI, std::size_t ND>
std::uint64_t doubleThunk(void* code, const std::uint64_t* ints, const double* dbls) {
    return std::bit_cast<std::uint64_t>(invokeAs<double>(
        code, ints, dbls, std::make_index_sequence<NI>{}, std::make_index_sequence<ND>{}));
}

template <bool D, std::size_t NI, std::size_t... J>
constexpr std::array<NativeThunk, sizeof...(J)> thunkRow(std::index_sequence<J...>) {
    if constexpr (D)
        return {&doubleThunk<NI, J>...};
    else
        return {&intThunk<NI, J>...};
}
template <bool D, std::size_t... I>
constexpr std::array<std::array<NativeThunk, kThunkDoubles + 1>, sizeof...(I)>
thunkTable(std::index_sequence<I...>) {
    return {thunkRow<D, I>(std::make_index_sequence<kThunkDoubles + 1>{})...};
}
// [double result][integer arguments][double arguments]
constexpr std::array kThunks = {thunkTable<false>(std::make_index_sequence<kThunkInts + 1>{}),
                                thunkTable<true>(std::make_index_sequence<kThunkInts + 1>{})};

NativeThunk chooseThunk(std::span<const NativeKind> params, NativeKind result) {
    if (result == NativeKind::Single) return nullptr;
    std::size_t ni = 0, nd = 0;
    for (NativeKind k : params) {
        if (k == NativeKind::Single) return nullptr;
        (k == NativeKind::Double ? nd : ni)++;
    }
    if (ni > kThunkInts || nd > kThunkDoubles) return nullptr;
    return kThunks[result == NativeKind::Double][ni][nd];
}
#else
NativeThunk chooseThunk(std::span<const NativeKind>, NativeKind) {
    return nullptr;
}
#endif

// The result as the routine's kind reads it: narrow integers cut and extended by their kind
// (result.single, when the kind is Single, is already set).
void narrow(NativeKind kind, std::uint64_t wide, double dbl, NativeResult& result) {
    const float single = result.single;
    result = NativeResult{};
    switch (kind) {
    case NativeKind::Void: break;
    case NativeKind::Single: result.single = single; break;
    case NativeKind::Double: result.dbl = dbl; break;
    case NativeKind::U8: result.integer = static_cast<std::uint8_t>(wide); break;
    case NativeKind::S8:
        result.integer = static_cast<std::uint64_t>(static_cast<std::int8_t>(wide));
        break;
    case NativeKind::U16: result.integer = static_cast<std::uint16_t>(wide); break;
    case NativeKind::S16:
        result.integer = static_cast<std::uint64_t>(static_cast<std::int16_t>(wide));
        break;
    case NativeKind::U32: result.integer = static_cast<std::uint32_t>(wide); break;
    case NativeKind::S32:
        result.integer = static_cast<std::uint64_t>(static_cast<std::int32_t>(wide));
        break;
    default: result.integer = wide; break;
    }
}
} // namespace

struct NativeSignature::Impl {
    ffi_cif cif{};
    std::vector<ffi_type*> types;
};

NativeSignature::NativeSignature(std::span<const NativeKind> params, NativeKind result)
    : impl_(std::make_unique<Impl>()), kinds_(params.begin(), params.end()), result_(result) {
    impl_->types.reserve(params.size());
    for (NativeKind k : params) {
        if (k == NativeKind::Void) return; // a parameter cannot be void
        impl_->types.push_back(FfiType(k));
    }
    valid_ = ffi_prep_cif(&impl_->cif, FFI_DEFAULT_ABI, static_cast<unsigned>(params.size()),
                          FfiType(result), impl_->types.data()) == FFI_OK;
    if (valid_) thunk_ = chooseThunk(params, result);
}

NativeSignature::~NativeSignature() = default;

bool NativeSignature::call(void* code, std::span<NativeValue> args, NativeResult& result) const {
    if (!valid_ || code == nullptr || args.size() != kinds_.size()) return false;

    std::uint64_t wide = 0;
    double dbl = 0;
    if (thunk_) {
        std::array<std::uint64_t, 8> ints{};
        std::array<double, 8> dbls{};
        std::size_t ni = 0, nd = 0;
        for (std::size_t i = 0; i < args.size(); ++i) {
            if (kinds_[i] == NativeKind::Double)
                dbls[nd++] = args[i].dbl;
            else
                ints[ni++] = WidenArgument(kinds_[i], args[i]);
        }
        wide = thunk_(code, ints.data(), dbls.data());
        dbl = std::bit_cast<double>(wide);
    } else {
        std::array<void*, kInlineArgs> inlinePtrs;
        std::vector<void*> heapPtrs;
        void** ptrs = inlinePtrs.data();
        if (args.size() > kInlineArgs) {
            heapPtrs.resize(args.size());
            ptrs = heapPtrs.data();
        }
        for (std::size_t i = 0; i < args.size(); ++i)
            ptrs[i] = &args[i];

        // libffi widens integer results smaller than a register to ffi_arg.
        alignas(16) unsigned char raw[16] = {};
        ffi_call(&impl_->cif, reinterpret_cast<void (*)()>(code), raw, ptrs);
        if (result_ == NativeKind::Single) std::memcpy(&result.single, raw, sizeof(float));
        std::memcpy(&dbl, raw, sizeof dbl);
        ffi_arg w;
        std::memcpy(&w, raw, sizeof w);
        wide = w;
    }

    narrow(result_, wide, dbl, result);
    return true;
}

} // namespace nelvora::ps
