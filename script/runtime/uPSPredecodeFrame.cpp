// Frames known at load (TPSFrameShape).
//
// The compiler's code keeps the stack's depth at each instruction the same every time the
// instruction runs, and every slot it pushes has the type its opPushType names. Where that can
// be shown for a whole routine, its records learn which of their frame operands exist and of
// what base type wherever they run, and read them without looking at the stack's count or the
// slot's header. The slots below the frame are the caller's: their base types are the ones the
// routine's declaration gives, and the frame is checked against them once, when the routine is
// entered (TPSExec::frameFits). Anything that could move the depth in a way the records cannot
// see (the byte interpreter, a protected block, a procedural call, a jump without a record) keeps
// the routine out; a host routine that left the stack otherwise than it found it would turn the
// frame over to the byte interpreter.

#include "uPSArith.h"
#include "uPSPredecode.h"
#include "uPSRuntime.h"

#include <algorithm>
#include <charconv>

namespace nelvora::ps {

namespace {

using BT = TPSBaseType;
using XOp = TPSXOp;

// Frames deeper than this are left to the general path (the analysis walks a slot's chain).
constexpr std::uint32_t kMaxDepth = 64;
// Slots larger than this are not given offsets: a frame's offsets stay far inside 32 bits.
constexpr std::size_t kMaxSlotBytes = std::size_t{1} << 24;

bool typeNumber(std::string_view tok, std::size_t typeCount, std::uint32_t& n) {
    const auto [end, ec] = std::from_chars(tok.data(), tok.data() + tok.size(), n);
    return ec == std::errc{} && end == tok.data() + tok.size() && n < typeCount;
}

// The slots a routine finds below its return address, nearest first, from its declaration: the
// result's reference (for a function), then each parameter in order, a var parameter being a
// reference; each as its base type and the bytes its slot takes. False when there is no
// declaration to go by or it names a type that is not there.
bool declaredSlots(const TPSExec& exec, std::string_view decl, std::vector<BT>& kinds,
                   std::vector<std::uint32_t>& bytes) {
    const auto& types = exec.types();
    kinds.clear();
    bytes.clear();
    const auto reference = [&] {
        kinds.push_back(BT::BasePointer);
        bytes.push_back(TPSStack::kReferenceSlotBytes);
    };
    const std::size_t space = decl.find(' ');
    const std::string_view result = decl.substr(0, space);
    std::uint32_t n = 0;
    if (result != "-1") {
        if (!typeNumber(result, types.size(), n)) return false;
        reference(); // a function's result: a reference to where it goes
    }
    decl = space == std::string_view::npos ? std::string_view{} : decl.substr(space + 1);
    while (!decl.empty()) {
        const std::size_t next = decl.find(' ');
        std::string_view tok = decl.substr(0, next);
        decl = next == std::string_view::npos ? std::string_view{} : decl.substr(next + 1);
        if (tok.size() < 2 || (tok[0] != '@' && tok[0] != '!')) return false;
        if (!typeNumber(tok.substr(1), types.size(), n)) return false;
        if (tok[0] == '!') {
            reference();
            continue;
        }
        const std::size_t size = TPSStack::slotBytes(types[n].get());
        if (size > kMaxSlotBytes) return false;
        kinds.push_back(types[n]->baseType());
        bytes.push_back(static_cast<std::uint32_t>(size));
    }
    return true;
}

// What opPushVar pushes, as far as the shape goes: a reference, which holds nothing when it is
// made to a slot or a global that is itself no reference (plainReference).
const TPSTypeRec& reference() {
    static const TPSTypeRec ref(BT::BasePointer);
    return ref;
}
const TPSTypeRec& plainReference() {
    static const TPSTypeRec ref(BT::BasePointer);
    return ref;
}

// The bytes a slot of type t takes on the stack (kMaxSlotBytes + 1 for any larger one).
std::size_t slotSize(const TPSTypeRec* t) {
    if (t == &reference() || t == &plainReference()) return TPSStack::kReferenceSlotBytes;
    return std::min(TPSStack::slotBytes(t), kMaxSlotBytes + 1);
}

// A slot a pop may drop without a look: a number or a Boolean (base types 1 to 9), or a
// reference that holds nothing.
bool ownsNothing(const TPSTypeRec* t) {
    if (t == &plainReference()) return true;
    const auto code = t ? static_cast<std::uint8_t>(t->baseCode()) : 0;
    return code >= 1 && code < static_cast<std::uint8_t>(BT::BaseString);
}

// Which of the slots below the return address frame operand k is (0 nearest); false for any
// other operand.
bool paramOf(std::int32_t k, std::size_t params, std::size_t& p) {
    if (k >= 0 || static_cast<std::size_t>(-std::int64_t{k}) > params) return false;
    p = static_cast<std::size_t>(-std::int64_t{k}) - 1;
    return true;
}

// The types of the slots above the return address when record i runs, from the bottom (nil: a
// copy's, whose type is the value's).
void frameSlots(const TPSFrameShape& shape, std::size_t i, std::vector<const TPSTypeRec*>& out) {
    out.assign(shape.depth[i], nullptr);
    std::uint32_t node = shape.top[i];
    for (std::uint32_t s = shape.depth[i]; s > 0; --s, node = shape.nodes[node].below)
        out[s - 1] = shape.nodes[node].type;
}

class FrameScan {
public:
    FrameScan(const TPSExec& exec, std::string_view body, const std::vector<TPSXInsn>& insns,
              TPSFrameShape& shape)
        : exec_(exec), body_(body), insns_(insns), shape_(shape) {}

