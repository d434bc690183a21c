// Blocks of the record form (TPSXBlock): runs of plain computation, found once the records and
// their fused forms are in place.
//
// The compiler evaluates an expression by pushing temporaries, computing into them and popping
// them again; none of that is visible outside the run. A run that only pushes plain values,
// assigns, calculates, compares and counts, calls floating-point built-ins and pops can keep
// its temporaries out of the stack. Jumps where no temporary is live belong to the run too, so
// that a whole inner loop can be one block. Everything else ends the run, a run never reaches
// over a record that a jump lands on (it is entered at its head only), and it is only kept up
// to where the stack is back where it started, so that leaving it early is the only case that
// has to push temporaries for real.

#include "uPSBuiltins.h"
#include "uPSPredecode.h"
#include "uPSRuntime.h"

#include <algorithm>
#include <array>

namespace nelvora::ps {

namespace {

using BT = TPSBaseType;
using XOp = TPSXOp;
using SOp = TPSXStepOp;
using Kind = TPSXArgKind;

// The kinds a temporary can hold outside the stack: those the typed paths compute with.
bool isPlainTemp(BT bt) {
    switch (bt) {
    case BT::BaseS32:
    case BT::BaseU32:
    case BT::BaseS64:
    case BT::BaseDouble:
    case BT::BaseExtended:
    case BT::BaseU8: return true;
    default: return false;
    }
}

// The kinds a typed path reads and writes (a Fixed or Elem operand of any other kind would only
// ever send the block back to the records).
bool isPlainValue(BT bt) {
    switch (bt) {
    case BT::BaseS8:
    case BT::BaseU16:
    case BT::BaseS16:
    case BT::BaseChar:
    case BT::BaseWideChar:
    case BT::BaseCurrency: return true;
    default: return isPlainTemp(bt);
    }
}

// The instruction a record starts with, whatever it was fused into.
XOp firstInstruction(XOp op) {
    switch (op) {
    case XOp::PushAssign:
    case XOp::PushCalc:
    case XOp::CompareFlagJump:
    case XOp::FieldOp:
    case XOp::BoundJump:
    case XOp::PushRef: return XOp::PushType;
    case XOp::CalcPop: return XOp::Calc;
    case XOp::AssignPop: return XOp::Assign;
    case XOp::CompareJump:
    case XOp::ComparePopJump: return XOp::Compare;
    case XOp::IncGoto: return XOp::Inc;
    case XOp::PopPop: return XOp::Pop;
    default: return op;
    }
}

// A jump to a record that a block can take as a step: any but those that pop on the way.
bool isBranch(const TPSXInsn& in) {
    return IsJump(in.op) && in.op != XOp::PopJump && in.op != XOp::Pop2Jump &&
           in.target != kXNoIndex;
}

// In a routine whose frame is known at load, a block that does not go round its head again is
// built only for a run of at least this many steps: its typed records run a shorter one for less
// than a block's start costs.
constexpr std::size_t kTypedFrameStraightWork = 6;

class BlockScan {
public:
    BlockScan(const TPSExec& exec, TPSFastCode& code, bool typedFrame)
        : exec_(exec), code_(code), targeted_(JumpTargets(code.insns)), typedFrame_(typedFrame) {}

