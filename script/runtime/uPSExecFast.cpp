// The run loop over the pre-decoded form (uPSPredecode.h).
//
// Operands come resolved (no byte decoding, constants built once), and the common value kinds
// take typed paths: 32-bit integers, Int64 and doubles are moved, added, compared and counted
// in place. Every typed path computes with the generic operation's own rules (uPSArith.h) for
// those types and leaves every other case to it: floating-point arithmetic whose result is not
// finite is redone by the generic operation, which reads the FPU status and raises the same
// error kind. Instructions without a record (try blocks, pointers, procedural calls, anything
// malformed) run through the byte interpreter.

#include "uPSCalc.h"
#include "uPSExecInline.h"

namespace nelvora::ps {

using namespace fastpath;
using K = TIFException;
using XOp = TPSXOp;

void TPSExec::predecodeAll() {
    bool built = false;
    for (auto& p : procs_)
        if (!p->isExternal()) {
            auto& ip = static_cast<TPSInternalProcRec&>(*p);
            // Built once per loaded script: a run of the same script allocates nothing here.
            if (!ip.fast || !PredecodeCurrent(*ip.fast, *this, ip)) {
                ip.fast = Predecode(*this, ip);
                built = true;
            }
        }
    if (!built) return;
    // Calls enter their callee's first record straight from the call's own: every form is now
    // current and stays in place until the run ends, so each call learns where its callee's
    // form begins once, here, whenever any form was built anew.
    for (auto& p : procs_)
        if (!p->isExternal())
            if (const auto& f = static_cast<TPSInternalProcRec&>(*p).fast)
                for (TPSXInsn& in : f->insns)
                    if (in.callee) {
                        const TPSFastCode* cf = in.callee->fast.get();
                        in.calleeEntry = cf ? cf->entry : nullptr;
                        // A callee whose frame is known at load is entered without a check
                        // when the caller's own shape shows the arguments it declares.
                        in.checkEntry = cf && cf->fixedFrame;
                        if (!in.checkEntry || in.argShape == kXNoIndex) continue;
                        const auto& have = f->argShapes[in.argShape];
                        in.checkEntry =
                            cf->params.size() > have.kinds.size() ||
                            !std::equal(cf->params.begin(), cf->params.end(), have.kinds.begin()) ||
                            !std::equal(cf->paramBytes.begin(), cf->paramBytes.end(),
                                        have.bytes.begin());
                    }
}

namespace {
// The routine's record form when it was built from its body as it is now; nil otherwise. Calls
// and returns between the script's own routines do not ask again: every routine's form was
// checked against its body when the run started (predecodeAll) and stays in place until it ends,
// so they go straight to `fast`, which is nil only for a routine the run has no form for.
[[gnu::always_inline]] inline const TPSFastCode* currentFast(const TPSInternalProcRec& p) {
    const TPSFastCode* f = p.fast.get();
    return f && f->body == &p.body && f->bodySize == p.body.size() ? f : nullptr;
}
} // namespace

const TPSXInsn* TPSExec::fastAt() {
    const TPSFastCode* f = curProc_ ? currentFast(*curProc_) : nullptr;
    const TPSXInsn* in = f ? f->at(pos_) : nullptr;
    if (!in || !f->fixedFrame) return in;
    // A routine entered: its frame is checked here when the byte interpreter made the call.
    if (pos_ == 0 && !enterFixed(*f)) return nullptr;
    return in->depth != kXNoIndex && resumeFixed(in->depth, frameBase_, stack_.count()) ? in
                                                                                        : nullptr;
}

bool TPSExec::frameFits(const TPSFastCode& f) const {
    const std::uint32_t n = stack_.count();
    if (frameBase_ >= n || frameBase_ < f.params.size()) return false;
    // A return address made by a call from one of the script's routines (a return from the
    // frame then goes back without looking at it again).
    std::byte* ra = stack_.item(frameBase_);
    if (TPSStack::slotType(ra)->baseType() != BT::BaseReturnAddress) return false;
    const auto* proc = ld<const TPSProcRec*>(static_cast<std::byte*>(TPSStack::slotData(ra)) +
                                             offsetof(TPSReturnAddress, proc));
    if (!proc || proc->isExternal()) return false;
    // Each parameter's slot where the declaration puts it, which shows that each has the size
    // it declares, and of the kind it declares.
    const TPSStack::Items items = stack_.items();
    const std::int64_t raAt = items.offsets[frameBase_];
    for (std::size_t i = 0; i < f.params.size(); ++i) {
        const std::uint32_t at = items.offsets[frameBase_ - 1 - static_cast<std::uint32_t>(i)];
        if (at != raAt + f.paramStarts[i]) return false;
        const TPSTypeRec* t = TPSStack::slotType(items.buf + at);
        if (!t || t->baseType() != f.params[i]) return false;
    }
    return true;
}

// Loose frames at frame bases from `from` up belong to frames that have ended, when the frame
// below them is the one running.
void TPSExec::forgetLooseFrom(std::uint32_t from) {
    while (!looseFrames_.empty() && looseFrames_.back() >= from)
        looseFrames_.pop_back();
}

bool TPSExec::enterFixed(const TPSFastCode& f) {
    forgetLooseFrom(frameBase_);
    if (frameFits(f)) return true;
    looseFrames_.push_back(frameBase_);
    return false;
}

bool TPSExec::looseFrame(std::uint32_t frameBase) {
    forgetLooseFrom(frameBase + 1);
    return !looseFrames_.empty() && looseFrames_.back() == frameBase;
}

// Operands ------------------------------------------------------------------------------------

inline std::byte* TPSExec::xslot(const TPSXVar& v) {
    const std::uint32_t n = stack_.count();
    std::byte* slot = xslotOrNull(n, v);
    if (!slot) runError(K::erOutOfStackRange);
    return slot;
}

// Held: the operand is about to be referred to (opPushVar, opSetPointer), so it also tells the
// array block it lies in; the other instructions only read or write it and skip that.
template <bool Held> TPSExec::Operand TPSExec::xelement(const TPSXRef& r) {
    std::byte* slot = xslot(r.var);
    Operand out{TPSStack::slotData(slot), TPSStack::slotType(slot), false};
    lookThroughContainer(out);
    const std::uint32_t index =
        r.mode == TPSXRefMode::ConstIndex ? r.index : indexValue(xslot(r.indexVar));
    if constexpr (Held) {
        selectElement(out, index);
    } else {
        // Only read or written: no block to tell.
        auto* data = static_cast<std::byte*>(out.data);
        if (const K k = selectIn(data, out.type, index); k != K::ErNoError) runError(k);
        out.data = data;
    }
    return out;
}

template <bool Held>
[[gnu::always_inline]] inline TPSExec::Operand TPSExec::xref(const TPSXRef& r, bool raw) {
    Operand out;
    if (r.mode == TPSXRefMode::Var) {
        std::byte* slot = xslot(r.var);
        out = {TPSStack::slotData(slot), TPSStack::slotType(slot), false};
    } else if (r.mode == TPSXRefMode::Const) {
        return {r.constData, r.constType, true};
    } else {
        out = xelement<Held>(r);
    }
    if (!raw && out.type->baseType() == BT::BasePointer) {
        const auto pv = ld<TPSPointerValue>(out.data);
        if (!pv.data || !pv.type) runError(K::erNullPointerException);
        out.data = pv.data;
        out.type = pv.type;
        if constexpr (Held) out.lieWhere(pv);
    }
    return out;
}

// A variable, or an element of an array or a field of a record (in a variable or behind a
// reference) selected by a constant or a 32-bit index variable, unreferenced: what xref would
// find with raw set, as long as nothing can fail; false otherwise (xref then reports it).
bool TPSExec::xelementPlain(std::uint32_t n, const TPSXRef& r, std::byte*& data,
                            const TPSTypeRec*& t) {
    if (r.arrayElem) {
        t = r.arrayElem;
        return xarrayElement(n, r, data);
    }
    if (r.mode == TPSXRefMode::Const) return false;
    std::byte* slot = xslotOrNull(n, r.var);
    if (!slot) return false;
    data = static_cast<std::byte*>(TPSStack::slotData(slot));
    t = TPSStack::slotType(slot);
    if (r.mode == TPSXRefMode::Var) return true;
    if (t->baseType() == BT::BasePointer) {
        const auto pv = ld<TPSPointerValue>(data);
        if (!pv.data || !pv.type) return false;
        data = static_cast<std::byte*>(pv.data);
        t = pv.type;
    }
    std::uint32_t index;
    return xplainIndex(n, r, index) && selectIn(data, t, index) == K::ErNoError;
}

bool TPSExec::xplainElement(const TPSXRef& r, TPSXPlain& out) {
    const std::uint32_t n = stack_.count();
    std::byte* data;
    const TPSTypeRec* t;
    if (!xelementPlain(n, r, data, t)) return false;
    out = {data, t->baseType()};
    return true;
}

// Instructions ----------------------------------------------------------------------------------
// xassign, xcalc and xcompare are the full instructions: the loop runs them after the plain
// path (xassignFast, xcalcFast, xcompareFast) has declined.

void TPSExec::xassign(const TPSXInsn& in) {
    const Operand d = xref<false>(in.a, false);
    const Operand s = xref<false>(in.b, false);
    if (assignPlain({d.data, d.type->baseType()}, {s.data, s.type->baseType()})) return;
    if (const K k = assignValue(d.data, d.type, s.data, s.type, this); k != K::ErNoError)
        runError(k);
}

void TPSExec::xcalc(const TPSXInsn& in) {
    const auto op = static_cast<CalcOp>(in.sub);
    const Operand d = xref<false>(in.a, false);
    const Operand s = xref<false>(in.b, false);
    if (calcPlain(op, {d.data, d.type->baseType()}, {s.data, s.type->baseType()})) return;
    calcValues(in.sub, d.data, d.type, s.data, s.type, TPSCalcContext{types_, this});
}

// A comparison into a Boolean, of plain kinds: without a call, in the loop.
[[gnu::always_inline]] inline bool TPSExec::xcompareFast(std::uint32_t n, const TPSXInsn& in,
                                                         bool& result) {
    Plain d, l, r;
    return xplain(n, in.a, d) && d.type == BT::BaseU8 && xplain(n, in.b, l) && xplain(n, in.c, r) &&
           comparePlain(static_cast<CmpOp>(in.sub), l, r, result) &&
           (st(d.data, static_cast<std::uint8_t>(result)), true);
}

bool TPSExec::xcompare(const TPSXInsn& in) {
    const auto cmp = static_cast<CmpOp>(in.sub);
    bool result;
    const Operand d = xref<false>(in.a, false);
    const Operand l = xref<false>(in.b, false);
    const Operand r = xref<false>(in.c, false);
    if (!comparePlain(cmp, {l.data, l.type->baseType()}, {r.data, r.type->baseType()}, result))
        result =
            compareValues(in.sub, l.data, l.type, r.data, r.type, TPSCalcContext{types_, this});
    if (d.type->baseType() == BT::BaseU8)
        st(d.data, static_cast<std::uint8_t>(result));
    else
        storeBoolean(d.data, d.type, result);
    return result;
}

void TPSExec::xpush(const TPSXInsn& in) {
    Operand s = xref<false>(in.a, false);
    const TPSStack::Extent before = stack_.extent();
    std::byte* slot = stack_.pushType(s.type);
    s.data = stack_.rebase(s.data, before);
    void* d = TPSStack::slotData(slot);
    switch (s.type->baseType()) {
    case BT::BaseU8:
    case BT::BaseS8:
    case BT::BaseChar: return st(d, ld<std::uint8_t>(s.data));
    case BT::BaseU16:
    case BT::BaseS16:
    case BT::BaseWideChar: return st(d, ld<std::uint16_t>(s.data));
    case BT::BaseU32:
    case BT::BaseS32: return st(d, ld<std::uint32_t>(s.data));
    case BT::BaseDouble:
    case BT::BaseExtended:
    case BT::BaseS64:
    case BT::BaseCurrency: return st(d, ld<std::uint64_t>(s.data));
    default: break;
    }
    if (const K k = assignValue(d, s.type, s.data, s.type, this); k != K::ErNoError) runError(k);
}

// A reference that holds no array block: to a variable that never moves, to a frame slot, or
// the reference a frame slot holds when that holds none (a var parameter passed on). What
// referenceTo makes of these, without the operand's bookkeeping; false for everything else.
[[gnu::always_inline]] inline bool TPSExec::xplainRef(std::uint32_t n, const TPSXRef& r,
                                                      TPSPointerValue& out) {
    if (!r.frame) {
        if (!r.fixedRec) return false;
        out = {r.fixed, r.fixedRec, 0};
        return true;
    }
    std::byte* slot;
    if (!xframeSlot(n, r.var.frameOff, slot)) return false;
    const TPSTypeRec* t = TPSStack::slotType(slot);
    if (t->baseType() != BT::BasePointer) {
        out = {TPSStack::slotData(slot), t, 0};
        return true;
    }
    // Field by field, as xplain reads it.
    const auto* ref = static_cast<const std::byte*>(TPSStack::slotData(slot));
    void* data = ld<void*>(ref + offsetof(TPSPointerValue, data));
    const auto* type = ld<const TPSTypeRec*>(ref + offsetof(TPSPointerValue, type));
    if (!data || !type || ld<std::uint64_t>(ref + offsetof(TPSPointerValue, owned)) != 0 ||
        type->baseType() == BT::BasePointer)
        return false;
    out = {data, type, 0};
    return true;
}

void TPSExec::xpushVar(const TPSXInsn& in) {
    const std::uint32_t n = stack_.count();
    if (TPSPointerValue ref; xplainRef(n, in.a, ref))
        return stack_.pushReference(referenceType(), ref);
    xpushVarHeld(in);
}

// PushRef: the reference made straight into the new slot, which is never zeroed first and holds
// nothing to release. False, with nothing changed, when the opSetPointer is not into the new slot
// or its variable is not one a plain reference stands for. Out of the loop, like xpushVar, so
// that the loop keeps its registers for the records that run most.
bool TPSExec::xpushRef(std::uint32_t n, const TPSXInsn* ip) {
    const TPSXInsn& set = ip[1];
    TPSPointerValue ref;
    if (!set.a.frame || !xpushedNext(n, set.a.var.frameOff) || !xplainRef(n, set.b, ref))
        return false;
    stack_.pushReference(ip->pushType, ref);
    return true;
}

// opPushVar of an operand that xplainRef declines: an element, or a reference with a hold.
void TPSExec::xpushVarHeld(const TPSXInsn& in) {
    const TPSTypeRec* pt = referenceType();
    Operand s = xref<true>(in.a, false);
    const TPSStack::Extent before = stack_.extent();
    std::byte* slot = stack_.pushType(pt);
    s.data = stack_.rebase(s.data, before);
    st(TPSStack::slotData(slot), referenceTo(s));
}

// A floating-point built-in on the temporary at the top of the stack, the result written where
// the reference would have pointed. False, with nothing changed, when the argument or the
// result is not of the plain kinds or the argument is one the routine might refuse: the
// instructions then run one by one.
[[gnu::always_inline]] inline bool TPSExec::xmathCall(std::uint32_t n, const TPSXInsn& in) {
    const auto m = static_cast<TPSMathRoutine>(in.sub);
    const bool hasArgument = m != TPSMathRoutine::Pi;
    double x = 0;
    if (hasArgument) {
        if (n == 0) return false;
        std::byte* argSlot = stack_.item(n - 1);
        if (!isDouble(TPSStack::slotType(argSlot)->baseType())) return false;
        x = ld<double>(TPSStack::slotData(argSlot));
    }
    double r;
    if (!mathValue(m, x, r)) return false;
    // Where the reference would point (an element reference checks its index here, as the
    // opPushVar would).
    TPSXPlain d;
    if (!xplain(n, in.a, d) || d.type == BT::BasePointer) {
        // An element, or a variable passed by reference: written where it lies.
        const Operand o = xref<false>(in.a, false);
        d = {o.data, o.type->baseType()};
    }
    if (!storeMath(m, r, d)) return false;
    if (hasArgument) stack_.popPlain();
    return true;
}

void TPSExec::xsetPointer(const TPSXInsn& in) {
    const std::uint32_t n = stack_.count();
    std::byte* slot;
    if (TPSPointerValue ref; in.a.frame && xplainRef(n, in.b, ref)) {
        if (xframeSlot(n, in.a.var.frameOff, slot)) {
            void* d = TPSStack::slotData(slot);
            if (TPSStack::slotType(slot)->baseType() == BT::BasePointer) {
                // Only the hold is read first: the slot was usually zeroed by the push just
                // before, word by word, and a whole-struct load across those words would wait
                // for them.
                const auto owned = ld<std::uint64_t>(static_cast<std::byte*>(d) +
                                                     offsetof(TPSPointerValue, owned));
                const TPSPointerValue cur = owned != 0 ? ld<TPSPointerValue>(d) : TPSPointerValue{};
                TPSStack::storeReference(d, ref);
                if (owned != 0) releasePointerTarget(cur);
                return;
            }
        }
    }
    const Operand d = xref<false>(in.a, true);
    if (d.type->baseType() != BT::BasePointer) runError(K::erInvalidOpcodeParameter);
    const Operand s = xref<true>(in.b, true);
    const auto cur = ld<TPSPointerValue>(d.data);
    // The new target's hold is taken before the old one is released: both may be one block.
    st(d.data, referenceTo(s));
    releasePointerTarget(cur);
}

// Inc and Dec of a plain 32-bit integer, in the loop; everything else goes to xincDec.
[[gnu::always_inline]] inline bool TPSExec::xincDecFast(std::uint32_t n, const TPSXInsn& in,
                                                        int delta) {
    Plain v;
    if (!xplain(n, in.a, v) || !isInt32(v.type)) return false;
    st(v.data, ld<std::uint32_t>(v.data) + static_cast<std::uint32_t>(delta));
    return true;
}

void TPSExec::xincDec(const TPSXInsn& in, int delta) {
    const Operand v = xref<false>(in.a, false);
    const auto d = static_cast<std::uint64_t>(std::int64_t{delta});
    switch (v.type->baseType()) {
    case BT::BaseU32:
    case BT::BaseS32: return st(v.data, static_cast<std::uint32_t>(ld<std::uint32_t>(v.data) + d));
    case BT::BaseS64: return st(v.data, ld<std::uint64_t>(v.data) + d);
    default: incValue(v.data, v.type, delta);
    }
}

// Doubles and 32-bit integers, inlined into the loop: no call, and the kinds and operations
// decided by a few compares. Everything else, and every floating-point result that is not
// finite, goes to the full instruction.
[[gnu::always_inline]] inline bool TPSExec::xassignFast(std::uint32_t n, const TPSXInsn& in) {
    Plain d, s;
    return xplain(n, in.a, d) && xplain(n, in.b, s) && assignPlain(d, s);
}

[[gnu::always_inline]] inline bool TPSExec::xcalcFast(std::uint32_t n, const TPSXInsn& in) {
    Plain d, s;
    return xplain(n, in.a, d) && xplain(n, in.b, s) &&
           calcCommon(static_cast<CalcOp>(in.sub), d, s);
}

// The condition a jump or opSetFlag tests: a Boolean read directly, anything else as the
// byte interpreter reads it.
[[gnu::always_inline]] inline bool TPSExec::xcond(std::uint32_t n, const TPSXRef& r) {
    Plain c;
    return xplain(n, r, c) && c.type == BT::BaseU8 ? ld<std::uint8_t>(c.data) != 0
                                                   : condValue(xref<false>(r, false));
}

// PushAssign when its opAssign sets the new slot from a plain value: the slot's one word as the
// push's zeroing and the assignment would leave it, worked out before the push. False, with
// nothing changed, for anything else.
[[gnu::always_inline]] inline bool TPSExec::xpushCopyValue(std::uint32_t n, const TPSXInsn* ip,
                                                           std::uint64_t& value) {
    const TPSXInsn& as = ip[1];
    if (!ip->numberSlot || !as.a.frame || !xpushedNext(n, as.a.var.frameOff)) return false;
    // A parameter or a temporary of the very type pushed (an argument passed on as it is).
    std::byte* slot;
    if (ip->wordSlot && as.b.frame && xframeSlot(n, as.b.var.frameOff, slot) &&
        TPSStack::slotType(slot) == ip->pushType) {
        value = ld<std::uint64_t>(TPSStack::slotData(slot));
        return true;
    }
    Plain s;
    std::uint64_t word = 0;
    if (!xplain(n, as.b, s) || !assignPlain({&word, ip->pushType->baseType()}, s)) return false;
    value = word;
    return true;
}

// PushCalc: the new slot's word after the copy and the calculation, worked out before the push
// (the calculation's other operand cannot be the new slot, which does not exist yet), by the
// Integer form chosen at load where there is one. False, with nothing changed, when either step
// is not a plain one.
[[gnu::always_inline]] inline bool TPSExec::xpushCalcValue(std::uint32_t n, const TPSXInsn* ip,
                                                           std::uint64_t& value) {
    if (ip->intConstant && xpushCalcInt(n, ip, value)) return true;
    if (!xpushCopyValue(n, ip, value)) return false;
    const TPSXInsn& c = ip[2];
    Plain y;
    std::uint64_t word = value;
    return xplain(n, c.b, y) &&
           calcCommon(static_cast<CalcOp>(c.sub), {&word, ip->pushType->baseType()}, y) &&
           (value = word, true);
}

// The Integer in frame slot k, or false when it holds anything else (a var parameter too).
[[gnu::always_inline]] inline bool TPSExec::xframeInt(std::uint32_t n, std::uint32_t k,
                                                      std::uint32_t& value) {
    std::byte* slot;
    if (!xframeSlot(n, k, slot) || !isInt32(TPSStack::slotType(slot)->baseType())) return false;
    value = ld<std::uint32_t>(TPSStack::slotData(slot));
    return true;
}

// PushCalc with an Integer constant (TPSXInsn::intConstant) on an Integer frame slot: the
// wrap-around result, without looking at either operand's kind again.
[[gnu::always_inline]] inline bool TPSExec::xpushCalcInt(std::uint32_t n, const TPSXInsn* ip,
                                                         std::uint64_t& value) {
    std::uint32_t x;
    if (!xpushedNext(n, ip[1].a.var.frameOff) || !xframeInt(n, ip[1].b.var.frameOff, x))
        return false;
    std::uint32_t r;
    if (!wrapInt32(static_cast<CalcOp>(ip[2].sub), x, static_cast<std::uint32_t>(ip->constant), r))
        return false;
    value = r;
    return true;
}

// Operand r of an instruction that runs while frame slot k holds a reference to `target`
// (type tt): r's element of that slot selected from the target; any other use of slot k is
// left to the instructions one by one.
[[gnu::always_inline]] inline bool TPSExec::xplainThrough(std::uint32_t n, const TPSXRef& r,
                                                          std::uint32_t k, std::byte* target,
                                                          const TPSTypeRec* tt, TPSXPlain& out) {
    const auto isK = [k](const TPSXVar& v) { return !v.slot && v.frameOff == k; };
    if (r.mode == TPSXRefMode::ConstIndex && isK(r.var)) {
        if (selectIn(target, tt, r.index) != K::ErNoError) return false;
        out = {target, tt->baseType()};
        return true;
    }
    if (r.mode != TPSXRefMode::Const && isK(r.var)) return false;
    if (r.mode == TPSXRefMode::VarIndex && isK(r.indexVar)) return false;
    return xplain(n, r, out);
}

// A temporary reference made for one instruction: opPushType of a reference at frame slot k,
// opSetPointer of slot k to an element or a variable, one opAssign or opCalc on a field or
// element of slot k, opPop. Done without the reference: the field is reached directly.
[[gnu::always_inline]] inline bool TPSExec::xfieldOp(std::uint32_t n, const TPSXInsn* ip) {
    const TPSXInsn& sp = ip[1];
    const TPSXInsn& op = ip[2];
    const std::uint32_t k = sp.a.var.frameOff;
    if (!xpushedNext(n, k)) return false;
    std::byte* target;
    Plain a, b;
    if (ip->fieldSide != 0) {
        // The field's place was worked out at load: only the element is looked up.
        if (!xarrayElement(n, sp.b, target)) return false;
        const Plain field{target + ip->fieldOffset, ip->fieldType};
        if (ip->fieldSide == 1) {
            a = field;
            if (!xplain(n, op.b, b)) return false;
        } else {
            b = field;
            if (!xplain(n, op.a, a)) return false;
        }
    } else {
        const TPSTypeRec* tt;
        if (!xelementPlain(n, sp.b, target, tt) || !xplainThrough(n, op.a, k, target, tt, a) ||
            !xplainThrough(n, op.b, k, target, tt, b))
            return false;
    }
    if (op.op == XOp::Assign) return assignPlain(a, b);
    return calcPlain(static_cast<CalcOp>(op.sub), a, b);
}

// A for loop's bound (BoundJump): the temporary Integer's value computed in place of the
// temporary, then compared with the loop variable into the tested Boolean. False, with nothing
// changed, unless everything is a plain 32-bit integer and the slot pushed would be the
// temporary the records name.
[[gnu::always_inline]] inline bool TPSExec::xboundJump(std::uint32_t n, const TPSXInsn* ip,
                                                       bool& result) {
    const TPSXInsn& as = ip[1];
    if (!xpushedNext(n, as.a.var.frameOff)) return false;
    Plain x;
    if (!xplain(n, as.b, x) || !isInt32(x.type)) return false;
    std::uint32_t bound = ld<std::uint32_t>(x.data);
    const TPSXInsn* c = ip + 2;
    if (c->op == XOp::Calc) {
        Plain y;
        if (!xplain(n, c->b, y) || !isInt32(y.type)) return false;
        const std::uint32_t v = ld<std::uint32_t>(y.data);
        switch (static_cast<CalcOp>(c->sub)) {
        case CalcOp::calcAdd: bound += v; break;
        case CalcOp::calcSub: bound -= v; break;
        default: bound *= v; break;
        }
        ++c;
    }
    Plain d, l;
    if (!xplain(n, c->a, d) || d.type != BT::BaseU8 || !xplain(n, c->b, l)) return false;
    const Plain r{&bound, BT::BaseS32};
    if (!comparePlain(static_cast<CmpOp>(c->sub), l, r, result)) return false;
    st(d.data, static_cast<std::uint8_t>(result));
    return true;
}

// An `if` condition (CompareFlagJump): the comparison's result, when it writes the Boolean the
// push would make and its sides are plain values. That Boolean is dropped before anything
// reads it but the flag, so it is never pushed.
[[gnu::always_inline]] inline bool TPSExec::xcompareFlag(std::uint32_t n, const TPSXInsn* ip,
                                                         bool& result) {
    const TPSXInsn& c = ip[1];
    if (!xpushedNext(n, c.a.var.frameOff)) return false;
    Plain l, r;
    return xplain(n, c.b, l) && xplain(n, c.c, r) &&
           comparePlain(static_cast<CmpOp>(c.sub), l, r, result);
}

// CompareFlagJump of an Integer frame slot against an Integer constant (TPSXInsn::intConstant).
[[gnu::always_inline]] inline bool TPSExec::xcompareFlagInt(std::uint32_t n, const TPSXInsn* ip,
                                                            bool& flag) {
    const TPSXInsn& c = ip[1];
    std::byte* slot;
    if (!xpushedNext(n, c.a.var.frameOff) || !xframeSlot(n, c.b.var.frameOff, slot) ||
        TPSStack::slotType(slot)->baseType() != BT::BaseS32)
        return false;
    // The comparison and the flag's inversion were worked out at load for each order.
    const std::int32_t v = ld<std::int32_t>(TPSStack::slotData(slot));
    const int order = (v > ip->constant) - (v < ip->constant) + 1;
    flag = (ip->flagMask >> order) & 1;
    return true;
}

// The first instruction of a block that cannot run as one (the records after it keep their own
// operations).
void TPSExec::xblockHead(const TPSXInsn& in) {
    const std::uint32_t n = stack_.count();
    switch (curProc_->fast->blocks[in.block].head) {
    case XOp::PushType: stack_.pushSized(in.pushType, in.pushBytes); return;
    case XOp::Assign:
        if (!xassignFast(n, in)) xassign(in);
        return;
    case XOp::Calc:
        if (!xcalcFast(n, in)) xcalc(in);
        return;
    case XOp::Compare:
        if (bool result; !xcompareFast(n, in, result)) xcompare(in);
        return;
    case XOp::SetFlag: {
        const bool v = xcond(n, in.a);
        flag_ = in.sub != 0 ? !v : v;
        return;
    }
    default: runError(K::erInvalidOpcode);
    }
}

// The loop -------------------------------------------------------------------------------------

// Dispatch: each record's handler ends by jumping straight to the next record's handler
// through a table (computed goto, where the compiler has it), so every handler has its own
// indirect jump for the processor to predict; elsewhere a switch in a loop does the same work.
#if defined(__GNUC__)
#define NELVORA_THREADED_DISPATCH 1
#else
#define NELVORA_THREADED_DISPATCH 0
#endif

template <bool Counted> void TPSExec::runFast() {
    // Under a step limit every instruction counts, fused or not, so that the limit stops at the
    // same instruction as the byte interpreter would. A fused record runs as one only while the
    // counter cannot reach zero inside it; otherwise its instructions run one by one.
    //
    // While records run, the count is kept in a local rather than in counter_: a member counted
    // down by every record chains each record to the store of the one before. counter_ is
    // brought up to date whenever the records stop and around every call that may read or set
    // it (the counter callback, host routines, the byte interpreter).
    std::uint32_t counter = 0;
    // Default captures: under no step limit the counter is not read at all.
    const auto fusedMayRun = [&](const TPSXInsn& in) { return !Counted || counter >= in.span; };
    const auto pastFused = [&](const TPSXInsn* at) {
        if constexpr (Counted) counter -= at->span - 1u;
        return at + at->span;
    };
    // For the pairs: the second instruction joins the first when the counter allows it.
    const auto joinNext = [&] {
        if constexpr (Counted) {
            if (counter <= 1) return false;
            --counter;
        }
        return true;
    };
#if NELVORA_THREADED_DISPATCH
#define NELVORA_XOP_LABEL(name) &&op_##name,
    static const void* const kHandlers[] = {NELVORA_XOPS(NELVORA_XOP_LABEL)};
#undef NELVORA_XOP_LABEL
#define OP(name) op_##name
#define DISPATCH() goto* kHandlers[static_cast<std::size_t>(ip->op)]
#define NEXT()                                                                                     \
    do {                                                                                           \
        if constexpr (Counted) {                                                                   \
            if (--counter == 0) goto counted;                                                      \
        }                                                                                          \
        DISPATCH();                                                                                \
    } while (0)
#else
#define OP(name) case XOp::name
#define NEXT() continue
#endif
    // The record being run, read by the error path; nil while the byte interpreter runs.
    const TPSXInsn* ip = nullptr;
    // The stack's top as the records push and pop it (TPSStack::Top): read when the records
    // start and after anything that may push or pop on its own.
    TPSStack::Top top{};
    // The end of an `if` condition run as one record (its span is 5): the flag set, and on to
    // the record after the JumpFlag, or to the JumpFlag to take its jump (answering true).
    const auto flagTaken = [&](bool flag) {
        flag_ = flag;
        if constexpr (Counted) counter -= 4;
        ip += 4; // the JumpFlag
        if (!flag) ++ip;
        return flag;
    };
    // The argument an ArgCall passes, worked out by its typed or its general path.
    std::uint64_t argValue = 0;
    // Where the frame's return address slot is in the stack's buffer (TPSStack::Top::buf), for
    // the typed records of a routine whose frame is known at load: set wherever the frame
    // changes. Nothing else reads it.
    std::uint32_t fpOff = 0;
    // What a return goes back to: the caller, the position after its call and its frame.
    TPSInternalProcRec* caller = nullptr;
    std::uint32_t position = 0, frameBase = 0;
    // A return's start: where it is, for errors, and the protected blocks of the run to go
    // through on the way out, when there are any (the byte interpreter's return runs them; true).
    const auto protectedReturn = [&] {
        instrPos_ = ip->pos;
        pos_ = ip->end;
        if (handlers_.empty()) return false;
        doReturn();
        return true;
    };
    while (status_ == TPSStatus::Running) {
        try {
            while (status_ == TPSStatus::Running) {
                ip = fastAt();
                if (!ip) {
                    if constexpr (Counted) {
                        if (--counter_ == 0) {
                            counter_ = counterInterval_;
                            counterFn_(*this, counterData_);
                            if (status_ != TPSStatus::Running) break;
                        }
                    }
                    step();
                    continue;
                }
                if constexpr (Counted) counter = counter_;
                top = stack_.topState();
                fpOff = frameBase_ < top.count ? stack_.offsetOf(frameBase_) : 0;
                // Records run until one needs the executor's own state brought up to date
                // (calls, returns, the byte interpreter, a jump without a record). With threaded
                // dispatch the handlers are labelled statements that jump to each other directly;
                // otherwise they are the cases of a switch, and each goes back to it.
                for (;;) {
                    if (Counted && --counter == 0) {
#if NELVORA_THREADED_DISPATCH
                    counted: // not reached when nothing is counted
                        __attribute__((unused));
#endif
                        counter_ = counterInterval_;
                        pos_ = ip->pos;
                        counterFn_(*this, counterData_);
                        counter = counter_;
                        top = stack_.topState();
                        if (status_ != TPSStatus::Running) goto stopped;
                    }
#if NELVORA_THREADED_DISPATCH
                    DISPATCH();
                    {
#else
                    switch (ip->op) {
#endif
                        OP(Assign) : if (!xassignFast(top.count, *ip)) {
                            xassign(*ip);
                            top = stack_.topState();
                        }
                        ++ip;
                        NEXT();
                        OP(Calc) : if (!xcalcFast(top.count, *ip)) {
                            xcalc(*ip);
                            top = stack_.topState();
                        }
                        ++ip;
                        NEXT();
                        OP(Push) : xpush(*ip);
                        top = stack_.topState();
                        ++ip;
                        NEXT();
                        OP(PushVar) : xpushVar(*ip);
                        top = stack_.topState();
                        ++ip;
                        NEXT();
                        OP(Pop) : doPop(top);
                        ++ip;
                        NEXT();
                        // Also the first instruction of a fused record that cannot run as one.
                        OP(PushType)
                            : pushAlone : stack_.pushSized(top, ip->pushType, ip->pushBytes);
                        ++ip;
                        NEXT();
                        OP(Inc) : if (!xincDecFast(top.count, *ip, 1)) {
                            xincDec(*ip, 1);
                            top = stack_.topState();
                        }
                        ++ip;
                        NEXT();
                        OP(Dec) : if (!xincDecFast(top.count, *ip, -1)) {
                            xincDec(*ip, -1);
                            top = stack_.topState();
                        }
                        ++ip;
                        NEXT();
                        OP(Nop) : ++ip;
                        NEXT();
                        OP(Compare) : {
                            bool result;
                            if (!xcompareFast(top.count, *ip, result)) {
                                xcompare(*ip);
                                top = stack_.topState();
                            }
                            ++ip;
                            NEXT();
                        }
                        OP(CompareJump) : OP(ComparePopJump) : {
                            // The jump that follows tests the slot the comparison just wrote; when
                            // that is a Boolean written here, the result is what it reads. After a
                            // pop the jump reads the slot again: the pop may have dropped it.
                            bool result = false;
                            const bool known = xcompareFast(top.count, *ip, result);
                            if (!known) {
                                xcompare(*ip);
                                top = stack_.topState();
                            }
                            const bool popFirst = ip->op == XOp::ComparePopJump;
                            ++ip;
                            if (!joinNext()) NEXT();
                            if (popFirst) {
                                doPop(top);
                                ++ip;
                                if (!joinNext()) NEXT();
                                goto jumpIf;
                            }
                            if (!known) goto jumpIf;
                            if (result != (ip->op == XOp::JumpTrue)) {
                                ++ip;
                                NEXT();
                            }
                            goto jump;
                        }
                        OP(CompareFlagJump) : {
                            // The Integer path answers the flag, the general one the
                            // comparison, which opSetFlag may invert. Its span is always 5,
                            // written here: the next record's address is then one add away, not
                            // a multiply by the span read first.
                            bool flag;
                            if (Counted && counter < 5) goto pushAlone;
                            if (!ip->intConstant || !xcompareFlagInt(top.count, ip, flag)) {
                                if (!xcompareFlag(top.count, ip, flag)) goto pushAlone;
                                if (ip[2].sub != 0) flag = !flag;
                            }
                            if (flagTaken(flag)) goto jump;
                            NEXT();
                        }
                        // Four instructions in one; when they cannot run as one, the first runs
                        // on its own and the rest follow.
                        OP(FieldOp) : if (fusedMayRun(*ip) && xfieldOp(top.count, ip)) {
                            ip = pastFused(ip);
                            NEXT();
                        }
                        goto pushAlone;
                        OP(MathCall) : if (fusedMayRun(*ip) && xmathCall(top.count, *ip)) {
                            top = stack_.topState();
                            ip = pastFused(ip);
                            NEXT();
                        }
                        xpushVar(*ip);
                        top = stack_.topState();
                        ++ip;
                        NEXT();
                        OP(BoundJump) : {
                            bool result;
                            if (fusedMayRun(*ip) && xboundJump(top.count, ip, result)) {
                                const TPSXInsn* j = pastFused(ip) - 1; // the jump
                                if (result != (j->op == XOp::JumpTrue)) {
                                    ip = j + 1;
                                    NEXT();
                                }
                                ip = j;
                                goto jump;
                            }
                            goto pushAlone;
                        }
                        // Its span is 3, written here: an ArgCall that cannot run as one comes
                        // here with its own.
                        OP(PushCalc)
                            : pushCalc : if (std::uint64_t v; (!Counted || counter >= 3) &&
                                                              xpushCalcValue(top.count, ip, v)) {
                            st(TPSStack::slotData(
                                   stack_.pushUnzeroed(top, ip->pushType, kNumberSlotBytes)),
                               v);
                            if constexpr (Counted) counter -= 2;
                            ip += 3;
                            NEXT();
                        }
                        goto pushAssign;
                        // Pairs: the first instruction, then the second without a dispatch of its
                        // own. Each half is the instruction it stands for, so an error names its
                        // own position.
                        OP(PushAssign) : pushAssign : {
                            // A copy into the new slot: written once, by the push itself.
                            if (std::uint64_t v; xpushCopyValue(top.count, ip, v) && joinNext()) {
                                st(TPSStack::slotData(
                                       stack_.pushUnzeroed(top, ip->pushType, kNumberSlotBytes)),
                                   v);
                                ip += 2;
                                NEXT();
                            }
                        }
                        stack_.pushSized(top, ip->pushType, ip->pushBytes);
                        ++ip;
                        if (!joinNext()) NEXT();
                        if (!xassignFast(top.count, *ip)) {
                            xassign(*ip);
                            top = stack_.topState();
                        }
                        ++ip;
                        NEXT();
                        // PushRef and PopPop are pairs whose first half may not run alone
                        // once it has changed anything, so the counter is asked first; their
                        // span is 2, written here rather than read from the record as
                        // pastFused does (that load cost fib 1%).
                        OP(PushRef) : if ((!Counted || counter > 1) && xpushRef(top.count, ip)) {
                            top = stack_.topState();
                            if constexpr (Counted) --counter;
                            ip += 2;
                            NEXT();
                        }
                        goto pushAlone;
                        OP(CalcPop) : if (!xcalcFast(top.count, *ip)) {
                            xcalc(*ip);
                            top = stack_.topState();
                        }
                        ++ip;
                        if (!joinNext()) NEXT();
                        doPop(top);
                        ++ip;
                        NEXT();
                        OP(AssignPop) : if (!xassignFast(top.count, *ip)) {
                            xassign(*ip);
                            top = stack_.topState();
                        }
                        ++ip;
                        if (!joinNext()) NEXT();
                        doPop(top);
                        ++ip;
                        NEXT();
                        OP(PopPop) : if ((!Counted || counter > 1) && stack_.popPlain2(top)) {
                            if constexpr (Counted) --counter;
                            ip += 2;
                            NEXT();
                        }
                        doPop(top);
                        ++ip;
                        if (!joinNext()) NEXT();
                        doPop(top);
                        ++ip;
                        NEXT();
                        OP(PlainPopPop) : if (!Counted || counter > 1) {
                            stack_.dropPlain(top, 2);
                            if constexpr (Counted) --counter;
                            ip += 2;
                            NEXT();
                        }
                        doPop(top);
                        ++ip;
                        NEXT();
                        // The typed records: their operands read where they are known to be, as
                        // the kinds they are known to have (TPSFrameShape).
                        OP(KnownAssign) : {
                            std::byte* fp = top.buf + fpOff;
                            if (Plain d; !knownTarget(ip->a, fp, d) ||
                                         !assignPlain(d, knownPlain(ip->b, fp))) {
                                xassign(*ip);
                                top = stack_.topState();
                            }
                            ++ip;
                            NEXT();
                        }
                        OP(KnownCalc) : OP(KnownCalcPop) : {
                            std::byte* fp = top.buf + fpOff;
                            if (Plain d; !knownTarget(ip->a, fp, d) ||
                                         !calcPlain(static_cast<CalcOp>(ip->sub), d,
                                                    knownPlain(ip->b, fp))) {
                                xcalc(*ip);
                                top = stack_.topState();
                            }
                            // The temporary owns nothing (the record says so).
                            if (ip->op == XOp::KnownCalcPop && (!Counted || counter > 1)) {
                                stack_.dropPlain(top, 1);
                                if constexpr (Counted) --counter;
                                ++ip;
                            }
                            ++ip;
                            NEXT();
                        }
                        OP(PlainPop) : stack_.dropPlain(top, 1);
                        ++ip;
                        NEXT();
                        OP(KnownFlagJumpInt) : {
                            if (Counted && counter < 5) goto pushAlone;
                            const auto v = ld<std::int32_t>(top.buf + fpOff + ip[1].b.knownOff);
                            const bool flag =
                                (ip->flagMask >> ((v > ip->constant) - (v < ip->constant) + 1)) & 1;
                            if (flagTaken(flag)) goto jump;
                            NEXT();
                        }
                        OP(KnownFlagJump) : {
                            if (Counted && counter < 5) goto pushAlone;
                            const TPSXInsn& c = ip[1];
                            std::byte* fp = top.buf + fpOff;
                            const void* x = knownPlain(c.b, fp).data;
                            const void* y = knownPlain(c.c, fp).data;
                            unsigned order;
                            if ((ip->kinds & (kKnownLeftInt | kKnownOperandInt)) ==
                                (kKnownLeftInt | kKnownOperandInt)) {
                                // Without a branch that guesses: the order is the data's.
                                const auto l = ld<std::int32_t>(x), r = ld<std::int32_t>(y);
                                order = static_cast<unsigned>((l > r) - (l < r) + 1);
                            } else {
                                const double l = ip->kinds & kKnownLeftInt
                                                     ? static_cast<double>(ld<std::int32_t>(x))
                                                     : ld<double>(x);
                                const double r = ip->kinds & kKnownOperandInt
                                                     ? static_cast<double>(ld<std::int32_t>(y))
                                                     : ld<double>(y);
                                order = static_cast<unsigned>((l > r) - (l < r) + 1 +
                                                              2 * std::isunordered(l, r));
                            }
                            const bool flag = (ip->flagMask >> order) & 1;
                            if (flagTaken(flag)) goto jump;
                            NEXT();
                        }
                        OP(KnownPushCopy) : if (!Counted || counter > 1) {
                            const std::uint64_t v = xknownCopy(ip, top.buf + fpOff);
                            st(TPSStack::slotData(
                                   stack_.pushUnzeroed(top, ip->pushType, kNumberSlotBytes)),
                               v);
                            if constexpr (Counted) --counter;
                            ip += 2;
                            NEXT();
                        }
                        goto pushAlone;
                        OP(KnownPushCalc)
                            : if (std::uint64_t v; (!Counted || counter >= 3) &&
                                                   xknownCalc(ip, top.buf + fpOff, v)) {
                            st(TPSStack::slotData(
                                   stack_.pushUnzeroed(top, ip->pushType, kNumberSlotBytes)),
                               v);
                            if constexpr (Counted) counter -= 2;
                            ip += 3;
                            NEXT();
                        }
                        goto pushAssign;
                        OP(IncGoto) : if (!xincDecFast(top.count, *ip, 1)) {
                            xincDec(*ip, 1);
                            top = stack_.topState();
                        }
                        ++ip;
                        if (!joinNext()) NEXT();
                        goto jump;
                        // Plain values computed step by step; when the block cannot start, its
                        // first instruction runs on its own.
                        OP(Block) : if (fusedMayRun(*ip)) {
                            // Under a step limit, a block that loops stops in time for it.
                            std::uint64_t done;
                            const TPSXInsn* next =
                                xblock(ip, Counted ? counter : ~std::uint64_t{0}, done);
                            top = stack_.topState(); // a block that hands over pushes
                            if (next) {
                                if constexpr (Counted)
                                    counter -= static_cast<std::uint32_t>(done - 1);
                                ip = next;
                                NEXT();
                            }
                        }
                        xblockHead(*ip);
                        top = stack_.topState();
                        ++ip;
                        NEXT();
                        OP(SetPointer) : xsetPointer(*ip);
                        top = stack_.topState();
                        ++ip;
                        NEXT();
                        OP(JumpFalse) : OP(JumpTrue) : jumpIf : {
                            if (xcond(top.count, ip->a) != (ip->op == XOp::JumpTrue)) {
                                ++ip;
                                NEXT();
                            }
                            goto jump;
                        }
                        OP(SetFlag) : {
                            const bool v = xcond(top.count, ip->a);
                            flag_ = ip->sub != 0 ? !v : v;
                            ++ip;
                            NEXT();
                        }
                        OP(JumpFlag) : if (!flag_) {
                            ++ip;
                            NEXT();
                        }
                        goto jump;
                        OP(Pop2Jump) : doPop(top);
                        doPop(top);
                        goto jump;
                        OP(PopJump) : doPop(top);
                        goto jump;
                        OP(Goto) : goto jump;
                        // The argument's value and the result's reference are worked out
                        // before anything is pushed, and the slots and the frame are pushed in
                        // one step; when any of it is not plain, or the slots do not fit as
                        // they are, the records run one by one from the first.
                        OP(KnownArgCall)
                            : if (!fusedMayRun(*ip) ||
                                  !(ip->argSpan == 3 ? xknownCalc(ip, top.buf + fpOff, argValue)
                                                     : (argValue = xknownCopy(ip, top.buf + fpOff),
                                                        true))) goto argAlone;
                        goto argCall;
                        OP(ArgCall)
                            : if (!fusedMayRun(*ip) ||
                                  (ip->argSpan == 3
                                       ? !xpushCalcValue(top.count, ip, argValue)
                                       : !xpushCopyValue(top.count, ip, argValue))) goto argAlone;
                    argCall : {
                        const TPSXInsn* call = ip + ip->argSpan;
                        TPSPointerValue ref;
                        const bool withRef = call->op == XOp::PushVar;
                        if (withRef) {
                            // A known slot: there, and no reference (the record says so).
                            if (ip->kinds & kKnownRef) {
                                std::byte* slot = top.buf + fpOff + call->a.knownOff - 8;
                                ref = {TPSStack::slotData(slot), TPSStack::slotType(slot), 0};
                                ++call;
                            } else if (!xplainRef(top.count, (call++)->a, ref)) {
                                goto argAlone;
                            }
                        }
                        const TPSTypeRec* rt = referenceType();
                        const TPSTypeRec* at = returnAddressType_.get();
                        std::byte* slots[3];
                        if (withRef) {
                            if (rt->realSize() != sizeof ref) goto argAlone;
                            static constexpr std::uint32_t kSizes[3] = {
                                kNumberSlotBytes, TPSStack::kReferenceSlotBytes,
                                kReturnAddressSlotBytes};
                            if (!stack_.pushUnzeroedRun(top, kSizes, {ip->pushType, rt, at}, slots))
                                goto argAlone;
                            TPSStack::storeReference(TPSStack::slotData(slots[1]), ref);
                        } else {
                            static constexpr std::uint32_t kSizes[2] = {kNumberSlotBytes,
                                                                        kReturnAddressSlotBytes};
                            std::byte* two[2];
                            if (!stack_.pushUnzeroedRun(top, kSizes, {ip->pushType, at}, two))
                                goto argAlone;
                            slots[0] = two[0];
                            slots[2] = two[1];
                        }
                        st(TPSStack::slotData(slots[0]), argValue);
                        enterFrameAt(slots[2], call->end, top.count, call->callee);
                        fpOff = static_cast<std::uint32_t>(slots[2] - top.buf);
                        instrPos_ = call->pos;
                        if constexpr (Counted) counter -= ip->span - 1u;
                        if (!(ip = call->calleeEntry)) goto resync;
                        if (call->checkEntry && !enterFixed(*call->callee->fast)) goto resync;
                        NEXT();
                    }
                    argAlone:
                        if (ip->argSpan == 3) goto pushCalc;
                        goto pushAssign;
                        OP(Call) : {
                            const TPSXInsn& in = *ip;
                            instrPos_ = in.pos;
                            pos_ = in.end;
                            // Straight on to the callee's first record: the routine known at
                            // load, or one found in the table (checked against its body, since
                            // the run did not start with it there).
                            TPSInternalProcRec* callee = in.callee;
                            TPSProcRec* p = callee;
                            if (!callee) {
                                if (in.target >= procs_.size()) runError(K::erOutOfProcRange);
                                p = procs_[in.target].get();
                                if (!p->isExternal()) callee = static_cast<TPSInternalProcRec*>(p);
                            }
                            if (callee) {
                                enterFrame(top, callee);
                                fpOff = stack_.offsetOf(top.count - 1);
                                const TPSFastCode* f =
                                    in.callee ? callee->fast.get() : currentFast(*callee);
                                ip = in.callee ? in.calleeEntry : f ? f->entry : nullptr;
                                if (!ip) goto resync;
                                if ((in.callee ? in.checkEntry : ip->depth != kXNoIndex) &&
                                    !enterFixed(*f))
                                    goto resync;
                                NEXT();
                            }
                            auto& ext = static_cast<TPSExternalProcRec&>(*p);
                            const std::uint64_t serial = errorSerial_;
                            if constexpr (Counted) counter_ = counter;
                            const bool ok =
                                ext.handler && ext.handler(*this, ext, globals_, stack_);
                            if constexpr (Counted) counter = counter_;
                            top = stack_.topState();
                            if (!ok && errorSerial_ == serial) runError(K::erCouldNotCallProc);
                            if (errorSerial_ != serial || status_ != TPSStatus::Running)
                                goto resync;
                            // A frame known at load goes on on its records only with the stack
                            // as the host routine found it.
                            if (ip->depth != kXNoIndex &&
                                std::uint64_t{frameBase_} + 1 + ip->depth != top.count)
                                [[unlikely]] {
                                looseFrames_.push_back(frameBase_);
                                pos_ = in.end;
                                goto resync;
                            }
                            ++ip;
                            NEXT();
                        }
                        // A return from a frame known at load whose slots above the return
                        // address own nothing (FixedReturnDrop drops them first): that slot is
                        // then on top, and it is the frame's own, made by a call from a routine
                        // of the script (TPSExec::frameFits).
                        OP(FixedReturnDrop)
                            : stack_.dropPlain(top, static_cast<std::uint32_t>(ip->constant));
                        goto fixedReturn;
                        OP(FixedReturn) : fixedReturn : if (protectedReturn()) goto resync;
                        readReturnAddress(top.buf + fpOff, caller, position, frameBase);
                        goto returned;
                        OP(Return) : if (protectedReturn()) goto resync;
                        // Straight on to the caller's record after its call.
                        if (!returnAddress(top, caller, position, frameBase)) goto resync;
                    returned : {
                        const TPSFastCode* f = caller->fast.get();
                        const TPSXInsn* next = f ? f->at(position) : nullptr;
                        // A frame known at load goes on where it was only as the frame its
                        // records were built for (the return address dropped: top.count - 1).
                        if (next && next->depth != kXNoIndex) {
                            if (resumeFixed(next->depth, frameBase, top.count - 1))
                                fpOff = stack_.offsetOf(frameBase);
                            else
                                next = nullptr;
                        }
                        // A call of one argument is followed by the pops of what it was
                        // given (the argument, the result's reference): dropped here with
                        // the return address, in one step rather than two that each wait
                        // for the stack's count the other wrote. Both pops count, as PopPop
                        // counts them; under a step limit that would stop between them, or
                        // when one owns something, the PopPop runs on its own.
                        if (next && next->op == XOp::PlainPopPop && (!Counted || counter > 2)) {
                            stack_.dropPlain(top, 3);
                            if constexpr (Counted) counter -= 2;
                            next += 2;
                        } else if (next && next->op == XOp::PopPop && (!Counted || counter > 2) &&
                                   stack_.dropPlainTopAnd2(top)) {
                            if constexpr (Counted) counter -= 2;
                            next += 2;
                        } else {
                            stack_.dropPlainTop(top); // a return address owns nothing
                        }
                        resumeCaller(caller, position, frameBase);
                        if (!(ip = next)) goto resync;
                    }
                        NEXT();
                        OP(AtEnd) : instrPos_ = ip->pos;
                        runError(K::ErOutOfRange);
                        OP(Generic) : pos_ = ip->pos;
                        if constexpr (Counted) counter_ = counter;
                        step();
                        goto synced;
                    }
                jump:
                    // Jumps land here.
                    if (const TPSXInsn* to = ip->jumpTo) {
                        ip = to;
                        NEXT();
                    }
                    pos_ = ip->targetPos;
                    goto resync;
                }
            stopped:
                // Left by the counter callback: resume at the record it interrupted.
                pos_ = ip->pos;
            resync:
                if constexpr (Counted) counter_ = counter;
            synced:
                ip = nullptr;
                if (!temp_.empty()) temp_.popTo(0);
            }
        } catch (...) {
            const std::exception_ptr e = std::current_exception();
            if (ip) {
                if constexpr (Counted) counter_ = counter;
                instrPos_ = ip->pos;
                pos_ = ip->pos;
                ip = nullptr;
            }
            temp_.popTo(0);
            raiseHostException(e);
            if (handlers_.empty() || status_ != TPSStatus::Running) break;
        }
    }
#undef OP
#undef DISPATCH
#undef NEXT
}

template void TPSExec::runFast<false>();
template void TPSExec::runFast<true>();

} // namespace nelvora::ps