    bool run() {
        const std::size_t n = insns_.size();
        shape_.depth.assign(n, kXNoIndex);
        shape_.top.assign(n, kXNoIndex);
        shape_.nodes.clear();
        if (n == 0 || !reach(0, 0, kXNoIndex)) return false;
        while (!work_.empty()) {
            const std::uint32_t i = work_.back();
            work_.pop_back();
            if (!step(i)) return false;
        }
        return true;
    }

private:
    // The record i runs with d slots above the return address, the top one node t.
    bool reach(std::size_t i, std::uint32_t d, std::uint32_t t) {
        if (i >= insns_.size() || d > kMaxDepth) return false;
        if (shape_.depth[i] == kXNoIndex) {
            shape_.depth[i] = d;
            shape_.top[i] = t;
            work_.push_back(static_cast<std::uint32_t>(i));
            return true;
        }
        return shape_.depth[i] == d && sameSlots(shape_.top[i], t);
    }
    bool sameSlots(std::uint32_t x, std::uint32_t y) const {
        while (x != y) {
            if (x == kXNoIndex || y == kXNoIndex) return false;
            const auto& nx = shape_.nodes[x];
            const auto& ny = shape_.nodes[y];
            if (nx.type != ny.type) return false;
            x = nx.below;
            y = ny.below;
        }
        return true;
    }
    std::uint32_t push(const TPSTypeRec* type, std::uint32_t below) {
        shape_.nodes.push_back({type, below});
        return static_cast<std::uint32_t>(shape_.nodes.size() - 1);
    }
    bool pop(std::uint32_t& d, std::uint32_t& t) const {
        if (d == 0) return false;
        --d;
        t = shape_.nodes[t].below;
        return true;
    }
    // The type of frame slot k (counted from the bottom of the frame, 1 up to d) below node t.
    const TPSTypeRec* slotType(std::uint32_t k, std::uint32_t d, std::uint32_t t) const {
        for (; d > k; --d)
            t = shape_.nodes[t].below;
        return shape_.nodes[t].type;
    }
    // What opPushVar of r makes: a reference that holds nothing when r is a global that holds no
    // reference, or a frame slot known to hold none (TPSExec::xplainRef).
    const TPSTypeRec* referenceTo(const TPSXRef& r, std::uint32_t d, std::uint32_t t) const {
        if (r.mode != TPSXRefMode::Var) return &reference();
        if (!r.frame) return r.fixedRec ? &plainReference() : &reference();
        const auto k = static_cast<std::int32_t>(r.var.frameOff);
        BT bt = BT::BasePointer;
        if (std::size_t p; paramOf(k, shape_.params.size(), p))
            bt = shape_.params[p];
        else if (k > 0 && static_cast<std::uint32_t>(k) <= d)
            if (const TPSTypeRec* type = slotType(static_cast<std::uint32_t>(k), d, t))
                bt = type->baseType();
        return bt == BT::BasePointer ? &reference() : &plainReference();
    }
    bool step(std::uint32_t i) {
        const TPSXInsn& in = insns_[i];
        std::uint32_t d = shape_.depth[i], t = shape_.top[i];
        switch (in.op) { // as read: nothing is fused yet
        case XOp::Assign:
        case XOp::Calc:
        case XOp::Compare:
        case XOp::SetFlag:
        case XOp::Inc:
        case XOp::Dec:
        case XOp::Nop:
        case XOp::SetPointer: return reach(i + 1, d, t);
        case XOp::PushType: return reach(i + 1, d + 1, push(in.pushType, t));
        case XOp::PushVar: return reach(i + 1, d + 1, push(referenceTo(in.a, d, t), t));
        case XOp::Push: return reach(i + 1, d + 1, push(nullptr, t)); // of the operand's type
        case XOp::Pop: return pop(d, t) && reach(i + 1, d, t);
        case XOp::Call:
            // A call of one of the script's routines leaves the stack as it found it: a return
            // lands after the call only with the frame it was made from. So does a host
            // routine's, which the run loop checks after each one (TPSExec::runFast).
            return in.target < exec_.procs().size() && reach(i + 1, d, t);
        case XOp::Goto: return reach(in.target, d, t);
        case XOp::JumpTrue:
        case XOp::JumpFalse:
        case XOp::JumpFlag: return reach(in.target, d, t) && reach(i + 1, d, t);
        case XOp::Pop2Jump:
            if (!pop(d, t)) return false;
            [[fallthrough]];
        case XOp::PopJump: return pop(d, t) && reach(in.target, d, t);
        case XOp::Return:
        case XOp::AtEnd: return true;
        case XOp::Generic:
            // The byte interpreter's, which the run goes back to the records after: of those,
            // the ones that change a value in place and nothing else (`not`, a negation).
            if (in.end > in.pos && in.pos < body_.size())
                switch (static_cast<TPSOpcode>(static_cast<std::uint8_t>(body_[in.pos]))) {
                case TPSOpcode::opBoolNot:
                case TPSOpcode::opNegate:
                case TPSOpcode::opIntNot: return reach(i + 1, d, t);
                default: break;
                }
            return false;
        default: return false;
        }
    }

