// The host call bridge: argument collection from the value stack, position planning and the
// native call through NativeSignature (x86-64 System V via libffi).

#include "uPSBridge.h"

#include "uPSNativeCall.h"
#include "uPSUtils.h"
#include "uPSValues.h"
#include "uPSVariant.h"

#include "Format.h"

// Calculator failures reach scripts through host routines (cmd); their classes are
// header-only, so knowing them costs no link dependency. The host's own math routines already
// throw the runtime's EMathError family.
#include "../../calc/uCalcExceptions.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstring>
#include <deque>
#include <vector>

namespace nelvora::ps {

namespace {

using BT = TPSBaseType;
using NK = NativeKind;

constexpr std::size_t kMaxParams = 255;
// Instance, result pointer, then up to two positions per parameter (open arrays).
constexpr std::size_t kMaxPositions = 2 + 2 * kMaxParams;

struct Arg {
    void* data;
    const TPSTypeRec* type;
    bool byRef;
};

// How a register result reaches a value of its type: the low bytes of the integer register
// (1, 2, 4 or 8 of them, or `bytes` for a small record or set), a Single or a Double, or a
// PChar copied into a string.
struct StoreRule {
    enum class How : std::uint8_t { None, Low1, Low2, Low4, Low8, LowBytes, Single, Double, PChar };
    How how = How::None;
    std::uint8_t bytes = 0; // LowBytes
};

// The direct plan, for the routines a lesson calls once per sample: every parameter an integer,
// a Boolean, a character or a double by value, or anything by reference; no hidden result; a
// typed thunk. Made by the last planned call with everything that call worked out per slot, so
// that a call whose slots hold the same types as that one's only loads each value into its
// register.
struct DirectPlan {
    static constexpr std::size_t kParams = 8;
    struct Param {
        const TPSTypeRec* type; // the slot's type, a reference followed (never a reference)
        std::uint32_t depth;    // the slot is count() - depth
        NK load;                // Pointer: the value's address (by reference); else its kind
        std::uint8_t reg;       // position among the integer or among the double arguments
    };
    NativeThunk thunk = nullptr; // nil: no plan
    const TPSTypeRec* resultType = nullptr;
    std::size_t modesSize = 0;
    std::uint32_t involved = 0; // the slots the call reads, the result's included
    std::uint8_t params = 0;
    bool hasResult = false;
    bool instance = false;
    bool selfSlot = false;
    StoreRule store;                  // how the result reaches its slot
    std::array<Param, kParams> param; // the first `params` are planned
};

// The prepared signature of one routine, reused while its argument kinds stay the same.
struct CallCache {
    std::vector<NK> kinds;
    NK result;
    NativeSignature sig;
    DirectPlan direct;
    CallCache(std::span<const NK> k, NK r) : kinds(k.begin(), k.end()), result(r), sig(k, r) {}
};

// The temporaries of `array of const` arguments, released after the call.
struct ConstArgs {
    std::deque<std::vector<TPSVarRec>> arrays;
    std::deque<double> doubles;
    std::deque<std::int64_t> int64s;
    std::vector<PSString> strings;
    std::vector<PSWideString> wides;
    std::vector<IPSUnknown*> interfaces;
    ~ConstArgs() {
        for (IPSUnknown* i : interfaces)
            i->release();
    }
};

bool isOpenArray(const TPSTypeRec* t) {
    return t->baseType() == BT::BaseArray && t->exportName.starts_with("!OPENARRAY");
}

bool returnsThroughPointer(const TPSTypeRec* t) {
    switch (t->baseType()) {
    case BT::BaseString:
    case BT::BaseArray:
    case BT::BaseVariant:
    case BT::BaseWideString:
    case BT::BaseStaticArray:
    case BT::BaseInterface:
    case BT::BaseUnicodeString: return true;
    case BT::BaseRecord: {
        const std::uint32_t n = t->realSize();
        return n != 1 && n != 2 && n != 4 && n != 8;
    }
    case BT::BaseSet: return t->realSize() > 8;
    default: return false;
    }
}

// The integer kind that carries a small record or set of n bytes.
NK bytesKind(std::uint32_t n) {
    return n <= 1 ? NK::U8 : n <= 2 ? NK::U16 : n <= 4 ? NK::U32 : NK::U64;
}

// The result kind of a register result; false for types that cannot be returned.
bool resultKind(const TPSTypeRec* t, NK& k) {
    switch (t->baseType()) {
    case BT::BaseU8:
    case BT::BaseChar: k = NK::U8; return true;
    case BT::BaseS8: k = NK::S8; return true;
    case BT::BaseU16:
    case BT::BaseWideChar: k = NK::U16; return true;
    case BT::BaseS16: k = NK::S16; return true;
    case BT::BaseU32: k = NK::U32; return true;
    case BT::BaseS32: k = NK::S32; return true;
    case BT::BaseS64:
    case BT::BaseCurrency: k = NK::S64; return true;
    case BT::BasePChar:
    case BT::BaseClass: k = NK::Pointer; return true;
    case BT::BaseSingle: k = NK::Single; return true;
    case BT::BaseDouble:
    case BT::BaseExtended: k = NK::Double; return true;
    case BT::BaseRecord:
    case BT::BaseSet: k = bytesKind(t->realSize()); return t->realSize() >= 1;
    default: return false;
    }
}

// The rule by which a register result of kind k is stored into a value of type t.
StoreRule storeRule(const TPSTypeRec* t, NK k) {
    using H = StoreRule::How;
    const auto low = [](std::uint32_t bytes) {
        return StoreRule{bytes == 1   ? H::Low1
                         : bytes == 2 ? H::Low2
                         : bytes == 4 ? H::Low4
                         : bytes == 8 ? H::Low8
                                      : H::LowBytes,
                         static_cast<std::uint8_t>(bytes)};
    };
    switch (t->baseType()) {
    case BT::BaseSingle: return {H::Single};
    case BT::BaseDouble:
    case BT::BaseExtended: return {H::Double};
    // Held as an 8-bit string: the host's characters are copied.
    case BT::BasePChar: return {H::PChar};
    case BT::BaseRecord:
    case BT::BaseSet: return low(std::min<std::uint32_t>(8, t->realSize()));
    default: break;
    }
    switch (k) {
    case NK::U8:
    case NK::S8: return low(1);
    case NK::U16:
    case NK::S16: return low(2);
    case NK::U32:
    case NK::S32: return low(4);
    default: return low(8);
    }
}

// Stores a result into d by rule: the integer register, or the Single or Double one.
[[gnu::always_inline]] inline void applyStore(StoreRule rule, void* d, std::uint64_t integer,
                                              double dbl, float single) {
    using H = StoreRule::How;
    switch (rule.how) {
    case H::None: return;
    case H::Low1: return st(d, static_cast<std::uint8_t>(integer));
    case H::Low2: return st(d, static_cast<std::uint16_t>(integer));
    case H::Low4: return st(d, static_cast<std::uint32_t>(integer));
    case H::Low8: return st(d, integer);
    case H::LowBytes: std::memcpy(d, &integer, rule.bytes); return;
    case H::Single: return st(d, single);
    case H::Double: return st(d, dbl);
    case H::PChar: {
        const char* p = reinterpret_cast<const char*>(integer);
        PSString s = p ? PSString(std::string_view(p)) : PSString();
        PSString old = PSString::adopt(ld<char*>(d));
        st(d, s.release());
        return;
    }
    }
}

void storeResult(const Arg& r, NK k, const NativeResult& res) {
    applyStore(storeRule(r.type, k), r.data, res.integer, res.dbl, res.single);
}

// Builds the 16-byte entries of an `array of const` argument.
const TPSVarRec* buildConstArray(void* arr, ConstArgs& tmp) {
    const std::int64_t n = RawArray::length(arr);
    std::vector<TPSVarRec>& recs = tmp.arrays.emplace_back(static_cast<std::size_t>(n));
    for (std::int64_t i = 0; i < n; ++i) {
        const auto pv = ld<TPSPointerValue>(static_cast<std::byte*>(arr) + i * 24);
        TPSVarRec& e = recs[static_cast<std::size_t>(i)];
        e = TPSVarRec{};
        if (!pv.type || !pv.data) {
            e.vType = TPSVarRec::vtPointer;
            e.vPointer = nullptr;
            continue;
        }
        void* d = pv.data;
        switch (pv.type->baseType()) {
        case BT::BaseU8: e.vInteger = ld<std::uint8_t>(d); break;
        case BT::BaseS8: e.vInteger = ld<std::int8_t>(d); break;
        case BT::BaseU16: e.vInteger = ld<std::uint16_t>(d); break;
        case BT::BaseS16: e.vInteger = ld<std::int16_t>(d); break;
        case BT::BaseU32:
        case BT::BaseS32: e.vInteger = ld<std::int32_t>(d); break;
        case BT::BaseSingle:
        case BT::BaseDouble:
        case BT::BaseExtended:
            e.vType = TPSVarRec::vtExtended;
            e.vExtended = &tmp.doubles.emplace_back(getReal(d, pv.type));
            break;
        case BT::BaseString:
            e.vType = TPSVarRec::vtAnsiString;
            e.vAnsiString = tmp.strings.emplace_back(PSString::fromRaw(ld<char*>(d))).raw();
            break;
        case BT::BasePChar: {
            e.vType = TPSVarRec::vtPChar;
            char* p = ld<char*>(d);
            e.vPChar = p ? p : "";
            break;
        }
        case BT::BaseVariant:
            e.vType = TPSVarRec::vtVariant;
            e.vVariant = static_cast<TPSVariant*>(d);
            break;
        case BT::BaseS64:
            e.vType = TPSVarRec::vtInt64;
            e.vInt64 = &tmp.int64s.emplace_back(ld<std::int64_t>(d));
            break;
        case BT::BaseChar:
            e.vType = TPSVarRec::vtChar;
            e.vChar = ld<char>(d);
            break;
        case BT::BaseWideString:
        case BT::BaseUnicodeString:
            e.vType = TPSVarRec::vtWideString;
            e.vWideString = tmp.wides.emplace_back(PSWideString::fromRaw(ld<char16_t*>(d))).raw();
            break;
        case BT::BaseWideChar:
            e.vType = TPSVarRec::vtWideChar;
            e.vWideChar = ld<char16_t>(d);
            break;
        case BT::BaseClass:
            e.vType = TPSVarRec::vtObject;
            e.vObject = ld<void*>(d);
            break;
        case BT::BaseInterface: {
            e.vType = TPSVarRec::vtInterface;
            IPSUnknown* u = ld<IPSUnknown*>(d);
            if (u) {
                u->addRef();
                tmp.interfaces.push_back(u);
            }
            e.vInterface = u;
            break;
        }
        default:
            e.vType = TPSVarRec::vtPointer;
            e.vPointer = nullptr;
            break;
        }
    }
    return recs.data();
}

// Plans one parameter's positions and their values. False when it cannot be passed.
// A number, a Boolean or a character passed by value: its native kind and its value as read
// from the slot; false for every other type.
[[gnu::always_inline]] inline bool scalarArg(BT bt, const void* d, NK& k, NativeValue& v) {
    switch (bt) {
    case BT::BaseU8:
    case BT::BaseChar: k = NK::U8, v.u8 = ld<std::uint8_t>(d); return true;
    case BT::BaseS8: k = NK::S8, v.s8 = ld<std::int8_t>(d); return true;
    case BT::BaseU16:
    case BT::BaseWideChar: k = NK::U16, v.u16 = ld<std::uint16_t>(d); return true;
    case BT::BaseS16: k = NK::S16, v.s16 = ld<std::int16_t>(d); return true;
    case BT::BaseU32: k = NK::U32, v.u32 = ld<std::uint32_t>(d); return true;
    case BT::BaseS32: k = NK::S32, v.s32 = ld<std::int32_t>(d); return true;
    case BT::BaseS64:
    case BT::BaseCurrency: k = NK::S64, v.s64 = ld<std::int64_t>(d); return true;
    case BT::BaseSingle: k = NK::Single, v.single = ld<float>(d); return true;
    case BT::BaseDouble:
    case BT::BaseExtended: k = NK::Double, v.dbl = ld<double>(d); return true;
    default: return false;
    }
}

// A by-value parameter the direct plan reads straight from its slot: a scalar, passed in a
// 64-bit or a double register.
bool directByValue(BT bt) {
    const std::uint64_t zero = 0;
    NK k;
    NativeValue v;
    return scalarArg(bt, &zero, k, v) && k != NK::Single;
}

bool planArg(const Arg& a, std::array<NK, kMaxPositions>& kinds,
             std::array<NativeValue, kMaxPositions>& vals, std::size_t& n,
             std::unique_ptr<ConstArgs>& tmp) {
    auto put = [&](NK k, NativeValue v) {
        kinds[n] = k;
        vals[n] = v;
        ++n;
    };
    NativeValue v{};
    const BT bt = a.type->baseType();
    if (isOpenArray(a.type)) {
        // Element 0 and the high bound; by reference the same (the host writes in place).
        void* arr = ld<void*>(a.data);
        const auto* elem = static_cast<const TPSTypeRec_Array*>(a.type)->elementType;
        if (elem && elem->baseType() == BT::BasePointer) {
            if (!tmp) tmp = std::make_unique<ConstArgs>();
            v.ptr = const_cast<TPSVarRec*>(buildConstArray(arr, *tmp));
            if (RawArray::length(arr) == 0) v.ptr = nullptr;
        } else {
            v.ptr = arr;
        }
        put(NK::Pointer, v);
        v.s64 = RawArray::length(arr) - 1;
        put(NK::S64, v);
        return true;
    }
    if (a.byRef) {
        switch (bt) {
        case BT::BaseReturnAddress:
        case BT::BasePointer:
        case BT::BaseResourcePointer:
        case BT::BaseProcPtr:
        case BT::BaseNotificationVariant: return false;
        default:
            v.ptr = a.data;
            put(NK::Pointer, v);
            return true;
        }
    }
    void* d = a.data;
    if (NK k; scalarArg(bt, d, k, v)) {
        put(k, v);
        return true;
    }
    switch (bt) {
    case BT::BaseClass:
        v.ptr = ld<void*>(d);
        put(NK::Pointer, v);
        return true;
    case BT::BasePChar: {
        char* p = ld<char*>(d);
        v.ptr = p ? p : const_cast<char*>("");
        put(NK::Pointer, v);
        return true;
    }
    // Managed values and everything larger than a register: the slot's address.
    case BT::BaseString:
    case BT::BaseWideString:
    case BT::BaseUnicodeString:
    case BT::BaseInterface:
    case BT::BaseVariant:
    case BT::BaseStaticArray:
    case BT::BaseArray:
        v.ptr = d;
        put(NK::Pointer, v);
        return true;
    case BT::BaseRecord:
    case BT::BaseSet: {
        const std::uint32_t size = a.type->realSize();
        const bool inReg = bt == BT::BaseSet ? size >= 1 && size <= 8
                                             : size == 1 || size == 2 || size == 4 || size == 8;
        if (!inReg) {
            v.ptr = d;
            put(NK::Pointer, v);
            return true;
        }
        v.u64 = 0;
        std::memcpy(&v.u64, d, size);
        put(bytesKind(size), v);
        return true;
    }
    default: return false; // procedural values, pointers, return addresses
    }
}

// The register class of a native argument or result kind (see NativeClassOf).
char nativeClass(NK k) {
    switch (k) {
    case NK::Void: return 'v';
    case NK::Pointer: return 'p';
    case NK::Single: return 'f';
    case NK::Double: return 'd';
    default: return 'i';
    }
}

// Whether the arguments and result a call was planned with fit the routine's C++ signature:
// the same number of arguments in the same classes. A script that expects no result may call a
// routine that returns one; the reverse would read a result that was never made.
bool fitsShape(std::string_view shape, NK result, std::span<const NK> args) {
    if (shape.empty()) return true;
    if (shape.size() != args.size() + 1) return false;
    if (result != NK::Void && nativeClass(result) != shape[0]) return false;
    for (std::size_t i = 0; i < args.size(); ++i)
        if (nativeClass(args[i]) != shape[i + 1]) return false;
    return true;
}

// Makes a native call and turns foreign failure types into the runtime's own.
template <class Call> [[gnu::always_inline]] inline void guardedCall(const Call& call) {
    fpuClear();
    try {
        call();
    } catch (const calc::EZeroDivide& e) {
        throw EDivByZero(e.what());
    } catch (const calc::EMathError& e) {
        throw EMathError(e.what());
    }
    fpuCheck(); // a raised flag is the fault a trapping FPU would have reported
}

// Calls the prepared signature.
bool nativeCall(const NativeSignature& sig, void* code, std::span<NativeValue> args,
                NativeResult& res) {
    bool ok = false;
    guardedCall([&] { ok = sig.call(code, args, res); });
    return ok;
}

} // namespace

namespace {

// A slot's value as a call passes it: what a reference slot points at. False when the slot
// or the reference it holds is empty.
[[gnu::always_inline]] inline bool slotArg(TPSStack& stack, std::uint32_t index, bool byRef,
                                           Arg& out) {
    std::byte* slot = stack.item(index);
    const void* d = TPSStack::slotData(slot);
    const TPSTypeRec* t = TPSStack::slotType(slot);
    derefPointer(d, t);
    out = Arg{const_cast<void*>(d), t, byRef};
    return t != nullptr && d != nullptr;
}

// The data of a slot the direct plan expects `type` in: the slot's own when it holds that type,
// what it refers to when it is a reference to a value of that type; nil for any other type and
// for a nil reference. Planned types are never references themselves, so whenever the types
// match this is what slotArg answers.
[[gnu::always_inline]] inline const void* plannedData(const TPSStack::Items& items,
                                                      std::uint32_t index, const TPSTypeRec* type) {
    std::byte* slot = items.item(index);
    const TPSTypeRec* t = TPSStack::slotType(slot);
    const void* d = TPSStack::slotData(slot);
    if (t == type) return d;
    if (!t || t->baseType() != BT::BasePointer) return nullptr;
    const auto* ref = static_cast<const std::byte*>(d);
    return ld<const TPSTypeRec*>(ref + offsetof(TPSPointerValue, type)) == type
               ? ld<void*>(ref + offsetof(TPSPointerValue, data))
               : nullptr;
}

// A call on the direct plan: false, having done nothing, when a slot's type is not the planned
// one or a reference is nil (the caller then plans the call in full, which refuses or replans).
[[gnu::always_inline]] inline bool callDirect(const DirectPlan& p, void* code, void* instance,
                                              TPSStack& stack) {
    const TPSStack::Items items = stack.items();
    if (items.count < p.involved) return false;
    void* result = nullptr;
    if (p.hasResult) {
        result = const_cast<void*>(plannedData(items, items.count - 1, p.resultType));
        if (!result) return false;
    }
    // Filled as far as the plan's positions go; the thunk reads no further.
    std::array<std::uint64_t, 1 + DirectPlan::kParams> ints;
    std::array<double, DirectPlan::kParams> dbls;
    ints[0] = reinterpret_cast<std::uintptr_t>(instance); // a first parameter replaces it if nil
    for (const DirectPlan::Param& q : std::span(p.param.data(), p.params)) {
        const void* d = plannedData(items, items.count - q.depth, q.type);
        if (!d) return false;
        // References and doubles, the filter routines' arguments, first; then the integers.
        std::uint64_t& r = ints[q.reg];
        if (q.load == NK::Pointer) {
            r = reinterpret_cast<std::uintptr_t>(d);
            continue;
        }
        if (q.load == NK::Double) {
            dbls[q.reg] = ld<double>(d);
            continue;
        }
        switch (q.load) {
        case NK::U8: r = ld<std::uint8_t>(d); break;
        case NK::S8: r = static_cast<std::uint64_t>(std::int64_t{ld<std::int8_t>(d)}); break;
        case NK::U16: r = ld<std::uint16_t>(d); break;
        case NK::S16: r = static_cast<std::uint64_t>(std::int64_t{ld<std::int16_t>(d)}); break;
        case NK::U32: r = ld<std::uint32_t>(d); break;
        case NK::S32: r = static_cast<std::uint64_t>(std::int64_t{ld<std::int32_t>(d)}); break;
        default: r = ld<std::uint64_t>(d); break;
        }
    }
    std::uint64_t wide;
    guardedCall([&] { wide = p.thunk(code, ints.data(), dbls.data()); });
    // The integer register as it came back: the store keeps only the result's own bytes, which
    // is what cutting it to the result's kind first and storing that would leave.
    applyStore(p.store, result, wide, std::bit_cast<double>(wide), 0.0f);
    return true;
}

// The rule for the direct plan's result of type t and kind k; false for a result the plan does
// not take: its thunks answer an integer register or a double one, never a Single.
bool planStore(const TPSTypeRec* t, NK k, DirectPlan& p) {
    if (k == NK::Single || k == NK::Void) return false;
    p.store = storeRule(t, k);
    return p.store.how != StoreRule::How::Single &&
           (p.store.how == StoreRule::How::Double) == (k == NK::Double);
}

// The full plan of a call: argument collection, the signature (prepared again when the kinds
// changed) and the direct plan for the next call. selfSlot: an interface reference stands in
// front of the parameters (pushed last); it is passed as the instance, not as a parameter.
[[gnu::noinline]] bool planAndCall(std::string_view modes, void* code, void* instance,
                                   TPSStack& stack, std::shared_ptr<void>* cache, bool selfSlot,
                                   std::string_view nativeShape) {
    if (modes.empty() || !code || modes.size() - 1 > kMaxParams) return false;
    const bool hasResult = modes[0] != 0;
    const std::size_t params = modes.size() - 1;
    const std::size_t onStack = params + (selfSlot ? 1 : 0);
    const std::size_t involved = onStack + (hasResult ? 1 : 0);
    if (stack.count() < involved) return false;
    const std::uint32_t first = stack.count() - static_cast<std::uint32_t>(involved);

    // The caller pushed the last parameter first: parameter i sits at first + onStack-1-i.

    std::array<NK, kMaxPositions> kinds;
    std::array<NativeValue, kMaxPositions> vals;
    std::size_t n = 0;
    std::unique_ptr<ConstArgs> tmp;
    // Whether this call could go the direct way, and what each parameter's slot holds.
    bool direct = params <= DirectPlan::kParams;
    std::array<DirectPlan::Param, DirectPlan::kParams> planned;

    if (instance) {
        kinds[n] = NK::Pointer;
        vals[n].ptr = instance;
        ++n;
    }
    Arg result{};
    NK rk = NK::Void;
    bool hidden = false;
    if (hasResult) {
        if (!slotArg(stack, first + static_cast<std::uint32_t>(onStack), true, result))
            return false;
        if (returnsThroughPointer(result.type)) {
            hidden = true;
            kinds[n] = NK::Pointer;
            vals[n].ptr = result.data;
            ++n;
        } else if (!resultKind(result.type, rk)) {
            return false;
        }
    }
    for (std::size_t i = 0; i < params; ++i) {
        Arg a;
        const std::size_t stackParam = i + (selfSlot ? 1 : 0);
        if (!slotArg(stack, first + static_cast<std::uint32_t>(onStack - 1 - stackParam),
                     modes[i + 1] != 0, a))
            return false;
        const std::size_t position = n;
        if (!planArg(a, kinds, vals, n, tmp)) return false;
        if (direct) {
            // By reference: one pointer, whatever it points at (planArg refused the rest).
            direct = (a.byRef || directByValue(a.type->baseType())) && !isOpenArray(a.type) &&
                     a.type->baseType() != BT::BasePointer;
            planned[i] = {a.type, static_cast<std::uint32_t>(involved - onStack + 1 + stackParam),
                          kinds[position], 0};
        }
    }

    // The signature: prepared on the first call and whenever the argument kinds change.
    const std::span<const NK> used(kinds.data(), n);
    std::unique_ptr<CallCache> local;
    CallCache* cc = cache ? static_cast<CallCache*>(cache->get()) : nullptr;
    if (!cc || cc->result != rk || !std::ranges::equal(cc->kinds, used)) {
        if (!fitsShape(nativeShape, rk, used)) return false;
        auto fresh = std::make_unique<CallCache>(used, rk);
        if (cache) {
            *cache = std::shared_ptr<CallCache>(std::move(fresh));
            cc = static_cast<CallCache*>(cache->get());
        } else {
            local = std::move(fresh);
            cc = local.get();
        }
    }
    if (!cc->sig.valid()) return false;
    DirectPlan& plan = cc->direct;
    plan.thunk = nullptr;
    if (direct && !hidden && !tmp && cc->sig.typed() &&
        (!hasResult ||
         (result.type->baseType() != BT::BasePointer && planStore(result.type, rk, plan)))) {
        std::uint8_t ni = instance ? 1 : 0, nd = 0;
        for (std::size_t i = 0; i < params; ++i) {
            planned[i].reg = planned[i].load == NK::Double ? nd++ : ni++;
            plan.param[i] = planned[i];
        }
        if (!hasResult) plan.store = {};
        plan.resultType = hasResult ? result.type : nullptr;
        plan.modesSize = modes.size();
        plan.involved = static_cast<std::uint32_t>(involved);
        plan.params = static_cast<std::uint8_t>(params);
        plan.hasResult = hasResult;
        plan.instance = instance != nullptr;
        plan.selfSlot = selfSlot;
        plan.thunk = cc->sig.thunk();
    }
    NativeResult res;
    if (!nativeCall(cc->sig, code, std::span<NativeValue>(vals.data(), n), res)) return false;
    if (hasResult && !hidden) storeResult(result, rk, res);
    return true;
}

// The call on the routine's direct plan when it has one and the slots fit it; false, having done
// nothing, otherwise (the caller then plans the call in full).
[[gnu::always_inline]] inline bool tryDirect(const std::shared_ptr<void>& cache,
                                             std::string_view modes, void* code, void* instance,
                                             TPSStack& stack, bool selfSlot) {
    const auto* cc = static_cast<const CallCache*>(cache.get());
    if (!cc || !code) return false;
    const DirectPlan& p = cc->direct;
    return p.thunk && p.modesSize == modes.size() && p.hasResult == (modes[0] != 0) &&
           p.instance == (instance != nullptr) && p.selfSlot == selfSlot &&
           callDirect(p, code, instance, stack);
}

} // namespace

bool CallHostRoutine(std::string_view modes, void* code, void* instance, TPSStack& stack,
                     std::shared_ptr<void>* cache, std::string_view nativeShape) {
    if (cache && tryDirect(*cache, modes, code, instance, stack, false)) return true;
    return planAndCall(modes, code, instance, stack, cache, false, nativeShape);
}

bool CallHostRoutine(TPSExternalProcRec& proc, TPSStack& stack) {
    if (tryDirect(proc.callCache, proc.decl, proc.ext1, proc.ext2, stack, false)) return true;
    return planAndCall(proc.decl, proc.ext1, proc.ext2, stack, &proc.callCache, false,
                       proc.nativeShape);
}

namespace {

// The five convention handlers; on this target the number does not change placement.
template <int Conv> bool hostHandler(TPSExec&, TPSExternalProcRec& p, TPSStack&, TPSStack& stack) {
    return CallHostRoutine(p, stack);
}
constexpr TPSProcHandler kHandlers[5] = {&hostHandler<0>, &hostHandler<1>, &hostHandler<2>,
                                         &hostHandler<3>, &hostHandler<4>};

// Interface methods: ext1 = slot number, decl = the parameter-mode text without Self.
bool interfaceHandler(TPSExec&, TPSExternalProcRec& p, TPSStack&, TPSStack& stack) {
    const std::string& modes = p.decl;
    if (modes.empty()) return false;
    if (stack.count() < modes.size() + (modes[0] != 0 ? 1 : 0)) return false;
    // Self is the first argument: pushed last, right below the result slot.
    const std::uint32_t selfIndex = stack.count() - 1 - (modes[0] != 0 ? 1u : 0u);
    const void* d = TPSStack::slotData(stack.item(selfIndex));
    const TPSTypeRec* t = TPSStack::slotType(stack.item(selfIndex));
    derefPointer(d, t);
    if (!t || t->baseType() != BT::BaseInterface) return false;
    IPSUnknown* self = ld<IPSUnknown*>(d);
    if (!self) throw TPSRunError{TIFException::erNullPointerException, {}};
    void** vtable = *reinterpret_cast<void***>(self);
    void* code = vtable[reinterpret_cast<std::uintptr_t>(p.ext1)];
    if (tryDirect(p.callCache, modes, code, self, stack, true)) return true;
    return planAndCall(modes, code, self, stack, &p.callCache, true, {});
}

} // namespace

bool registerHostMethod(TPSExec& exec, void* instance, void* code, std::string_view name,
                        std::uint8_t convention, std::string_view nativeShape) {
    if (convention > 4) return false;
    exec.registerFunctionName(name, kHandlers[convention], code, instance, nullptr, nativeShape);
    return true;
}

bool registerHostFunction(TPSExec& exec, void* code, std::string_view name, std::uint8_t convention,
                          std::string_view nativeShape) {
    return registerHostMethod(exec, nullptr, code, name, convention, nativeShape);
}

bool ImportInterfaceMethod(TPSExec&, TPSExternalProcRec& proc, void*) {
    // "intf:." + slot number (4 bytes) + convention byte + parameter-mode text.
    const std::string_view d = proc.decl;
    constexpr std::string_view prefix = "intf:.";
    if (d.size() < prefix.size() + 5 + 1 || FastUpperCase(d.substr(0, 5)) != "INTF:" || d[5] != '.')
        return false;
    std::uint32_t slot = 0;
    std::memcpy(&slot, d.data() + prefix.size(), 4);
    proc.decl = std::string(d.substr(prefix.size() + 5));
    proc.ext1 = reinterpret_cast<void*>(static_cast<std::uintptr_t>(slot));
    proc.ext2 = nullptr;
    proc.handler = &interfaceHandler;
    return true;
}

bool TPSExec::callProcPtrMethod(const TPSProcPtrValue& value, const TPSTypeRec_ProcPtr& type) {
    return CallHostRoutine(type.paramModes, value.method, value.self, valueStack(), nullptr);
}

} // namespace nelvora::ps

