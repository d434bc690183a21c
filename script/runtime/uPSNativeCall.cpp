#include "uPSNativeCall.h"

#include <ffi.h>

#include <array>
#include <cstring>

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
}

NativeSignature::~NativeSignature() = default;

bool NativeSignature::call(void* code, std::span<NativeValue> args, NativeResult& result) const {
    if (!valid_ || code == nullptr || args.size() != kinds_.size()) return false;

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

    result = NativeResult{};
    switch (result_) {
    case NativeKind::Void: break;
    case NativeKind::Single: std::memcpy(&result.single, raw, sizeof(float)); break;
    case NativeKind::Double: std::memcpy(&result.dbl, raw, sizeof(double)); break;
    default: {
        ffi_arg wide;
        std::memcpy(&wide, raw, sizeof wide);
        switch (result_) {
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
    }
    return true;
}

} // namespace nelvora::ps
