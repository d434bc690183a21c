// Expressions: parsing into TPSValue trees, identifier resolution, selectors, calls, the
// result-type rules of the operators and assignment compatibility.

#include "uPSCompilerImpl.h"

#include <cerrno>
#include <cstdlib>
#include <utility>

namespace nelvora {

using E = TPSPascalCompilerErrorType;
using T = TPSPasToken;
using Op = TPSBinOperatorType;
using Impl = TPSPascalCompiler::Impl;

namespace {

bool IsStrOrPChar(const TPSType* t) {
    return IsStringLike(t) || (t && t->baseType == TPSBaseType::BasePChar);
}
// These type codes make a concatenation yield tUnicodeString in BinResultType, even if just one
// side has one of them. A null type counts as not wide.
bool IsWideKind(const TPSType* t) {
    const auto c = t ? t->Code() : 0;
    return c == 19 || c == 20 || c == 28;
}
bool IsArrayType(const TPSType* t) {
    return t &&
           (t->baseType == TPSBaseType::BaseArray || t->baseType == TPSBaseType::BaseStaticArray);
}
bool IsClassType(const TPSType* t) {
    return t && t->baseType == TPSBaseType::BaseClass;
}

} // namespace

// Takes the position of the current token, so it has to run before Next() moves on.
void Impl::SetPos(TPSValue& v) const {
    v.pos = parser.tokenPos();
    v.row = parser.row();
    v.col = parser.col();
}

// Any kind other than global, local and parameter gives a stack variable node. The type is stored
// as given, since TypeOf resolves it on reading.
TPSValuePtr Impl::NewVarNode(TPSValueKind kind, std::uint32_t varNo, TPSType* type) {
    std::unique_ptr<TPSValueVar> v;
    switch (kind) {
    case TPSValueKind::GlobalVar: v = std::make_unique<TPSValueGlobalVar>(); break;
    case TPSValueKind::LocalVar: v = std::make_unique<TPSValueLocalVar>(); break;
    case TPSValueKind::ParamVar: v = std::make_unique<TPSValueParamVar>(); break;
    default: v = std::make_unique<TPSValueAllocatedStackVar>(); break;
    }
    v->varNo = varNo;
    v->varType = type;
    SetPos(*v);
    return v;
}

// The node gets the current token's position, so create it before calling Next(). Only the type is
// set; the caller fills in the value.
TPSValuePtr Impl::NewConst(TPSType* type) {
    auto d = std::make_unique<TPSValueData>();
    d->data.type = type;
    SetPos(*d);
    return d;
}

// Gives the resolved type of a node, or null for a call to a routine without a result. Callers
// test for null and report ecNoResult before they use the type.
TPSType* Impl::TypeOf(const TPSValue* v) {
    switch (v->kind) {
    case TPSValueKind::GlobalVar:
    case TPSValueKind::LocalVar:
    case TPSValueKind::ParamVar:
    case TPSValueKind::AllocatedStackVar:
        return PSResolve(static_cast<const TPSValueVar*>(v)->Type());
    case TPSValueKind::Data: return PSResolve(static_cast<const TPSValueData*>(v)->data.type);
    case TPSValueKind::UnOp: return PSResolve(static_cast<const TPSUnValueOp*>(v)->type);
    case TPSValueKind::BinOp: return PSResolve(static_cast<const TPSBinValueOp*>(v)->type);
    case TPSValueKind::Nil: return tPointer;
    case TPSValueKind::ProcPtr: return tAnyMethod;
    case TPSValueKind::ProcNo:
    case TPSValueKind::ProcVal: return PSResolve(static_cast<const TPSValueProc*>(v)->resultType);
    case TPSValueKind::Array: {
        auto* a = static_cast<const TPSValueArray*>(v);
        // A list has no element type of its own yet. Unless a set type was fixed for it, it counts
        // as an array of Variant until its destination is known.
        return a->setType ? a->setType : tVariantArray;
    }
    case TPSValueKind::Replace:
        return PSResolve(static_cast<const TPSValueReplace*>(v)->replacing->Type());
    default: return nullptr;
    }
}

// Tells whether computing v may read variable varNo; EmitInto asks this before it computes an
// operation in place. It errs towards true: fields are not told apart, so r.a counts as reading
// r.b, and the cost is one temporary.
bool Impl::ReadsVar(const TPSValue* v, std::uint32_t varNo) const {
    if (!v) return false;
    if (v->IsVar()) {
        auto* vv = static_cast<const TPSValueVar*>(v);
        if (vv->varNo == varNo) return true;
        // Index values are read as well: a[i] reads both a and i.
        for (auto& it : vv->recItems)
            if (auto* sv = dynamic_cast<const TPSSubValue*>(it.get());
                sv && ReadsVar(sv->subNo.get(), varNo))
                return true;
        return false;
    }
    switch (v->kind) {
    case TPSValueKind::UnOp: return ReadsVar(static_cast<const TPSUnValueOp*>(v)->val.get(), varNo);
    case TPSValueKind::BinOp: {
        auto* b = static_cast<const TPSBinValueOp*>(v);
        return ReadsVar(b->left.get(), varNo) || ReadsVar(b->right.get(), varNo);
    }
    case TPSValueKind::ProcNo:
    case TPSValueKind::ProcVal: {
        // A call may change any global it can reach; stack slots only through its arguments.
        if (!IsStackRelative(varNo)) return true;
        // For a stack slot the arguments decide, and for a call through a procedural value also
        // the variable that holds the routine.
        auto* p = static_cast<const TPSValueProc*>(v);
        for (auto& a : p->params)
            if (ReadsVar(a.val.get(), varNo)) return true;
        return v->kind == TPSValueKind::ProcVal &&
               ReadsVar(static_cast<const TPSValueProcVal*>(v)->procVal.get(), varNo);
    }
    case TPSValueKind::Array:
        for (auto& it : static_cast<const TPSValueArray*>(v)->items)
            if (ReadsVar(it.get(), varNo)) return true;
        return false;
    case TPSValueKind::Replace: {
        auto* r = static_cast<const TPSValueReplace*>(v);
        return ReadsVar(r->replaced.get(), varNo) || ReadsVar(r->replacing.get(), varNo);
    }
    default: return false;
    }
}

// expression := additive { relop additive }      relop := = <> < > <= >= in is
TPSValuePtr Impl::ParseExpression() {
    // Folding runs once, over the finished tree. Parentheses, lists and casts call ParseRelation
    // instead and leave the folding to the outermost expression.
    TPSValuePtr v = ParseRelation();
    if (!v || !Fold(v)) return nullptr;
    return v;
}

TPSValuePtr Impl::ParseRelation() {
    TPSValuePtr l = ParseAdditive();
    // Each turn makes the tree so far the left operand of the next operator, so operators of one
    // level group from the left. A null from MakeBin ends the loop and is returned.
    while (l) {
        Op op;
        switch (Tok()) {
        case T::tokEqual: op = Op::cmpEqual; break;
        case T::tokNotEqual: op = Op::cmpNotEqual; break;
        case T::tokLess: op = Op::cmpLess; break;
        case T::tokGreater: op = Op::cmpGreater; break;
        case T::tokLessEqual: op = Op::cmpLessEqual; break;
        case T::tokGreaterEqual: op = Op::cmpGreaterEqual; break;
        case T::tokIn: op = Op::cmpIn; break;
        case T::tokIs: op = Op::cmpIs; break;
        default: return l;
        }
        // This node only carries the operator's position, taken before Next() skips it, so that
        // MakeBin can report a type mismatch at the operator rather than at an operand.
        TPSValue at(TPSValueKind::Nil);
        SetPos(at);
        Next();
        // Lets the next factor be a bare class name. ParseFactor clears the flag as it reads it,
        // so it applies to the factor right after `is` and not to anything nested deeper.
        typeOperand = op == Op::cmpIs;
        TPSValuePtr r = ParseAdditive();
        if (!r) return nullptr;
        l = MakeBin(std::move(l), std::move(r), op, at);
    }
    return l;
}

// additive := term { (+ | - | or | xor) term }
TPSValuePtr Impl::ParseAdditive() {
    TPSValuePtr l = ParseTerm();
    while (l) {
        Op op;
        switch (Tok()) {
        case T::tokPlus: op = Op::calcAdd; break;
        case T::tokMinus: op = Op::calcSub; break;
        case T::tokOr: op = Op::calcOr; break;
        case T::tokXor: op = Op::calcXor; break;
        default: return l;
        }
        TPSValue at(TPSValueKind::Nil);
        SetPos(at);
        Next();
        TPSValuePtr r = ParseTerm();
        if (!r) return nullptr;
        // Grouping from the left matters for subtraction: 10 - 3 - 2 becomes (10 - 3) - 2 = 5, not
        // 10 - (3 - 2) = 9.
        l = MakeBin(std::move(l), std::move(r), op, at);
    }
    return l;
}

// term := factor { (* | / | div | mod | and | shl | shr | as) factor }
TPSValuePtr Impl::ParseTerm() {
    TPSValuePtr l = ParseFactor();
    while (l) {
        Op op;
        switch (Tok()) {
        case T::tokMultiply: op = Op::calcMul; break;
        case T::tokDivide: op = Op::calcDiv; break;
        case T::tokDiv: op = Op::calcIntDiv; break;
        case T::tokMod: op = Op::calcMod; break;
        case T::tokAnd: op = Op::calcAnd; break;
        case T::tokShl: op = Op::calcShl; break;
        case T::tokShr: op = Op::calcShr; break;
        case T::tokAs: op = Op::calcAs; break;
        default: return l;
        }
        TPSValue at(TPSValueKind::Nil);
        SetPos(at);
        Next();
        // As for `is`, the right side of `as` may be a bare class name.
        typeOperand = op == Op::calcAs;
        TPSValuePtr r = ParseFactor();
        if (!r) return nullptr;
        l = MakeBin(std::move(l), std::move(r), op, at);
    }
    return l;
}

// factor := ( expression ) | [ list ] | literal | nil | @Ident | not factor | (+|-) term
//         | chr ( expression ) | ord ( expression ) | designator
TPSValuePtr Impl::ParseFactor() {
    // Reads and clears the flag in one step, before any recursion, so in `x is (T)` the name
    // inside the parentheses is treated as an ordinary identifier.
    const bool typeOk = std::exchange(typeOperand, false);
    NestingGuard guard(*this);
    if (!guard.ok) return nullptr;
    TPSValue at(TPSValueKind::Nil);
    SetPos(at);
    switch (Tok()) {
    case T::tokOpenRound: {
        Next();
        // Parentheses leave no node behind; the grouping lives in the shape of the tree.
        TPSValuePtr v = ParseRelation();
        if (!v) return nullptr;
        if (!Expect(T::tokCloseRound, E::ecCloseRoundExpected)) return nullptr;
        return v;
    }
    case T::tokOpenBlock: {
        auto arr = std::make_unique<TPSValueArray>();
        SetPos(*arr);
        Next();
        if (!Is(T::tokCloseBlock)) {
            for (;;) {
                TPSValuePtr e = ParseRelation();
                if (!e) return nullptr;
                arr->items.push_back(std::move(e));
                TPSValuePtr hi;
                if (Is(T::tokTwoDots)) { // lo..hi, for a set constructor
                    Next();
                    if (!(hi = ParseRelation())) return nullptr;
                }
                // One entry is added for each item, null for a single value, so items[i] and
                // highs[i] stay in step. An empty list [] leaves both empty.
                arr->highs.push_back(std::move(hi));
                if (!Is(T::tokComma)) break;
                Next();
            }
        }
        if (!Expect(T::tokCloseBlock, E::ecCloseBlockExpected)) return nullptr;
        return arr;
    }
    case T::tokIntegerLit:
    case T::tokHexLit: return ParseNumberLit();
    case T::tokRealLit: {
        TPSValuePtr d = NewConst(tExtended);
        try {
            static_cast<TPSValueData*>(d.get())->data.f = StrToFloat(parser.tokenText());
        } catch (const EPSConvertError&) {
            Error(E::ecSyntaxError);
            return nullptr;
        }
        Next();
        return d;
    }
    case T::tokStringLit:
    case T::tokCharLit: return ParseStringLit();
    case T::tokNil: {
        auto n = std::make_unique<TPSValueNil>();
        SetPos(*n);
        Next();
        return n;
    }
    case T::tokAddressOf: {
        Next();
        if (!Is(T::tokIdentifier)) {
            Error(E::ecIdentifierExpected);
            return nullptr;
        }
        const std::string up = parser.tokenText();
        if (FindNestedProc(up) >= 0) {
            Error(E::ecCustomError, "A routine declared inside a routine cannot be used as a "
                                    "procedural value");
            return nullptr;
        }
        // The index in procs is the routine number the constant carries. Entries that are not
        // internal procedures fail the dynamic_cast, so @ works on the script's own routines and
        // not on imported ones.
        for (std::size_t i = 0; i < procs.size(); ++i)
            if (auto* ip = dynamic_cast<TPSInternalProcedure*>(procs[i]); ip && ip->name == up) {
                auto p = std::make_unique<TPSValueProcPtr>();
                p->pos = at.pos, p->row = at.row, p->col = at.col;
                p->procNo = static_cast<std::uint32_t>(i);
                Next();
                return p;
            }
        Error(E::ecUnknownIdentifier, parser.tokenVerbatim());
        return nullptr;
    }
    case T::tokNot: {
        Next();
        // `not` takes a single factor, so not a and b means (not a) and b.
        TPSValuePtr v = ParseFactor();
        if (!v) return nullptr;
        TPSType* t = TypeOf(v.get());
        if (!t) {
            ErrorAt(v.get(), E::ecNoResult);
            return nullptr;
        }
        if (!IsBooleanType(t) && !IsIntType(t) && !IsVariantType(t)) {
            ErrorAt(v.get(), E::ecTypeMismatch);
            return nullptr;
        }
        auto u = std::make_unique<TPSUnValueOp>();
        u->pos = at.pos, u->row = at.row, u->col = at.col;
        u->op = TPSUnOperatorType::otNot;
        u->type = t;
        u->val = std::move(v);
        return u;
    }
    case T::tokMinus:
    case T::tokPlus: {
        const bool minus = Is(T::tokMinus);
        Next();
        // The sign takes a whole term: -7 mod 3 is -(7 mod 3) = -1, while -2 + 3 ends the term
        // before the plus and gives 1.
        TPSValuePtr v = ParseTerm();
        if (!v) return nullptr;
        TPSType* t = TypeOf(v.get());
        if (!t) {
            ErrorAt(v.get(), E::ecNoResult);
            return nullptr;
        }
        if (!IsNumericType(t) && !IsVariantType(t)) {
            ErrorAt(v.get(), E::ecTypeMismatch);
            return nullptr;
        }
        // A leading plus has no effect beyond the type check above, so the operand is returned as
        // it is.
        if (!minus) return v;
        auto u = std::make_unique<TPSUnValueOp>();
        u->pos = at.pos, u->row = at.row, u->col = at.col;
        u->op = TPSUnOperatorType::otMinus;
        u->type = t;
        u->val = std::move(v);
        return u;
    }
    case T::tokChr:
    case T::tokOrd: {
        const bool isChr = Is(T::tokChr);
        Next();
        if (!Expect(T::tokOpenRound, E::ecOpenRoundExpected)) return nullptr;
        TPSValuePtr v = ParseRelation();
        if (!v) return nullptr;
        TPSType* t = TypeOf(v.get());
        const bool ok = isChr ? IsIntType(t)
                              : (IsIntType(t) ||
                                 (t && (t->Code() == 18 || t->Code() == 20 || t->Code() == 129)));
        if (!ok) {
            ErrorAt(v.get(), E::ecTypeMismatch);
            return nullptr;
        }
        if (!Expect(T::tokCloseRound, E::ecCloseRoundExpected)) return nullptr;
        // Both become a cast node, which EmitUnInto carries out as an assignment to a Char or
        // LongWord slot.
        auto u = std::make_unique<TPSUnValueOp>();
        u->pos = at.pos, u->row = at.row, u->col = at.col;
        u->op = TPSUnOperatorType::otCast;
        u->type = isChr ? tChar : tLongWord;
        u->val = std::move(v);
        return u;
    }
    case T::tokIdentifier:
        // A null from ParseTypeRef without an error means the name is not a bare class name; the
        // token is still current, and it is then resolved as an ordinary identifier.
        if (typeOk)
            if (TPSValuePtr r = ParseTypeRef()) return r;
        return ParseIdentifier(false);
    default: Error(E::ecSyntaxError); return nullptr;
    }
}

// typeref := ClassTypeName      (not followed by a cast's `(` or a member's `.`)
TPSValuePtr Impl::ParseTypeRef() {
    TPSType* t = FindType(parser.tokenText());
    if (!t || t->baseType != TPSBaseType::BaseClass) return nullptr;
    // Whether the name stands alone shows only in the next token. If `(` or `.` follows, it is a
    // cast or a member such as a constructor, so the parser goes back and ParseIdentifier reads it
    // anew.
    const auto saved = parser.saveState();
    TPSValuePtr d = NewConst(GetTypeByCode(TPSBaseType::BaseTypeRef));
    Next();
    if (Is(T::tokOpenRound) || Is(T::tokPeriod)) {
        parser.restoreState(saved);
        return nullptr;
    }
    auto* data = static_cast<TPSValueData*>(d.get());
    // typeRef is what MakeBin checks to accept `is` and `as`; the number in data.i is what
    // WriteConst puts into the code.
    data->typeRef = t;
    data->data.i = UseType(t)->finalTypeNo;
    return d;
}

// number := IntegerLit | HexLit
TPSValuePtr Impl::ParseNumberLit() {
    // text refers to the parser's current token, so it is used up before Next() is called.
    const std::string& text = parser.tokenText();
    std::int64_t v = 0;
    bool ok = true;
    if (!text.empty() && text[0] == '$') {
        // At most 16 digits after the `$`, which fill 64 bits exactly. All 64 bits set reads as
        // -1, which then fits a LongInt.
        ok = text.size() > 1 && text.size() <= 17;
        std::uint64_t u = 0;
        for (std::size_t i = 1; ok && i < text.size(); ++i) {
            const char c = text[i];
            const int d = c >= '0' && c <= '9'   ? c - '0'
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                 : -1;
            ok = d >= 0;
            u = u * 16 + static_cast<std::uint64_t>(d < 0 ? 0 : d);
        }
        v = ok ? static_cast<std::int64_t>(u) : 0;
    } else {
        for (char c : text) {
            const int d = c - '0';
            // Tests for overflow before multiplying. With v = 922337203685477580 a next digit 7
            // still gives INT64_MAX, while for 8 the limit drops to ...579 and the loop stops. A
            // number that does not fit yields 0.
            if (v > (INT64_MAX - d) / 10) {
                ok = false;
                break;
            }
            v = v * 10 + d;
        }
        if (!ok) v = 0;
    }
    // Picks the first type that holds the value: 2147483647 is a LongInt, 2147483648 a LongWord
    // and 4294967296 an Int64.
    TPSType* t = v >= INT32_MIN && v <= INT32_MAX ? tLongInt
                 : v >= 0 && v <= 0xFFFFFFFFLL    ? tLongWord
                                                  : tInt64;
    TPSValuePtr d = NewConst(t);
    static_cast<TPSValueData*>(d.get())->data.i = v;
    Next();
    return d;
}

// string := (StringLit | CharLit) { StringLit | CharLit }   (no two StringLits in a row)
TPSValuePtr Impl::ParseStringLit() {
    TPSValuePtr d = NewConst(tString);
    // The text is built as bytes and as 16-bit units side by side, because a wide character may
    // still turn up after narrow parts and decide the type of the whole literal.
    std::string bytes;
    std::u16string wide;
    bool isWide = false, lastWasString = false;
    while (Is(T::tokStringLit) || Is(T::tokCharLit)) {
        const std::string& text = parser.tokenText();
        if (Is(T::tokStringLit)) {
            // Two quoted parts need a character code between them: 'a'#13'b' is one literal, while
            // two quoted tokens in a row are a syntax error.
            if (lastWasString) {
                Error(E::ecSyntaxError);
                return nullptr;
            }
            lastWasString = true;
            // The loop skips the enclosing quotes. An inner quote is written doubled, so after
            // adding one its twin is skipped: 'it''s' gives it's.
            for (std::size_t i = 1; i + 1 < text.size(); ++i) {
                bytes.push_back(text[i]);
                wide.push_back(static_cast<unsigned char>(text[i]));
                if (text[i] == '\'') ++i;
            }
        } else {
            lastWasString = false;
            std::uint32_t code = 0;
            if (text.size() > 1 && text[1] == '$') {
                for (std::size_t i = 2; i < text.size(); ++i) {
                    const char c = text[i];
                    // Setting bit 0x20 turns A to F into lower case, so one subtraction serves
                    // both spellings. The mask keeps the running code within 24 bits, so a long
                    // digit string cannot overflow it.
                    const std::uint32_t dgt = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
                    code = (code * 16 + dgt) & 0xFFFFFF;
                }
            } else {
                for (std::size_t i = 1; i < text.size(); ++i)
                    code = (code * 10 + static_cast<std::uint32_t>(text[i] - '0')) & 0xFFFFFF;
            }
            // A code above 255 makes the whole literal wide: #$20AC is 8364 and does, #10 does
            // not. The byte version is still filled but is then not used.
            if (code > 255) isWide = true;
            bytes.push_back(static_cast<char>(code & 0xFF));
            wide.push_back(static_cast<char16_t>(code & 0xFFFF));
        }
        Next();
    }
    auto& data = static_cast<TPSValueData*>(d.get())->data;
    if (isWide || owner.utf8Decode) {
        // A literal of exactly one character gets a character type and also stores its code in i,
        // so it can act as an ordinal, for example as a set element. An empty literal is a string.
        data.type = wide.size() == 1 ? tWideChar : tUnicodeString;
        if (wide.size() == 1) data.i = wide[0];
        data.ws = std::move(wide);
    } else {
        data.type = bytes.size() == 1 ? tChar : tString;
        if (bytes.size() == 1) data.i = static_cast<unsigned char>(bytes[0]);
        data.s = std::move(bytes);
    }
    return d;
}

// designator := Ident { selector }     (resolved: with, Result, params, locals, globals,
//               type cast, routine call, constant)
TPSValuePtr Impl::ParseIdentifier(bool wantVar) {
    // Resolves a name and parses what follows it. The order of the steps below is the shadowing
    // rule: the first match wins, so a local hides a global, and a variable hides a type, routine
    // or constant of the same name. The two strings are copies because Next() replaces the token.
    const std::string up = parser.tokenText(), org = parser.tokenVerbatim();
    TPSValue at(TPSValueKind::Nil);
    SetPos(at);
    const bool inRoutine = curProc && curProc != mainProc;

    // 1. members of the with subjects, innermost first
    for (auto it = withStack.rbegin(); it != withStack.rend(); ++it) {
        if (it->type->baseType == TPSBaseType::BaseRecord) {
            auto* rt = static_cast<TPSRecordType*>(it->type);
            const int f = rt->FindField(up);
            if (f >= 0) {
                // The field becomes a selector on the slot that holds the with subject, just as if
                // subject.field had been written. The read-only marks are carried over, so `with`
                // does not lift them.
                TPSValuePtr v = NewVarNode(TPSValueKind::AllocatedStackVar, it->slot, rt);
                auto sub = std::make_unique<TPSSubNumber>();
                sub->subNo = static_cast<std::uint32_t>(f);
                sub->type = rt->fields[f].type;
                static_cast<TPSValueVar*>(v.get())->recItems.push_back(std::move(sub));
                static_cast<TPSValueVar*>(v.get())->readOnly = it->readOnly;
                static_cast<TPSValueVar*>(v.get())->constParam = it->constParam;
                Next();
                if (!ParseSelectors(v, wantVar)) return nullptr;
                return v;
            }
        }
    }
    TPSValuePtr v;
    // 2. Result (in a nested procedure, that of the nearest enclosing function: step 4b)
    if (up == "RESULT" && !(inRoutine && !curProc->decl.result && curProc->parent)) {
        if (!inRoutine || !curProc->decl.result) {
            Error(E::ecUnknownIdentifier, org);
            return nullptr;
        }
        curProc->resultUsed = true;
        // The result is at stackFrameOrigin - 1 because EmitCall pushes its reference last.
        v = NewVarNode(TPSValueKind::ParamVar, stackFrameOrigin - 1, curProc->decl.result);
    }
    // 3. parameters, 4. locals
    if (!v && inRoutine) {
        // A result takes the first place below the origin and shifts the parameters by one. In a
        // function the first two are at stackFrameOrigin - 2 and - 3, in a procedure at - 1 and -
        // 2, matching the push order in EmitCall.
        const std::uint32_t first = curProc->decl.result ? 1 : 0;
        for (std::size_t k = 0; k < curProc->WrittenParams(); ++k)
            if (curProc->decl.params[k].name == up) {
                TPSType* pt = curProc->decl.params[k].type;
                v = NewVarNode(TPSValueKind::ParamVar,
                               stackFrameOrigin - 1 - first - static_cast<std::uint32_t>(k), pt);
                break;
            }
        if (!v)
            for (std::size_t i = 0; i < curProc->procVars.size(); ++i)
                if (curProc->procVars[i].name == up) {
                    // Locals lie above the origin in order of declaration, the first at
                    // stackFrameOrigin + 1. Parameters were searched first, so a parameter wins
                    // over a local of the same name.
                    curProc->procVars[i].used = true;
                    v = NewVarNode(TPSValueKind::LocalVar,
                                   stackFrameOrigin + 1 + static_cast<std::uint32_t>(i),
                                   curProc->procVars[i].type);
                    break;
                }
    }
    // 4b. the variables and nested routines of the enclosing routines, nearest first
    if (!v && inRoutine && (curProc->parent || !curProc->nested.empty()))
        if (auto outer = ParseOuterName(up, at, wantVar)) return std::move(*outer);
    // 5. globals
    if (!v) {
        // Comparing the hashes first avoids most string comparisons; the name still decides, since
        // different names may share a hash.
        const std::uint32_t h = MakeHash(up);
        for (std::size_t i = 0; i < vars.size(); ++i)
            if (vars[i]->nameHash == h && vars[i]->name == up) {
                vars[i]->used = true;
                v = NewVarNode(TPSValueKind::GlobalVar, static_cast<std::uint32_t>(i),
                               vars[i]->type);
                // The mark travels with the node, because later checks see the node and not the
                // declaration.
                static_cast<TPSValueVar*>(v.get())->readOnly = vars[i]->readOnly;
                break;
            }
    }
    if (v) {
        Next();
        if (!ParseSelectors(v, wantVar)) return nullptr;
        return v;
    }
    // Built-in pseudo routines that are not declarations.
    if (up == "SUCC" || up == "PRED" || up == "ASSIGNED")
        if (TPSValuePtr b = ParseBuiltin(up, at); b || errorRecorded) return b;
    // Null without a recorded error means the name was not used as such a query, and the search
    // goes on. Null with an error recorded ends it, so that one mistake is not reported a second
    // time as an unknown identifier.
    if (up == "HIGH" || up == "LOW" || up == "SIZEOF")
        if (TPSValuePtr q = ParseTypeQuery(up, at); q || errorRecorded) {
            if (q && !ParseSelectors(q, wantVar)) return nullptr;
            return q;
        }
    // 6. a type: only as a type cast (or a class member such as a constructor)
    if (TPSType* t = FindType(up)) {
        Next();
        // TClass.Member is a call on the class itself, so ParseClassMember gets no object, only
        // null.
        if (t->baseType == TPSBaseType::BaseClass && Is(T::tokPeriod)) {
            TPSValuePtr call =
                ParseClassMember(static_cast<TPSClassType*>(t), nullptr, wantVar, at);
            if (!call || !ParseSelectors(call, wantVar)) return nullptr;
            return call;
        }
        // A type name standing alone is no value here. The bare class names allowed after `is` and
        // `as` were taken by ParseTypeRef before this point.
        if (!Is(T::tokOpenRound)) {
            Error(wantVar ? E::ecVariableExpected : E::ecClassTypeExpected);
            return nullptr;
        }
        Next();
        TPSValuePtr val = ParseRelation();
        if (!val) return nullptr;
        if (!Expect(T::tokCloseRound, E::ecCloseRoundExpected)) return nullptr;
        TPSType* vt = TypeOf(val.get());
        if (!vt) {
            ErrorAt(val.get(), E::ecNoResult);
            return nullptr;
        }
        const auto tc = t->Code(), vc = vt->Code();
        // Between two different class or interface types the cast is made at run time, so it is
        // built as a call with the object as SELF and the target's type number as TYPENO. A cast
        // to the same type falls through to the plain cast below.
        if ((tc == 25 || tc == 26) && (vc == 25 || vc == 26) && t != vt) {
            // A checked class cast through the host's "class:+" entry.
            auto call = std::make_unique<TPSValueProcNo>();
            call->pos = at.pos, call->row = at.row, call->col = at.col;
            TPSParametersDecl d;
            d.result = t;
            TPSParameterDecl self, typeNo;
            self.name = "SELF";
            self.type = vt;
            typeNo.name = "TYPENO";
            typeNo.type = tLongWord;
            d.params = {self, typeNo};
            std::vector<TPSValuePtr> args;
            args.push_back(std::move(val));
            TPSValuePtr no = NewConst(tLongWord);
            static_cast<TPSValueData*>(no.get())->data.i = UseType(t)->finalTypeNo;
            args.push_back(std::move(no));
            if (!CheckParams(*call, std::move(args), d, at)) return nullptr;
            call->resultType = t;
            // The import is registered at the first such cast, and later casts reuse its number.
            // Each cast checks its arguments against its own declaration d, so the one stored with
            // the import is simply that of the first cast.
            if (castProcNo == InvalidVal) {
                auto rp = std::make_unique<TPSRegProc>();
                rp->importSig = "class:+";
                rp->decl = d;
                TPSRegProc* raw = rp.get();
                // ownRegProcs keeps the object alive, since only a raw pointer is handed on.
                // Moving the unique_ptr does not move the object, so raw stays valid.
                ownRegProcs.push_back(std::move(rp));
                castProcNo = static_cast<std::uint32_t>(AddUsedExternal(raw));
            }
            call->procNo = castProcNo;
            return call;
        }
        // A cast allows what an assignment allows, enumerations to and from integers, and any pair
        // of ordinal types.
        if (!Compatible(t, vt, true) && !(IsOrdinalType(t) && IsOrdinalType(vt))) {
            ErrorAt(val.get(), E::ecTypeMismatch);
            return nullptr;
        }
        auto u = std::make_unique<TPSUnValueOp>();
        u->pos = at.pos, u->row = at.row, u->col = at.col;
        u->op = TPSUnOperatorType::otCast;
        u->type = t;
        u->val = std::move(val);
        return u;
    }
    // 7. a routine (inside a constant, a maths function computed at once)
    if (constExpr)
        if (auto folded = ParseConstCall(up, at)) return std::move(*folded);
    // FindProc gives a negative number when nothing matches, so the result stays signed until it
    // has been tested.
    if (std::int64_t no = FindProc(up); no >= 0) {
        Next();
        TPSValuePtr call = ParseCall(static_cast<std::uint32_t>(no), at, nullptr);
        if (!call) return nullptr;
        if (!ParseSelectors(call, wantVar)) return nullptr;
        return call;
    }
    // 8. a constant
    const std::uint32_t h = MakeHash(up);
    for (TPSConstant* c : consts)
        if (c->nameHash == h && c->name == up) {
            TPSValuePtr d = NewConst(c->value.type);
            // The node gets a copy of the value, so changes to the expression tree do not reach
            // the declared constant.
            static_cast<TPSValueData*>(d.get())->data = c->value;
            static_cast<TPSValueData*>(d.get())->typedConst = c->typed;
            Next();
            return d;
        }
    // 9. the library
    if (auto lib = ParseLibrary(up, at, wantVar)) return std::move(*lib);
    Error(E::ecUnknownIdentifier, org);
    return nullptr;
}

// Gives the variable node to which selectors can be added, or null if v has none, as with a
// constant or an operation. A call's result is wrapped first: v is replaced by a Replace node,
// which is why it is passed by reference.
TPSValueVar* Impl::SelectorBase(TPSValuePtr& v) {
    if (v->IsVar()) return static_cast<TPSValueVar*>(v.get());
    if (v->kind == TPSValueKind::Replace)
        return static_cast<TPSValueReplace*>(v.get())->replacing.get();
    if (v->kind != TPSValueKind::ProcNo && v->kind != TPSValueKind::ProcVal) return nullptr;
    TPSType* t = TypeOf(v.get());
    if (!t) return nullptr;
    auto tmp = std::make_unique<TPSValueAllocatedStackVar>();
    tmp->pos = v->pos, tmp->row = v->row, tmp->col = v->col;
    // No slot exists while parsing. WriteOperand computes the call into a temporary and fills in
    // the number then. A further selector finds the Replace node and adds to the same variable, so
    // in f(x).a.b the call runs once.
    tmp->varNo = InvalidVal;
    tmp->varType = t;
    auto r = std::make_unique<TPSValueReplace>();
    r->pos = v->pos, r->row = v->row, r->col = v->col;
    r->replaced = std::move(v);
    r->replacing = std::move(tmp);
    TPSValueVar* base = r->replacing.get();
    v = std::move(r);
    return base;
}

// selector := . Ident | [ expression ] | ( args )
bool Impl::ParseSelectors(TPSValuePtr& v, bool assignFollows) {
    bool nextIndex = false; // after the comma of m[i, j]
    for (;;) {
        TPSValue at(TPSValueKind::Nil);
        SetPos(at);
        // The type is asked for again on every turn, because each selector changes it: for
        // r.list[2] it goes from record to array to element.
        TPSType* t = TypeOf(v.get());
        if (Is(T::tokPeriod) && t && t->baseType == TPSBaseType::BaseClass) {
            v = ParseClassMember(static_cast<TPSClassType*>(t), std::move(v), assignFollows, at);
            if (!v) return false;
        } else if (Is(T::tokPeriod) && t && t->baseType == TPSBaseType::BaseInterface) {
            v = ParseInterfaceMember(static_cast<TPSInterfaceType*>(t), std::move(v), at);
            if (!v) return false;
        } else if (Is(T::tokPeriod)) {
            if (!t || t->baseType != TPSBaseType::BaseRecord)
                return true; // not a selector here (for example the `.` after `end`)
            TPSValueVar* base = SelectorBase(v);
            if (!base) {
                Error(E::ecVariableExpected);
                return false;
            }
            Next();
            if (!Is(T::tokIdentifier)) {
                Error(E::ecIdentifierExpected);
                return false;
            }
            auto* rt = static_cast<TPSRecordType*>(t);
            const int f = rt->FindField(parser.tokenText());
            if (f < 0) {
                Error(E::ecUnknownIdentifier, parser.tokenVerbatim());
                return false;
            }
            auto sub = std::make_unique<TPSSubNumber>();
            sub->subNo = static_cast<std::uint32_t>(f);
            sub->type = rt->fields[f].type;
            base->recItems.push_back(std::move(sub));
            Next();
        } else if (Is(T::tokOpenBlock) || nextIndex) {
            nextIndex = false;
            // A type that cannot be indexed leaves the `[` to the caller. After a comma this
            // cannot happen, since the element was already checked to be an array.
            if (!t || !(IsArrayType(t) || t->Code() == 10 || t->Code() == 19 || t->Code() == 28 ||
                        IsVariantType(t)))
                return true;
            Next();
            // ParseExpression folds the index, so one that reduces to a constant is a Data node
            // below and needs no code at run time.
            TPSValuePtr idx = ParseExpression();
            if (!idx) return false;
            TPSType* it = TypeOf(idx.get());
            // m[i, j] is m[i][j]: after the comma the next index selects in the element.
            const bool moreIndices = Is(T::tokComma) && IsArrayType(t);
            if (moreIndices) {
                // The check comes before the comma is consumed, so the error points at it.
                if (!IsArrayType(PSResolve(static_cast<TPSArrayType*>(t)->arrayType))) {
                    Error(E::ecCustomError, "Too many indices: 'a[i, j]' needs an array of "
                                            "arrays, and this array has one dimension");
                    return false;
                }
            } else if (!Expect(T::tokCloseBlock, E::ecCloseBlockExpected)) {
                return false;
            }
            if (!IsArrayType(t)) {
                if (!IsIntType(it)) {
                    ErrorAt(idx.get(), E::ecTypeMismatch);
                    return false;
                }
                // Strings and variants are indexed through ParseStringIndex, which builds a new
                // value in place of v. It is told whether an assignment follows, because reading
                // and storing a character differ.
                v = ParseStringIndex(std::move(v), std::move(idx), assignFollows, at);
                if (!v) return false;
                continue;
            }
            TPSValueVar* base = SelectorBase(v);
            if (!base) {
                ErrorAt(v.get(), E::ecVariableExpected);
                return false;
            }
            if (!IsIntType(it)) {
                ErrorAt(idx.get(), E::ecTypeMismatch);
                return false;
            }
            auto* at2 = static_cast<TPSArrayType*>(t);
            // Elements are stored from 0, so the lower bound of a static array is taken off the
            // index. For array[5..10], a[7] selects number 2, and a[i] selects i - 5.
            const std::int32_t start = t->baseType == TPSBaseType::BaseStaticArray
                                           ? static_cast<TPSStaticArrayType*>(t)->startOffset
                                           : 0;
            std::unique_ptr<TPSSubItem> sub;
            if (idx->kind == TPSValueKind::Data) {
                auto sn = std::make_unique<TPSSubNumber>();
                sn->subNo = static_cast<std::uint32_t>(
                    static_cast<TPSValueData*>(idx.get())->data.i - start);
                sub = std::move(sn);
            } else {
                // The subtraction node is built by hand with the index's own type, because both
                // sides are already known to be integers. A lower bound of 0 leaves the index as
                // written.
                if (start != 0) {
                    TPSValuePtr c = NewConst(tLongInt);
                    static_cast<TPSValueData*>(c.get())->data.i = start;
                    auto b = std::make_unique<TPSBinValueOp>();
                    b->pos = idx->pos, b->row = idx->row, b->col = idx->col;
                    b->op = Op::calcSub;
                    b->type = it;
                    b->left = std::move(idx);
                    b->right = std::move(c);
                    idx = std::move(b);
                }
                auto sv = std::make_unique<TPSSubValue>();
                sv->subNo = std::move(idx);
                sub = std::move(sv);
            }
            sub->type = at2->arrayType;
            base->recItems.push_back(std::move(sub));
            // The comma then stands where the next `[` would.
            nextIndex = moreIndices;
        } else if (Is(T::tokOpenRound) && t && t->baseType == TPSBaseType::BaseProcPtr) {
            // Parentheses after a procedural value call it. What has been parsed so far becomes
            // procVal, so handlers[i](x) works as well as a plain variable; without parentheses
            // the value itself is meant.
            auto* pt = static_cast<TPSProceduralType*>(t);
            std::vector<TPSValuePtr> args;
            if (!ReadArgs(args)) return false;
            auto call = std::make_unique<TPSValueProcVal>();
            call->pos = v->pos, call->row = v->row, call->col = v->col;
            if (!CheckParams(*call, std::move(args), pt->decl, at)) return false;
            call->resultType = pt->decl.result;
            // v is moved last because its position has been copied into the call above.
            call->procVal = std::move(v);
            v = std::move(call);
        } else {
            return true;
        }
    }
}

// Checks the operands, settles the result type and builds the node. Mismatches are reported at the
// operator through `at`, while the node itself gets the position of its left operand.
TPSValuePtr Impl::MakeBin(TPSValuePtr l, TPSValuePtr r, Op op, const TPSValue& at) {
    if (!l || !r) return nullptr;
    TPSType* lt = TypeOf(l.get());
    TPSType* rt = TypeOf(r.get());
    if (!lt && l->kind != TPSValueKind::Nil) {
        ErrorAt(l.get(), E::ecNoResult);
        return nullptr;
    }
    if (!rt && r->kind != TPSValueKind::Nil) {
        ErrorAt(r.get(), E::ecNoResult);
        return nullptr;
    }
    // SetOperands receives both nodes and may change them, so their types are read again before
    // the rules below use them.
    if (!SetOperands(l, r, op)) return nullptr;
    lt = TypeOf(l.get());
    rt = TypeOf(r.get());
    TPSType* res = nullptr;
    // @Ident is treated like nil here: it has no full type of its own, and the other side decides
    // whether the comparison makes sense.
    const bool lNil = l->kind == TPSValueKind::Nil || l->kind == TPSValueKind::ProcPtr;
    const bool rNil = r->kind == TPSValueKind::Nil || r->kind == TPSValueKind::ProcPtr;
    // Against nil or @Ident only strings, pointers to characters, classes, interfaces and
    // procedural values qualify. Any other type leaves res null and ends in the mismatch error.
    if ((op == Op::cmpEqual || op == Op::cmpNotEqual) && (lNil || rNil)) {
        TPSType* other = lNil ? rt : lt;
        const auto c = other ? other->Code() : 0;
        if (lNil && rNil)
            res = tBoolean;
        else if (c == 14 || c == 10 || c == 25 || c == 26 || c == 21)
            res = tBoolean;
    } else if (op == Op::cmpIn && r->kind == TPSValueKind::Array) {
        // A list beside `in` has no set type to check against at this point, so the comparison is
        // simply typed as Boolean.
        res = tBoolean;
    } else if (op == Op::cmpIs || op == Op::calcAs) {
        // An object (or nil) against a class type used as a value.
        TPSType* ref =
            r->kind == TPSValueKind::Data ? static_cast<TPSValueData*>(r.get())->typeRef : nullptr;
        if (ref && (l->kind == TPSValueKind::Nil || IsClassType(lt)))
            res = op == Op::cmpIs ? tBoolean : ref;
    } else {
        res = BinResultType(op, lt, rt);
    }
    if (!res) {
        ErrorAt(&at, E::ecTypeMismatch);
        return nullptr;
    }
    // `/` on two integers divides as integers (so 440 / 8000 is 0), which surprises a learner
    // who writes it for a ratio: say so at the operator; the code stays as it is.
    if (op == Op::calcDiv && IsIntType(lt) && IsIntType(rt))
        Warning(TPSPascalCompilerWarningType::ewCustomWarning,
                "Integer division: '/' between two integers drops the fraction; write 1.0 * a / "
                "b or a div b",
                at.pos, at.row, at.col);
    if ((op == Op::calcAnd || op == Op::calcOr) && IsBooleanType(lt) && IsBooleanType(rt)) {
        // A constant side either has no effect or decides the result: `True and x` is just x,
        // while `False and x` is False whatever x is. For `or` the two cases are swapped.
        auto warnAt = [&](const TPSValue* c, bool left) {
            const bool v = static_cast<const TPSValueData*>(c)->data.i != 0;
            if (op == Op::calcAnd) {
                if (v)
                    Warning(TPSPascalCompilerWarningType::ewIsNotNeeded,
                            left ? "\"True and\"" : "\"and True\"", c->pos, c->row, c->col);
                else
                    Warning(TPSPascalCompilerWarningType::ewCalculationAlwaysEvaluatesTo, "False",
                            c->pos, c->row, c->col);
            } else {
                if (!v)
                    Warning(TPSPascalCompilerWarningType::ewIsNotNeeded,
                            left ? "\"False or\"" : "\"or False\"", c->pos, c->row, c->col);
                else
                    Warning(TPSPascalCompilerWarningType::ewCalculationAlwaysEvaluatesTo, "True",
                            c->pos, c->row, c->col);
            }
        };
        // The left side is tested first, so two constant operands give one warning and not two.
        if (l->kind == TPSValueKind::Data)
            warnAt(l.get(), true);
        else if (r->kind == TPSValueKind::Data)
            warnAt(r.get(), false);
    }
    auto b = std::make_unique<TPSBinValueOp>();
    b->pos = l->pos, b->row = l->row, b->col = l->col;
    b->op = op;
    b->type = res;
    b->left = std::move(l);
    b->right = std::move(r);
    return b;
}

// Gives the type an operator yields for two operand types, or null if it does not accept them;
// MakeBin turns null into the error. It only looks at types, so nil, lists and class names are
// dealt with by MakeBin beforehand.
TPSType* Impl::BinResultType(Op op, TPSType* l, TPSType* r) {
    if (!l || !r) return nullptr;
    const bool lv = IsVariantType(l), rv = IsVariantType(r);
    // If either side is a Variant, the result is that Variant type, provided the other side is a
    // Variant or a number. Strings count only where withStrings is set, that is for `+` and
    // comparisons.
    auto variantWith = [&](bool withStrings) -> TPSType* {
        if (lv && (rv || IsNumericType(r) || (withStrings && IsStrOrPChar(r)))) return l;
        if (rv && (IsNumericType(l) || (withStrings && IsStrOrPChar(l)))) return r;
        return nullptr;
    };
    const bool sameSets =
        l->baseType == TPSBaseType::BaseSet && r->baseType == TPSBaseType::BaseSet && l == r;
    switch (op) {
    case Op::calcAdd:
    case Op::calcSub:
    case Op::calcMul:
    case Op::calcDiv:
    case Op::calcIntDiv: {
        if (TPSType* v = variantWith(op == Op::calcAdd)) return v;
        // Sets of one type have union, difference and intersection through + - and *, but no
        // division.
        if (sameSets && op != Op::calcDiv && op != Op::calcIntDiv) return l;
        // Two integers give the left operand's type, for `/` as well, so 7 / 2 is 3. If one side
        // is real the real type wins, whichever side it is on.
        if (IsIntType(l) && IsIntType(r)) return l;
        if (IsNumericType(l) && IsNumericType(r)) return IsIntType(l) ? r : l;
        if (op == Op::calcAdd && IsStrOrPChar(l) && IsStrOrPChar(r))
            return (IsWideKind(l) || IsWideKind(r)) ? tUnicodeString : tString;
        return nullptr;
    }
    case Op::calcMod:
    case Op::calcShl:
    case Op::calcShr:
        if ((lv && (rv || IsIntType(r))) || (rv && IsIntType(l))) return lv ? l : r;
        return IsIntType(l) && IsIntType(r) ? l : nullptr;
    case Op::calcAnd:
    case Op::calcOr:
    case Op::calcXor:
        if ((lv && (rv || IsIntType(r) || IsBooleanType(r))) ||
            (rv && (IsIntType(l) || IsBooleanType(l))))
            return lv ? l : r;
        if (IsIntType(l) && IsIntType(r)) return l;
        // Two Boolean types must be the same one here, since the result has to be one of them.
        if (IsBooleanType(l) && IsBooleanType(r) && l == r) return l;
        return nullptr;
    case Op::calcAs: return nullptr;
    case Op::cmpGreaterEqual:
    case Op::cmpLessEqual:
    case Op::cmpGreater:
    case Op::cmpLess:
    case Op::cmpEqual:
    case Op::cmpNotEqual: {
        // Sets allow =, <>, <= and >=, but not a strict < or >. variantWith gives a type pointer,
        // which counts as true when it is not null.
        const bool ok = variantWith(true) || (IsNumericType(l) && IsNumericType(r)) ||
                        (IsStrOrPChar(l) && IsStrOrPChar(r)) ||
                        (sameSets && op != Op::cmpGreater && op != Op::cmpLess);
        if (ok) return tBoolean;
        // Values of one enumeration are ordered by their position.
        if (l == r && l->baseType == TPSBaseType::BaseEnum) return tBoolean;
        if (op == Op::cmpEqual || op == Op::cmpNotEqual) {
            // Beyond the ordered types, equality alone is allowed for two values of one type and
            // for any two classes, related or not.
            if (l == r || (IsClassType(l) && IsClassType(r))) return tBoolean;
            if (l->baseType == TPSBaseType::BaseEnum && r->baseType == TPSBaseType::BaseEnum &&
                IsBooleanType(l) && IsBooleanType(r))
                return tBoolean;
        }
        return nullptr;
    }
    case Op::cmpIs: return nullptr;
    case Op::cmpIn:
        if (r->baseType == TPSBaseType::BaseSet) {
            TPSType* el = PSResolve(static_cast<TPSSetType*>(r)->setType);
            // The left side must be of the set's element type, or both must be integers of
            // whatever width. Lists written in place do not come here, as MakeBin accepts them
            // earlier.
            if (el == l || (IsIntType(l) && IsIntType(el))) return tBoolean;
        }
        return nullptr;
    }
    return nullptr;
}

// Tells whether src may be assigned to dest. The order of the arguments matters: an integer goes
// into a real but not the reverse, and a derived class into its base but not the reverse. An
// unresolved type on either side gives false.
bool Impl::Compatible(TPSType* dest, TPSType* src, bool allowEnumInt) {
    dest = PSResolve(dest);
    src = PSResolve(src);
    if (!dest || !src) return false;
    const auto d = dest->Code(), s = src->Code();
    // A procedural variable takes a value of its own type, any @Ident, which TypeOf gives as
    // tAnyMethod, or another procedural type with the same declaration.
    if (d == 21 && (dest == src || src == tAnyMethod ||
                    (s == 21 && static_cast<TPSProceduralType*>(dest)->decl.Same(
                                    static_cast<TPSProceduralType*>(src)->decl))))
        return true;
    if (d == 13 || s == 13) return true;
    if (IsVariantType(dest) || IsVariantType(src)) return true;
    // The width plays no part: integer types are interchangeable here, whatever their sizes.
    if (IsIntType(dest) && IsIntType(src)) return true;
    if (IsRealType(dest) && IsNumericType(src)) return true;
    if ((d == 10 || d == 14) && (s == 10 || s == 14 || s == 18 || s == 19 || s == 20)) return true;
    // Arrays need elements that are compatible and also have the same type code. An array of
    // LongInt therefore does not fit an array of Byte, although a single LongInt would fit a Byte.
    if (IsArrayType(dest) && IsArrayType(src))
        return Compatible(static_cast<TPSArrayType*>(dest)->arrayType,
                          static_cast<TPSArrayType*>(src)->arrayType, false) &&
               (PSResolve(static_cast<TPSArrayType*>(dest)->arrayType)->Code() ==
                PSResolve(static_cast<TPSArrayType*>(src)->arrayType)->Code());
    if ((d == 18 || d == 20) && (s == 18 || s == 20)) return true;
    if (d == 23 && s == 23) return true;
    if ((d == 19 || d == 28) && (s == 18 || s == 20 || s == 10 || s == 14 || s == 19 || s == 28))
        return true;
    if (s == 28) return true;
    if (d == 11 && dest == src) return true;
    if (d == 129 && s == 129) return true;
    // Enumerations and integers mix just when the caller permits it, as the explicit cast in
    // ParseIdentifier does. Ordinary assignments and arguments pass false and keep them apart.
    if (allowEnumInt && ((d == 129 && IsIntType(src)) || (IsIntType(dest) && s == 129)))
        return true;
    // An object fits a variable of its own class or of an ancestor. Type codes 5 and 6 are
    // accepted in both directions, here as source and in the next test as destination.
    if (d == 25 && ((s == 25 && static_cast<TPSClassType*>(src)->cl->IsDerivedFrom(
                                    static_cast<TPSClassType*>(dest)->cl)) ||
                    s == 5 || s == 6))
        return true;
    if ((d == 5 || d == 6) && s == 25) return true;
    if (d == 26 && s == 26 &&
        static_cast<TPSInterfaceType*>(src)->intf->IsDerivedFrom(
            static_cast<TPSInterfaceType*>(dest)->intf))
        return true;
    if (d == 131 && s == 131 &&
        static_cast<TPSUndefinedClassType*>(dest)->extClass ==
            static_cast<TPSUndefinedClassType*>(src)->extClass)
        return true;
    return false;
}

} // namespace nelvora
