#include "uPSPredecode.h"

#include "uPSArith.h"
#include "uPSBuiltins.h"
#include "uPSOpcodes.h"
#include "uPSRuntime.h"
#include "uPSStrings.h"
#include "uPSValues.h"

namespace nelvora::ps {

namespace {

using BT = TPSBaseType;
using Op = TPSOpcode;
using F = TPSOperandForm;
using XOp = TPSXOp;

// Reads one body through the operand reader the byte interpreter uses (uPSOperandIO.h); a
// failed read ends the record form at that instruction (the byte interpreter reports the
// failure when it gets there).
class Decoder {
public:
    Decoder(const TPSExec& exec, const std::string& body, TPSFastCode& out)
        : exec_(exec), code_(reinterpret_cast<const std::uint8_t*>(body.data())),
          len_(static_cast<std::uint32_t>(body.size())), out_(out) {}

    bool u8(std::uint8_t& v) { return reader().Imm8(v); }
    bool u32(std::uint32_t& v) { return reader().Imm32(v); }

    // False when the reference cannot be decoded (its size is unknown); `plain` turns false
    // when it is decodable but must be left to the byte interpreter.
    bool ref(TPSXRef& r, bool& plain, std::vector<std::uint32_t>& constSlots) {
        std::uint8_t kind = 0;
        std::uint32_t number = 0;
        if (!reader().RefHead(kind, number)) return false;
        if (kind == static_cast<std::uint8_t>(TPSOperandKind::opndConst))
            return constant(number, r, constSlots);
        if (kind > static_cast<std::uint8_t>(TPSOperandKind::opndVarIndex)) return false;
        var(number, r.var, plain);
        r.mode = TPSXRefMode::Var;
        if (kind == static_cast<std::uint8_t>(TPSOperandKind::opndConstIndex)) {
            r.mode = TPSXRefMode::ConstIndex;
            return reader().RefIndex(r.index);
        }
        if (kind == static_cast<std::uint8_t>(TPSOperandKind::opndVarIndex)) {
            r.mode = TPSXRefMode::VarIndex;
            std::uint32_t iv = 0;
            if (!reader().RefIndex(iv)) return false;
            var(iv, r.indexVar, plain);
        }
        return true;
    }

    std::uint32_t pos() const { return pos_; }
    void seek(std::uint32_t p) { pos_ = p; }
    std::uint32_t length() const { return len_; }

private:
    void var(std::uint32_t number, TPSXVar& v, bool& plain) {
        if (number < stackRelativeBase) {
            std::byte* slot = exec_.globalVar(number);
            if (!slot) plain = false; // "Out of Global Vars range", from the byte interpreter
            v.slot = slot;
        } else {
            v.slot = nullptr;
            v.frameOff = number - stackFrameOrigin;
        }
    }

    // Builds the constant in the pool, as the byte interpreter builds it in its temporary area.
    bool constant(std::uint32_t typeIndex, TPSXRef& r, std::vector<std::uint32_t>& constSlots) {
        const auto& types = exec_.types();
        if (typeIndex >= types.size()) return false;
        const TPSTypeRec* t = types[typeIndex].get();
        const auto enc = ConstEncoding(t->baseType(), t->realSize());
        if (!enc) return false;
        std::byte* slot = out_.consts.pushType(t);
        void* data = TPSStack::slotData(slot);
        constSlots.push_back(out_.consts.count() - 1);
        r.mode = TPSXRefMode::Const;
        r.constType = t;
        const std::uint8_t* bytes = nullptr;
        std::uint32_t count = 0;
        if (!reader().ConstData(enc->size, enc->charWidth, bytes, count)) return false;
        storeConstData(data, enc->charWidth, bytes, count);
        return true;
    }

    TPSOperandReader reader() { return {code_, len_, pos_}; }