    const TPSExec& exec_;
    std::string_view body_;
    const std::vector<TPSXInsn>& insns_;
    TPSFrameShape& shape_;
    std::vector<std::uint32_t> work_;
};

} // namespace

bool AnalyseFrame(const TPSExec& exec, const TPSInternalProcRec& proc,
                  const std::vector<TPSXInsn>& insns, TPSFrameShape& shape) {
    shape.fixed = declaredSlots(exec, proc.exportDecl, shape.params, shape.paramBytes) &&
                  shape.params.size() <= kMaxDepth &&
                  FrameScan(exec, proc.body, insns, shape).run();
    return shape.fixed;
}

namespace {

bool isConstant(const TPSXRef& r) {
    return r.mode == TPSXRefMode::Const;
}

bool isReal(BT bt) {
    return bt == BT::BaseDouble || bt == BT::BaseExtended;
}

// The base type of what a typed path can read at an address it works out without a check
// (TPSExec::knownPlain): a frame slot known to hold no reference, or a value that stays put (a
// constant, a global that holds no reference). BaseReturnAddress for anything else.
BT readable(const TPSXRef& r) {
    if (r.known) return r.knownType == BT::BasePointer ? BT::BaseReturnAddress : r.knownType;
    return r.fixed ? r.fixedType : BT::BaseReturnAddress;
}

// The word a push of pushed holds after an assignment from a value of base type from, as a
// typed path copies it (TPSXCopy); false when the assignment is not one of those.
bool copyKind(BT pushed, BT from, std::uint8_t& kind) {
    using C = TPSXCopy;
    if (isReal(pushed) && isReal(from)) return kind = static_cast<std::uint8_t>(C::Word), true;
    if (isReal(pushed) && from == BT::BaseS32)
        return kind = static_cast<std::uint8_t>(C::IntToReal), true;
    if ((pushed == BT::BaseS32 || pushed == BT::BaseU32) &&
        (from == BT::BaseS32 || from == BT::BaseU32))
        return kind = static_cast<std::uint8_t>(C::Int), true;
    if ((pushed == BT::BaseS64 || pushed == BT::BaseCurrency) && from == pushed)
        return kind = static_cast<std::uint8_t>(C::Word), true;
    return false;
}

// A PushAssign or PushCalc at g whose copy a typed path makes: into the slot it pushes, from a
// readable value (kinds: the TPSXCopy).
bool knownCopy(const std::vector<TPSXInsn>& insns, std::size_t g, std::uint8_t& kinds) {
    const TPSXInsn& pt = insns[g];
    const TPSXInsn& as = insns[g + 1];
    return pt.numberSlot && pt.depth != kXNoIndex && as.a.frame &&
           as.a.var.frameOff == pt.depth + 1 &&
           copyKind(pt.pushType->baseType(), readable(as.b), kinds);
}

// ...and the calculation a PushCalc makes on the slot it pushes: a floating-point rule on a
// Double temporary and a readable Double or Integer, or a wrap-around Integer add, subtract or
// multiply on an Integer temporary and a readable Integer.
bool knownCalc(const std::vector<TPSXInsn>& insns, std::size_t g, std::uint8_t& kinds) {
    const TPSXInsn& pt = insns[g];
    const TPSXInsn& c = insns[g + 2];
    if (!knownCopy(insns, g, kinds) || !c.a.frame || c.a.var.frameOff != pt.depth + 1) return false;
    const auto op = static_cast<TPSCalcOp>(c.sub);
    const BT t = pt.pushType->baseType(), y = readable(c.b);
    if (isReal(t) && isRealOp(op) && (isReal(y) || y == BT::BaseS32)) {
        kinds |= kKnownCalcReal | (y == BT::BaseS32 ? kKnownOperandInt : 0);
        return true;
    }
    return (t == BT::BaseS32 || t == BT::BaseU32) && (y == BT::BaseS32 || y == BT::BaseU32) &&
           (op == TPSCalcOp::calcAdd || op == TPSCalcOp::calcSub || op == TPSCalcOp::calcMul);
}

// The typed records of a routine whose frame is known at load: where every operand is readable
// and every kind fixed, the record runs without looking at a slot's kind.
void ChooseKnownPaths(const TPSFrameShape& shape, TPSFastCode& code) {
    auto& insns = code.insns;
    std::vector<const TPSTypeRec*> slots;
    for (std::size_t g = 0; g < insns.size(); g += std::max<std::size_t>(insns[g].span, 1)) {
        TPSXInsn& pt = insns[g];
        if (pt.depth == kXNoIndex) continue;
        std::uint8_t kinds = 0; // a typed record's, kept only when it is chosen
        switch (pt.op) {
        case XOp::CompareFlagJump: {
            // Two readable numbers, Integers compared as Integers and anything else as Doubles;
            // the flag for each order (less, equal, greater, unordered), inverted as opSetFlag
            // inverts it.
            const TPSXInsn& c = insns[g + 1];
            const auto cmp = static_cast<TPSCompareOp>(c.sub);
            const BT x = readable(c.b), y = readable(c.c);
            const auto number = [](BT bt) { return bt == BT::BaseS32 || isReal(bt); };
            if (!isOrderingComparison(cmp) || !number(x) || !number(y) || !c.a.frame ||
                c.a.var.frameOff != pt.depth + 1)
                break;
            const bool ints = x == BT::BaseS32 && y == BT::BaseS32;
            pt.kinds = static_cast<std::uint8_t>((x == BT::BaseS32 ? kKnownLeftInt : 0) |
                                                 (y == BT::BaseS32 ? kKnownOperandInt : 0));
            const double nan = std::nan("");
            const unsigned holds =
                ints
                    ? (integerComparisonHolds(cmp, 0, 1) | integerComparisonHolds(cmp, 0, 0) << 1 |
                       integerComparisonHolds(cmp, 1, 0) << 2)
                    : (realComparisonHolds(cmp, 0, 1) | realComparisonHolds(cmp, 0, 0) << 1 |
                       realComparisonHolds(cmp, 1, 0) << 2 | realComparisonHolds(cmp, nan, 0) << 3);
            pt.flagMask = static_cast<std::uint8_t>(holds ^ (insns[g + 2].sub != 0 ? 15u : 0u));
            pt.op = XOp::KnownFlagJump;
            // A known Integer slot against an Integer constant: the constant read at load.
            if (ints && c.b.known && c.c.fixed && isConstant(c.c)) {
                pt.constant = ld<std::int32_t>(c.c.fixed);
                pt.op = XOp::KnownFlagJumpInt;
            }
            break;
        }
        case XOp::PushAssign:
            if (knownCopy(insns, g, kinds)) {
                pt.op = XOp::KnownPushCopy;
                pt.kinds = kinds;
            }
            break;
        case XOp::PushCalc:
            if (knownCalc(insns, g, kinds)) {
                pt.op = XOp::KnownPushCalc;
                pt.kinds = kinds;
            }
            break;
        case XOp::ArgCall: {
            const bool typed = pt.argSpan == 3 ? knownCalc(insns, g, kinds)
                                               : pt.argSpan == 2 && knownCopy(insns, g, kinds);
            if (!typed) break;
            pt.op = XOp::KnownArgCall;
            pt.kinds = kinds;
            // The reference to the result, made to a known slot that is no reference itself.
            const TPSXInsn& pv = insns[g + pt.argSpan];
            if (pv.op == XOp::PushVar && pv.a.known && pv.a.knownType != BT::BasePointer)
                pt.kinds |= kKnownRef;
            break;
        }
        case XOp::Assign:
        case XOp::Calc:
        case XOp::CalcPop: {
            // Into a known slot (or the value a known reference refers to) or a global, from a
            // readable value; for CalcPop, the temporary dropped after owns nothing.
            const bool into = pt.a.known || (pt.a.fixed && !pt.a.frame);
            if (!into || readable(pt.b) == BT::BaseReturnAddress) break;
            if (pt.op == XOp::CalcPop) {
                const TPSXInsn& pop = insns[g + 1];
                if (pop.depth == kXNoIndex || pop.depth == 0 ||
                    !ownsNothing(shape.nodes[shape.top[g + 1]].type))
                    break;
            }
            pt.op = pt.op == XOp::Assign ? XOp::KnownAssign
                    : pt.op == XOp::Calc ? XOp::KnownCalc
                                         : XOp::KnownCalcPop;
            break;
        }
        case XOp::Pop:
            if (pt.depth > 0 && ownsNothing(shape.nodes[shape.top[g]].type)) pt.op = XOp::PlainPop;
            break;
        case XOp::Return: {
            // The slots above the return address, when all of them own nothing, dropped without
            // a look (constant: how many).
            frameSlots(shape, g, slots);
            if (!std::all_of(slots.begin(), slots.end(), ownsNothing)) break;
            pt.op = pt.depth == 0 ? XOp::FixedReturn : XOp::FixedReturnDrop;
            pt.constant = static_cast<std::int32_t>(pt.depth);
            break;
        }
        case XOp::PopPop: {
            // Two slots that own nothing, whatever ran before.
            const std::uint32_t top = shape.top[g];
            if (shape.depth[g] >= 2 && ownsNothing(shape.nodes[top].type) &&
                ownsNothing(shape.nodes[shape.nodes[top].below].type))
                pt.op = XOp::PlainPopPop;
            break;
        }
        default: break;
        }
    }
}

} // namespace

void MarkFrame(const TPSFrameShape& shape, TPSFastCode& code) {
    if (!shape.fixed) return;
    auto& insns = code.insns;
    code.fixedFrame = true;
    code.params = shape.params;
    code.paramBytes = shape.paramBytes;
    std::vector<const TPSTypeRec*> slots;
    for (std::size_t i = 0; i < insns.size(); ++i) {
        insns[i].depth = shape.depth[i];
        // A call of one of the script's routines: the slots it leaves below the return address,
        // nearest first, for the callee's declaration to be checked against once all forms are
        // built (TPSXInsn::checkEntry). A kind not known at load is BaseReturnAddress.
        if (insns[i].callee && shape.depth[i] != kXNoIndex) {
            frameSlots(shape, i, slots);
            TPSFastCode::ArgShape arg;
            for (auto it = slots.rbegin(); it != slots.rend(); ++it) {
                arg.kinds.push_back(*it ? (*it)->baseType() : BT::BaseReturnAddress);
                arg.bytes.push_back(*it ? static_cast<std::uint32_t>(slotSize(*it)) : 0);
            }
            insns[i].argShape = static_cast<std::uint32_t>(code.argShapes.size());
            code.argShapes.push_back(std::move(arg));
        }
    }
    // Where each parameter's slot starts, from the return address's slot.
    std::int64_t below = 0;
    for (const std::uint32_t b : shape.paramBytes) {
        below -= b;
        code.paramStarts.push_back(static_cast<std::int32_t>(below));
    }
    // The operands of a fused record are read while any of its instructions runs: a slot is
    // known there when it is there all along, at the least depth the record passes through.
    // A block keeps its temporaries out of the stack, so its records are left as they are.
    std::vector<std::int32_t> offs;
    for (std::size_t g = 0; g < insns.size();) {
        const std::size_t span = std::max<std::size_t>(insns[g].span, 1);
        const std::size_t end = std::min(g + span, insns.size());
        std::uint32_t least = kXNoIndex;
        for (std::size_t j = g; j < end; ++j)
            least = std::min(least, shape.depth[j]);
        if (insns[g].op == XOp::Block || least == kXNoIndex) {
            g = end;
            continue;
        }
        // The frame's slots from the bottom, each value's offset from the return address's
        // slot (-1 from the first one whose size is not known).
        frameSlots(shape, g, slots);
        offs.assign(slots.size(), -1);
        std::size_t at = 8 + sizeof(TPSReturnAddress); // the return address's slot
        for (std::size_t k = 0; k < slots.size() && slots[k]; ++k) {
            offs[k] = static_cast<std::int32_t>(at + 8);
            const std::size_t size = slotSize(slots[k]);
            if (size > kMaxSlotBytes) break; // the slots above it get no offset
            at += size;
        }
        for (std::size_t j = g; j < end; ++j)
            for (TPSXRef* r : {&insns[j].a, &insns[j].b, &insns[j].c}) {
                if (!r->frame) continue;
                const auto k = static_cast<std::int32_t>(r->var.frameOff);
                if (std::size_t p; paramOf(k, shape.params.size(), p)) {
                    r->known = true;
                    r->knownType = shape.params[p];
                    r->knownOff = code.paramStarts[p] + 8; // the value, after the header
                } else if (k > 0 && static_cast<std::uint32_t>(k) <= least && offs[k - 1] >= 0) {
                    r->known = true;
                    r->knownType = slots[k - 1]->baseType();
                    r->knownOff = offs[k - 1];
                }
            }
        g = end;
    }
    ChooseKnownPaths(shape, code);
}

} // namespace nelvora::ps
