// Running the blocks of the record form (TPSXBlock).
//
// Each step has its own typed path, chosen when the block is built (or, for steps that read the
// frame, when they first run) from its operation and the kinds and types of its operands: where
// they are all known, the step is a few loads, the operation and a store. Every other step reads
// its operands as the run loop does and computes with the same typed rules. A step that cannot
// run (a kind it leaves to the generic operation, a floating-point result that is not finite, an
// index out of range, an integer divisor, a slot of another type than before) changes nothing
// and stops the run of steps there; the block then pushes its live temporaries and the records
// take over at that step, so every error is raised by the instruction that raises it today.

#include "uPSExecInline.h"

#include <cstring>
#include <type_traits>

namespace nelvora::ps {

using namespace fastpath;
using Kind = TPSXArgKind;
using SOp = TPSXStepOp;

struct TPSXSteps {
    // The operands of a typed path, whose type is known: the value's address, nil when the
    // element is out of range or the slot is not the one the step was chosen for.
    template <Kind K> [[gnu::always_inline]] static void* at(TPSExec& e, const TPSXArg& a) {
        if constexpr (K == Kind::Fixed) {
            return a.data;
        } else if constexpr (K == Kind::Elem || K == Kind::ElemFrame) {
            std::uint32_t index;
            if constexpr (K == Kind::ElemFrame) {
                std::byte* slot = frameSlot(e, a);
                if (!slot) return nullptr;
                index = ld<std::uint32_t>(TPSStack::slotData(slot));
            } else {
                index = ld<std::uint32_t>(a.index);
            }
            std::byte* elem = elementAt(a.data, index, a.elemSize);
            return elem ? elem + a.offset : nullptr;
        } else {
            std::byte* slot = frameSlot(e, a);
            if (!slot) return nullptr;
            void* d = TPSStack::slotData(slot);
            if constexpr (K == Kind::Frame) {
                return d;
            } else {
                const auto pv = ld<TPSPointerValue>(d);
                return pv.type == a.target ? pv.data : nullptr;
            }
        }
    }

    // The operand's frame slot when it has the type the step was chosen for. The block looked
    // it up when it started: a step reads its address with one load, as it would a global's,
    // where the frame base, the slot's offset and its type were three loads in a row.
    [[gnu::always_inline]] static std::byte* frameSlot(TPSExec& e, const TPSXArg& a) {
        std::byte* slot = e.xframe_[a.frameSlot];
        return slot && TPSStack::slotType(slot) == a.seen ? slot : nullptr;
    }

    // Any operand, as the run loop's plain paths read it.
    [[gnu::always_inline]] static bool plain(TPSExec& e, const TPSXArg& a, Plain& out) {
        switch (a.kind) {
        case Kind::Fixed: out = {a.data, a.type}; return true;
        case Kind::Elem: out = {at<Kind::Elem>(e, a), a.type}; return out.data != nullptr;
        case Kind::ElemFrame: out = {at<Kind::ElemFrame>(e, a), a.type}; return out.data != nullptr;
        case Kind::Frame:
        case Kind::FrameRef:
        case Kind::Other: break;
        }
        return e.xplain(e.stack_.count(), *a.ref, out);
    }

    // A Boolean operand's byte; nil when it is not a Boolean.
    [[gnu::always_inline]] static const std::uint8_t* boolean(TPSExec& e, const TPSXArg& a) {
        if (a.kind == Kind::Frame) {
            std::byte* slot = e.xframe_[a.frameSlot];
            return slot && TPSStack::slotType(slot)->baseType() == BT::BaseU8
                       ? static_cast<const std::uint8_t*>(TPSStack::slotData(slot))
                       : nullptr;
        }
        Plain c;
        return plain(e, a, c) && c.type == BT::BaseU8 ? static_cast<const std::uint8_t*>(c.data)
                                                      : nullptr;
    }

