// Running the blocks of the record form (TPSXBlock).
//
// Each step has its own typed path, chosen when the block is built from its operation and the
// kinds of its operands: where both operands are values at fixed places or elements of global
// arrays and their types are known, the step is a few loads, the operation and a store. Every
// other step reads its operands as the run loop does and computes with the same typed rules.
// A step that cannot run (a kind it leaves to the generic operation, a floating-point result
// that is not finite, an index out of range, an integer divisor) changes nothing and answers
// false; the block then pushes its live temporaries and the records take over at that step,
// so every error is raised by the instruction that raises it today.

#include "uPSExecInline.h"

#include <cstring>

namespace nelvora::ps {

using namespace fastpath;
using Kind = TPSXArgKind;
using SOp = TPSXStepOp;

struct TPSXSteps {
    // Fixed and Elem operands, whose type is known when the step is built.
    template <Kind K> [[gnu::always_inline]] static void* at(const TPSXArg& a) {
        if constexpr (K == Kind::Fixed) {
            return a.data;
        } else {
            const std::uint32_t index = ld<std::uint32_t>(a.index);
            auto* block = ld<std::byte*>(a.data);
            if (index >= static_cast<std::uint64_t>(RawArray::length(block))) return nullptr;
            return block + std::size_t{index} * a.elemSize + a.offset;
        }
    }

    // Any operand, as the run loop's plain paths read it.
    [[gnu::always_inline]] static bool plain(TPSExec& e, const TPSXArg& a, Plain& out) {
        switch (a.kind) {
        case Kind::Fixed: out = {a.data, a.type}; return true;
        case Kind::Elem: out = {at<Kind::Elem>(a), a.type}; return out.data != nullptr;
        case Kind::Other: break;
        }
        return e.xplain(*a.ref, out);
    }

    // Typed steps -------------------------------------------------------------------------------

    template <class Rule, Kind KA, Kind KB> static bool binary(TPSExec&, const TPSXStep& s) {
        void* a = at<KA>(s.a);
        void* b = at<KB>(s.b);
        return a && b && Rule::apply(a, b);
    }

    template <class Rule, Kind KL, Kind KR> static bool compare(TPSExec&, const TPSXStep& s) {
        void* l = at<KL>(s.b);
        void* r = at<KR>(s.c);
        if (!l || !r) return false;
        st(s.a.data, static_cast<std::uint8_t>(
                         comparisonHolds(static_cast<CmpOp>(s.sub), Rule::order(l, r))));
        return true;
    }

    // Generic steps -----------------------------------------------------------------------------

    static bool push(TPSExec&, const TPSXStep& s) {
        st(s.a.data, std::uint64_t{0});
        return true;
    }

    static bool assign(TPSExec& e, const TPSXStep& s) {
        Plain a, b;
        return plain(e, s.a, a) && plain(e, s.b, b) && assignPlain(a, b);
    }

    static bool calc(TPSExec& e, const TPSXStep& s) {
        const auto op = static_cast<CalcOp>(s.sub);
        Plain a, b;
        if (!plain(e, s.a, a) || !plain(e, s.b, b)) return false;
        // An integer division by zero must be reported at the division.
        if ((op == CalcOp::calcDiv || op == CalcOp::calcMod) && !isDouble(a.type)) return false;
        return calcPlain(op, a, b);
    }

    static bool compareAny(TPSExec& e, const TPSXStep& s) {
        Plain d, l, r;
        bool result;
        if (!plain(e, s.a, d) || d.type != BT::BaseU8 || !plain(e, s.b, l) || !plain(e, s.c, r) ||
            !comparePlain(static_cast<CmpOp>(s.sub), l, r, result))
            return false;
        st(d.data, static_cast<std::uint8_t>(result));
        return true;
    }

    static bool setFlag(TPSExec& e, const TPSXStep& s) {
        Plain c;
        if (!plain(e, s.a, c) || c.type != BT::BaseU8) return false;
        const bool v = ld<std::uint8_t>(c.data) != 0;
        e.flag_ = s.sub != 0 ? !v : v;
        return true;
    }

