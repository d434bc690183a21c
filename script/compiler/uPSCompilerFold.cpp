// Constant folding: unary and binary nodes over constants are computed at compile time, in the
// type of their left operand, with "Divide by Zero" and "Math Error" for faulty arithmetic.

#include "uPSCompilerImpl.h"

#include <cmath>
#include <utility>

namespace nelvora {

using E = TPSPascalCompilerErrorType;
using Op = TPSBinOperatorType;
using Impl = TPSPascalCompiler::Impl;

namespace {

// Reduces an expression tree in place: Fold descends to the operands first, and once they have
// become Data nodes FoldUn or FoldBin computes the value and the operator node is replaced by a
// new Data node. ClassOf sorts type codes into the families that choose the arithmetic, and Wrap
// cuts integer results to the width of their type. An operation that is an error is reported at
// the operator's position, while a cast that ConvertConst can't do stays in the tree for run time.
// ReadConstExpression is the entry for places where the grammar demands a constant.
enum class CClass { Int, Float, Str, WStr, Set, Ord, None };

// Codes 18 and 20 are single characters, kept as a number in the i field, yet they class as Str
// and WStr so that they join and compare as text. Code that needs them as ordinals must test for
// these two codes itself, as ConvertConst does. A null type gives None, which matches no
// arithmetic.
CClass ClassOf(const TPSType* t) {
    if (!t) return CClass::None;
    switch (t->Code()) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
    case 6:
    case 17: return CClass::Int;
    case 7:
    case 8:
    case 9:
    case 24: return CClass::Float;
    case 10:
    case 14:
    case 18: return CClass::Str;
    case 19:
    case 20:
    case 28: return CClass::WStr;
    case 23: return CClass::Set;
    case 129: return CClass::Ord;
    default: return CClass::None;
    }
}

// Wraps an integer to the width and signedness of an integer or ordinal type.
std::int64_t Wrap(std::int64_t v, const TPSType* t) {
    // The narrowing casts keep the low bits and sign-extend where the type is signed: 200 becomes
    // -56 under code 2 and stays 200 under code 1. Codes not listed, 17 among them, keep the full
    // 64 bits.
    switch (t->Code()) {
    case 1:
    case 18: return static_cast<std::uint8_t>(v);
    case 2: return static_cast<std::int8_t>(v);
    case 3:
    case 20: return static_cast<std::uint16_t>(v);
    case 4: return static_cast<std::int16_t>(v);
    case 5: return static_cast<std::uint32_t>(v);
    case 6: return static_cast<std::int32_t>(v);
    case 129: return static_cast<std::uint32_t>(v);
    default: return v;
    }
}

// A code 18 constant has its character in i, so it is turned into a one-byte string here; other
// constants hand back their s field.
std::string AsStr(const TPSConstValue& c) {
    return c.type->Code() == 18 ? std::string(1, static_cast<char>(c.i)) : c.s;
}
// Gives a wide copy of either kind of text. Byte strings are widened one byte at a time through
// unsigned char, so byte 0xE9 becomes 0x00E9 and is not sign-extended to 0xFFE9.
std::u16string AsWStr(const TPSConstValue& c) {
    switch (c.type->Code()) {
    case 18: return std::u16string(1, static_cast<char16_t>(c.i & 0xFF));
    case 20: return std::u16string(1, static_cast<char16_t>(c.i));
    case 10:
    case 14: {
        std::u16string w;
        for (unsigned char ch : c.s)
            w.push_back(ch);
        return w;
    }
    default: return c.ws;
    }
}

template <class V> bool Compare(Op op, const V& a, const V& b) {
    switch (op) {
    case Op::cmpGreaterEqual: return a >= b;
    case Op::cmpLessEqual: return a <= b;
    case Op::cmpGreater: return a > b;
    case Op::cmpLess: return a < b;
    case Op::cmpEqual: return a == b;
    case Op::cmpNotEqual: return a != b;
    default: return false;
    }
}

} // namespace