namespace nelvora::ps {

void HostFormat(PSString* result, const PSString& fmt, const TPSVarRec* args, std::int64_t high) {
    std::vector<FormatArg> list;
    for (std::int64_t i = 0; args && i <= high; ++i) {
        const TPSVarRec& a = args[i];
        switch (a.vType) {
        case TPSVarRec::vtInteger: list.emplace_back(static_cast<int>(a.vInteger)); break;
        case TPSVarRec::vtInt64: list.emplace_back(static_cast<long long>(*a.vInt64)); break;
        case TPSVarRec::vtExtended: list.emplace_back(*a.vExtended); break;
        case TPSVarRec::vtChar: list.emplace_back(a.vChar); break;
        case TPSVarRec::vtAnsiString:
            list.emplace_back(PSString::fromRaw(a.vAnsiString).view());
            break;
        case TPSVarRec::vtPChar: list.emplace_back(std::string_view(a.vPChar)); break;
        case TPSVarRec::vtWideString:
            list.emplace_back(narrow(PSWideString::fromRaw(a.vWideString).view()).view());
            break;
        case TPSVarRec::vtWideChar:
            list.emplace_back(narrow(std::u16string_view(&a.vWideChar, 1)).view());
            break;
        case TPSVarRec::vtVariant: {
            const TPSVariant& v = *a.vVariant;
            if (v.isFloat())
                list.emplace_back(v.toDouble());
            else if (v.isOrdinal())
                list.emplace_back(static_cast<long long>(v.toInt64()));
            else
                list.emplace_back(v.toAnsi().view());
            break;
        }
        default: list.push_back(FormatArg::Pointer(a.vPointer)); break;
        }
    }
    *result = PSString(Format(fmt.view(), list));
}

} // namespace nelvora::ps