    // Whether a jump is taken: 1 when it is, 0 when it is not, -1 when its condition is not a
    // Boolean (the jump's record then decides).
    static int jumpTaken(TPSExec& e, const TPSXStep& s) {
        switch (static_cast<TPSXOp>(s.sub)) {
        case TPSXOp::JumpFlag: return e.flag_;
        case TPSXOp::JumpTrue:
        case TPSXOp::JumpFalse: {
            const std::uint8_t* c = boolean(e, s.a);
            if (!c) return -1;
            return (*c != 0) == (static_cast<TPSXOp>(s.sub) == TPSXOp::JumpTrue);
        }
        default: return 1;
        }
    }
    // A jump's step goes on only when the jump is not taken.
    static bool branch(TPSExec& e, const TPSXStep& s) { return jumpTaken(e, s) == 0; }

    // Typed steps -------------------------------------------------------------------------------

    template <class Rule, Kind KA, Kind KB> static bool binary(TPSExec& e, const TPSXStep& s) {
        void* a = at<KA>(e, s.a);
        void* b = at<KB>(e, s.b);
        return a && b && Rule::apply(a, b);
    }

    template <class Rule, Kind KD, Kind KL, Kind KR>
    static bool compare(TPSExec& e, const TPSXStep& s) {
        void* d = at<KD>(e, s.a);
        void* l = at<KL>(e, s.b);
        void* r = at<KR>(e, s.c);
        if (!d || !l || !r) return false;
        st(d, static_cast<std::uint8_t>(
                  comparisonHolds(static_cast<CmpOp>(s.sub), Rule::order(l, r))));
        return true;
    }

    template <Kind K> static bool setFlagTyped(TPSExec& e, const TPSXStep& s) {
        void* c = at<K>(e, s.a);
        if (!c) return false;
        const bool v = ld<std::uint8_t>(c) != 0;
        e.flag_ = s.sub != 0 ? !v : v;
        return true;
    }

    // Jumps on a Boolean of a known place: false when taken or when the operand is not the one
    // the step was chosen for (jumpTaken then tells the two apart).
    template <Kind K, bool IfTrue> static bool branchTyped(TPSExec& e, const TPSXStep& s) {
        const void* c = at<K>(e, s.a);
        return c && (ld<std::uint8_t>(c) != 0) != IfTrue;
    }
    static bool branchFlag(TPSExec& e, const TPSXStep&) { return !e.flag_; }

    // A floating-point built-in on a temporary (none for Pi), its result stored in a place of
    // known type.
    template <TPSMathRoutine M, Kind KA> static bool mathTyped(TPSExec& e, const TPSXStep& s) {
        void* a = at<KA>(e, s.a);
        double r;
        return a && mathValue(M, ld<double>(s.b.data), r) && storeMath(M, r, {a, s.a.type});
    }