// Returns false when an error stops the compilation of this expression, not when a node merely
// isn't constant; such a node is left as it is and the result is true. The caller's pointer may be
// replaced, so raw pointers to the old node must not be kept across a call. In 2 + 3 * 4 the
// product becomes 12 first, then the sum becomes 14.
bool Impl::Fold(TPSValuePtr& v) {
    switch (v->kind) {
    case TPSValueKind::GlobalVar:
    case TPSValueKind::LocalVar:
    case TPSValueKind::ParamVar:
    case TPSValueKind::AllocatedStackVar:
        // A variable itself is not constant, but the index expressions in its designator may be:
        // a[1 + 2] becomes a[3].
        for (auto& it : static_cast<TPSValueVar*>(v.get())->recItems)
            if (auto* sv = dynamic_cast<TPSSubValue*>(it.get()); sv && !Fold(sv->subNo))
                return false;
        return true;
    case TPSValueKind::ProcNo:
    case TPSValueKind::ProcVal:
        for (auto& p : static_cast<TPSValueProc*>(v.get())->params)
            if (!Fold(p.val)) return false;
        if (v->kind == TPSValueKind::ProcVal)
            return Fold(static_cast<TPSValueProcVal*>(v.get())->procVal);
        return true;
    case TPSValueKind::Array:
        for (auto& it : static_cast<TPSValueArray*>(v.get())->items)
            if (!Fold(it)) return false;
        // Entries of highs may be null, unlike those of items, so they are tested before folding.
        for (auto& it : static_cast<TPSValueArray*>(v.get())->highs)
            if (it && !Fold(it)) return false;
        return true;
    case TPSValueKind::Replace: {
        auto* r = static_cast<TPSValueReplace*>(v.get());
        if (!Fold(r->replaced)) return false;
        for (auto& it : r->replacing->recItems)
            if (auto* sv = dynamic_cast<TPSSubValue*>(it.get()); sv && !Fold(sv->subNo))
                return false;
        return true;
    }
    case TPSValueKind::UnOp: {
        auto* u = static_cast<TPSUnValueOp*>(v.get());
        if (!Fold(u->val)) return false;
        if (u->val->kind != TPSValueKind::Data) return true;
        TPSConstValue out;
        // FoldUn also says false when it just can't compute the value, as with a cast left to run
        // time. That counts as success here unless an error has been recorded.
        if (!FoldUn(*u, out)) return !errorRecorded;
        auto d = std::make_unique<TPSValueData>();
        d->pos = u->pos, d->row = u->row, d->col = u->col;
        d->data = std::move(out);
        v = std::move(d);
        return true;
    }
    case TPSValueKind::BinOp: {
        auto* b = static_cast<TPSBinValueOp*>(v.get());
        if (!Fold(b->left) || !Fold(b->right)) return false;
        if (b->left->kind != TPSValueKind::Data || b->right->kind != TPSValueKind::Data)
            return true;
        TPSConstValue out;
        if (!FoldBin(*b, out)) return false;
        // Position and value must be moved to the new node before v is assigned, because that
        // assignment destroys the operator node b points to.
        auto d = std::make_unique<TPSValueData>();
        d->pos = b->pos, d->row = b->row, d->col = b->col;
        d->data = std::move(out);
        v = std::move(d);
        return true;
    }
    default: return true;
    }
}

// Works on a copy of the operand's constant, so the tree is unchanged if it returns false. Not and
// minus keep the operand's type; a cast takes the type stored in the node.
bool Impl::FoldUn(TPSUnValueOp& u, TPSConstValue& out) {
    out = static_cast<TPSValueData*>(u.val.get())->data;
    TPSType* t = PSResolve(out.type);
    switch (u.op) {
    case TPSUnOperatorType::otNot:
        if (IsBooleanType(t))
            out.i = out.i ? 0 : 1;
        else if (IsIntType(t))
            out.i = Wrap(~out.i, t);
        else
            return false;
        return true;
    case TPSUnOperatorType::otMinus:
        // Negating as unsigned avoids the undefined overflow of the smallest 64-bit value. Wrap
        // then fits the result to the type, so -5 in an unsigned byte is 251.
        if (IsIntType(t))
            out.i = Wrap(-static_cast<std::uint64_t>(out.i), t);
        else if (IsRealType(t))
            out.f = -out.f;
        else
            return false;
        return true;
    case TPSUnOperatorType::otCast: return ConvertConst(out, u.type);
    }
    return false;
}

