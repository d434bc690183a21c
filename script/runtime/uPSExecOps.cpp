// The run loop's body: decoding one instruction, resolving its value references and carrying
// it out. Failures throw TPSRunError (or a host exception from a value operation); the loop in
// uPSRuntime.cpp catches them and dispatches the error.

#include "uPSCalc.h"
#include "uPSOpcodes.h"
#include "uPSRuntime.h"
#include "uPSVariant.h"

namespace nelvora::ps {

using BT = TPSBaseType;
using K = TIFException;
using Op = TPSOpcode;

namespace {
// Stands for "no position" in the 32-bit fields: an absent target of a try block, no pending
// return, or a handler without a frame base.
constexpr std::uint32_t kNone = 0xFFFFFFFFu;
} // namespace

// Decoding -------------------------------------------------------------------------------------

// Operands are read through the shared reader (uPSOperandIO.h); bytes that are not there are
// Out Of Range.
std::uint8_t TPSExec::readU8() {
    std::uint8_t v = 0;
    if (!operands().Imm8(v)) runError(K::ErOutOfRange);
    return v;
}

std::uint32_t TPSExec::readU32() {
    std::uint32_t v = 0;
    if (!operands().Imm32(v)) runError(K::ErOutOfRange);
    return v;
}

// Resolves a variable number against the globals or the current frame. Frame numbers wrap as
// unsigned: with frameBase_ at 10, stackFrameOrigin + 2 gives slot 12 and stackFrameOrigin - 1
// gives slot 9. A number that reaches below slot 0 wraps to a huge index, so the single
// upper-bound check catches it too.
std::byte* TPSExec::varSlot(std::uint32_t number) {
    if (number < stackRelativeBase) {
        if (number >= globals_.count()) runError(K::erOutOfGlobalVarsRange);
        return globals_.item(number);
    }
    const std::uint32_t idx = frameBase_ + (number - stackFrameOrigin);
    if (idx >= stack_.count()) runError(K::erOutOfStackRange);
    return stack_.item(idx);
}

// Builds the constant in a slot of temp_ and marks the operand as temporary. The slot lasts until
// step() empties temp_, so nothing that outlives the instruction may point to it; readDest and
// doSetPointer test the mark for this reason.
void TPSExec::readConst(std::uint32_t typeIndex, Operand& out) {
    if (typeIndex >= types_.size()) runError(K::erInvalidType);
    const TPSTypeRec* t = types_[typeIndex].get();
    const auto enc = ConstEncoding(t->baseType(), t->realSize());
    // No encoding means the type cannot be written as a constant in the code. Testing this before
    // the push keeps temp_ free of a slot that would never be filled.
    if (!enc) runError(K::erInvalidType);
    std::byte* slot = temp_.pushType(t);
    out = {TPSStack::slotData(slot), t, true};
    const std::uint8_t* data = nullptr;
    std::uint32_t count = 0;
    if (!operands().ConstData(enc->size, enc->charWidth, data, count)) runError(K::ErOutOfRange);
    storeConstData(out.data, enc->charWidth, data, count);
}

// Element selection: the container is always looked through a pointer.
void TPSExec::lookThroughContainer(Operand& out) {
    if (out.type->baseType() == BT::BasePointer) {
        // Follows one level only. A pointer lacking either its data or its type counts as nil and
        // is reported here, before an element is taken from it.
        const auto pv = ld<TPSPointerValue>(out.data);
        if (!pv.data || !pv.type) runError(K::erNullPointerException);
        out.data = pv.data;
        out.type = pv.type;
        out.lieWhere(pv);
    }
}

// The current value of an index variable, compared unsigned by the range checks.
std::uint32_t TPSExec::indexValue(std::byte* islot) {
    const void* ip = TPSStack::slotData(islot);
    const TPSTypeRec* it = TPSStack::slotType(islot);
    if (it->baseType() == BT::BasePointer) {
        const auto pv = ld<TPSPointerValue>(ip);
        if (!pv.type || !pv.data) runError(K::ErTypeMismatch);
        ip = pv.data;
        it = pv.type;
        // Accepted only behind a pointer, where its first 32 bits serve as the index; a procedure
        // pointer held directly in the slot falls to the type mismatch below.
        if (it->baseType() == BT::BaseProcPtr) return ld<std::uint32_t>(ip);
    }
    // Signed values are sign-extended before they turn unsigned, so an Int8 of -1 becomes
    // 0xFFFFFFFF and fails an upper-bound check instead of selecting element 255.
    switch (it->baseType()) {
    case BT::BaseU8: return ld<std::uint8_t>(ip);
    case BT::BaseS8: return static_cast<std::uint32_t>(ld<std::int8_t>(ip));
    case BT::BaseU16: return ld<std::uint16_t>(ip);
    case BT::BaseS16: return static_cast<std::uint32_t>(ld<std::int16_t>(ip));
    case BT::BaseU32:
    case BT::BaseS32: return ld<std::uint32_t>(ip);
    default: runError(K::ErTypeMismatch);
    }
}

void TPSExec::selectElement(Operand& out, std::uint32_t index) {
    // A reference to an element of a dynamic array keeps the array's block.
    void* block = out.type->baseType() == BT::BaseArray ? ld<void*>(out.data) : nullptr;
    // The block had to be read above, while out still described the whole array: from here on data
    // and out.type describe the element, which is why blockElem takes out.type only afterwards.
    auto* data = static_cast<std::byte*>(out.data);
    if (const K k = selectIn(data, out.type, index); k != K::ErNoError) runError(k);
    out.data = data;
    if (block) {
        out.block = block;
        out.blockElem = out.type;
    }
}

// Decodes one operand and leaves the code position after it, index included. With raw set, a final
// pointer is returned as the pointer itself, for instructions that work on references; otherwise
// its target is returned. The container of an element is looked through in both cases.
TPSExec::Operand TPSExec::readRef(bool raw) {
    std::uint8_t kind = 0;
    std::uint32_t number = 0;
    if (!operands().RefHead(kind, number)) runError(K::ErOutOfRange);
    Operand out{};
    if (kind == static_cast<std::uint8_t>(TPSOperandKind::opndConst)) {
        readConst(number, out);
        return out;
    }
    // Constants have already returned, so what passes this test is a plain variable or one of the
    // two element forms, and the code below needs no further check of kind.
    if (kind > static_cast<std::uint8_t>(TPSOperandKind::opndVarIndex))
        runError(K::erInvalidOpcodeParameter);
    std::byte* slot = varSlot(number);
    out = {TPSStack::slotData(slot), TPSStack::slotType(slot), false};
    if (kind != static_cast<std::uint8_t>(TPSOperandKind::opndVar)) {
        lookThroughContainer(out);
        const std::uint32_t index =
            kind == static_cast<std::uint8_t>(TPSOperandKind::opndConstIndex)
                ? readU32()
                : indexValue(varSlot(readU32()));
        selectElement(out, index);
    }
    // This applies to a selected element as well as to a plain variable, so an array element that
    // holds a reference also yields the value it refers to. A nil one is an error unless raw was
    // asked for.
    if (!raw && out.type->baseType() == BT::BasePointer) {
        const auto pv = ld<TPSPointerValue>(out.data);
        if (!pv.data || !pv.type) runError(K::erNullPointerException);
        out.data = pv.data;
        out.type = pv.type;
        out.lieWhere(pv);
    }
    return out;
}

// A constant may not be written to: its slot disappears at the end of the instruction, and the
// write with it.
TPSExec::Operand TPSExec::readDest(bool raw) {
    Operand d = readRef(raw);
    if (d.temp) runError(K::erInvalidOpcodeParameter);
    return d;
}

// One instruction ------------------------------------------------------------------------------

void TPSExec::step() {
    // Kept from before the opcode byte is consumed, because doReturn records this position to
    // execute the same return again after a finally part.
    instrPos_ = pos_;
    if (pos_ >= codeLen()) runError(K::ErOutOfRange);
    const auto op = static_cast<Op>(code()[pos_++]);
    switch (op) {
    case Op::opAssign: {
        // Operands are fetched in separate statements, destination first, because each read
        // consumes code. Written as arguments of one call, their order would be left to the
        // compiler.
        const Operand d = dest<Op::opAssign, 0>(false);
        const Operand s = ref<Op::opAssign, 1>(false);
        if (const K k = assignValue(d.data, d.type, s.data, s.type, this); k != K::ErNoError)
            runError(k);
        break;
    }
    case Op::opCalc: {
        const std::uint8_t calc = imm8<Op::opCalc, 0>();
        const Operand d = dest<Op::opCalc, 1>(false);
        const Operand s = ref<Op::opCalc, 2>(false);
        calcValues(calc, d.data, d.type, s.data, s.type, TPSCalcContext{types_, this});
        break;
    }
    case Op::opPush: doPush<Op::opPush>(); break;
    case Op::opPushVar: doPushVar<Op::opPushVar>(); break;
    case Op::opPop: doPop(); break;
    case Op::opCall: doCall(imm32<Op::opCall, 0>()); break;
    case Op::opGoto: {
        const std::uint32_t dist = imm32<Op::opGoto, 0>();
        // The distance counts from pos_ after the operand has been read. Backward jumps rely on
        // unsigned wrap-around: 105 plus 0xFFFFFFF6 is 95.
        jump(pos_ + dist);
        break;
    }
    case Op::opJumpTrue: jumpCond<Op::opJumpTrue>(true); break;
    case Op::opJumpFalse: jumpCond<Op::opJumpFalse>(false); break;
    case Op::opReturn: doReturn(); break;
    case Op::opPushType: {
        const std::uint32_t t = imm32<Op::opPushType, 0>();
        if (t >= types_.size()) runError(K::erInvalidType);
        stack_.pushType(types_[t].get());
        break;
    }
    case Op::opCompare: doCompare<Op::opCompare>(); break;
    case Op::opCallVar: doCallVar<Op::opCallVar>(); break;
    case Op::opSetPointer: doSetPointer<Op::opSetPointer>(); break;
    case Op::opSetPointerCopy: doSetPointer<Op::opSetPointerCopy>(); break;
    case Op::opBoolNot: {
        const Operand v = dest<Op::opBoolNot, 0>(false);
        boolNotValue(v.data, v.type);
        break;
    }
    case Op::opNegate: {
        const Operand v = dest<Op::opNegate, 0>(false);
        negateValue(v.data, v.type);
        break;
    }
    case Op::opIntNot: {
        const Operand v = dest<Op::opIntNot, 0>(false);
        intNotValue(v.data, v.type);
        break;
    }
    case Op::opInc: {
        const Operand v = dest<Op::opInc, 0>(false);
        incValue(v.data, v.type, 1);
        break;
    }
    case Op::opDec: {
        const Operand v = dest<Op::opDec, 0>(false);
        incValue(v.data, v.type, -1);
        break;
    }
    case Op::opSetFlag: {
        const Operand c = ref<Op::opSetFlag, 0>(false);
        const bool value = condValue(c);
        // A nonzero second operand inverts the condition: a value of 0 with 1 here sets the flag
        // to true. The flag stays set until the next such instruction, as opJumpFlag only reads
        // it.
        flag_ = imm8<Op::opSetFlag, 1>() != 0 ? !value : value;
        break;
    }
    case Op::opJumpFlag: {
        const std::uint32_t dist = imm32<Op::opJumpFlag, 0>();
        if (flag_) jump(pos_ + dist);
        break;
    }
    case Op::opTryEnter: doTryEnter<Op::opTryEnter>(); break;
    case Op::opTryLeave: doTryLeave<Op::opTryLeave>(); break;
    case Op::opPopJump: {
        // The pop comes before the distance is read, so on a failing pop the jump is not taken.
        doPop();
        const std::uint32_t dist = imm32<Op::opPopJump, 0>();
        jump(pos_ + dist);
        break;
    }
    case Op::opPop2Jump: {
        doPop();
        doPop();
        const std::uint32_t dist = imm32<Op::opPop2Jump, 0>();
        jump(pos_ + dist);
        break;
    }
    case Op::opNop: break;
    default: runError(K::erInvalidOpcode);
    }
    // Releases the constants decoded for this instruction. It has to wait until the operation is
    // done, since operands may point straight into temp_.
    if (!temp_.empty()) temp_.popTo(0);
}

// Instructions ----------------------------------------------------------------------------------

bool TPSExec::condValue(const Operand& c) {
    // Signedness is irrelevant when only zero matters, so each width is read unsigned; -1 counts
    // as true. Other types, 64-bit integers and reals included, are refused rather than converted.
    switch (c.type->baseType()) {
    case BT::BaseU8:
    case BT::BaseS8: return ld<std::uint8_t>(c.data) != 0;
    case BT::BaseU16:
    case BT::BaseS16: return ld<std::uint16_t>(c.data) != 0;
    case BT::BaseU32:
    case BT::BaseS32: return ld<std::uint32_t>(c.data) != 0;
    default: runError(K::erInvalidType);
    }
}

// The distance precedes the condition in the code, yet it is added only after both are read, so it
// counts from the end of the condition operand, whether or not the jump is taken.
template <TPSOpcode O> void TPSExec::jumpCond(bool wantTrue) {
    const std::uint32_t dist = imm32<O, 0>();
    const Operand c = ref<O, 1>(false);
    if (condValue(c) == wantTrue) jump(pos_ + dist);
}

// Pushes a copy of the value, with the type of the resolved operand. When the source is itself on
// the stack, the push may move it, so s.data is translated from the extent noted before the push;
// reading through the old address could touch released memory.
template <TPSOpcode O> void TPSExec::doPush() {
    Operand s = ref<O, 0>(false);
    const TPSStack::Extent before = stack_.extent();
    std::byte* slot = stack_.pushType(s.type);
    s.data = stack_.rebase(s.data, before);
    if (const K k = assignValue(TPSStack::slotData(slot), s.type, s.data, s.type, this);
        k != K::ErNoError)
        runError(k);
}

// Pushes a reference instead of a copy, so a constant is refused. A source that is already a
// reference is resolved first, and the callee gets one to the final value, not to the caller's
// pointer. The address must be rebased before referenceTo stores it.
template <TPSOpcode O> void TPSExec::doPushVar() {
    Operand s = dest<O, 0>(false);
    const TPSStack::Extent before = stack_.extent();
    std::byte* slot = stack_.pushType(referenceType());
    s.data = stack_.rebase(s.data, before);
    st(TPSStack::slotData(slot), referenceTo(s));
}

// A return address on top marks the border of a call, which ordinary pops may not remove. The
// empty test has to come first, as count() - 1 would wrap on an empty stack.
void TPSExec::doPopChecked() {
    if (stack_.empty() || stack_.itemType(stack_.count() - 1)->baseType() == BT::BaseReturnAddress)
        runError(K::erOutOfStackRange);
    stack_.pop();
}

void TPSExec::doCall(std::uint32_t procNo) {
    if (procNo >= procs_.size()) runError(K::erOutOfProcRange);
    TPSProcRec* p = procs_[procNo].get();
    if (p->isExternal()) {
        auto& ext = static_cast<TPSExternalProcRec&>(*p);
        // A handler that fails may have raised a specific error already, which changes
        // errorSerial_. The general error is raised only if the number is unchanged, so it does
        // not replace the more precise one. A missing handler takes the same path.
        const std::uint64_t serial = errorSerial_;
        const bool ok = ext.handler && ext.handler(*this, ext, globals_, stack_);
        if (!ok && errorSerial_ == serial) runError(K::erCouldNotCallProc);
        return;
    }
    enterFrame(static_cast<TPSInternalProcRec*>(p));
}

template <TPSOpcode O> void TPSExec::doCallVar() {
    const Operand v = ref<O, 0>(false);
    if (v.type->baseType() != BT::BaseProcPtr) runError(K::ErTypeMismatch);
    const auto pv = ld<TPSProcPtrValue>(v.data);
    const auto procNo = static_cast<std::uint32_t>(pv.procNo);
    // Number 0 together with a method denotes a host method. Number 0 without one goes on to the
    // check below, which refuses it when mainProcNo_ is 0.
    if (procNo == 0 && pv.method) {
        const std::uint64_t serial = errorSerial_;
        const bool ok = callProcPtrMethod(pv, static_cast<const TPSTypeRec_ProcPtr&>(*v.type));
        if (!ok && errorSerial_ == serial) runError(K::erCouldNotCallProc);
        return;
    }
    if (procNo >= procs_.size() || procNo == mainProcNo_) runError(K::erOutOfProcRange);
    doCall(procNo);
}

// Runs the finally parts a return has to pass before the frame is left. It enters one part at a
// time and stores its own position as pendingReturn; when that part ends, resume() jumps back here
// and the return is executed again, this time finding that offset unset. Only when no handler of
// this frame is left does leaveFrame run.
void TPSExec::doReturn() {
    const std::uint32_t retPos = instrPos_;
    while (!handlers_.empty()) {
        TPSExceptionHandler& h = handlers_.back();
        // Handlers with a higher base belong to frames above this one and are dropped as well; one
        // with a lower base belongs to a caller and ends the loop.
        const bool ours =
            h.frameBase == frameBase_ || (h.frameBase > frameBase_ && h.frameBase != kNone);
        if (!ours || !h.proc) break;
        // Stack, frame and procedure are put back to the handler's state before the jump, because
        // its offsets are positions in the code of h.proc.
        stack_.popTo(h.stackSize);
        frameBase_ = h.frameBase;
        setProc(h.proc);
        if (h.finallyOffset >= 0) {
            jump(static_cast<std::uint32_t>(h.finallyOffset));
            h.finallyOffset = TPSExceptionHandler::kUnset;
            h.pendingReturn = retPos;
            return;
        }
        if (h.finally2Offset >= 0) {
            jump(static_cast<std::uint32_t>(h.finally2Offset));
            h.finally2Offset = TPSExceptionHandler::kUnset;
            h.pendingReturn = retPos;
            return;
        }
        // Reached when no finally part remains, so a block with only an except part is dropped
        // without running it. The reference h is invalid from here on.
        handlers_.pop_back();
    }
    leaveFrame();
}

template <TPSOpcode O> void TPSExec::doCompare() {
    const std::uint8_t cmp = imm8<O, 0>();
    const Operand d = dest<O, 1>(false);
    const Operand l = ref<O, 2>(false);
    const Operand r = ref<O, 3>(false);
    const bool result =
        compareValues(cmp, l.data, l.type, r.data, r.type, TPSCalcContext{types_, this});
    // Stored only after the comparison is complete, so the destination may be one of the compared
    // variables.
    storeBoolean(d.data, d.type, result);
}

template <TPSOpcode O> void TPSExec::doSetPointer() {
    constexpr bool copy = O == Op::opSetPointerCopy;
    const Operand d = dest<O, 0>(true);
    if (d.type->baseType() != BT::BasePointer) runError(K::erInvalidOpcodeParameter);
    const Operand s = ref<O, 1>(true);
    // A reference to a constant would outlive its temporary slot. The copying form may take one,
    // since it makes its own heap value.
    if (s.temp && !copy) runError(K::erInvalidOpcodeParameter);
    auto cur = ld<TPSPointerValue>(d.data);
    TPSPointerValue next;
    if (!copy) {
        next = referenceTo(s);
    } else {
        // A pointer source is replaced by its target below, so what gets copied is the value and
        // not the reference. A nil source makes the destination nil.
        next = {s.data, s.type, 0};
        if (s.type->baseType() == BT::BasePointer) {
            const auto inner = ld<TPSPointerValue>(s.data);
            next = {inner.data, inner.type, 0};
        }
        if (next.data && next.type) {
            const BT bt = next.type->baseType();
            if (bt == BT::BaseReturnAddress || bt == BT::BaseResourcePointer ||
                bt == BT::BaseNotificationVariant)
                runError(K::ErTypeMismatch);
            // The copy is made while the old target is still alive, so a pointer may be set to a
            // copy of what it already owns. The owned mark makes the pointer responsible for
            // freeing it.
            next.data = newHeapCopy(next.data, next.type);
            next.owned = 1;
        } else {
            next = {nullptr, nullptr, 0};
        }
    }
    // What the pointer owned (a heap target, a share of a block hold) is released when it is
    // pointed elsewhere; the new target's hold is taken first, as it may be the same block.
    st(d.data, next);
    releasePointerTarget(cur);
}

// Registers a handler for the block that starts after this instruction. The braced list guarantees
// that the four distances are read from left to right, and all are relative to pos_ after the last
// of them.
template <TPSOpcode O> void TPSExec::doTryEnter() {
    // finally, except, second finally, end of the block
    const std::uint32_t rel[4] = {imm32<O, 0>(), imm32<O, 1>(), imm32<O, 2>(), imm32<O, 3>()};
    TPSExceptionHandler h;
    h.proc = curProc_;
    h.frameBase = frameBase_;
    // The height to which the stack is cut back when a return enters one of the block's finally
    // parts.
    h.stackSize = stack_.count();
    std::int64_t* slots[4] = {&h.finallyOffset, &h.exceptOffset, &h.finally2Offset, &h.endOfBlock};
    for (int i = 0; i < 4; ++i) {
        if (rel[i] == kNone) continue;
        const std::uint32_t abs = pos_ + rel[i];
        // A target must be an existing byte of the code: with pos_ at 40, a distance of 25 gives
        // 65, which is refused if the code is 65 bytes long.
        if (abs >= codeLen()) runError(K::ErOutOfRange);
        *slots[i] = abs;
    }
    handlers_.push_back(std::move(h));
}

// Continues after a finished block. An interrupted return takes precedence over the normal end of
// the block, otherwise the procedure would carry on behind a return.
void TPSExec::resume(const TPSExceptionHandler& h) {
    if (h.pendingReturn != kNone)
        jump(h.pendingReturn);
    else
        jump(h.endOfBlock >= 0 ? static_cast<std::uint32_t>(h.endOfBlock) : kNone);
}

void TPSExec::reraise() {
    // Passes the stored error on with its original procedure and position, so the report names the
    // place of the failure and not the end of the finally part.
    std::exception_ptr obj = std::move(excObject_);
    excObject_ = nullptr;
    dispatchError(excProcNo_, excPos_, excKind_, excText_, std::move(obj));
}

template <TPSOpcode O> void TPSExec::doTryLeave() {
    const std::uint8_t kind = imm8<O, 0>();
    if (handlers_.empty()) runError(K::ErOutOfRange);
    TPSExceptionHandler& h = handlers_.back();
    // Tells whether a finally part was entered because of an error or in the normal course. It is
    // read before the cases below clear the error state.
    const bool pending = excKind_ != K::ErNoError;
    auto discardAndContinue = [&](bool reraiseIfPending) {
        // The handler leaves the list before the error is raised again, so the search goes on with
        // the next outer block and not with this one. As h refers to the removed entry, resume()
        // works on the moved copy.
        const TPSExceptionHandler done = std::move(handlers_.back());
        handlers_.pop_back();
        if (pending && reraiseIfPending)
            reraise();
        else
            resume(done);
    };
    switch (static_cast<TPSTryLeaveKind>(kind)) {
    case TPSTryLeaveKind::tryEndTry:
        if (h.finallyOffset >= 0) {
            jump(static_cast<std::uint32_t>(h.finallyOffset));
            h.finallyOffset = TPSExceptionHandler::kUnset;
        } else if (h.finally2Offset >= 0) {
            h.exceptOffset = TPSExceptionHandler::kUnset;
            jump(static_cast<std::uint32_t>(h.finally2Offset));
        } else {
            discardAndContinue(true);
        }
        break;
    case TPSTryLeaveKind::tryEndFinally:
        // The error moves from the executor into the handler, and the current state is cleared, so
        // the except part runs with no error pending. Without a pending error the except part is
        // skipped.
        if (pending && h.exceptOffset >= 0) {
            h.exceptionKind = excKind_;
            h.exceptionParam = std::move(excText_);
            h.exceptionObject = std::move(excObject_);
            h.exceptionProcNo = excProcNo_;
            h.exceptionPos = excPos_;
            excKind_ = K::ErNoError;
            excText_.clear();
            excObject_ = nullptr;
            jump(static_cast<std::uint32_t>(h.exceptOffset));
            h.exceptOffset = TPSExceptionHandler::kEntered;
        } else if (h.finally2Offset >= 0) {
            jump(static_cast<std::uint32_t>(h.finally2Offset));
            h.finally2Offset = TPSExceptionHandler::kUnset;
        } else {
            // In a plain try/finally, an error goes on to the outer block from here, while a
            // normal pass or an interrupted return continues through resume().
            discardAndContinue(true);
        }
        break;
    case TPSTryLeaveKind::tryEndExcept:
        h.exceptOffset = TPSExceptionHandler::kUnset;
        if (h.finally2Offset >= 0) {
            jump(static_cast<std::uint32_t>(h.finally2Offset));
            h.finally2Offset = TPSExceptionHandler::kUnset;
        } else {
            // Reaching the end of the except part means the error was handled, so nothing is
            // raised again.
            discardAndContinue(false);
        }
        break;
    // An error that no except part took is still pending here and now goes outward.
    case TPSTryLeaveKind::tryEndSecondFinally: discardAndContinue(true); break;
    default: break;
    }
}

} // namespace nelvora::ps