    // Builds the block that starts at record i, if there is one worth running; answers the
    // record to look at next.
    std::size_t from(std::size_t i) {
        const auto& insns = code_.insns;
        // An `if` condition as one record costs less than a block's start, and the block may
        // still start after it.
        if (insns[i].op == XOp::CompareFlagJump) return i + insns[i].span;
        const XOp head = firstInstruction(insns[i].op);
        if (head != XOp::PushType && head != XOp::Assign && head != XOp::Calc &&
            head != XOp::Compare && head != XOp::SetFlag)
            return i + 1;
        live_ = 0;
        base_ = 0;
        slotCount_ = 0;
        steps_.clear();
        std::size_t kept = 0, keptDone = 0, keptWork = 0, keptSlots = 0, j = i, work = 0;
        unsigned done = 0;
        // The block as far as it goes now, and the frame slots its steps so far read (later
        // steps only add slots after these).
        const auto keep = [&] {
            kept = steps_.size();
            keptDone = done;
            keptWork = work;
            keptSlots = slotCount_;
        };
        while (j + 1 < insns.size()) {
            // A block is entered at its head only: one that a jump lands in would not run.
            if (j != i && targeted_[j]) break;
            TPSXStep s;
            s.record = static_cast<std::uint32_t>(j);
            s.live = live_;
            s.done = static_cast<std::uint8_t>(done);
            if (live_ == 0 && isBranch(insns[j])) {
                // A jump with no temporary live: taken, it leaves the block (or goes round it
                // again, to its head); otherwise the block goes on.
                if (!branchStep(insns[j], s) || done + 1 > 255) break;
                steps_.push_back(s);
                j += 1;
                done += 1;
                keep();
                if (insns[j - 1].op == XOp::Goto) break;
                continue;
            }
            popped_ = false;
            const unsigned n = step(j, s);
            if (n == 0 || done + n > 255) break;
            if (popped_) {
                // An opPop needs no step.
            } else if (!steps_.empty() && steps_.back().op == SOp::Push && writesTop(s)) {
                // The push is left to this step, which writes the whole new temporary; the
                // instructions before it include the push.
                s.live = steps_.back().live + 1;
                s.pushed = true;
                steps_.back() = s;
            } else {
                steps_.push_back(s);
                ++work;
            }
            done += n;
            j += n;
            if (live_ == 0) keep();
        }
        // Worth a block: at least two steps besides jumps that the records would have
        // dispatched one by one, reaching past the fused record it starts with; three where it
        // does not go round its head again, since starting a block costs about a record.
        const bool loops =
            std::any_of(steps_.begin(), steps_.begin() + kept,
                        [i](const TPSXStep& s) { return s.op == SOp::Branch && s.target == i; });
        if (keptWork < (loops ? 2u : 3u) || keptDone <= insns[i].span) return i + 1;
        if (typedFrame_ && !loops && keptWork < kTypedFrameStraightWork) return i + 1;
        TPSXBlock b;
        b.base = base_;
        b.head = head;
        b.first = static_cast<std::uint32_t>(code_.steps.size());
        b.slotsFirst = static_cast<std::uint32_t>(code_.frameOffs.size());
        b.slotsCount = static_cast<std::uint32_t>(keptSlots);
        code_.frameOffs.insert(code_.frameOffs.end(), slots_.begin(), slots_.begin() + keptSlots);
        steps_.resize(kept);
        TPSXStep last;
        last.op = SOp::End;
        steps_.push_back(last);
        b.count = static_cast<std::uint32_t>(steps_.size());
        for (TPSXStep& s : steps_) {
            s.run = StepHandler(s);
            code_.steps.push_back(s);
        }
        TPSXInsn& first = code_.insns[i];
        first.op = XOp::Block;
        first.span = static_cast<std::uint8_t>(keptDone);
        first.block = static_cast<std::uint32_t>(code_.blocks.size());
        code_.blocks.push_back(b);
        return i + keptDone;
    }

private:
    // Whether s writes all of the temporary the push before it made, without reading it.
    bool writesTop(const TPSXStep& s) const {
        if (live_ != steps_.back().temp + 1u) return false;
        const void* top = &code_.temps[live_ - 1];
        const auto reads = [top](const TPSXArg& x) {
            return x.data == top || static_cast<const void*>(x.index) == top;
        };
        return (s.op == SOp::Assign || s.op == SOp::Compare) && s.a.kind == Kind::Fixed &&
               s.a.data == top && !reads(s.b) && !(s.op == SOp::Compare && reads(s.c));
    }

    // The frame offset of the first temporary: the pushes at i are followed by an instruction
    // whose destination is the last of them, as the compiler emits every expression.
    bool findBase(std::size_t i) {
        const auto& insns = code_.insns;
        std::uint32_t pushes = 0, base = 0;
        while (i + pushes + 1 < insns.size() && insns[i + pushes].op != XOp::FieldOp &&
               firstInstruction(insns[i + pushes].op) == XOp::PushType)
            ++pushes;
        if (i + pushes + 1 >= insns.size()) return false;
        const TPSXInsn& user = insns[i + pushes];
        const XOp op = firstInstruction(user.op);
        if (user.op == XOp::FieldOp) {
            // Its reference goes where the next temporary would.
            base = insns[i + pushes + 1].a.var.frameOff - pushes;
        } else {
            if ((op != XOp::Assign && op != XOp::Calc && op != XOp::Compare) || !user.a.frame)
                return false;
            base = user.a.var.frameOff - (pushes - 1);
        }
        // A temporary lies above the frame base, where the routine's own slots are.
        if (base < 1 || base >= 0x80000000u) return false;
        base_ = base;
        return true;
    }

    // 1: v is a live temporary (its number in t); 0: a slot that is none (a global, a
    // parameter, a local); -1: a slot where a temporary would be but none is live.
    int tempOf(const TPSXVar& v, std::uint8_t& t) const {
        if (v.slot) return 0;
        if (base_ == 0) return 0; // nothing pushed yet
        const std::uint32_t k = v.frameOff - base_;
        if (k < live_) {
            t = static_cast<std::uint8_t>(k);
            return 1;
        }
        return k < 0x80000000u ? -1 : 0;
    }