// Conversions a constant cast can do at compile time; false leaves the cast to run time.
bool Impl::ConvertConst(TPSConstValue& c, TPSType* to) {
    // Both types are resolved before their codes are compared, and c is changed only on a path
    // that succeeds, so a refused cast still has its old value and type.
    to = PSResolve(to);
    TPSType* from = PSResolve(c.type);
    if (!to || !from) return false;
    const CClass fc = ClassOf(from), tc = ClassOf(to);
    const bool fromOrdinal =
        fc == CClass::Int || fc == CClass::Ord || from->Code() == 18 || from->Code() == 20;
    const bool toOrdinal =
        tc == CClass::Int || tc == CClass::Ord || to->Code() == 18 || to->Code() == 20;
    if (fromOrdinal && toOrdinal) {
        // Casting 300 to an unsigned byte gives 44. The text fields are cleared because the value
        // now lives in i alone.
        c.i = Wrap(c.i, to);
        c.s.clear();
        c.ws.clear();
        c.type = to;
        return true;
    }
    if (fc == CClass::Int && tc == CClass::Float) {
        c.f = static_cast<double>(c.i);
        c.type = to;
        return true;
    }
    if (fc == CClass::Float && tc == CClass::Float) {
        c.type = to;
        return true;
    }
    if (fc == CClass::Str && (to->Code() == 10 || to->Code() == 14)) {
        // AsStr reads c.type to tell a character from a string, so the type may be changed only
        // after the text has been built. The wide branch below depends on the same order.
        c.s = AsStr(c);
        c.type = to;
        return true;
    }
    if ((fc == CClass::Str || fc == CClass::WStr) && (to->Code() == 19 || to->Code() == 28)) {
        c.ws = AsWStr(c);
        c.type = to;
        return true;
    }
    // Among the casts that end here are a float to an integer and a wide string to a byte string.
    return false;
}