    const TPSExec& exec_;
    const std::uint8_t* code_;
    std::uint32_t len_;
    std::uint32_t pos_ = 0;
    TPSFastCode& out_;
};

bool isConst(const TPSXRef& r) {
    return r.mode == TPSXRefMode::Const;
}

// An Integer constant's value, which the records that take one read at load.
bool intConstant(const TPSXRef& r, std::int32_t& v) {
    if (!isConst(r) || !r.fixed || r.fixedType != BT::BaseS32) return false;
    v = ld<std::int32_t>(r.fixed);
    return true;
}

XOp recordOp(Op op) {
    switch (op) {
    case Op::opAssign: return XOp::Assign;
    case Op::opCalc: return XOp::Calc;
    case Op::opPush: return XOp::Push;
    case Op::opPushVar: return XOp::PushVar;
    case Op::opPop: return XOp::Pop;
    case Op::opCall: return XOp::Call;
    case Op::opGoto: return XOp::Goto;
    case Op::opJumpTrue: return XOp::JumpTrue;
    case Op::opJumpFalse: return XOp::JumpFalse;
    case Op::opReturn: return XOp::Return;
    case Op::opPushType: return XOp::PushType;
    case Op::opCompare: return XOp::Compare;
    case Op::opSetFlag: return XOp::SetFlag;
    case Op::opJumpFlag: return XOp::JumpFlag;
    case Op::opInc: return XOp::Inc;
    case Op::opDec: return XOp::Dec;
    case Op::opPopJump: return XOp::PopJump;
    case Op::opPop2Jump: return XOp::Pop2Jump;
    case Op::opNop: return XOp::Nop;
    case Op::opSetPointer: return XOp::SetPointer;
    default: return XOp::Generic;
    }
}

// A record or a static array: its parts lie inside it, at offsets fixed by its type.
bool isFixedContainer(const TPSTypeRec* t) {
    return t && (t->baseType() == BT::BaseRecord || t->baseType() == BT::BaseStaticArray);
}

bool sameVar(const TPSXRef& x, const TPSXRef& y) {
    return x.mode == TPSXRefMode::Var && y.mode == TPSXRefMode::Var && x.var.slot == y.var.slot &&
           (x.var.slot || x.var.frameOff == y.var.frameOff);
}

// A FieldOp whose reference points into a global dynamic array of records, with one operand
// a field of the referenced element and the other free of the reference: the field's place
// within the element is known from the array's type, so the record carries it.
void resolveField(TPSXInsn& pt, const TPSXInsn& sp, const TPSXInsn& op) {
    const TPSTypeRec* elem = sp.b.arrayElem;
    if (!elem || elem->baseType() != BT::BaseRecord) return;
    const auto& rec = static_cast<const TPSTypeRec_Record&>(*elem);
    const std::uint32_t k = sp.a.var.frameOff;
    const auto isK = [k](const TPSXVar& v) { return !v.slot && v.frameOff == k; };
    const auto throughK = [&](const TPSXRef& r) {
        return r.mode == TPSXRefMode::ConstIndex && isK(r.var) && r.index < rec.fieldTypes.size();
    };
    const auto freeOfK = [&](const TPSXRef& r) {
        return (r.mode == TPSXRefMode::Const || !isK(r.var)) &&
               (r.mode != TPSXRefMode::VarIndex || !isK(r.indexVar));
    };
    std::uint32_t field;
    if (throughK(op.a) && freeOfK(op.b)) {
        pt.fieldSide = 1;
        field = op.a.index;
    } else if (throughK(op.b) && freeOfK(op.a)) {
        pt.fieldSide = 2;
        field = op.b.index;
    } else {
        return;
    }
    pt.fieldType = rec.fieldTypes[field]->baseType();
    pt.fieldOffset = rec.fieldOffsets[field];
}

} // namespace

std::shared_ptr<TPSFastCode> Predecode(const TPSExec& exec, const TPSInternalProcRec& proc) {
    auto out = std::make_shared<TPSFastCode>();
    out->body = &proc.body;
    out->bodySize = proc.body.size();
    out->typeCount = exec.types().size();
    out->globalCount = exec.globalCount();
    out->firstGlobal = exec.globalVar(0);
    Decoder d(exec, proc.body, *out);
    const std::uint32_t len = d.length();
    // Code offset -> record index, kXNoIndex inside an operand; kept as TPSFastCode::starts once
    // the records stop moving.
    std::vector<std::uint32_t> index(std::size_t{len} + 1, kXNoIndex);
    // Constants are kept as pool indexes until the pool stops growing (it may move).
    struct ConstUse {
        std::uint32_t insn;
        int operand;
        std::uint32_t slot;
    };
    std::vector<ConstUse> constUses, pendingUses; // pending: of the instruction being read
    std::vector<std::uint32_t> constSlots;
    bool complete = true;

    while (d.pos() < len) {
        TPSXInsn ins;
        ins.pos = d.pos();
        std::uint8_t opByte = 0;
        d.u8(opByte);
        const TPSOpcodeInfo& info = OpcodeInfo(opByte);
        if (!info.valid) {
            complete = false;
            break;
        }
        const auto op = static_cast<Op>(opByte);
        ins.op = recordOp(op);
        bool plain = true, ok = true;
        int refNo = 0;
        std::uint32_t imm = 0;
        constSlots.clear();
        pendingUses.clear();
        for (std::size_t f = 0; f < info.operandCount && ok; ++f) {
            switch (info.forms[f]) {
            case F::Ref: {
                TPSXRef& r = refNo == 0 ? ins.a : refNo == 1 ? ins.b : ins.c;
                const std::size_t before = constSlots.size();
                ok = d.ref(r, plain, constSlots);
                if (ok && constSlots.size() > before)
                    pendingUses.push_back(
                        {static_cast<std::uint32_t>(out->insns.size()), refNo, constSlots.back()});
                ++refNo;
                break;
            }
            case F::CalcOp:
            case F::CompareOp:
            case F::TryKind:
            case F::Flag8: {
                std::uint8_t b = 0;
                ok = d.u8(b);
                ins.sub = b;
                break;
            }
            default: ok = d.u32(imm); break;
            }
        }
        if (!ok) {
            complete = false;
            break;
        }
        ins.end = d.pos();
        switch (ins.op) {
        case XOp::Assign:
        case XOp::Calc:
        case XOp::PushVar:
        case XOp::Compare:
        case XOp::Inc:
        case XOp::Dec:
            if (isConst(ins.a)) plain = false; // a constant as destination
            break;
        case XOp::SetPointer:
            // Constants on either side are refused, by the byte interpreter.
            if (isConst(ins.a) || isConst(ins.b)) plain = false;
            break;
        case XOp::Call: ins.target = imm; break;
        case XOp::PushType:
            ins.target = imm;
            if (imm >= exec.types().size()) {
                plain = false;
            } else {
                ins.pushType = exec.types()[imm].get();
                ins.pushBytes = TPSStack::slotBytes(ins.pushType);
                const auto code = static_cast<std::uint8_t>(ins.pushType->baseCode());
                ins.numberSlot = code >= 1 && code < static_cast<std::uint8_t>(BT::BaseString) &&
                                 ins.pushBytes == kNumberSlotBytes;
                ins.wordSlot = ins.numberSlot && ins.pushType->realSize() == 8;
            }
            break;
        default: break;
        }
        if (ins.op == XOp::Calc && ins.sub >= kCalcOpCount) plain = false;
        if (ins.op == XOp::Compare && ins.sub >= kCompareOpCount) plain = false;
        if (IsJump(ins.op)) ins.targetPos = ins.end + imm;
        if (!plain) ins.op = XOp::Generic;
        index[ins.pos] = static_cast<std::uint32_t>(out->insns.size());
        out->insns.push_back(ins);
        constUses.insert(constUses.end(), pendingUses.begin(), pendingUses.end());
    }
    // Every record has a successor: the end of the body, or at the first instruction that could
    // not be read, a record that hands it to the byte interpreter (which reports it).
    TPSXInsn last;
    last.op = complete ? XOp::AtEnd : XOp::Generic;
    last.pos = last.end = out->insns.empty() ? 0 : out->insns.back().end;
    if (complete) index[len] = static_cast<std::uint32_t>(out->insns.size());
    out->insns.push_back(last);
    // Constant addresses, now that the pool is complete.
    for (const ConstUse& u : constUses) {
        TPSXInsn& ins = out->insns[u.insn];
        TPSXRef& r = u.operand == 0 ? ins.a : u.operand == 1 ? ins.b : ins.c;
        r.constData = out->consts.itemData(u.slot);
    }
    // Fixed operands: their address and type need no lookup when the record runs.
    for (TPSXInsn& ins : out->insns)
        for (TPSXRef* r : {&ins.a, &ins.b, &ins.c}) {
            r->frame = r->mode == TPSXRefMode::Var && !r->var.slot;
            if (r->mode == TPSXRefMode::Const) {
                if (r->constType) {
                    r->fixed = r->constData;
                    r->fixedType = r->constType->baseType();
                }
                continue;
            }
            // A global: its slot and type stay put while the record form is current.
            if (!r->var.slot) continue;
            auto* data = static_cast<std::byte*>(TPSStack::slotData(r->var.slot));
            const TPSTypeRec* t = TPSStack::slotType(r->var.slot);
            if (!t) continue;
            const auto fix = [r](std::byte* d, const TPSTypeRec* type) {
                if (type->baseType() == BT::BasePointer) return; // a reference, followed each time
                r->fixed = d;
                r->fixedType = type->baseType();
                r->fixedRec = type;
            };
            if (r->mode == TPSXRefMode::Var) {
                fix(data, t);
            } else if (isFixedContainer(t)) {
                // A part selected by a constant lies at a fixed place inside it.
                if (r->mode == TPSXRefMode::ConstIndex &&
                    selectIn(data, t, r->index) == TIFException::ErNoError)
                    fix(data, t);
            } else if (t->baseType() == BT::BaseArray) {
                // A dynamic array's block moves, but its element type does not.
                r->arrayElem = static_cast<const TPSTypeRec_Array*>(t)->elementType;
                if (r->arrayElem && r->mode == TPSXRefMode::VarIndex && r->indexVar.slot) {
                    const TPSTypeRec* it = TPSStack::slotType(r->indexVar.slot);
                    r->indexFixed =
                        it && (it->baseType() == BT::BaseS32 || it->baseType() == BT::BaseU32);
                }
            }
        }
    // Jump targets as record indexes; a target inside an operand or outside the body is left
    // to the byte interpreter (kXNoIndex).
    for (TPSXInsn& ins : out->insns)
        if (IsJump(ins.op))
            ins.target = ins.targetPos < index.size() ? index[ins.targetPos] : kXNoIndex;
    // The frame's shape, from the instructions as they are read.
    TPSFrameShape shape;
    AnalyseFrame(exec, proc, out->insns, shape);
    // Compare-and-jump: a comparison into a slot that the next instruction tests, or the one
    // after an opPop (which drops a temporary above the tested slot).
    for (std::size_t i = 0; i + 2 < out->insns.size(); ++i) {
        TPSXInsn& c = out->insns[i];
        if (c.op != XOp::Compare || c.a.mode != TPSXRefMode::Var) continue;
        const TPSXInsn& next = out->insns[i + 1];
        const bool popFirst = next.op == XOp::Pop;
        const TPSXInsn& j = popFirst ? out->insns[i + 2] : next;
        if ((j.op == XOp::JumpFalse || j.op == XOp::JumpTrue) && sameVar(c.a, j.a)) {
            c.op = popFirst ? XOp::ComparePopJump : XOp::CompareJump;
            c.span = popFirst ? 3 : 2;
        }
    }
    // An `if` condition: a Boolean pushed, the comparison written into it, the flag set from it,
    // the Boolean dropped and the flag tested.
    for (std::size_t i = 0; i + 5 < out->insns.size(); ++i) {
        TPSXInsn& pt = out->insns[i];
        const TPSXInsn& c = out->insns[i + 1];
        const TPSXInsn& sf = out->insns[i + 2];
        if (pt.op != XOp::PushType || c.op != XOp::Compare || sf.op != XOp::SetFlag ||
            out->insns[i + 3].op != XOp::Pop || out->insns[i + 4].op != XOp::JumpFlag ||
            pt.target >= exec.types().size() || exec.types()[pt.target]->baseType() != BT::BaseU8 ||
            !c.a.frame || !sameVar(sf.a, c.a))
            continue;
        pt.op = XOp::CompareFlagJump;
        pt.span = 5;
        const auto cmp = static_cast<TPSCompareOp>(c.sub);
        pt.intConstant = c.b.frame && isOrderingComparison(cmp) && intConstant(c.c, pt.constant);
        // The flag for each order of the slot against the constant, inverted as opSetFlag does.
        if (pt.intConstant)
            pt.flagMask = static_cast<std::uint8_t>((integerComparisonHolds(cmp, 0, 1) |
                                                     integerComparisonHolds(cmp, 0, 0) << 1 |
                                                     integerComparisonHolds(cmp, 1, 0) << 2) ^
                                                    (sf.sub != 0 ? 7 : 0));
    }
    // A reference made for a single instruction on one of its fields or elements.
    for (std::size_t i = 0; i + 3 < out->insns.size(); ++i) {
        TPSXInsn& pt = out->insns[i];
        const TPSXInsn& sp = out->insns[i + 1];
        const TPSXInsn& op = out->insns[i + 2];
        if (pt.op != XOp::PushType || sp.op != XOp::SetPointer ||
            (op.op != XOp::Assign && op.op != XOp::Calc) || out->insns[i + 3].op != XOp::Pop ||
            exec.types()[pt.target]->baseType() != BT::BasePointer || !sp.a.frame)
            continue;
        pt.op = XOp::FieldOp;
        pt.span = 4;
        resolveField(pt, sp, op);
    }
    // A call of a floating-point built-in on the temporary just pushed: the reference to the
    // result, the call, and the two pops that drop the reference and the argument (one pop for
    // Pi, which takes none).
    const auto& procs = exec.procs();
    for (std::size_t i = 0; i + 2 < out->insns.size(); ++i) {
        TPSXInsn& pv = out->insns[i];
        const TPSXInsn& call = out->insns[i + 1];
        if (pv.op != XOp::PushVar || call.op != XOp::Call || call.target >= procs.size() ||
            !procs[call.target]->isExternal())
            continue;
        const auto m = MathRoutineOf(static_cast<const TPSExternalProcRec&>(*procs[call.target]));
        if (m == TPSMathRoutine::None) continue;
        const std::size_t pops = m == TPSMathRoutine::Pi ? 1 : 2;
        if (i + 1 + pops >= out->insns.size() || out->insns[i + 2].op != XOp::Pop ||
            (pops == 2 && out->insns[i + 3].op != XOp::Pop))
            continue;
        pv.op = XOp::MathCall;
        pv.span = static_cast<std::uint8_t>(2 + pops);
        pv.sub = static_cast<std::uint8_t>(m);
        pv.target = call.target;
        out->mathCalls.emplace_back(call.target, pv.sub);
    }
    // Calls of the script's own routines know their callee.
    for (TPSXInsn& call : out->insns) {
        if (call.op != XOp::Call || call.target >= procs.size() || procs[call.target]->isExternal())
            continue;
        call.callee = static_cast<TPSInternalProcRec*>(procs[call.target].get());
        out->callees.emplace_back(call.target, call.callee);
    }
    // A for loop's bound: a temporary Integer pushed, assigned, maybe offset (`to n - 1`), and
    // compared with the loop variable, then dropped before the jump.
    for (std::size_t i = 0; i + 5 < out->insns.size(); ++i) {
        TPSXInsn& pt = out->insns[i];
        const TPSXInsn& as = out->insns[i + 1];
        if (pt.op != XOp::PushType || pt.span != 1 ||
            exec.types()[pt.target]->baseType() != BT::BaseS32 || as.op != XOp::Assign ||
            !as.a.frame)
            continue;
        std::size_t c = i + 2;
        const TPSXInsn& calc = out->insns[c];
        if (calc.op == XOp::Calc && sameVar(calc.a, as.a) &&
            (calc.sub == static_cast<std::uint8_t>(TPSCalcOp::calcAdd) ||
             calc.sub == static_cast<std::uint8_t>(TPSCalcOp::calcSub) ||
             calc.sub == static_cast<std::uint8_t>(TPSCalcOp::calcMul)))
            ++c;
        const TPSXInsn& cmp = out->insns[c];
        if (cmp.op != XOp::ComparePopJump || !sameVar(cmp.c, as.a) || sameVar(cmp.a, as.a) ||
            sameVar(cmp.b, as.a))
            continue;
        pt.op = XOp::BoundJump;
        pt.span = static_cast<std::uint8_t>(c - i + cmp.span);
    }
    // An operand computed into a new temporary: pushed, assigned, and combined with one more.
    for (std::size_t i = 0; i + 2 < out->insns.size(); ++i) {
        TPSXInsn& pt = out->insns[i];
        const TPSXInsn& as = out->insns[i + 1];
        const TPSXInsn& calc = out->insns[i + 2];
        if (pt.op == XOp::PushType && pt.span == 1 && pt.numberSlot && as.op == XOp::Assign &&
            as.span == 1 && as.a.frame && calc.op == XOp::Calc && calc.span == 1 &&
            sameVar(calc.a, as.a)) {
            pt.op = XOp::PushCalc;
            pt.span = 3;
            const auto op = static_cast<TPSCalcOp>(calc.sub);
            pt.intConstant = pt.pushType->baseType() == BT::BaseS32 && as.b.frame &&
                             (op == TPSCalcOp::calcAdd || op == TPSCalcOp::calcSub ||
                              op == TPSCalcOp::calcMul) &&
                             intConstant(calc.b, pt.constant);
        }
    }
    // A floating-point temporary combined with an Integer constant (`x - 1`): the typed paths
    // read the constant as the Double it stands for, which is how the operation itself reads it
    // (the record keeps the Integer for the generic operation). Only where the temporary's type
    // is certain: the PushCalc pushes it, and no jump lands on its opCalc.
    {
        const std::vector<bool> targeted = JumpTargets(out->insns);
        std::vector<std::size_t> widened;
        for (std::size_t i = 0; i + 2 < out->insns.size(); ++i) {
            const TPSXInsn& pt = out->insns[i];
            if (pt.op != XOp::PushCalc) continue;
            const BT bt = pt.pushType->baseType();
            const TPSXInsn& calc = out->insns[i + 2];
            std::int32_t v;
            if ((bt == BT::BaseDouble || bt == BT::BaseExtended) &&
                isRealOp(static_cast<TPSCalcOp>(calc.sub)) && !targeted[i + 2] &&
                intConstant(calc.b, v))
                widened.push_back(i + 2);
        }
        out->realConsts.resize(widened.size()); // not resized again: the records point into it
        for (std::size_t k = 0; k < widened.size(); ++k) {
            TPSXRef& b = out->insns[widened[k]].b;
            out->realConsts[k] = static_cast<double>(ld<std::int32_t>(b.fixed));
            b.fixed = &out->realConsts[k];
            b.fixedType = BT::BaseDouble;
        }
    }
    // Pairs that the compiler emits around nearly every expression: a temporary pushed and
    // assigned its first value, a result combined into its destination and the temporary
    // dropped, and the end of a for loop. Records already fused with their successors stay as
    // they are (the fused handlers read the records after them).
    for (std::size_t i = 0; i + 1 < out->insns.size();) {
        TPSXInsn& first = out->insns[i];
        const XOp second = out->insns[i + 1].op;
        XOp pair = XOp::Generic;
        if (first.span == 1) {
            if (first.op == XOp::PushType && second == XOp::Assign)
                pair = XOp::PushAssign;
            else if (first.op == XOp::Calc && second == XOp::Pop)
                pair = XOp::CalcPop;
            else if (first.op == XOp::Assign && second == XOp::Pop)
                pair = XOp::AssignPop;
            else if (first.op == XOp::Pop && second == XOp::Pop)
                pair = XOp::PopPop;
            else if (first.op == XOp::PushType && second == XOp::SetPointer && first.pushType &&
                     first.pushType->baseType() == BT::BasePointer &&
                     first.pushType->realSize() == sizeof(TPSPointerValue) &&
                     out->insns[i + 1].a.frame)
                pair = XOp::PushRef;
            else if (first.op == XOp::Inc && second == XOp::Goto)
                pair = XOp::IncGoto;
        }
        if (pair == XOp::Generic) {
            i += first.span;
            continue;
        }
        first.op = pair;
        first.span = 2;
        i += 2;
    }
    BuildBlocks(exec, *out, shape.fixed);
    // A call of one of the script's routines with one number argument computed just before it,
    // and the reference to its result if it has one: the slots and the frame pushed at once.
    for (std::size_t i = 0; i < out->insns.size();) {
        TPSXInsn& arg = out->insns[i];
        const std::size_t span = arg.span;
        if ((arg.op == XOp::PushCalc || (arg.op == XOp::PushAssign && arg.numberSlot)) &&
            i + span + 1 < out->insns.size()) {
            std::size_t c = i + span;
            if (out->insns[c].op == XOp::PushVar) ++c;
            const TPSXInsn& call = out->insns[c];
            if (call.op == XOp::Call && call.callee) {
                arg.op = XOp::ArgCall;
                arg.argSpan = static_cast<std::uint8_t>(span);
                arg.span = static_cast<std::uint8_t>(c + 1 - i);
                i = c + 1;
                continue;
            }
        }
        i += span;
    }
    MarkFrame(shape, *out);
    // The records are final: jumps and calls may point at them.
    for (TPSXInsn& ins : out->insns)
        if (IsJump(ins.op) && ins.target != kXNoIndex) ins.jumpTo = &out->insns[ins.target];
    out->starts.resize(index.size());
    for (std::size_t pos = 0; pos < index.size(); ++pos)
        if (index[pos] != kXNoIndex) out->starts[pos] = &out->insns[index[pos]];
    out->entry = out->at(0);
    return out;
}

std::vector<bool> JumpTargets(const std::vector<TPSXInsn>& insns) {
    std::vector<bool> targeted(insns.size(), false);
    for (const TPSXInsn& in : insns)
        if (IsJump(in.op) && in.target < targeted.size()) targeted[in.target] = true;
    return targeted;
}

bool PredecodeCurrent(const TPSFastCode& code, const TPSExec& exec,
                      const TPSInternalProcRec& proc) {
    if (code.body != &proc.body || code.bodySize != proc.body.size() ||
        code.typeCount != exec.types().size() || code.globalCount != exec.globalCount() ||
        code.firstGlobal != exec.globalVar(0))
        return false;
    const auto& procs = exec.procs();
    for (const auto& [procNo, callee] : code.callees)
        if (procNo >= procs.size() || procs[procNo].get() != callee) return false;
    for (const auto& [procNo, routine] : code.mathCalls)
        if (procNo >= procs.size() || !procs[procNo]->isExternal() ||
            static_cast<std::uint8_t>(
                MathRoutineOf(static_cast<const TPSExternalProcRec&>(*procs[procNo]))) != routine)
            return false;
    return true;
}

} // namespace nelvora::ps