    template <Kind K> static bool incTyped(TPSExec& e, const TPSXStep& s) {
        void* v = at<K>(e, s.a);
        if (!v) return false;
        st(v, ld<std::uint32_t>(v) + static_cast<std::uint32_t>(static_cast<std::int8_t>(s.sub)));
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
        return plain(e, s.a, a) && plain(e, s.b, b) && calcPlain(op, a, b);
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

    static bool inc(TPSExec& e, const TPSXStep& s) {
        Plain v;
        if (!plain(e, s.a, v) || !isInt32(v.type)) return false;
        st(v.data,
           ld<std::uint32_t>(v.data) + static_cast<std::uint32_t>(static_cast<std::int8_t>(s.sub)));
        return true;
    }

    static bool math(TPSExec& e, const TPSXStep& s) {
        const auto m = static_cast<TPSMathRoutine>(s.sub);
        double r;
        Plain d;
        return mathValue(m, ld<double>(s.b.data), r) && plain(e, s.a, d) && storeMath(m, r, d);
    }

    // The first run of a step with Frame operands: their slots' types as they are now, and the
    // typed path for them from here on (the generic one when they are not plain values).
    static const TPSXStep* learn(TPSExec& e, const TPSXStep* s) {
        bool plainSlots = true;
        for (const TPSXArg* x : {&s->a, &s->b, &s->c}) {
            if (x->kind != Kind::Frame && !x->indexInFrame) continue;
            std::byte* slot = e.xframe_[x->frameSlot];
            const TPSTypeRec* t = slot ? TPSStack::slotType(slot) : nullptr;
            if (x->indexInFrame) {
                // An element whose index is a frame slot: an Elem while that is an Integer.
                if (t && isInt32(t->baseType())) {
                    x->seen = t;
                    x->kind = Kind::ElemFrame;
                } else {
                    plainSlots = false;
                }
                continue;
            }
            if (t && t->baseType() == BT::BasePointer) {
                // A reference: the value it points at, as long as it points at one of this type.
                const auto pv = ld<TPSPointerValue>(TPSStack::slotData(slot));
                if (!pv.data || !pv.type || pv.type->baseType() == BT::BasePointer) {
                    plainSlots = false;
                    continue;
                }
                x->kind = Kind::FrameRef;
                x->target = pv.type;
                x->seen = t;
                x->type = pv.type->baseType();
                continue;
            }
            if (!t) {
                plainSlots = false;
                continue;
            }
            x->seen = t;
            x->type = t->baseType();
        }
        const TPSXStepFn typed = plainSlots ? TypedStep(*s) : nullptr;
        s->run = typed ? typed : GenericStep(*s);
        return s->run(e, s);
    }

    // The end of the steps, and an opGoto: the run stops here.
    static const TPSXStep* end(TPSExec&, const TPSXStep* s) { return s; }

    static TPSXStepFn TypedStep(const TPSXStep& s);
    static TPSXStepFn GenericStep(const TPSXStep& s);
};

namespace {

// A step's body in the chain: on to the next step when it ran, stopped here when it did not.
template <bool (*Body)(TPSExec&, const TPSXStep&)>
const TPSXStep* chained(TPSExec& e, const TPSXStep* s) {
    if (!Body(e, *s)) return s;
    ++s;
    return s->run(e, s);
}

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
// The quotient and remainder of two Integers. A zero divisor stops the step, so that the
// instruction raises the fault where it happens.
template <CalcOp Op> struct DivModSS {
    static bool apply(void* d, const void* s) {
        const std::int32_t y = ld<std::int32_t>(s);
        if (y == 0) return false;
        st(d, static_cast<std::uint32_t>(intRule<Op>(ld<std::int32_t>(d), y, false, true)));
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

template <class Rule, Kind KA, Kind KB> bool binaryStep(TPSExec& e, const TPSXStep& s) {
    return TPSXSteps::binary<Rule, KA, KB>(e, s);
}
template <TPSMathRoutine M, Kind KA> bool mathStep(TPSExec& e, const TPSXStep& s) {
    return TPSXSteps::mathTyped<M, KA>(e, s);
}
template <class Rule, Kind KD, Kind KL, Kind KR> bool compareStep(TPSExec& e, const TPSXStep& s) {
    return TPSXSteps::compare<Rule, KD, KL, KR>(e, s);
}

// The instantiation for the operands' kinds, none of them Other: F is called with each kind as
// a compile-time constant and answers the step for them.
template <class F> TPSXStepFn withKind(Kind k, F&& f) {
    switch (k) {
    case Kind::Fixed: return f(std::integral_constant<Kind, Kind::Fixed>{});
    case Kind::Elem: return f(std::integral_constant<Kind, Kind::Elem>{});
    case Kind::ElemFrame: return f(std::integral_constant<Kind, Kind::ElemFrame>{});
    case Kind::Frame: return f(std::integral_constant<Kind, Kind::Frame>{});
    case Kind::FrameRef: return f(std::integral_constant<Kind, Kind::FrameRef>{});
    case Kind::Other: break;
    }
    return nullptr;
}
template <class Rule> TPSXStepFn binaryFor(const TPSXStep& s) {
    return withKind(s.a.kind, [&](auto a) {
        return withKind(s.b.kind, [](auto b) {
            return &chained<&binaryStep<Rule, decltype(a)::value, decltype(b)::value>>;
        });
    });
}
template <class Rule> TPSXStepFn compareFor(const TPSXStep& s) {
    const auto forDest = [&](auto d) {
        return withKind(s.b.kind, [&](auto l) {
            return withKind(s.c.kind, [](auto r) {
                return &chained<
                    &compareStep<Rule, decltype(d)::value, decltype(l)::value, decltype(r)::value>>;
            });
        });
    };
    if (s.a.kind == Kind::Fixed) return forDest(std::integral_constant<Kind, Kind::Fixed>{});
    return forDest(std::integral_constant<Kind, Kind::Frame>{});
}

template <template <CalcOp> class Rule> TPSXStepFn calcFor(const TPSXStep& s) {
    switch (static_cast<CalcOp>(s.sub)) {
    case CalcOp::calcAdd: return binaryFor<Rule<CalcOp::calcAdd>>(s);
    case CalcOp::calcSub: return binaryFor<Rule<CalcOp::calcSub>>(s);
    case CalcOp::calcMul: return binaryFor<Rule<CalcOp::calcMul>>(s);
    case CalcOp::calcDiv: return binaryFor<Rule<CalcOp::calcDiv>>(s);
    default: return nullptr;
    }
}

bool isS32(BT bt) {
    return bt == BT::BaseS32;
}

template <TPSMathRoutine M> TPSXStepFn mathFor(const TPSXStep& s) {
    return withKind(s.a.kind, [](auto a) { return &chained<&mathStep<M, decltype(a)::value>>; });
}

} // namespace

// A typed step for s, nil when its operands' kinds or types are not all known or not ones the
// typed rules take.
TPSXStepFn TPSXSteps::TypedStep(const TPSXStep& s) {
    const auto known = [](const TPSXArg& x) { return x.kind != Kind::Other; };
    const BT a = s.a.type, b = s.b.type, c = s.c.type;
    switch (s.op) {
    case SOp::Assign:
        if (!known(s.a) || !known(s.b)) return nullptr;
        if (isDouble(a) && isDouble(b)) return binaryFor<AssignDD>(s);
        if (isDouble(a) && isS32(b)) return binaryFor<AssignDI>(s);
        if (isInt32(a) && isInt32(b)) return binaryFor<AssignII>(s);
        return nullptr;
    case SOp::Calc:
        if (!known(s.a) || !known(s.b)) return nullptr;
        if (isDouble(a) && isDouble(b)) return calcFor<CalcDD>(s);
        if (isDouble(a) && isS32(b)) return calcFor<CalcDI>(s);
        if (isS32(a) && isS32(b)) {
            if (static_cast<CalcOp>(s.sub) == CalcOp::calcDiv)
                return binaryFor<DivModSS<CalcOp::calcDiv>>(s);
            if (static_cast<CalcOp>(s.sub) == CalcOp::calcMod)
                return binaryFor<DivModSS<CalcOp::calcMod>>(s);
        }
        if (isInt32(a) && isInt32(b) && static_cast<CalcOp>(s.sub) != CalcOp::calcDiv)
            return calcFor<CalcII>(s);
        return nullptr;
    case SOp::Math: {
        // The argument is a temporary (Pi's is a zero that stays put); the result goes to a
        // Double, or to an Integer or Int64 for Round and Trunc.
        if (!known(s.a) || s.b.kind != Kind::Fixed) return nullptr;
        using M = TPSMathRoutine;
        const auto m = static_cast<M>(s.sub);
        const bool toInteger = m == M::Round || m == M::Trunc;
        if (toInteger ? !(isInt32(a) || a == BT::BaseS64) : !isDouble(a)) return nullptr;
        switch (m) {
        case M::Sin: return mathFor<M::Sin>(s);
        case M::Cos: return mathFor<M::Cos>(s);
        case M::Sqrt: return mathFor<M::Sqrt>(s);
        case M::Round: return mathFor<M::Round>(s);
        case M::Trunc: return mathFor<M::Trunc>(s);
        case M::Int: return mathFor<M::Int>(s);
        case M::Abs: return mathFor<M::Abs>(s);
        case M::Pi: return mathFor<M::Pi>(s);
        case M::None: break;
        }
        return nullptr;
    }
    case SOp::Compare:
        // A Boolean result goes to a temporary or a variable of the frame.
        if ((s.a.kind != Kind::Fixed && s.a.kind != Kind::Frame) || a != BT::BaseU8 ||
            !known(s.b) || !known(s.c) || !isOrderingComparison(static_cast<CmpOp>(s.sub)))
            return nullptr;
        if (isS32(b) && isS32(c)) return compareFor<OrderII>(s);
        if (isDouble(b) && isDouble(c)) return compareFor<OrderDD>(s);
        return nullptr;
    case SOp::SetFlag:
        if (!known(s.a) || a != BT::BaseU8) return nullptr;
        return withKind(s.a.kind,
                        [](auto k) { return &chained<&setFlagTyped<decltype(k)::value>>; });
    case SOp::Inc:
        if (!known(s.a) || !isInt32(a)) return nullptr;
        return withKind(s.a.kind, [](auto k) { return &chained<&incTyped<decltype(k)::value>>; });
    case SOp::Branch:
        switch (static_cast<TPSXOp>(s.sub)) {
        case TPSXOp::Goto: return &end;
        case TPSXOp::JumpFlag: return &chained<&branchFlag>;
        case TPSXOp::JumpTrue:
        case TPSXOp::JumpFalse: {
            if (!known(s.a) || a != BT::BaseU8) return nullptr;
            const bool ifTrue = static_cast<TPSXOp>(s.sub) == TPSXOp::JumpTrue;
            return withKind(s.a.kind, [ifTrue](auto k) {
                return ifTrue ? &chained<&branchTyped<decltype(k)::value, true>>
                              : &chained<&branchTyped<decltype(k)::value, false>>;
            });
        }
        default: return nullptr;
        }
    default: return nullptr;
    }
}

TPSXStepFn TPSXSteps::GenericStep(const TPSXStep& s) {
    switch (s.op) {
    case SOp::Push: return &chained<&push>;
    case SOp::Assign: return &chained<&assign>;
    case SOp::Calc: return &chained<&calc>;
    case SOp::Compare: return &chained<&compareAny>;
    case SOp::SetFlag: return &chained<&setFlag>;
    case SOp::Math: return &chained<&math>;
    case SOp::Inc: return &chained<&inc>;
    case SOp::Branch: return &chained<&branch>;
    case SOp::End: return &end;
    }
    return nullptr;
}

TPSXStepFn StepHandler(const TPSXStep& s) {
    for (const TPSXArg* x : {&s.a, &s.b, &s.c})
        if (x->kind == Kind::Frame || x->indexInFrame) return &TPSXSteps::learn;
    if (const TPSXStepFn typed = TPSXSteps::TypedStep(s)) return typed;
    return TPSXSteps::GenericStep(s);
}

// Runs the block that starts at ip, for at most `budget` instructions. Answers the record to go
// on with and, in done, the instructions that have run; nil, with nothing run, when the stack
// is not where the block's temporaries were planned or its first step cannot run (the records
// then run one by one).
const TPSXInsn* TPSExec::xblock(const TPSXInsn* ip, std::uint64_t budget, std::uint64_t& done) {
    const TPSFastCode& code = *curProc_->fast;
    const TPSXBlock& b = code.blocks[ip->block];
    if (b.base != 0 && !xpushedNext(stack_.count(), b.base)) return nullptr;
    static_assert(TPSXBlock::kMaxFrameSlots == std::extent_v<decltype(xframe_)>);
    const std::uint32_t* off = code.frameOffs.data() + b.slotsFirst;
    const TPSStack::Items items = stack_.items();
    const std::uint32_t frameBase = frameBase_;
    std::byte** const slots = xframe_;
    for (std::uint32_t k = 0, n = b.slotsCount; k < n; ++k) {
        const std::uint32_t idx = frameBase + off[k]; // as xframeSlot, modulo 2^32
        slots[k] = idx < items.count ? items.item(idx) : nullptr;
    }
    const TPSXStep* const first = &code.steps[b.first];
    const std::uint32_t head = static_cast<std::uint32_t>(ip - code.insns.data());
    std::uint64_t ran = 0; // instructions of the rounds already run
    for (;;) {
        const TPSXStep* s = first->run(*this, first);
        if (s->op == SOp::End) {
            done = ran + ip->span;
            return ip + ip->span;
        }
        if (s->op != SOp::Branch) {
            // The first instruction itself: run on its own, as when the block cannot start.
            if (ran == 0 && s->done == 0) return nullptr;
            done = ran + s->done;
            return xblockLeave(code, b, *s);
        }
        if (static_cast<TPSXOp>(s->sub) != TPSXOp::Goto && TPSXSteps::jumpTaken(*this, *s) != 1) {
            // A condition its typed path could not read: the jump runs as its record.
            done = ran + s->done;
            return &code.insns[s->record];
        }
        done = ran + s->done + 1;
        if (s->target != head) return &code.insns[s->target];
        // Round again while the budget allows a whole round; otherwise the head is next.
        ran = done;
        if (ran + ip->span > budget) return ip;
    }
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