// Each false return has already reported its error, which is why Fold passes it on directly,
// unlike the result of FoldUn.
bool Impl::FoldBin(TPSBinValueOp& b, TPSConstValue& out) {
    TPSConstValue l = static_cast<TPSValueData*>(b.left.get())->data;
    TPSConstValue r = static_cast<TPSValueData*>(b.right.get())->data;
    TPSType* lt = PSResolve(l.type);
    TPSType* rt = PSResolve(r.type);
    CClass lc = ClassOf(lt);
    const CClass rc = ClassOf(rt);
    // An integer on the left takes over the float type of the right operand, so 1 + 2.5 is
    // computed as 1.0 + 2.5 and gives 3.5. Changing lt as well lets the later single-precision
    // test see the right type.
    if (lc == CClass::Int && rc == CClass::Float) {
        l.f = static_cast<double>(l.i);
        l.type = lt = rt;
        lc = CClass::Float;
    }
    out = TPSConstValue{};
    out.type = b.type;
    auto mismatch = [&] {
        ErrorAt(&b, E::ecTypeMismatch);
        return false;
    };
    // This relies on the numbering of the operator enum: comparisons, cmpIn included, start at 12.
    // A new arithmetic operator numbered 12 or above would land in the wrong branch.
    const bool isCmp = static_cast<std::uint8_t>(b.op) >= 12;
    if (isCmp) {
        bool res = false;
        if (b.op == Op::cmpIn) {
            if (rc != CClass::Set) return mismatch();
            // Sets are bitmaps with member n at bit n % 8 of byte n / 8, so 10 is bit 2 of byte 1.
            // A negative value becomes a huge unsigned number, fails the size test and is simply
            // not a member.
            const auto n = static_cast<std::uint64_t>(l.i);
            res = n / 8 < r.set.size() && (r.set[n / 8] >> (n % 8)) & 1;
        } else if (lc == CClass::Float || rc == CClass::Float) {
            const double a = lc == CClass::Float ? l.f : static_cast<double>(l.i);
            const double c = rc == CClass::Float ? r.f : static_cast<double>(r.i);
            res = Compare(b.op, a, c);
        } else if ((lc == CClass::Int || lc == CClass::Ord) &&
                   (rc == CClass::Int || rc == CClass::Ord)) {
            res = Compare(b.op, l.i, r.i);
        } else if (lc == CClass::Str && rc == CClass::Str) {
            res = Compare(b.op, AsStr(l), AsStr(r));
        } else if ((lc == CClass::Str || lc == CClass::WStr) &&
                   (rc == CClass::Str || rc == CClass::WStr)) {
            res = Compare(b.op, AsWStr(l), AsWStr(r));
        } else if (lc == CClass::Set && rc == CClass::Set) {
            // sub stays true while the left set has no bit the right one lacks, and super is the
            // reverse. With bytes 6 and 7, sub is true and super false, so <= holds and >= does
            // not.
            bool sub = true, super = true;
            for (std::size_t i = 0; i < l.set.size() && i < r.set.size(); ++i) {
                sub = sub && (l.set[i] & ~r.set[i]) == 0;
                super = super && (r.set[i] & ~l.set[i]) == 0;
            }
            switch (b.op) {
            case Op::cmpEqual: res = l.set == r.set; break;
            case Op::cmpNotEqual: res = l.set != r.set; break;
            case Op::cmpLessEqual: res = sub; break;
            case Op::cmpGreaterEqual: res = super; break;
            default: return mismatch();
            }
        } else {
            return mismatch();
        }
        out.type = tBoolean;
        out.i = res ? 1 : 0;
        return true;
    }
    // This is the result type stored in the node, not the type of the right operand, which is rt.
    TPSType* rtType = PSResolve(b.type);
    switch (lc) {
    case CClass::Float: {
        const double a = l.f, c = rc == CClass::Float ? r.f : static_cast<double>(r.i);
        if (rc != CClass::Float && rc != CClass::Int) return mismatch();
        double res;
        switch (b.op) {
        case Op::calcAdd: res = a + c; break;
        case Op::calcSub: res = a - c; break;
        case Op::calcMul: res = a * c; break;
        case Op::calcDiv:
        case Op::calcIntDiv:
            // Tested before dividing, since the quotient would otherwise be infinite or NaN and be
            // reported as a Math Error.
            if (c == 0) {
                ErrorAt(&b, E::ecDivideByZero);
                return false;
            }
            res = a / c;
            break;
        default: return mismatch();
        }
        // Catches overflow and NaN: 1e308 * 10 is infinite and stops here.
        if (!std::isfinite(res)) {
            ErrorAt(&b, E::ecMathError);
            return false;
        }
        // Code 7 is single precision, so the value is rounded as a float would be; 0.1 becomes
        // about 0.10000000149.
        if (lt->Code() == 7) res = static_cast<float>(res);
        out.f = res;
        out.type = ClassOf(rtType) == CClass::Float ? rtType : lt;
        return true;
    }
    case CClass::Int:
    case CClass::Ord: {
        if (rc != CClass::Int && rc != CClass::Ord) return mismatch();
        const std::int64_t a = l.i, c = r.i;
        const bool uns = !IsSignedType(lt);
        std::int64_t res = 0;
        switch (b.op) {
        // Sums, differences and products go through unsigned arithmetic, where overflow wraps
        // instead of being undefined.
        case Op::calcAdd: res = static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + c); break;
        case Op::calcSub: res = static_cast<std::int64_t>(static_cast<std::uint64_t>(a) - c); break;
        case Op::calcMul:
            res = static_cast<std::int64_t>(static_cast<std::uint64_t>(a) *
                                            static_cast<std::uint64_t>(c));
            break;
        case Op::calcDiv:
        case Op::calcIntDiv:
        case Op::calcMod:
            if (c == 0) {
                ErrorAt(&b, E::ecDivideByZero);
                return false;
            }
            // Both branches truncate toward zero, so -7 divided by 2 is -3 with remainder -1, and
            // calcDiv on two integers drops the fraction just like calcIntDiv. The second branch
            // must first refuse INT64_MIN by -1, whose quotient doesn't fit in 64 bits.
            if (uns && a >= 0 && c >= 0) {
                res = b.op == Op::calcMod ? a % c : a / c;
            } else {
                if (a == INT64_MIN && c == -1) {
                    ErrorAt(&b, E::ecMathError);
                    return false;
                }
                res = b.op == Op::calcMod ? a % c : a / c;
            }
            break;
        case Op::calcShl:
            // The mask keeps the count within 0 to 63, as a larger shift is undefined in C++; a
            // count of 64 therefore shifts by nothing.
            res = static_cast<std::int64_t>(static_cast<std::uint64_t>(a) << (c & 63));
            break;
        case Op::calcShr:
            // The shift fills with zeros. Types other than code 17 are first cut to 32 bits, so -8
            // shr 1 under code 6 is 0xFFFFFFF8 >> 1, or 2147483644, rather than a value with high
            // 64-bit sign bits moved in.
            res = lt->Code() == 17
                      ? static_cast<std::int64_t>(static_cast<std::uint64_t>(a) >> (c & 63))
                      : static_cast<std::int64_t>(
                            static_cast<std::uint64_t>(Wrap(a, lt) & 0xFFFFFFFFLL) >> (c & 63));
            break;
        case Op::calcAnd: res = a & c; break;
        case Op::calcOr: res = a | c; break;
        case Op::calcXor: res = a ^ c; break;
        default: return mismatch();
        }
        out.type = lt;
        // The result is cut to the left operand's type: 200 + 100 in an unsigned byte gives 44.
        out.i = Wrap(res, lt);
        return true;
    }
    case CClass::Str:
    case CClass::WStr:
        if (b.op != Op::calcAdd || (rc != CClass::Str && rc != CClass::WStr)) return mismatch();
        if (rtType && (rtType->Code() == 28 || rtType->Code() == 19)) {
            out.ws = AsWStr(l) + AsWStr(r);
            out.type = rtType;
        } else {
            out.s = AsStr(l) + AsStr(r);
            out.type = tString;
        }
        return true;
    case CClass::Set: {
        // The loop below indexes both bitmaps together, so they must have the same length. Add is
        // union, Sub is difference and Mul is intersection: 0x0F minus 0x03 leaves 0x0C.
        if (rc != CClass::Set || l.set.size() != r.set.size()) return mismatch();
        out.set = l.set;
        for (std::size_t i = 0; i < out.set.size(); ++i) {
            switch (b.op) {
            case Op::calcAdd: out.set[i] |= r.set[i]; break;
            case Op::calcSub: out.set[i] &= static_cast<std::uint8_t>(~r.set[i]); break;
            case Op::calcMul: out.set[i] &= r.set[i]; break;
            default: return mismatch();
            }
        }
        out.type = lt;
        return true;
    }
    default: return mismatch();
    }
}

// constexpr := expression   (must fold to a constant)
TPSValuePtr Impl::ReadConstExpression(TPSConstValue& out) {
    // The flag is put back right after parsing, before any return, so a failed or nested read
    // leaves the caller's setting intact.
    const bool outer = std::exchange(constExpr, true);
    TPSValuePtr v = ParseExpression();
    constExpr = outer;
    if (!v) return nullptr;
    // Nothing here calls Fold, so ParseExpression must already have delivered a Data node;
    // anything else is refused at its own position.
    if (v->kind != TPSValueKind::Data) {
        ErrorAt(v.get(), E::ecTypeMismatch);
        return nullptr;
    }
    out = static_cast<TPSValueData*>(v.get())->data;
    return v;
}

} // namespace nelvora
