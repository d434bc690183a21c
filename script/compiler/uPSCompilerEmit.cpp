// Code emission: operands, temporaries on the value stack, assignments (EmitInto), calls
// (EmitCall), operations and bracketed lists.

#include "uPSCompilerImpl.h"
#include "uPSOpcodes.h"

#include <algorithm>
#include <cstring>

namespace nelvora {

using E = TPSPascalCompilerErrorType;
using Op = TPSBinOperatorType;
using Impl = TPSPascalCompiler::Impl;

namespace {

// The base type a type is written with.
TPSBaseType WrittenType(const TPSType* t) {
    switch (t->baseType) {
    case TPSBaseType::BaseEnum: {
        const auto high = static_cast<const TPSEnumType*>(t)->highValue;
        return high <= 256     ? TPSBaseType::BaseU8
               : high <= 65536 ? TPSBaseType::BaseU16
                               : TPSBaseType::BaseU32;
    }
    // Class references and notification variants are stored as plain 32-bit numbers. For a class
    // reference, ParseTypeRef has put the class's finalTypeNo into the constant's i, and
    // WriteConst writes its low four bytes.
    case TPSBaseType::BaseTypeRef:
    case TPSBaseType::BaseNotificationVariant: return TPSBaseType::BaseU32;
    default: return t->baseType;
    }
}

// The opCalc operation of an arithmetic operator; `div` is the integer division.
TPSCalcOp CalcOpOf(Op op) {
    // The plain cast works because both enumerations number these operators alike, which the
    // assertion below pins. calcIntDiv has no opCalc value of its own, so `/` and `div` both
    // become calcDiv, and the operand types settle which division it is.
    return op == Op::calcIntDiv ? TPSCalcOp::calcDiv : static_cast<TPSCalcOp>(op);
}
static_assert(static_cast<int>(Op::calcAs) == static_cast<int>(TPSCalcOp::calcAs),
              "the compiler's arithmetic operators share the opCalc numbering");

// Comparisons are mapped one by one because no shared numbering is asserted for them. EmitBinInto
// calls this only for operators above calcIntDiv, so what reaches the default branch is cmpIs.
TPSCompareOp CompareOpOf(Op op) {
    switch (op) {
    case Op::cmpGreaterEqual: return TPSCompareOp::cmpGreaterEqual;
    case Op::cmpLessEqual: return TPSCompareOp::cmpLessEqual;
    case Op::cmpGreater: return TPSCompareOp::cmpGreater;
    case Op::cmpLess: return TPSCompareOp::cmpLess;
    case Op::cmpNotEqual: return TPSCompareOp::cmpNotEqual;
    case Op::cmpEqual: return TPSCompareOp::cmpEqual;
    case Op::cmpIn: return TPSCompareOp::cmpIn;
    default: return TPSCompareOp::cmpIs;
    }
}

} // namespace

// The writer is built afresh over curProc->data on each call, so bytes always go to the end of the
// procedure that is current at that moment.
void Impl::EmitOp(TPSOpcode op) {
    TPSCodeWriter w(curProc->data);
    EmitOpcode(w, op);
}
void Impl::Emit8(std::uint8_t v) {
    TPSCodeWriter w(curProc->data);
    EmitImm8(w, v);
}
void Impl::Emit32(std::uint32_t v) {
    TPSCodeWriter w(curProc->data);
    EmitImm32(w, v);
}
void Impl::EmitBytes(std::string_view b) {
    curProc->data.append(b);
}

// Lays out a jump as opcode, four-byte distance, then the optional condition operand. The distance
// is a placeholder until PatchJump fills it, so the returned TPSJump must be kept and patched once
// the target is known.
TPSJump Impl::EmitJump(TPSOpcode op, const std::string* cond) {
    EmitOp(op);
    TPSJump j;
    j.field = CodePos();
    Emit32(0x12345678);
    if (cond) EmitBytes(*cond);
    j.end = CodePos();
    return j;
}

void Impl::PatchJump(const TPSJump& j, std::uint32_t target) {
    // The distance counts from the end of the whole instruction, condition operand included. With
    // end at 20, a target of 50 stores 30; a target of 5 wraps to the 32-bit pattern of -15, so
    // backward jumps need no special case.
    Patch32(j.field, target - j.end);
}

// Emits the push and returns the number of the new slot. stackDepth mirrors the run-time stack: at
// depth 3 the slot is stackFrameOrigin + 4 and the depth becomes 4. Locals are numbered from
// stackFrameOrigin + 1 in ParseIdentifier, so stackDepth must already count them when temporaries
// are pushed.
std::uint32_t Impl::PushTemp(TPSType* type) {
    EmitOp(TPSOpcode::opPushType);
    Emit32(static_cast<std::uint32_t>(UseType(type)->finalTypeNo));
    return stackFrameOrigin + 1 + stackDepth++;
}

// Emits one opPop for each slot above depth and does nothing if the stack is already that low. The
// usual pattern is to save stackDepth as a mark, push helpers, emit the instruction that uses
// them, then call PopTo(mark).
void Impl::PopTo(std::uint32_t depth) {
    while (stackDepth > depth) {
        EmitOp(TPSOpcode::opPop);
        --stackDepth;
    }
}

// The node only names the slot. Destroying it emits nothing, so the slot lives until the caller's
// PopTo, and the node must not be used after that.
std::unique_ptr<TPSValueVar> Impl::TempNode(TPSType* type) {
    auto v = std::make_unique<TPSValueAllocatedStackVar>();
    v->varNo = PushTemp(type);
    v->varType = PSResolve(type);
    return v;
}

// Appends the constant as an operand to out and emits no code itself. It returns false without
// reporting an error when the type is unresolved or has no constant encoding; WriteOperand turns
// that into ecTypeMismatch.
bool Impl::WriteConst(const TPSConstValue& c, std::string& out) {
    TPSType* t = PSResolve(c.type);
    if (!t) return false;
    if (t->Code() == 24) { // Currency constants travel as Extended
        TPSConstValue e = c;
        e.type = tExtended;
        return WriteConst(e, out);
    }
    // UseType has to come before finalTypeNo is read, the order PushTemp and ParseTypeRef follow
    // too.
    UseType(t);
    TPSCodeWriter w(out);
    EmitConstRefHead(w, static_cast<std::uint32_t>(t->finalTypeNo));
    // The data's size (or count-prefixed characters) is the constant encoding the decoders
    // read it with; what fills it depends on how the value is held here.
    const TPSBaseType bt = WrittenType(t);
    const std::uint32_t setBytes =
        bt == TPSBaseType::BaseSet ? static_cast<TPSSetType*>(t)->ByteSize() : 0;
    const auto enc = ConstEncoding(bt, setBytes);
    if (!enc) return false;
    if (enc->charWidth == 1) {
        w.U32(static_cast<std::uint32_t>(c.s.size()));
        w.Bytes(c.s);
        return true;
    }
    if (enc->charWidth == 2) {
        // The count is in 16-bit units, not bytes: three units write 4 + 6 bytes. Each unit goes
        // low byte first, so 0x20AC becomes AC, 20.
        w.U32(static_cast<std::uint32_t>(c.ws.size()));
        for (char16_t ch : c.ws) {
            w.U8(static_cast<std::uint8_t>(ch & 0xFF));
            w.U8(static_cast<std::uint8_t>(ch >> 8));
        }
        return true;
    }
    switch (bt) {
    case TPSBaseType::BaseSingle: {
        // The value is held as a double, so it is narrowed first and the float's bit pattern
        // written as four bytes. Double and Extended below both write the eight bytes as held.
        const float f = static_cast<float>(c.f);
        std::uint32_t bits;
        std::memcpy(&bits, &f, 4);
        w.U32(bits);
        return true;
    }
    case TPSBaseType::BaseDouble:
    case TPSBaseType::BaseExtended: {
        std::uint64_t bits;
        std::memcpy(&bits, &c.f, 8);
        w.U64(bits);
        return true;
    }
    case TPSBaseType::BaseSet: {
        // Works on a copy, so the constant itself keeps its size. The resize pads a short set with
        // zero bytes, meaning absent elements, up to the size the encoding demands.
        std::vector<std::uint8_t> bytes = c.set;
        bytes.resize(enc->size);
        for (std::uint8_t b : bytes)
            w.U8(b);
        return true;
    }
    default: // ordinals, Int64 and procedure numbers: the value's low bytes
        // Writes the lowest byte first. The value 300 in two bytes gives 44, 1, and -1 in four
        // bytes gives FF four times.
        for (std::uint32_t i = 0; i < enc->size; ++i)
            w.U8(static_cast<std::uint8_t>(static_cast<std::uint64_t>(c.i) >> (8 * i)));
        return true;
    }
}

// Builds in out the operand for one element or field of base. Code that computes an index goes
// into the procedure at once, while the operand only goes into the string, so callers must finish
// their operands before they emit the opcode that uses them. Index slots stay pushed for the
// caller to pop.
bool Impl::WriteSelector(std::uint32_t base, TPSSubItem* item, std::string& out) {
    TPSCodeWriter w(out);
    if (auto* sn = dynamic_cast<TPSSubNumber*>(item)) {
        EmitConstIndexRef(w, base, sn->subNo);
        return true;
    }
    auto* sv = static_cast<TPSSubValue*>(item);
    std::uint32_t idx;
    auto* iv = sv->subNo->IsVar() ? static_cast<TPSValueVar*>(sv->subNo.get()) : nullptr;
    // A plain integer variable can serve as the index directly through its slot number. Anything
    // else, such as i + 1 or a[j], is first computed into a temporary.
    if (iv && iv->recItems.empty() && IsIntType(PSResolve(iv->varType))) {
        idx = iv->varNo;
    } else {
        TPSType* it = TypeOf(sv->subNo.get());
        auto tmp = TempNode(IsIntType(it) && it->Code() != 17 ? it : tLongInt);
        if (!EmitInto(sv->subNo.get(), tmp.get())) return false;
        idx = tmp->varNo;
    }
    EmitVarIndexRef(w, base, idx);
    return true;
}

// An operand can carry one selector, so a longer path is walked through pointer temporaries. For
// r.a[2].b, with three selectors, the first two each produce a pointer slot by opSetPointer, and
// the result is field b relative to the second pointer. The pointers must stay on the stack until
// the instruction has been emitted, so the caller pops them.
bool Impl::WriteVarOperand(TPSValueVar* v, std::string& out) {
    if (v->recItems.empty()) {
        out += VarRef(v->varNo);
        return true;
    }
    std::uint32_t base = v->varNo;
    for (std::size_t i = 0; i + 1 < v->recItems.size(); ++i) {
        std::string sel;
        if (!WriteSelector(base, v->recItems[i].get(), sel)) return false;
        const std::uint32_t p = PushTemp(tPointer);
        EmitOp(TPSOpcode::opSetPointer);
        EmitBytes(VarRef(p));
        EmitBytes(sel);
        base = p;
    }
    return WriteSelector(base, v->recItems.back().get(), out);
}

// Turns any value into operand bytes, computing it into a temporary where it has no direct form.
// hint is the type of the other side and matters for nil, @Ident and untyped lists. Temporaries
// pushed here stay alive for the caller, who must save stackDepth before and call PopTo after
// using the operand.
bool Impl::WriteOperand(TPSValue* v, std::string& out, TPSType* hint) {
    if (v->IsVar()) return WriteVarOperand(static_cast<TPSValueVar*>(v), out);
    switch (v->kind) {
    case TPSValueKind::Data:
        if (!WriteConst(static_cast<TPSValueData*>(v)->data, out)) {
            ErrorAt(v, E::ecTypeMismatch);
            return false;
        }
        return true;
    case TPSValueKind::Nil: {
        // A fresh slot of the other side's type holds its zero value: nil, '' or no routine.
        TPSType* t = PSResolve(hint);
        // Without a usable hint the slot is a tPChar. That includes a hint of tPointer, the type
        // TypeOf gives nil, so in nil = nil both sides become tPChar slots.
        out += VarRef(PushTemp(t && t != tPointer ? t : tPChar));
        return true;
    }
    case TPSValueKind::Replace: {
        auto* r = static_cast<TPSValueReplace*>(v);
        // The call runs once, here, and its result stays in a temporary. SelectorBase left
        // replacing->varNo as InvalidVal; it gets the real slot now, before the selectors
        // collected on it are written.
        auto tmp = TempNode(TypeOf(r->replaced.get()));
        if (!EmitInto(r->replaced.get(), tmp.get())) return false;
        r->replacing->varNo = tmp->varNo;
        return WriteVarOperand(r->replacing.get(), out);
    }
    case TPSValueKind::ProcPtr: {
        TPSConstValue c;
        TPSType* t = PSResolve(hint);
        // The routine number is written under the procedural type the other side has, or under
        // tAnyMethod when the hint is missing or not procedural.
        c.type = t && t->Code() == 21 ? t : tAnyMethod;
        c.i = static_cast<TPSValueProcPtr*>(v)->procNo;
        return WriteConst(c, out);
    }
    default: {
        TPSType* t = TypeOf(v);
        if (v->kind == TPSValueKind::Array && static_cast<TPSValueArray*>(v)->setType) {
            t = static_cast<TPSValueArray*>(v)->setType;
        } else if (v->kind == TPSValueKind::Array) {
            // A list with no set type of its own takes the shape the other side wants if that is
            // an array or a set. Otherwise it becomes an open array of Variant.
            TPSType* h = PSResolve(hint);
            t = h && (h->baseType == TPSBaseType::BaseArray || h->baseType == TPSBaseType::BaseSet)
                    ? h
                    : OpenArrayType(tVariant, false);
        }
        if (!t) {
            ErrorAt(v, E::ecNoResult);
            return false;
        }
        auto tmp = TempNode(t);
        // A fresh temporary is read by nothing, so operations go straight into it.
        const bool ok =
            v->kind == TPSValueKind::BinOp
                ? (Compatible(t, TypeOf(v), false) || (ErrorAt(v, E::ecTypeMismatch), false)) &&
                      EmitBinInto(static_cast<TPSBinValueOp*>(v), tmp.get())
                : EmitInto(v, tmp.get());
        if (!ok) return false;
        out += VarRef(tmp->varNo);
        return true;
    }
    }
}

// Tells whether two designators surely name the same storage. Constant selectors must have equal
// numbers, and index values must themselves be the same variable. Computed indices count as
// different, so a[i] matches a[i] but a[i + 1] does not match a[i + 1]; a false answer merely
// costs a copy.
bool Impl::SameVar(const TPSValueVar* a, const TPSValueVar* b) const {
    if (a->varNo != b->varNo || a->recItems.size() != b->recItems.size()) return false;
    for (std::size_t i = 0; i < a->recItems.size(); ++i) {
        auto* na = dynamic_cast<const TPSSubNumber*>(a->recItems[i].get());
        auto* nb = dynamic_cast<const TPSSubNumber*>(b->recItems[i].get());
        if (na && nb) {
            if (na->subNo != nb->subNo) return false;
            continue;
        }
        if (na || nb) return false;
        auto* va = static_cast<const TPSSubValue*>(a->recItems[i].get())->subNo.get();
        auto* vb = static_cast<const TPSSubValue*>(b->recItems[i].get())->subNo.get();
        if (!va->IsVar() || !vb->IsVar() ||
            !SameVar(static_cast<const TPSValueVar*>(va), static_cast<const TPSValueVar*>(vb)))
            return false;
    }
    return true;
}

// Central entry for storing a value into a variable; it checks types, then picks the cheapest
// form. Calls and lists branch off first because EmitCall and EmitArrayInto do their own type
// checks. On success the helper slots pushed here are popped again, so the caller finds stackDepth
// as it was.
bool Impl::EmitInto(TPSValue* v, TPSValueVar* dest) {
    TPSType* dt = PSResolve(dest->Type());
    if (v->kind == TPSValueKind::ProcNo || v->kind == TPSValueKind::ProcVal)
        return EmitCall(static_cast<TPSValueProc*>(v), dest);
    if (v->kind == TPSValueKind::Array) return EmitArrayInto(static_cast<TPSValueArray*>(v), dest);
    TPSType* st = TypeOf(v);
    if (v->kind == TPSValueKind::Nil) {
        // nil may go into the five type codes that MakeBin also lets it be compared with, and into
        // a Variant in addition.
        const auto c = dt ? dt->Code() : 0;
        if (c != 10 && c != 14 && c != 21 && c != 25 && c != 26 && !IsVariantType(dt)) {
            ErrorAt(v, E::ecTypeMismatch);
            return false;
        }
    } else if (!st) {
        ErrorAt(v, E::ecNoResult);
        return false;
    } else if (!Compatible(dt, st, false)) {
        ErrorAt(v, E::ecTypeMismatch);
        return false;
    }
    // For x := x nothing is emitted. This also makes x := x + 1 cheap: EmitBinInto stores the left
    // operand into x, which is a no-op, and then adds 1 in place.
    if (v->IsVar() && SameVar(static_cast<TPSValueVar*>(v), dest)) return true;
    if (v->kind == TPSValueKind::UnOp) return EmitUnInto(static_cast<TPSUnValueOp*>(v), dest);
    if (v->kind == TPSValueKind::BinOp &&
        !ReadsVar(static_cast<TPSBinValueOp*>(v)->right.get(), dest->varNo))
        return EmitBinInto(static_cast<TPSBinValueOp*>(v), dest);
    // Reached by plain values and by operations whose right side reads dest. With a = 3 and b =
    // 10, computing a := b - a in place would first store 10 in a and then give 10 - 10 = 0;
    // WriteOperand uses a temporary instead and gives 7.
    const std::uint32_t mark = stackDepth;
    std::string src, d;
    // Both operands are finished before opAssign because writing them may emit helper
    // instructions, which would otherwise land in the middle of this one.
    if (!WriteOperand(v, src, dt) || !WriteVarOperand(dest, d)) return false;
    EmitOp(TPSOpcode::opAssign);
    EmitBytes(d);
    EmitBytes(src);
    PopTo(mark);
    return true;
}

// Computes an operation whose type differs from the destination's into a temporary first.
namespace {
template <class F> bool ViaTemp(Impl& m, TPSType* type, TPSValueVar* dest, F&& emit) {
    const std::uint32_t mark = m.stackDepth;
    auto tmp = m.TempNode(type);
    if (!emit(tmp.get())) return false;
    std::string d;
    if (!m.WriteVarOperand(dest, d)) return false;
    m.EmitOp(TPSOpcode::opAssign);
    m.EmitBytes(d);
    m.EmitBytes(VarRef(tmp->varNo));
    m.PopTo(mark);
    return true;
}
} // namespace

bool Impl::EmitUnInto(TPSUnValueOp* op, TPSValueVar* dest) {
    // An operation runs in its own type, and only its finished result is converted by the
    // assignment in ViaTemp. The temporary has exactly type t, so the nested call passes this test
    // and does not recurse again.
    TPSType* t = PSResolve(op->type);
    if (t != PSResolve(dest->Type()))
        return ViaTemp(*this, t, dest, [&](TPSValueVar* tmp) { return EmitUnInto(op, tmp); });
    const std::uint32_t mark = stackDepth;
    std::string d;
    switch (op->op) {
    case TPSUnOperatorType::otCast: {
        std::string s;
        // The cast needs no instruction of its own: dest already has the target type here, so a
        // plain opAssign does the conversion. WriteOperand is used rather than EmitInto, which
        // would reject pairs that the parser allowed for a cast.
        if (!WriteOperand(op->val.get(), s, t) || !WriteVarOperand(dest, d)) return false;
        EmitOp(TPSOpcode::opAssign);
        EmitBytes(d);
        EmitBytes(s);
        break;
    }
    case TPSUnOperatorType::otNot:
    case TPSUnOperatorType::otMinus:
        // The operand is computed into dest and then changed in place. The dest operand is written
        // afterwards, so index helpers in its selectors are emitted again for it.
        if (!EmitInto(op->val.get(), dest) || !WriteVarOperand(dest, d)) return false;
        EmitOp(op->op == TPSUnOperatorType::otMinus ? TPSOpcode::opNegate
               : IsIntType(t)                       ? TPSOpcode::opIntNot
                                                    : TPSOpcode::opBoolNot);
        EmitBytes(d);
        break;
    }
    PopTo(mark);
    return true;
}

bool Impl::EmitBinInto(TPSBinValueOp* op, TPSValueVar* dest) {
    TPSType* t = PSResolve(op->type);
    if (t != PSResolve(dest->Type()))
        return ViaTemp(*this, t, dest, [&](TPSValueVar* tmp) { return EmitBinInto(op, tmp); });
    const std::uint32_t mark = stackDepth;
    std::string d;
    if ((op->op == Op::calcAnd || op->op == Op::calcOr) && shortCircuit &&
        IsBooleanType(TypeOf(op->left.get())) && IsBooleanType(TypeOf(op->right.get()))) {
        // The right operand runs only when the left one does not decide: its value is then
        // the result.
        if (!EmitInto(op->left.get(), dest) || !WriteVarOperand(dest, d)) return false;
        // The jump tests dest itself, which already holds the left value. For False and x it skips
        // with dest still False; for True or x it skips with dest still True.
        const TPSJump skip =
            EmitJump(op->op == Op::calcAnd ? TPSOpcode::opJumpFalse : TPSOpcode::opJumpTrue, &d);
        if (!EmitInto(op->right.get(), dest)) return false;
        // Both ways reach this point with the same stack height, because the EmitInto for the
        // right operand popped what it pushed. Slots pushed for d lie below that and are popped at
        // the end on either way.
        PatchJump(skip, CodePos());
    } else if (op->op <= Op::calcIntDiv) {
        // EmitInto cannot be used for the left side of `as`: a base class object is not Compatible
        // with the derived class in dest, so it would report a mismatch.
        if (op->op == Op::calcAs) {
            // The object is copied as it is; opCalc then keeps it only if it is of the class.
            std::string l;
            if (!WriteOperand(op->left.get(), l, t) || !WriteVarOperand(dest, d)) return false;
            EmitOp(TPSOpcode::opAssign);
            EmitBytes(d);
            EmitBytes(l);
            // The operand writers append, so d must be emptied before it is written again for
            // opCalc.
            d.clear();
        } else if (!EmitInto(op->left.get(), dest)) {
            return false;
        }
        std::string r;
        // The right operand is written after the left one has been stored, so its helper code and
        // calls run second. opCalc then combines dest with it in place.
        if (!WriteOperand(op->right.get(), r, t) || !WriteVarOperand(dest, d)) return false;
        EmitOp(TPSOpcode::opCalc);
        Emit8(static_cast<std::uint8_t>(CalcOpOf(op->op)));
        EmitBytes(d);
        EmitBytes(r);
    } else {
        std::string l, r;
        // For `is`, the right operand is a class constant that carries the class in typeRef. It
        // serves as the left side's hint, so that nil gets a slot of that class.
        auto* ref = op->right->kind == TPSValueKind::Data
                        ? static_cast<TPSValueData*>(op->right.get())->typeRef
                        : nullptr;
        // Each side gets the other's type as hint, which gives nil, @Ident and lists their form.
        // Both are complete before dest is touched, so a comparison may freely read the variable
        // it stores into.
        if (!WriteOperand(op->left.get(), l, ref ? ref : TypeOf(op->right.get())) ||
            !WriteOperand(op->right.get(), r, TypeOf(op->left.get())) || !WriteVarOperand(dest, d))
            return false;
        EmitOp(TPSOpcode::opCompare);
        Emit8(static_cast<std::uint8_t>(CompareOpOf(op->op)));
        EmitBytes(d);
        EmitBytes(l);
        EmitBytes(r);
    }
    PopTo(mark);
    return true;
}

// Handles a bracketed list in three ways: EmitSetInto for sets with ranges, computed elements or a
// fixed set type; a single set constant when the elements are constants; otherwise an array whose
// length is set and whose elements are stored one by one.
bool Impl::EmitArrayInto(TPSValueArray* arr, TPSValueVar* dest) {
    TPSType* dt = PSResolve(dest->Type());
    const std::uint32_t mark = stackDepth;
    if (dt && dt->baseType == TPSBaseType::BaseSet &&
        (arr->setType || arr->HasRange() ||
         std::any_of(arr->items.begin(), arr->items.end(),
                     [](const TPSValuePtr& it) { return it->kind != TPSValueKind::Data; })))
        return EmitSetInto(arr, dest);
    // highs holds an entry beside each item, null where no `..` was written. Sets with ranges have
    // already gone to EmitSetInto, so a non-null entry here stands in an array or in no set at
    // all.
    for (auto& h : arr->highs)
        if (h) {
            ErrorAt(h.get(), E::ecCustomError, "A range a..b stands only in a set constructor");
            return false;
        }
    if (dt && dt->baseType == TPSBaseType::BaseSet) {
        auto* st = static_cast<TPSSetType*>(dt);
        TPSType* el = PSResolve(st->setType);
        TPSConstValue c;
        c.type = dt;
        c.set.assign(st->ByteSize(), 0);
        for (auto& it : arr->items) {
            TPSType* t = TypeOf(it.get());
            const bool ok =
                it->kind == TPSValueKind::Data && (t == el || (IsIntType(t) && IsIntType(el)));
            // The ordinal comes from data.i, which ParseStringLit also fills for a single
            // character. -1 marks an unsuitable element, so one test rejects wrong types and
            // values outside the set.
            const std::int64_t n = ok ? static_cast<TPSValueData*>(it.get())->data.i : -1;
            if (!ok || n < 0 || n > 255 || static_cast<std::uint64_t>(n) >= st->BitSize()) {
                ErrorAt(it.get(), E::ecTypeMismatch);
                return false;
            }
            // Element n is bit n % 8 of byte n / 8: element 10 sets bit 2 of byte 1, adding 4. A
            // duplicate sets the same bit again and changes nothing.
            c.set[n / 8] |= static_cast<std::uint8_t>(1u << (n % 8));
        }
        std::string s, d;
        if (!WriteConst(c, s) || !WriteVarOperand(dest, d)) return false;
        EmitOp(TPSOpcode::opAssign);
        EmitBytes(d);
        EmitBytes(s);
        PopTo(mark);
        return true;
    }
    TPSType* at =
        dt && dt->baseType == TPSBaseType::BaseArray ? dt : OpenArrayType(tVariant, false);
    if (!at) {
        ErrorAt(arr, E::ecTypeMismatch);
        return false;
    }
    TPSType* el = PSResolve(static_cast<TPSArrayType*>(at)->arrayType);
    // Element types are checked in full before the length is set, so a wrong element is reported
    // before code for this list is emitted. An element type with code 13 takes any item.
    for (auto& it : arr->items) {
        TPSType* t = TypeOf(it.get());
        if (el->Code() != 13 && !(t && Compatible(el, t, false))) {
            ErrorAt(it.get(), t ? E::ecTypeMismatch : E::ecNoResult);
            return false;
        }
    }
    std::unique_ptr<TPSValueVar> tmp;
    TPSValueVar* target = dest;
    // The code below addresses the array by a bare slot number. A destination with selectors, or
    // of another type, is therefore built in a temporary and assigned at the end.
    if (at != dt || !dest->recItems.empty()) {
        tmp = TempNode(at);
        target = tmp.get();
    }
    const std::int64_t setLen = FindProc("SETARRAYLENGTH");
    {
        const std::uint32_t m2 = stackDepth;
        const std::uint32_t cnt = PushTemp(tLongInt);
        TPSConstValue n;
        n.type = tLongInt;
        n.i = static_cast<std::int64_t>(arr->items.size());
        std::string c;
        WriteConst(n, c);
        EmitOp(TPSOpcode::opAssign);
        EmitBytes(VarRef(cnt));
        EmitBytes(c);
        // Arguments go last to first: the count, then the array by reference. The reference is not
        // counted in stackDepth, so the opPop after the call removes it by hand, while PopTo
        // removes the count.
        EmitOp(TPSOpcode::opPushVar);
        EmitBytes(VarRef(target->varNo));
        EmitOp(TPSOpcode::opCall);
        Emit32(static_cast<std::uint32_t>(setLen));
        EmitOp(TPSOpcode::opPop);
        PopTo(m2);
    }
    for (std::size_t i = 0; i < arr->items.size(); ++i) {
        // Stands for target[i]. With one constant selector, WriteVarOperand needs no pointer slots
        // for it.
        TPSValueAllocatedStackVar elem;
        elem.varNo = target->varNo;
        elem.varType = at;
        auto sub = std::make_unique<TPSSubNumber>();
        sub->subNo = static_cast<std::uint32_t>(i);
        sub->type = el;
        elem.recItems.push_back(std::move(sub));
        if (el->Code() == 13) {
            const std::uint32_t m3 = stackDepth;
            std::string s, d;
            if (!WriteOperand(arr->items[i].get(), s, nullptr) || !WriteVarOperand(&elem, d))
                return false;
            // Elements with type code 13 are set by opSetPointerCopy instead of going through
            // EmitInto, whose type check and assignment serve the other element types.
            EmitOp(TPSOpcode::opSetPointerCopy);
            EmitBytes(d);
            EmitBytes(s);
            PopTo(m3);
        } else if (!EmitInto(arr->items[i].get(), &elem)) {
            return false;
        }
    }
    if (tmp) {
        std::string d;
        if (!WriteVarOperand(dest, d)) return false;
        EmitOp(TPSOpcode::opAssign);
        EmitBytes(d);
        EmitBytes(VarRef(tmp->varNo));
    }
    PopTo(mark);
    return true;
}

// Emits a call and stores its result in dest, or drops it when dest is null. Helper slots come
// first, then the arguments, then the result reference; after the call they are removed in the
// reverse order.
bool Impl::EmitCall(TPSValueProc* call, TPSValueVar* dest) {
    TPSType* result = PSResolve(call->resultType);
    if (dest && !result) {
        ErrorAt(call, E::ecNoResult);
        return false;
    }
    if (dest && !Compatible(dest->Type(), result, false)) {
        ErrorAt(call, E::ecTypeMismatch);
        return false;
    }
    const std::uint32_t mark = stackDepth;
    // Everything that may push helper slots is prepared before the arguments, which must lie
    // next to each other on the stack: the result reference, the by-reference arguments and
    // the procedural value.
    std::string resOp;
    std::unique_ptr<TPSValueVar> resTmp;
    if (result) {
        // With equal types the routine writes straight into dest. Otherwise it writes into a
        // temporary, which is needed even when the result is dropped, because the routine still
        // expects a result reference.
        if (dest && PSResolve(dest->Type()) == result) {
            if (!WriteVarOperand(dest, resOp)) return false;
        } else {
            resTmp = TempNode(result);
            resOp = VarRef(resTmp->varNo);
        }
    }
    const std::size_t n = call->params.size();
    std::vector<std::string> refOps(n);
    std::vector<std::unique_ptr<TPSValueVar>> copies(n);
    for (std::size_t i = 0; i < n; ++i) {
        TPSParameter& p = call->params[i];
        if (p.mode == TPSParameterMode::pmIn) continue;
        if (p.val->kind == TPSValueKind::Replace) { // a call's result, held in a temporary
            if (!WriteOperand(p.val.get(), refOps[i], nullptr)) return false;
            continue;
        }
        auto* av = static_cast<TPSValueVar*>(p.val.get());
        TPSType* pt = PSResolve(p.expectedType);
        // A variable passed to an open array parameter of another type is first assigned to a
        // temporary of the parameter's type, and the reference then points at that temporary.
        if (pt && pt->name.rfind("!OPENARRAY", 0) == 0 && PSResolve(av->Type()) != pt) {
            copies[i] = TempNode(pt);
            std::string s;
            if (!WriteVarOperand(av, s)) return false;
            EmitOp(TPSOpcode::opAssign);
            EmitBytes(VarRef(copies[i]->varNo));
            EmitBytes(s);
            refOps[i] = VarRef(copies[i]->varNo);
        } else if (!WriteVarOperand(av, refOps[i])) {
            return false;
        }
    }
    std::string procValOp;
    if (call->kind == TPSValueKind::ProcVal &&
        !WriteOperand(static_cast<TPSValueProcVal*>(call)->procVal.get(), procValOp, nullptr))
        return false;
    const std::uint32_t argMark = stackDepth;
    // Arguments are pushed last to first, with the result on top. For f(a, b) the order is b, a,
    // result, so the routine finds them at stackFrameOrigin - 3, - 2 and - 1, the numbers
    // ParseIdentifier computes. A change here needs the same change there.
    for (std::size_t i = n; i-- > 0;) {
        TPSParameter& p = call->params[i];
        if (p.mode == TPSParameterMode::pmIn) {
            auto tmp = TempNode(p.expectedType);
            // EmitInto pops its own helpers, so the next argument's slot follows this one
            // directly.
            if (!EmitInto(p.val.get(), tmp.get())) return false;
        } else {
            const std::uint32_t slot = PushTemp(tPointer);
            EmitOp(TPSOpcode::opSetPointer);
            EmitBytes(VarRef(slot));
            EmitBytes(refOps[i]);
        }
    }
    if (result) {
        // opPushVar does not go through PushTemp, so the depth is raised by hand here and lowered
        // by hand with the opPop after the call.
        EmitOp(TPSOpcode::opPushVar);
        EmitBytes(resOp);
        ++stackDepth;
    }
    if (call->kind == TPSValueKind::ProcVal) {
        EmitOp(TPSOpcode::opCallVar);
        EmitBytes(procValOp);
    } else {
        EmitOp(TPSOpcode::opCall);
        Emit32(static_cast<TPSValueProcNo*>(call)->procNo);
    }
    if (result) {
        EmitOp(TPSOpcode::opPop);
        --stackDepth;
    }
    // Drops just the arguments. A result temporary lies below argMark, so it can still be copied
    // to dest before the final PopTo(mark).
    PopTo(argMark);
    if (resTmp && dest) {
        std::string d;
        if (!WriteVarOperand(dest, d)) return false;
        EmitOp(TPSOpcode::opAssign);
        EmitBytes(d);
        EmitBytes(resOp);
    }
    PopTo(mark);
    return true;
}

// Leaves the Boolean slot on the stack on purpose and reports its number, so that the caller can
// test it in a jump. The caller must pop it afterwards.
bool Impl::EmitCondition(TPSValue* cond, std::uint32_t& slot) {
    auto tmp = TempNode(tBoolean);
    slot = tmp->varNo;
    return EmitInto(cond, tmp.get());
}

} // namespace nelvora