    static bool math(TPSExec& e, const TPSXStep& s) {
        const auto m = static_cast<TPSMathRoutine>(s.sub);
        double r;
        Plain d;
        return mathValue(m, ld<double>(s.b.data), r) && plain(e, s.a, d) && storeMath(m, r, d);
    }
};

namespace {

// The typed rules of the typed steps, on values whose types the step was built for.
struct AssignDD {
    static bool apply(void* d, const void* s) { return st(d, ld<double>(s)), true; }
};
struct AssignDI {
    static bool apply(void* d, const void* s) {
        return st(d, static_cast<double>(ld<std::int32_t>(s))), true;
    }
};
struct AssignII {
    static bool apply(void* d, const void* s) { return st(d, ld<std::uint32_t>(s)), true; }
};
template <CalcOp Op> struct CalcDD {
    static bool apply(void* d, const void* s) {
        const double r = realArith(Op, ld<double>(d), ld<double>(s));
        // A result that is not finite may be a fault: the generic operation decides.
        return std::isfinite(r) && (st(d, r), true);
    }
};
template <CalcOp Op> struct CalcDI {
    static bool apply(void* d, const void* s) {
        const double r = realArith(Op, ld<double>(d), static_cast<double>(ld<std::int32_t>(s)));
        return std::isfinite(r) && (st(d, r), true);
    }
};
template <CalcOp Op> struct CalcII {
    static bool apply(void* d, const void* s) {
        const std::uint32_t x = ld<std::uint32_t>(d), y = ld<std::uint32_t>(s);
        st(d, Op == CalcOp::calcAdd ? x + y : Op == CalcOp::calcSub ? x - y : x * y);
        return true;
    }
};
struct OrderII {
    static TPSOrder order(const void* l, const void* r) {
        return orderOf(ld<std::int32_t>(l), ld<std::int32_t>(r));
    }
};
struct OrderDD {
    static TPSOrder order(const void* l, const void* r) {
        return orderOfReal(ld<double>(l), ld<double>(r));
    }
};

// The instantiation of a typed step for the operands' kinds, both Fixed or Elem.
template <class Rule, template <class, Kind, Kind> class Step> TPSXStepFn byKinds(Kind a, Kind b) {
    if (a == Kind::Fixed)
        return b == Kind::Fixed ? &Step<Rule, Kind::Fixed, Kind::Fixed>::run
                                : &Step<Rule, Kind::Fixed, Kind::Elem>::run;
    return b == Kind::Fixed ? &Step<Rule, Kind::Elem, Kind::Fixed>::run
                            : &Step<Rule, Kind::Elem, Kind::Elem>::run;
}
template <class Rule, Kind KA, Kind KB> struct Binary {
    static bool run(TPSExec& e, const TPSXStep& s) { return TPSXSteps::binary<Rule, KA, KB>(e, s); }
};
template <class Rule, Kind KL, Kind KR> struct Compare {
    static bool run(TPSExec& e, const TPSXStep& s) {
        return TPSXSteps::compare<Rule, KL, KR>(e, s);
    }
};

template <template <CalcOp> class Rule> TPSXStepFn calcByOp(CalcOp op, Kind a, Kind b) {
    switch (op) {
    case CalcOp::calcAdd: return byKinds<Rule<CalcOp::calcAdd>, Binary>(a, b);
    case CalcOp::calcSub: return byKinds<Rule<CalcOp::calcSub>, Binary>(a, b);
    case CalcOp::calcMul: return byKinds<Rule<CalcOp::calcMul>, Binary>(a, b);
    case CalcOp::calcDiv: return byKinds<Rule<CalcOp::calcDiv>, Binary>(a, b);
    default: return nullptr;
    }
}

bool isS32(BT bt) {
    return bt == BT::BaseS32;
}

// A typed step for s, nil when its operands' kinds or types are not all known.
TPSXStepFn typedStep(const TPSXStep& s) {
    const auto known = [](const TPSXArg& x) { return x.kind != Kind::Other; };
    switch (s.op) {
    case SOp::Assign:
        if (!known(s.a) || !known(s.b)) return nullptr;
        if (isDouble(s.a.type) && isDouble(s.b.type))
            return byKinds<AssignDD, Binary>(s.a.kind, s.b.kind);
        if (isDouble(s.a.type) && isS32(s.b.type))
            return byKinds<AssignDI, Binary>(s.a.kind, s.b.kind);
        if (isInt32(s.a.type) && isInt32(s.b.type))
            return byKinds<AssignII, Binary>(s.a.kind, s.b.kind);
        return nullptr;
    case SOp::Calc: {
        if (!known(s.a) || !known(s.b)) return nullptr;
        const auto op = static_cast<CalcOp>(s.sub);
        if (isDouble(s.a.type) && isDouble(s.b.type))
            return calcByOp<CalcDD>(op, s.a.kind, s.b.kind);
        if (isDouble(s.a.type) && isS32(s.b.type)) return calcByOp<CalcDI>(op, s.a.kind, s.b.kind);
        if (isInt32(s.a.type) && isInt32(s.b.type) && op != CalcOp::calcDiv)
            return calcByOp<CalcII>(op, s.a.kind, s.b.kind);
        return nullptr;
    }
    case SOp::Compare:
        if (s.a.kind != Kind::Fixed || s.a.type != BT::BaseU8 || !known(s.b) || !known(s.c) ||
            !isOrderingComparison(static_cast<CmpOp>(s.sub)))
            return nullptr;
        if (isS32(s.b.type) && isS32(s.c.type))
            return byKinds<OrderII, Compare>(s.b.kind, s.c.kind);
        if (isDouble(s.b.type) && isDouble(s.c.type))
            return byKinds<OrderDD, Compare>(s.b.kind, s.c.kind);
        return nullptr;
    default: return nullptr;
    }
}

} // namespace

TPSXStepFn StepHandler(const TPSXStep& s) {
    if (const TPSXStepFn typed = typedStep(s)) return typed;
    switch (s.op) {
    case SOp::Push: return &TPSXSteps::push;
    case SOp::Assign: return &TPSXSteps::assign;
    case SOp::Calc: return &TPSXSteps::calc;
    case SOp::Compare: return &TPSXSteps::compareAny;
    case SOp::SetFlag: return &TPSXSteps::setFlag;
    case SOp::Math: return &TPSXSteps::math;
    }
    return nullptr;
}

// Runs the block that starts at ip. Answers the record to go on with and, in done, the
// instructions that have run; nil, with nothing run, when the stack is not where the block's
// temporaries were planned or its first step cannot run (the records then run one by one).
const TPSXInsn* TPSExec::xblock(const TPSXInsn* ip, std::uint32_t& done) {
    const TPSFastCode& code = *curProc_->fast;
    const TPSXBlock& b = code.blocks[ip->block];
    if (b.base != 0 && frameBase_ + b.base != stack_.count()) return nullptr;
    const TPSXStep* s = &code.steps[b.first];
    for (const TPSXStep* const end = s + b.count; s != end; ++s)
        if (!s->run(*this, *s)) {
            // The first instruction itself: run on its own, as when the block cannot start.
            if (s->done == 0) return nullptr;
            done = s->done;
            return xblockLeave(code, b, *s);
        }
    done = ip->span;
    return ip + ip->span;
}

// Leaves a block at step `at`: its live temporaries pushed with their values, as the records
// before it would have left them, and the record of that step next.
const TPSXInsn* TPSExec::xblockLeave(const TPSFastCode& code, const TPSXBlock& b,
                                     const TPSXStep& at) {
    // The type of each temporary live at `at`: the last push of each number up to it. A step
    // that stands for its destination's push as well follows it directly.
    std::uint32_t typeOf[TPSXBlock::kMaxTemps] = {};
    for (const TPSXStep* s = &code.steps[b.first]; s != &at + 1; ++s) {
        if (s->op == SOp::Push) typeOf[s->temp] = code.insns[s->record].target;
        if (s->pushed) typeOf[s->live - 1] = code.insns[s->record - 1].target;
    }
    // Not written yet: zero, as the push left it.
    if (at.pushed) code.temps[at.live - 1] = 0;
    for (std::uint32_t k = 0; k < at.live; ++k) {
        const TPSTypeRec* t = types_[typeOf[k]].get();
        std::memcpy(TPSStack::slotData(stack_.pushType(t)), &code.temps[k], t->realSize());
    }
    return &code.insns[at.record];
}

} // namespace nelvora::ps
