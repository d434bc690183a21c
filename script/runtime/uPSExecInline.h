#pragma once
// The operand readers and typed rules shared by the run loop (uPSExecFast.cpp) and the blocks
// of the record form (uPSExecBlock.cpp): inline, so that each handler reads its operands and
// computes without a call.

#include "uPSArith.h"
#include "uPSBuiltins.h"
#include "uPSPredecode.h"
#include "uPSRuntime.h"

#include <bit>
#include <cmath>

namespace nelvora::ps::fastpath {

using BT = TPSBaseType;
using CalcOp = TPSCalcOp;
using CmpOp = TPSCompareOp;
using Plain = TPSXPlain;

[[gnu::always_inline]] inline bool isDouble(BT bt) {
    return bt == BT::BaseDouble || bt == BT::BaseExtended;
}
[[gnu::always_inline]] inline bool isInt32(BT bt) {
    return bt == BT::BaseS32 || bt == BT::BaseU32;
}

// The typed paths. Each answers false, having changed nothing, for the kinds it leaves to the
// generic operation (a reference is one of those: its base type is BasePointer).
[[gnu::always_inline]] inline bool assignPlain(const Plain& d, const Plain& s) {
    if (isDouble(d.type)) {
        if (isDouble(s.type)) return st(d.data, ld<double>(s.data)), true;
        if (s.type == BT::BaseS32)
            return st(d.data, static_cast<double>(ld<std::int32_t>(s.data))), true;
    } else if (isInt32(d.type)) {
        if (isInt32(s.type)) return st(d.data, ld<std::uint32_t>(s.data)), true;
    } else if (d.type == s.type) {
        switch (d.type) {
        case BT::BaseU8:
        case BT::BaseS8:
        case BT::BaseChar: return st(d.data, ld<std::uint8_t>(s.data)), true;
        case BT::BaseU16:
        case BT::BaseS16:
        case BT::BaseWideChar: return st(d.data, ld<std::uint16_t>(s.data)), true;
        case BT::BaseS64:
        case BT::BaseCurrency: return st(d.data, ld<std::uint64_t>(s.data)), true;
        default: break;
        }
    }
    return false;
}

// x op y for the 32-bit operations whose low bits do not depend on the operands' signedness
// (add, subtract, multiply), wrapping around; false for the others.
[[gnu::always_inline]] inline bool wrapInt32(CalcOp op, std::uint32_t x, std::uint32_t y,
                                             std::uint32_t& r) {
    switch (op) {
    case CalcOp::calcAdd: r = x + y; return true;
    case CalcOp::calcSub: r = x - y; return true;
    case CalcOp::calcMul: r = x * y; return true;
    default: return false;
    }
}

// Doubles, and the wrap-around 32-bit operations whose low bits do not depend on the operands'
// signedness: few enough compares to run inside the loop.
[[gnu::always_inline]] inline bool calcCommon(CalcOp op, const Plain& d, const Plain& s) {
    if (isDouble(d.type) && isDouble(s.type) && isRealOp(op)) {
        const double r = realArith(op, ld<double>(d.data), ld<double>(s.data));
        // A result that is not finite may be a fault: the generic operation decides.
        if (!std::isfinite(r)) return false;
        st(d.data, r);
        return true;
    }
    if (isInt32(d.type) && isInt32(s.type)) {
        std::uint32_t r;
        if (!wrapInt32(op, ld<std::uint32_t>(d.data), ld<std::uint32_t>(s.data), r)) return false;
        st(d.data, r);
        return true;
    }
    return false;
}

// Also the integer quotients and remainders, but never by zero: that fault is the generic
// operation's to raise, so that it is reported where it happens.
[[gnu::always_inline]] inline bool calcPlain(CalcOp op, const Plain& d, const Plain& s) {
    if (calcCommon(op, d, s)) return true;
    const BT db = d.type, sb = s.type;
    if (isDouble(db) && isRealOp(op) && sb == BT::BaseS32) {
        const double r =
            realArith(op, ld<double>(d.data), static_cast<double>(ld<std::int32_t>(s.data)));
        if (std::isfinite(r)) return st(d.data, r), true;
    } else if (isInt32(db) && isInt32(sb)) {
        return withCalcOp(op, [&](auto o) {
            if constexpr (!isIntOp(o())) {
                return false;
            } else {
                // The low 32 bits of every result but a quotient or remainder are the same
                // whatever the operands were extended with; those two extend each by its own
                // signedness, as the generic operation reads them.
                constexpr bool extend = o() == CalcOp::calcDiv || o() == CalcOp::calcMod;
                // A zero divisor is the generic operation's to report, at the division.
                if (extend && ld<std::uint32_t>(s.data) == 0) return false;
                const bool isSigned = db == BT::BaseS32;
                const std::int64_t x = extend && isSigned ? std::int64_t{ld<std::int32_t>(d.data)}
                                                          : std::int64_t{ld<std::uint32_t>(d.data)};
                const std::int64_t y = extend && sb == BT::BaseS32
                                           ? std::int64_t{ld<std::int32_t>(s.data)}
                                           : std::int64_t{ld<std::uint32_t>(s.data)};
                st(d.data, static_cast<std::uint32_t>(intRule<o()>(x, y, false, isSigned)));
                return true;
            }
        });
    } else if (db == BT::BaseS64 && (sb == BT::BaseS64 || isInt32(sb)) && isIntOp(op)) {
        // An Integer operand widened by its own signedness, as the generic operation reads it.
        const std::int64_t y = sb == BT::BaseS64   ? ld<std::int64_t>(s.data)
                               : sb == BT::BaseS32 ? std::int64_t{ld<std::int32_t>(s.data)}
                                                   : std::int64_t{ld<std::uint32_t>(s.data)};
        if (y == 0 && (op == CalcOp::calcDiv || op == CalcOp::calcMod)) return false;
        st(d.data, intArith(op, ld<std::int64_t>(d.data), y, true, true));
        return true;
    } else if (db == BT::BaseU8 && sb == BT::BaseU8 &&
               (op == CalcOp::calcAnd || op == CalcOp::calcOr || op == CalcOp::calcXor)) {
        // Booleans combined (`or` of two conditions), bit by bit as on any 8-bit integer.
        const auto x = ld<std::uint8_t>(d.data), y = ld<std::uint8_t>(s.data);
        st(d.data, static_cast<std::uint8_t>(op == CalcOp::calcAnd  ? x & y
                                             : op == CalcOp::calcOr ? x | y
                                                                    : x ^ y));
        return true;
    }
    return false;
}

[[gnu::always_inline]] inline bool comparePlain(CmpOp cmp, const Plain& l, const Plain& r,
                                                bool& result) {
    if (!isOrderingComparison(cmp)) return false;
    const BT lb = l.type, rb = r.type;
    if (lb == BT::BaseS32 && rb == BT::BaseS32)
        result = integerComparisonHolds(cmp, ld<std::int32_t>(l.data), ld<std::int32_t>(r.data));
    else if (isDouble(lb) && isDouble(rb))
        result = realComparisonHolds(cmp, ld<double>(l.data), ld<double>(r.data));
    else if (isDouble(lb) && rb == BT::BaseS32)
        result = realComparisonHolds(cmp, ld<double>(l.data), ld<std::int32_t>(r.data));
    else if (lb == BT::BaseS32 && isDouble(rb))
        result = realComparisonHolds(cmp, ld<std::int32_t>(l.data), ld<double>(r.data));
    else
        return false;
    return true;
}

// The element at index of the dynamic array held in the variable at arrayVar, whose elements
// are elemSize bytes; nil when the index is out of range.
[[gnu::always_inline]] inline std::byte* elementAt(const void* arrayVar, std::uint32_t index,
                                                   std::size_t elemSize) {
    auto* block = ld<std::byte*>(arrayVar);
    if (index >= static_cast<std::uint64_t>(RawArray::length(block))) return nullptr;
    return block + std::size_t{index} * elemSize;
}

// A floating-point built-in's value at x (Pi: x is 0 and unused); false for an argument the
// routine might refuse (not finite, negative under Sqrt): the call then runs as an instruction.
[[gnu::always_inline]] inline bool mathValue(TPSMathRoutine m, double x, double& r) {
    using M = TPSMathRoutine;
    if (!std::isfinite(x)) return false;
    switch (m) {
    case M::Sin: r = std::sin(x); return true;
    case M::Cos: r = std::cos(x); return true;
    case M::Sqrt:
        if (x < 0) return false;
        r = std::sqrt(x);
        return true;
    case M::Round: r = std::nearbyint(x); return true;
    case M::Trunc:
    case M::Int: r = std::trunc(x); return true;
    case M::Abs: r = std::fabs(x); return true;
    case M::Pi: r = 3.141592653589793; return true; // as the routine answers it
    case M::None: break;
    }
    return false;
}

// Stores a built-in's value r as its result in d; false, with nothing changed, when d is not of
// the plain kinds or an integer result does not fit.
[[gnu::always_inline]] inline bool storeMath(TPSMathRoutine m, double r, const TPSXPlain& d) {
    if (m == TPSMathRoutine::Round || m == TPSMathRoutine::Trunc) {
        // An Int64 result that must fit, stored as the generic assignment stores it.
        if (!(r >= -9223372036854775808.0 && r < 9223372036854775808.0)) return false;
        const auto i = static_cast<std::int64_t>(r);
        if (d.type == BT::BaseS64)
            st(d.data, i);
        else if (isInt32(d.type))
            st(d.data, static_cast<std::uint32_t>(i));
        else
            return false;
    } else if (isDouble(d.type)) {
        st(d.data, r);
    } else {
        return false;
    }
    return true;
}

} // namespace nelvora::ps::fastpath