    bool fixedArg(void* data, BT type, TPSXArg& out) const {
        if (!isPlainValue(type)) return false;
        out.kind = Kind::Fixed;
        out.data = data;
        out.type = type;
        return true;
    }

    // The number of the frame slot at off among the block's; false when the block has as many
    // as it can look up.
    bool frameSlot(std::uint32_t off, TPSXArg& out) {
        std::uint32_t k = 0;
        while (k < slotCount_ && slots_[k] != off)
            ++k;
        if (k == slots_.size()) return false;
        if (k == slotCount_) slots_[slotCount_++] = off;
        out.frameSlot = static_cast<std::uint8_t>(k);
        return true;
    }

    bool arg(const TPSXRef& r, TPSXArg& out) {
        out.ref = &r;
        out.kind = Kind::Other;
        if (r.fixed) return fixedArg(r.fixed, r.fixedType, out);
        if (r.mode == TPSXRefMode::Const) return true;
        std::uint8_t t = 0;
        const int v = tempOf(r.var, t);
        if (v < 0) return false;
        if (r.mode == TPSXRefMode::Var) {
            if (v == 1) return fixedArg(&code_.temps[t], types_[t], out);
            // Past the slots a block looks up, the generic path reads it.
            if (r.frame && frameSlot(r.var.frameOff, out)) out.kind = Kind::Frame;
            return true;
        }
        if (v == 1) return false; // a temporary as a container: left to the records
        const std::uint32_t* index = nullptr;
        bool inTemp = false;
        if (!stableIndex(r, index, inTemp)) return false;
        if (r.arrayElem && r.var.slot && index)
            return elementArg(r, index, out) && isPlainValue(out.type);
        // The record's operand can only read a temporary index from the stack.
        if (inTemp) return false;
        // An element at an index in a frame slot: an Elem once a run finds an Integer there.
        if (r.arrayElem && r.var.slot && r.mode == TPSXRefMode::VarIndex && !r.indexVar.slot &&
            isPlainValue(r.arrayElem->baseType())) {
            elementArg(r, nullptr, out);
            out.kind = Kind::Other;
            out.indexInFrame = frameSlot(r.indexVar.frameOff, out);
        }
        return true;
    }

    // The index of an element operand when it stays put (nil when it does not): the
    // instruction's constant, a global 32-bit integer, or one of the live temporaries
    // (inTemp). False when it names a temporary that is not live or not a 32-bit integer.
    bool stableIndex(const TPSXRef& r, const std::uint32_t*& index, bool& inTemp) const {
        index = nullptr;
        inTemp = false;
        if (r.mode == TPSXRefMode::ConstIndex) {
            index = &r.index;
            return true;
        }
        std::uint8_t t = 0;
        const int iv = tempOf(r.indexVar, t);
        if (iv < 0) return false;
        if (iv == 1) {
            if (types_[t] != BT::BaseS32 && types_[t] != BT::BaseU32) return false;
            index = reinterpret_cast<const std::uint32_t*>(&code_.temps[t]);
            inTemp = true;
        } else if (r.indexFixed) {
            index = static_cast<const std::uint32_t*>(TPSStack::slotData(r.indexVar.slot));
        }
        return true;
    }

    // The element r selects in a global dynamic array, at the index that stays put.
    static bool elementArg(const TPSXRef& r, const std::uint32_t* index, TPSXArg& out) {
        out.kind = Kind::Elem;
        out.type = r.arrayElem->baseType();
        out.data = TPSStack::slotData(r.var.slot);
        out.index = index;
        out.elemSize = r.arrayElem->realSize();
        return true;
    }

    // A FieldOp whose reference selects an element of a global dynamic array of records and
    // whose field was found at load: the field is an Elem operand at its offset, and the
    // reference is never made. Its slot must be where the next temporary would be.
    unsigned fieldStep(std::size_t j, TPSXStep& s) {
        const TPSXInsn& pt = code_.insns[j];
        const TPSXInsn& sp = code_.insns[j + 1];
        const TPSXInsn& op = code_.insns[j + 2];
        if (pt.fieldSide == 0 || !isPlainValue(pt.fieldType)) return 0;
        // With nothing pushed yet, the reference's slot is where the first temporary goes.
        const std::uint32_t k = sp.a.var.frameOff;
        if (base_ == 0 ? k < 1 || k >= 0x80000000u : k != base_ + live_) return 0;
        TPSXArg field;
        const std::uint32_t* index = nullptr;
        bool inTemp = false;
        if (!sp.b.arrayElem || !sp.b.var.slot || !stableIndex(sp.b, index, inTemp) || !index)
            return 0;
        elementArg(sp.b, index, field);
        field.offset = pt.fieldOffset;
        field.type = pt.fieldType;
        const XOp what = firstInstruction(op.op);
        if (what != XOp::Assign && what != XOp::Calc) return 0;
        s.op = what == XOp::Assign ? SOp::Assign : SOp::Calc;
        s.sub = op.sub;
        if (pt.fieldSide == 1) {
            s.a = field;
            if (!arg(op.b, s.b)) return 0;
        } else {
            s.b = field;
            if (!arg(op.a, s.a)) return 0;
        }
        if (base_ == 0) base_ = k;
        return pt.span;
    }