namespace nelvora::ps {

using fastpath::BT;
using fastpath::isDouble;
using fastpath::isInt32;

// Operands ------------------------------------------------------------------------------------

[[gnu::always_inline]] inline bool TPSExec::xframeSlot(std::uint32_t n, std::uint32_t frameOff,
                                                       std::byte*& slot) {
    const std::uint32_t idx = frameBase_ + frameOff;
    if (idx >= n) return false;
    slot = stack_.item(idx);
    return true;
}

[[gnu::always_inline]] inline std::byte* TPSExec::xslotOrNull(std::uint32_t n, const TPSXVar& v) {
    if (v.slot) return v.slot;
    std::byte* slot;
    return xframeSlot(n, v.frameOff, slot) ? slot : nullptr;
}

// The index of an element operand: its constant, or a 32-bit integer variable's value (a
// global one read in place); false for an index of any other kind (xref then reports it).
[[gnu::always_inline]] inline bool TPSExec::xplainIndex(std::uint32_t n, const TPSXRef& r,
                                                        std::uint32_t& index) {
    if (r.indexFixed) {
        index = ld<std::uint32_t>(TPSStack::slotData(r.indexVar.slot));
    } else if (r.mode == TPSXRefMode::VarIndex) {
        std::byte* islot = xslotOrNull(n, r.indexVar);
        if (!islot || !isInt32(TPSStack::slotType(islot)->baseType())) return false;
        index = ld<std::uint32_t>(TPSStack::slotData(islot));
    } else {
        index = r.index;
    }
    return true;
}

// An element of a global dynamic array (TPSXRef::arrayElem, of that type): what xelementPlain
// finds, without its lookups; false when the index is not a 32-bit integer or out of range.
[[gnu::always_inline]] inline bool TPSExec::xarrayElement(std::uint32_t n, const TPSXRef& r,
                                                          std::byte*& data) {
    std::uint32_t index;
    return xplainIndex(n, r, index) && xarrayAt(r, index, data);
}

// The element at index of that array; false when the index is out of range.
[[gnu::always_inline]] inline bool TPSExec::xarrayAt(const TPSXRef& r, std::uint32_t index,
                                                     std::byte*& data) {
    data = fastpath::elementAt(TPSStack::slotData(r.var.slot), index, r.arrayElem->realSize());
    return data != nullptr;
}

[[gnu::always_inline]] inline bool TPSExec::xplain(std::uint32_t n, const TPSXRef& r,
                                                   TPSXPlain& out) {
    // A frame slot first: the operand most records read (it is never also fixed).
    if (r.frame) [[likely]] {
        std::byte* slot;
        BT bt;
        if (r.known) {
            // There, of this kind, whenever the record runs (TPSFrameShape).
            slot = stack_.item(frameBase_ + r.var.frameOff);
            bt = r.knownType;
        } else {
            if (!xframeSlot(n, r.var.frameOff, slot)) return false;
            bt = TPSStack::slotType(slot)->baseType();
        }
        void* data = TPSStack::slotData(slot);
        if (bt == BT::BasePointer) {
            // A var parameter or a function's result: the value it refers to, as xref reads it
            // (a nil reference is left to xref, which reports it). Field by field: the hold is
            // not needed, and a whole-struct copy goes through memory.
            auto* ref = static_cast<const std::byte*>(data);
            data = ld<void*>(ref + offsetof(TPSPointerValue, data));
            const auto* t = ld<const TPSTypeRec*>(ref + offsetof(TPSPointerValue, type));
            if (!data || !t) return false;
            bt = t->baseType();
        }
        out = {data, bt};
        return true;
    }
    if (r.fixed) {
        out = {r.fixed, r.fixedType};
        return true;
    }
    if (r.mode != TPSXRefMode::Var) {
        if (r.arrayElem) {
            std::byte* data;
            if (!xarrayElement(n, r, data)) return false;
            out = {data, r.arrayElem->baseType()};
            return true;
        }
        return xplainElement(r, out);
    }
    return false; // a global that is not fixed holds a reference
}

// Typed records -------------------------------------------------------------------------------

// A readable operand of a typed record as a plain value.
[[gnu::always_inline]] inline TPSXPlain TPSExec::knownPlain(const TPSXRef& r, std::byte* fp) {
    return r.known ? TPSXPlain{fp + r.knownOff, r.knownType} : TPSXPlain{r.fixed, r.fixedType};
}

// The destination of a typed assignment or calculation: a known slot, the value a known
// reference refers to, or a global; false for a nil reference (the general path reports it).
[[gnu::always_inline]] inline bool TPSExec::knownTarget(const TPSXRef& r, std::byte* fp,
                                                        TPSXPlain& out) {
    out = knownPlain(r, fp);
    if (out.type != BT::BasePointer) return true;
    const auto* ref = static_cast<const std::byte*>(out.data);
    out.data = ld<void*>(ref + offsetof(TPSPointerValue, data));
    const auto* t = ld<const TPSTypeRec*>(ref + offsetof(TPSPointerValue, type));
    if (!out.data || !t) return false;
    out.type = t->baseType();
    return true;
}

[[gnu::always_inline]] inline std::uint64_t TPSExec::xknownCopy(const TPSXInsn* ip, std::byte* fp) {
    const void* s = knownPlain(ip[1].b, fp).data;
    switch (static_cast<TPSXCopy>(ip->kinds & kKnownCopyMask)) {
    case TPSXCopy::Int: return ld<std::uint32_t>(s);
    case TPSXCopy::IntToReal:
        return std::bit_cast<std::uint64_t>(static_cast<double>(ld<std::int32_t>(s)));
    default: return ld<std::uint64_t>(s);
    }
}

[[gnu::always_inline]] inline bool TPSExec::xknownCalc(const TPSXInsn* ip, std::byte* fp,
                                                       std::uint64_t& value) {
    const std::uint64_t x = xknownCopy(ip, fp);
    const TPSXInsn& c = ip[2];
    const void* y = knownPlain(c.b, fp).data;
    const auto op = static_cast<TPSCalcOp>(c.sub);
    if (ip->kinds & kKnownCalcReal) {
        const double r =
            realArith(op, std::bit_cast<double>(x),
                      ip->kinds & kKnownOperandInt ? static_cast<double>(ld<std::int32_t>(y))
                                                   : ld<double>(y));
        // A result that is not finite may be a fault: the generic operation decides.
        if (!std::isfinite(r)) return false;
        value = std::bit_cast<std::uint64_t>(r);
        return true;
    }
    std::uint32_t r;
    if (!fastpath::wrapInt32(op, static_cast<std::uint32_t>(x), ld<std::uint32_t>(y), r))
        return false;
    value = r;
    return true;
}

} // namespace nelvora::ps