    // A jump step for `in`, false when its condition is not one a block reads.
    bool branchStep(const TPSXInsn& in, TPSXStep& s) {
        s.op = SOp::Branch;
        s.sub = static_cast<std::uint8_t>(in.op);
        s.target = in.target;
        return (in.op != XOp::JumpTrue && in.op != XOp::JumpFalse) || arg(in.a, s.a);
    }

    // The step record j stands for, in s; answers the instructions it covers, 0 when the block
    // cannot go on with it. An opPop sets popped_ instead.
    unsigned step(std::size_t j, TPSXStep& s) {
        const TPSXInsn& in = code_.insns[j];
        s.sub = in.sub;
        switch (firstInstruction(in.op)) {
        case XOp::PushType: {
            if (in.op == XOp::FieldOp) return fieldStep(j, s);
            if (in.target >= exec_.types().size() || live_ == TPSXBlock::kMaxTemps) return 0;
            const BT bt = exec_.types()[in.target]->baseType();
            if (!isPlainTemp(bt)) return 0;
            if (base_ == 0 && !findBase(j)) return 0;
            s.op = SOp::Push;
            s.temp = live_;
            types_[live_++] = bt;
            fixedArg(&code_.temps[s.temp], bt, s.a);
            return 1;
        }
        case XOp::Pop:
            if (live_ == 0) return 0;
            popped_ = true;
            --live_;
            return 1;
        case XOp::Assign: s.op = SOp::Assign; return arg(in.a, s.a) && arg(in.b, s.b) ? 1 : 0;
        case XOp::Calc: s.op = SOp::Calc; return arg(in.a, s.a) && arg(in.b, s.b) ? 1 : 0;
        case XOp::Compare:
            s.op = SOp::Compare;
            return arg(in.a, s.a) && arg(in.b, s.b) && arg(in.c, s.c) ? 1 : 0;
        case XOp::SetFlag: s.op = SOp::SetFlag; return arg(in.a, s.a) ? 1 : 0;
        case XOp::Inc:
        case XOp::Dec:
            s.op = SOp::Inc;
            s.sub = firstInstruction(in.op) == XOp::Inc ? 1 : 0xFF;
            return arg(in.a, s.a) ? 1 : 0;
        case XOp::MathCall: {
            // A MathCall: the argument is the temporary on top; the result goes where the
            // reference would have pointed, and the argument is dropped. Pi has none: its step
            // reads a zero that stays put.
            if (static_cast<TPSMathRoutine>(in.sub) == TPSMathRoutine::Pi) {
                static double noArgument = 0.0; // read, never written
                if (!arg(in.a, s.a)) return 0;
                s.op = SOp::Math;
                fixedArg(&noArgument, BT::BaseDouble, s.b);
                return in.span;
            }
            if (live_ == 0) return 0;
            const BT at = types_[live_ - 1];
            if (at != BT::BaseDouble && at != BT::BaseExtended) return 0;
            if (!arg(in.a, s.a)) return 0;
            s.op = SOp::Math;
            fixedArg(&code_.temps[live_ - 1], at, s.b);
            --live_;
            return in.span;
        }
        default: return 0;
        }
    }

    const TPSExec& exec_;
    TPSFastCode& code_;
    std::uint32_t base_ = 0;
    std::uint8_t live_ = 0;
    bool popped_ = false;
    std::array<BT, TPSXBlock::kMaxTemps> types_{};
    std::array<std::uint32_t, TPSXBlock::kMaxFrameSlots> slots_{}; // frame offsets, slotCount_
    std::uint32_t slotCount_ = 0;
    std::vector<TPSXStep> steps_;
    std::vector<bool> targeted_; // records a jump lands on
    const bool typedFrame_;      // see BuildBlocks
};

} // namespace

void BuildBlocks(const TPSExec& exec, TPSFastCode& code, bool typedFrame) {
    BlockScan scan(exec, code, typedFrame);
    for (std::size_t i = 0; i + 1 < code.insns.size();)
        i = scan.from(i);
}

} // namespace nelvora::ps
