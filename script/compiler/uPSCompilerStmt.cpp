// Statements: blocks, assignments and calls, if, while, repeat, for, case, with, try, goto,
// labels, break, continue and exit, emitted straight into the current routine's code.

#include "uPSCompilerImpl.h"
#include "uPSOpcodes.h"

namespace nelvora {

using E = TPSPascalCompilerErrorType;
using T = TPSPasToken;
using Op = TPSBinOperatorType;
using Impl = TPSPascalCompiler::Impl;

namespace {

// Makes a new node for an existing stack slot. Expression nodes own their operands, so ParseCase
// needs a separate node for each comparison with its selector.
std::unique_ptr<TPSValueVar> VarNode(std::uint32_t varNo, TPSType* type) {
    auto v = std::make_unique<TPSValueAllocatedStackVar>();
    v->varNo = varNo;
    v->varType = type;
    return v;
}

// A Boolean constant operand holding `value` (0, or a loop's jump mark).
std::string FlagConst(Impl& m, std::int64_t value) {
    // The type is Boolean but the value goes through the integer field, which lets the marks 2 and
    // 3 be written as well as 0.
    TPSConstValue c;
    c.type = m.tBoolean;
    c.i = value;
    std::string out;
    m.WriteConst(c, out);
    return out;
}

} // namespace

// Overwrites four bytes already emitted in the current routine. It is used for fields that must be
// written before the position they refer to is known.
void Impl::Patch32(std::uint32_t pos, std::uint32_t value) {
    TPSCodeWriter(curProc->data).PatchU32(pos, value);
}

void Impl::WriteLineEntry() {
    const std::uint32_t pos = parser.tokenPos();
    // The callback can suppress the entry for this statement; its code is still compiled.
    if (owner.OnWriteLine && !owner.OnWriteLine(owner, pos)) return;
    TPSByteWriter w;
    w.U8(4);
    // A unit's statements name the unit's file (their positions are in its text).
    w.Bytes(!moduleName.empty()         ? moduleName
            : owner.OnTranslateLineInfo ? owner.OnTranslateLineInfo(owner, pos)
                                        : std::string());
    // The byte 1 ends the file name, as it ends each name in the names blocks. The fixed-size
    // fields follow it.
    w.U8(1);
    w.U32(curProcNo);
    // ParseStatement calls this before it emits anything, so the code position is where the
    // statement's own code begins.
    w.U32(CodePos());
    w.U32(pos);
    w.U32(parser.row());
    w.U32(parser.col());
    debugOutput += w.Data();
}

// block := begin { statement [;] } end     (and the other block kinds, see TPSBlockKind)
bool Impl::ProcessSub(TPSBlockKind kind) {
    switch (kind) {
    case TPSBlockKind::MainBlock:
    case TPSBlockKind::ProcBody:
    case TPSBlockKind::BeginEnd:
        // The opening token is skipped without a test, so the caller must already be standing on
        // it.
        Next(); // begin
        for (;;) {
            while (Is(T::tokSemicolon))
                Next();
            if (Is(T::tokEnd)) break;
            if (!ParseStatementIn()) return false;
        }
        Next(); // end
        if (kind == TPSBlockKind::MainBlock) {
            if (!Expect(T::tokPeriod, E::ecPeriodExpected)) return false;
            EmitOp(TPSOpcode::opReturn);
        } else if (kind == TPSBlockKind::ProcBody) {
            if (!Expect(T::tokSemicolon, E::ecSemicolonExpected)) return false;
            EmitOp(TPSOpcode::opReturn);
        }
        return true;
    case TPSBlockKind::OneStatement:
    case TPSBlockKind::OneStatementElse:
        if (!ParseStatement()) return false;
        // The token after the statement is checked but not consumed. ParseIf and ParseCase depend
        // on this, because they look for the `else` or the semicolon themselves.
        switch (Tok()) {
        case T::tokSemicolon:
        case T::tokElse:
        case T::tokEnd:
        case T::tokUntil:
        case T::tokExcept:
        case T::tokFinally: return true;
        default: Error(E::ecSemicolonExpected); return false;
        }
    case TPSBlockKind::RepeatBody:
    case TPSBlockKind::TryBody:
    case TPSBlockKind::TryHandler:
        for (;;) {
            while (Is(T::tokSemicolon))
                Next();
            // Each kind stops only at its own closing tokens and leaves them unread, so the caller
            // can tell which part follows. A try body does not accept `end`, therefore a try
            // statement always has an except or a finally part.
            if ((kind == TPSBlockKind::RepeatBody && Is(T::tokUntil)) ||
                (kind != TPSBlockKind::RepeatBody && (Is(T::tokExcept) || Is(T::tokFinally))) ||
                (kind == TPSBlockKind::TryHandler && Is(T::tokEnd)))
                return true;
            if (!ParseStatementIn()) return false;
        }
    }
    return false;
}

// A statement inside a statement list: a token that ends no list there (a stray `else`,
// `until`, `end` in a try body) starts no statement either.
bool Impl::ParseStatementIn() {
    // The empty statement succeeds without reading a token. Without this comparison, the loops in
    // ProcessSub would call it again at the same token for ever.
    const std::uint32_t before = parser.tokenPos();
    const T kind = Tok();
    if (!ParseStatement()) return false;
    if (parser.tokenPos() == before && Tok() == kind) {
        Error(E::ecIdentifierExpected);
        return false;
    }
    return true;
}

// statement := [label :] ( assignment | call | block | if | while | repeat | for | case | with
//              | try | goto | break | continue | exit | <empty> )
bool Impl::ParseStatement() {
    if (parserError) return false;
    // Nested statements recurse through this method, so the guard is taken before any of them is
    // parsed, and parsing fails when it reports that it is not ok.
    NestingGuard guard(*this);
    if (!guard.ok) return false;
    switch (Tok()) {
    case T::tokSemicolon:
    case T::tokEnd:
    case T::tokElse:
    case T::tokUntil:
    case T::tokExcept:
    case T::tokFinally: return true; // the empty statement
    case T::tokEndOfText: Error(E::ecUnexpectedEndOfFile); return false;
    default: break;
    }
    WriteLineEntry();
    // Whatever temporaries the statement leaves on the stack are dropped down to this mark at the
    // end, so that each successful statement leaves the depth as it found it.
    const std::uint32_t mark = stackDepth;
    bool ok;
    switch (Tok()) {
    case T::tokBegin: ok = ProcessSub(TPSBlockKind::BeginEnd); break;
    case T::tokIf: ok = ParseIf(); break;
    case T::tokWhile: ok = ParseWhile(); break;
    case T::tokRepeat: ok = ParseRepeat(); break;
    case T::tokFor: ok = ParseFor(); break;
    case T::tokCase: ok = ParseCase(); break;
    case T::tokWith: ok = ParseWith(); break;
    case T::tokTry: ok = ParseTry(); break;
    case T::tokGoto: ok = ParseGoto(); break;
    case T::tokExit: ok = ParseExit(); break;
    case T::tokIdentifier: {
        const std::string up = parser.tokenText();
        // These two words are recognised before any label or identifier lookup, so as the first
        // word of a statement they always mean the loop jump.
        if (up == "BREAK" || up == "CONTINUE") {
            ok = ParseBreakContinue(up == "BREAK");
            break;
        }
        // A label of the current routine followed by ':' places the label.
        for (std::size_t i = 0; i < curProc->labels.size(); ++i)
            if (curProc->labels[i].name == up) {
                // Only the next token tells a label from a variable or routine of the same name.
                // Without a colon the parser goes back to the identifier, and the `break` leaves
                // just the search loop, so the text is then parsed as an assignment or a call.
                const auto saved = parser.saveState();
                Next();
                if (!Is(T::tokColon)) {
                    parser.restoreState(saved);
                    break;
                }
                if (curProc->labels[i].pos != InvalidVal) {
                    parser.restoreState(saved);
                    Error(E::ecDuplicateIdentifier, parser.tokenVerbatim());
                    return false;
                }
                // The label stands for the code position of the statement behind it, which is
                // parsed by the recursive call. Nothing has been pushed yet, so returning directly
                // skips no clean-up.
                curProc->labels[i].pos = CodePos();
                Next();
                return ParseStatement();
            }
        ok = ParseAssignOrCall();
        break;
    }
    default: Error(E::ecIdentifierExpected); return false;
    }
    if (ok) PopTo(mark);
    return ok;
}

// assignment := designator := expression        call := designator
bool Impl::ParseAssignOrCall() {
    // Both helpers return an empty optional when the statement is not theirs; otherwise the value
    // inside is the outcome and parsing ends here.
    if (auto incDec = ParseIncDecStep()) return *incDec;
    if (auto setLength = ParseSetLengthDims()) return *setLength;
    TPSValuePtr v = ParseIdentifier(true);
    if (!v || !Fold(v)) return false;
    // Write access is checked only when an assignment follows, so a call that starts from a
    // read-only variable is not refused.
    if (Is(T::tokAssignment) && !CheckWritable(v.get())) return false;
    if (v->IsVar()) {
        if (!Is(T::tokAssignment)) {
            Error(E::ecAssignmentExpected);
            return false;
        }
        Next();
        TPSValuePtr val = ParseExpression();
        if (!val) return false;
        return EmitInto(val.get(), static_cast<TPSValueVar*>(v.get()));
    }
    if (v->kind == TPSValueKind::ProcNo || v->kind == TPSValueKind::ProcVal)
        return EmitCall(static_cast<TPSValueProc*>(v.get()), nullptr);
    if (Is(T::tokAssignment)) {
        ErrorAt(v.get(), E::ecVariableExpected);
        return false;
    }
    Error(E::ecInternalError, "20");
    return false;
}

// if := if expression then statement [else statement]
bool Impl::ParseIf() {
    Next();
    TPSValuePtr cond = ParseExpression();
    if (!cond) return false;
    if (!Expect(T::tokThen, E::ecThenExpected)) return false;
    const std::uint32_t mark = stackDepth;
    std::uint32_t slot;
    if (!EmitCondition(cond.get(), slot)) return false;
    // The condition is moved into the jump flag so that its temporaries can be dropped before the
    // jump. Both branches then start at the same stack depth. The 1 inverts the test: the jump to
    // the else part is taken when the condition is false.
    EmitOp(TPSOpcode::opSetFlag);
    EmitBytes(VarRef(slot));
    Emit8(1);
    PopTo(mark);
    const TPSJump toElse = EmitJump(TPSOpcode::opJumpFlag);
    if (!ProcessSub(TPSBlockKind::OneStatementElse)) return false;
    if (Is(T::tokElse)) {
        // The then part has to jump over the else part, so the position that toElse is patched to
        // lies behind this jump.
        const TPSJump toEnd = EmitJump(TPSOpcode::opGoto);
        PatchJump(toElse, CodePos());
        Next();
        if (!ProcessSub(TPSBlockKind::OneStatement)) return false;
        PatchJump(toEnd, CodePos());
    } else {
        PatchJump(toElse, CodePos());
    }
    return true;
}

// A loop body: fresh break and continue lists, and the nesting counts start again at 0.
bool Impl::ParseLoopBody(TPSLoop& loop, TPSBlockKind kind) {
    auto* savedBrk = breakList;
    auto* savedCont = continueList;
    const auto savedWith = withCount, savedTry = tryCount, savedExcept = exceptCount;
    const auto savedDepth = loopDepth, savedFlag = loopFlag;
    const auto savedTryMark = loopTryMark;
    // The lists and marks of the enclosing loop are replaced for the time of the body and put back
    // even when it fails, so a break inside belongs to the innermost loop.
    breakList = &loop.brk;
    continueList = &loop.cont;
    withCount = tryCount = exceptCount = 0;
    // Taken after the loop has pushed its flag, so a break or continue drops what the body pushed
    // but keeps the flag.
    loopDepth = stackDepth;
    loopFlag = loop.flag;
    // Try statements opened before the loop have lower indices than this mark. A break out of this
    // loop stays inside them and must not leave them.
    loopTryMark = openTries.size();
    const std::uint32_t start = CodePos();
    const bool ok = ProcessSub(kind);
    jumpRanges.emplace_back(start, CodePos());
    breakList = savedBrk;
    continueList = savedCont;
    withCount = savedWith;
    tryCount = savedTry;
    exceptCount = savedExcept;
    loopDepth = savedDepth;
    loopFlag = savedFlag;
    loopTryMark = savedTryMark;
    return ok;
}

void Impl::CloseLoop(TPSLoop& loop, TPSOpcode back, const std::string* cond) {
    // Every way out meets at the position behind the back jump: the failed test, the breaks and
    // the fall-through of a conditional back jump. The stack is cleared only after that position,
    // so the loop's flag is dropped exactly once on each route.
    PatchJump(EmitJump(back, cond), loop.start);
    const std::uint32_t exit = CodePos();
    if (loop.toExit) PatchJump(*loop.toExit, exit);
    for (auto& j : loop.brk)
        PatchJump(j, exit);
    for (auto& j : loop.cont)
        PatchJump(j, loop.contPoint);
    PopTo(loop.mark);
}

// while := while expression do statement
bool Impl::ParseWhile() {
    Next();
    TPSValuePtr cond = ParseExpression();
    if (!cond) return false;
    if (!Expect(T::tokDo, E::ecDoExpected)) return false;
    TPSLoop loop;
    loop.mark = stackDepth;
    // The flag is pushed before loop.start is taken; inside the loop it would be pushed again on
    // every pass.
    auto flag = TempNode(tBoolean);
    loop.flag = flag->varNo;
    // A continue goes to the same place as the back jump, so the condition is evaluated again
    // before the next pass.
    loop.start = loop.contPoint = CodePos();
    if (!EmitInto(cond.get(), flag.get())) return false;
    const std::string fr = VarRef(flag->varNo);
    loop.toExit = EmitJump(TPSOpcode::opJumpFalse, &fr);
    if (!ParseLoopBody(loop, TPSBlockKind::OneStatement)) return false;
    CloseLoop(loop, TPSOpcode::opGoto);
    return true;
}

// repeat := repeat { statement [;] } until expression
bool Impl::ParseRepeat() {
    Next();
    TPSLoop loop;
    loop.mark = stackDepth;
    auto flag = TempNode(tBoolean);
    loop.flag = flag->varNo;
    loop.start = CodePos();
    if (!ParseLoopBody(loop, TPSBlockKind::RepeatBody)) return false;
    // A continue in a repeat loop goes to the test at the bottom. Its position is known only now,
    // which is why the jumps are collected in loop.cont and patched by CloseLoop.
    loop.contPoint = CodePos();
    Next(); // until
    TPSValuePtr cond = ParseExpression();
    if (!cond || !EmitInto(cond.get(), flag.get())) return false;
    const std::string fr = VarRef(flag->varNo);
    // The back jump is taken while the condition is false. When it is true, execution falls
    // through to the exit position.
    CloseLoop(loop, TPSOpcode::opJumpFalse, &fr);
    return true;
}

// for := for designator := expression (to | downto) expression do statement
bool Impl::ParseFor() {
    Next();
    if (!Is(T::tokIdentifier)) {
        Error(E::ecIdentifierExpected);
        return false;
    }
    TPSValuePtr v = ParseIdentifier(true);
    if (!v || !Fold(v)) return false;
    if (!CheckWritable(v.get())) return false;
    if (!v->IsVar()) {
        ErrorAt(v.get(), E::ecVariableExpected);
        return false;
    }
    auto* var = static_cast<TPSValueVar*>(v.get());
    auto isChar = [](TPSType* t) {
        return t &&
               (t->baseType == TPSBaseType::BaseChar || t->baseType == TPSBaseType::BaseWideChar);
    };
    auto loopType = [&](TPSType* t) {
        return IsIntType(t) || IsVariantType(t) || (t && t->baseType == TPSBaseType::BaseEnum) ||
               isChar(t);
    };
    TPSType* vt = TypeOf(var);
    if (!loopType(vt)) {
        ErrorAt(var, E::ecTypeMismatch);
        return false;
    }
    if (!Expect(T::tokAssignment, E::ecAssignmentExpected)) return false;
    TPSValuePtr from = ParseExpression();
    if (!from) return false;
    bool down;
    if (Is(T::tokTo)) {
        down = false;
    } else if (Is(T::tokDownto)) {
        down = true;
    } else {
        Error(E::ecToExpected);
        return false;
    }
    Next();
    TPSValuePtr to = ParseExpression();
    if (!to) return false;
    if (!loopType(TypeOf(to.get()))) {
        ErrorAt(to.get(), E::ecTypeMismatch);
        return false;
    }
    if (!Expect(T::tokDo, E::ecDoExpected)) return false;
    // The start value is stored before the first test, so a loop whose range is empty still leaves
    // that value in the variable.
    if (!EmitInto(from.get(), var)) return false;
    TPSLoop loop;
    loop.mark = stackDepth;
    auto flag = TempNode(tBoolean);
    loop.flag = flag->varNo;
    loop.start = CodePos();
    {
        const std::uint32_t m2 = stackDepth;
        // The operands are collected as bytes first, because computing them may emit code and push
        // temporaries, and that code must come before the compare instruction. This block lies
        // behind loop.start, so the bound is read again on each pass.
        std::string b, vo;
        if (!WriteOperand(to.get(), b, vt) || !WriteVarOperand(var, vo)) return false;
        EmitOp(TPSOpcode::opCompare);
        EmitCmp(down ? TPSCompareOp::cmpGreaterEqual : TPSCompareOp::cmpLessEqual);
        EmitBytes(VarRef(flag->varNo));
        EmitBytes(vo);
        EmitBytes(b);
        // The temporaries go before the conditional jump, so the body and the exit are reached
        // with the same stack depth.
        PopTo(m2);
    }
    const std::string fr = VarRef(flag->varNo);
    loop.toExit = EmitJump(TPSOpcode::opJumpFalse, &fr);
    if (!ParseLoopBody(loop, TPSBlockKind::OneStatement)) return false;
    // A continue must still pass the last-value test and the step below; jumping to loop.start
    // instead would repeat the same value.
    loop.contPoint = CodePos();
    // A character loop, or an enumeration counted down, must not step past its last value:
    // a character wraps after #255 and the first enumeration value steps down to the last
    // byte value, and the test would never fail. Such a loop ends at its last value.
    if (isChar(vt) || (down && vt->baseType == TPSBaseType::BaseEnum)) {
        const std::uint32_t m2 = stackDepth;
        std::string b, vo;
        if (!WriteOperand(to.get(), b, vt) || !WriteVarOperand(var, vo)) return false;
        EmitOp(TPSOpcode::opCompare);
        EmitCmp(TPSCompareOp::cmpEqual);
        EmitBytes(VarRef(flag->varNo));
        EmitBytes(vo);
        EmitBytes(b);
        PopTo(m2);
        const std::string fr = VarRef(flag->varNo);
        // The jump is listed with the body's own breaks, so CloseLoop sends it to the exit as
        // well.
        loop.brk.push_back(EmitJump(TPSOpcode::opJumpTrue, &fr));
    }
    {
        const std::uint32_t m2 = stackDepth;
        std::string vo;
        if (!WriteVarOperand(var, vo)) return false;
        if (isChar(vt)) {
            // opInc and opDec step integers only: a character steps through its code.
            const std::uint32_t code = PushTemp(tLongInt);
            EmitOp(TPSOpcode::opAssign);
            EmitBytes(VarRef(code));
            EmitBytes(vo);
            EmitOp(down ? TPSOpcode::opDec : TPSOpcode::opInc);
            EmitBytes(VarRef(code));
            EmitOp(TPSOpcode::opAssign);
            EmitBytes(vo);
            EmitBytes(VarRef(code));
        } else {
            EmitOp(down ? TPSOpcode::opDec : TPSOpcode::opInc);
            EmitBytes(vo);
        }
        PopTo(m2);
    }
    CloseLoop(loop, TPSOpcode::opGoto);
    return true;
}

// case := case expression of { labels : statement [;] } [else statement [;]] end
// labels := expression [.. expression] { , expression [.. expression] }
bool Impl::ParseCase() {
    Next();
    TPSValuePtr e = ParseExpression();
    if (!e) return false;
    if (!Expect(T::tokOf, E::ecOfExpected)) return false;
    TPSType* et = TypeOf(e.get());
    if (!et) {
        ErrorAt(e.get(), E::ecNoResult);
        return false;
    }
    const std::uint32_t mark = stackDepth;
    // The selector is evaluated once into a temporary, and all the label tests read that slot. A
    // call used as the selector therefore runs a single time.
    auto sel = TempNode(et);
    if (!EmitInto(e.get(), sel.get())) return false;
    auto flag = TempNode(tBoolean);
    const std::string fr = VarRef(flag->varNo);
    std::vector<TPSJump> toEnd;
    while (!Is(T::tokEnd) && !Is(T::tokElse)) {
        // The labels of one branch are joined into a single Boolean expression. With `1..3, 7` it
        // is ((sel >= 1) and (sel <= 3)) or (sel = 7).
        TPSValuePtr test;
        for (;;) {
            // This node only carries the source position of the label, which the comparisons built
            // below are given for their errors.
            TPSValue at(TPSValueKind::Nil);
            SetPos(at);
            TPSValuePtr lo = ParseExpression();
            if (!lo) return false;
            TPSValuePtr t;
            if (Is(T::tokTwoDots)) {
                Next();
                TPSValuePtr hi = ParseExpression();
                if (!hi) return false;
                TPSValuePtr a =
                    MakeBin(VarNode(sel->varNo, et), std::move(lo), Op::cmpGreaterEqual, at);
                TPSValuePtr b =
                    MakeBin(VarNode(sel->varNo, et), std::move(hi), Op::cmpLessEqual, at);
                if (!a || !b) return false;
                t = MakeBin(std::move(a), std::move(b), Op::calcAnd, at);
            } else {
                t = MakeBin(VarNode(sel->varNo, et), std::move(lo), Op::cmpEqual, at);
            }
            if (!t) return false;
            test = test ? MakeBin(std::move(test), std::move(t), Op::calcOr, at) : std::move(t);
            if (!test) return false;
            if (!Is(T::tokComma)) break;
            Next();
        }
        if (!Expect(T::tokColon, E::ecColonExpected)) return false;
        if (!EmitInto(test.get(), flag.get())) return false;
        const TPSJump next = EmitJump(TPSOpcode::opJumpFalse, &fr);
        if (!ProcessSub(TPSBlockKind::OneStatementElse)) return false;
        // A finished branch skips all the tests that follow, so when labels overlap the first
        // matching branch is the one that runs. The failed test of this branch lands just behind
        // this jump.
        toEnd.push_back(EmitJump(TPSOpcode::opGoto));
        PatchJump(next, CodePos());
        while (Is(T::tokSemicolon))
            Next();
    }
    if (Is(T::tokElse)) {
        Next();
        if (!ProcessSub(TPSBlockKind::OneStatement)) return false;
        while (Is(T::tokSemicolon))
            Next();
    }
    if (!Expect(T::tokEnd, E::ecEndExpected)) return false;
    // The branches meet before the selector and the flag are dropped, so the clean-up code runs
    // whichever branch was taken.
    for (auto& j : toEnd)
        PatchJump(j, CodePos());
    PopTo(mark);
    return true;
}

// with := with designator { , designator } do statement
bool Impl::ParseWith() {
    Next();
    const std::uint32_t mark = stackDepth;
    const std::size_t withMark = withStack.size();
    for (;;) {
        // Earlier subjects are already on withStack when the next one is parsed, so in `with a, b
        // do` the name b can be a field of a.
        TPSValuePtr x = ParseExpression();
        if (!x) return false;
        TPSType* t = TypeOf(x.get());
        if (!t ||
            (t->baseType != TPSBaseType::BaseRecord && t->baseType != TPSBaseType::BaseClass)) {
            ErrorAt(x.get(), E::ecClassTypeExpected);
            return false;
        }
        if (!x->IsVar()) {
            // A value that is no variable (a call's result) is held in a temporary that lives
            // as long as the with statement.
            auto tmp = TempNode(t);
            if (!EmitInto(x.get(), tmp.get())) return false;
            x = std::move(tmp);
        }
        // The body reaches the subject through a pointer set once, before it starts. In `with
        // list[i] do`, changing i inside the body does not move to another element.
        const std::uint32_t slot = PushTemp(tPointer);
        const std::uint32_t m2 = stackDepth;
        std::string src;
        if (!WriteVarOperand(static_cast<TPSValueVar*>(x.get()), src)) return false;
        EmitOp(TPSOpcode::opSetPointer);
        EmitBytes(VarRef(slot));
        EmitBytes(src);
        PopTo(m2);
        const auto* subject = static_cast<TPSValueVar*>(x.get());
        // The write restrictions of the subject are stored with it, so that they are still known
        // when its fields are used inside the body.
        withStack.push_back({t, slot, subject->readOnly, subject->constParam});
        ++withCount;
        if (!Is(T::tokComma)) break;
        Next();
    }
    if (!Expect(T::tokDo, E::ecDoExpected)) return false;
    const std::uint32_t start = CodePos();
    const bool ok = ProcessSub(TPSBlockKind::OneStatement);
    jumpRanges.emplace_back(start, CodePos());
    // The number of subjects is taken from the stack size, so this has to come before the resize.
    // Both are undone even when the body fails.
    withCount -= static_cast<std::uint32_t>(withStack.size() - withMark);
    withStack.resize(withMark);
    if (!ok) return false;
    PopTo(mark);
    return true;
}

// try := try statements (except statements [finally statements]
//                      | finally statements [except statements]) end
bool Impl::ParseTry() {
    Next();
    EmitOp(TPSOpcode::opTryEnter);
    const std::uint32_t fields = CodePos();
    // Four fields follow the opcode: the starts of the finally, except and second finally parts,
    // and the end of the statement. They are offsets from base, the position right behind the
    // fields, so a part 40 bytes after base is stored as 40. A part that is absent keeps
    // InvalidVal.
    for (int i = 0; i < 4; ++i)
        Emit32(InvalidVal);
    const std::uint32_t base = CodePos();
    // The entry is reached by index because a nested try statement may grow openTries, and a
    // reference into the vector would not survive that.
    const std::size_t self = openTries.size();
    openTries.push_back({stackDepth, 0, false, false});
    using L = TPSTryLeaveKind;
    auto part = [&](TPSBlockKind kind, std::uint32_t& counter, L leaveKind) {
        // Records how the part being parsed has to be left. A break or continue inside it emits
        // opTryLeave with this same kind, as if the part had come to its normal end.
        openTries[self].leave = static_cast<std::uint8_t>(leaveKind);
        ++counter;
        const std::uint32_t start = CodePos();
        const bool ok = ProcessSub(kind);
        jumpRanges.emplace_back(start, CodePos());
        --counter;
        return ok;
    };
    auto leave = [&](L kind) {
        EmitOp(TPSOpcode::opTryLeave);
        Emit8(static_cast<std::uint8_t>(kind));
    };
    // An exception raised while a break or continue was on its way out (in a finally part)
    // cancels that jump: the except part that handles it clears the loop's mark.
    auto exceptPart = [&](L leaveKind) {
        if (openTries[self].brk || openTries[self].cont) {
            EmitOp(TPSOpcode::opAssign);
            EmitBytes(VarRef(loopFlag));
            EmitBytes(FlagConst(*this, 0));
        }
        return part(TPSBlockKind::TryHandler, exceptCount, leaveKind);
    };
    if (!part(TPSBlockKind::TryBody, tryCount, L::tryEndTry)) return false;
    leave(L::tryEndTry);
    if (Is(T::tokFinally)) {
        Next();
        // A part's offset is taken after the leave instruction of the part before it, so normal
        // execution leaves the earlier part first and does not simply run on into this one.
        Patch32(fields, CodePos() - base);
        if (!part(TPSBlockKind::TryHandler, exceptCount, L::tryEndFinally)) return false;
        leave(L::tryEndFinally);
        if (Is(T::tokExcept)) {
            Next();
            Patch32(fields + 4, CodePos() - base);
            if (!exceptPart(L::tryEndExcept)) return false;
            leave(L::tryEndExcept);
        }
    } else if (Is(T::tokExcept)) {
        Next();
        Patch32(fields + 4, CodePos() - base);
        if (!exceptPart(L::tryEndExcept)) return false;
        leave(L::tryEndExcept);
        if (Is(T::tokFinally)) {
            Next();
            Patch32(fields + 8, CodePos() - base);
            if (!part(TPSBlockKind::TryHandler, exceptCount, L::tryEndSecondFinally)) return false;
            leave(L::tryEndSecondFinally);
        }
    }
    if (!Expect(T::tokEnd, E::ecEndExpected)) return false;
    Patch32(fields + 12, CodePos() - base);
    // The entry is copied and removed before the pending jumps are emitted, because EmitLoopJump
    // looks at the last open try. With this one gone it finds the enclosing try, if that lies
    // inside the loop, and the jump moves outward one try statement at a time.
    const TPSOpenTry done = openTries[self];
    openTries.resize(self);
    if (done.brk) EmitLoopJumpAfterTry(true);
    if (done.cont) EmitLoopJumpAfterTry(false);
    return true;
}

// goto := goto Ident
bool Impl::ParseGoto() {
    Next();
    if (!Is(T::tokIdentifier)) {
        Error(E::ecIdentifierExpected);
        return false;
    }
    const std::string up = parser.tokenText();
    for (std::size_t i = 0; i < curProc->labels.size(); ++i)
        if (curProc->labels[i].name == up) {
            EmitOp(TPSOpcode::opGoto);
            // The label may be placed further down, so its position may still be unknown. The
            // entry keeps the position of the four operand bytes together with the label's index,
            // which is what is needed to fill them in later.
            curProc->gotos.push_back({CodePos(), i});
            Emit32(0x12345678);
            Next();
            return true;
        }
    Error(E::ecUnknownIdentifier, parser.tokenVerbatim());
    return false;
}

// break | continue
bool Impl::ParseBreakContinue(bool isBreak) {
    // The list pointer is set only while a loop body is being parsed, so null means that no loop
    // is open.
    if (!breakList) {
        Error(E::ecNotInLoop);
        return false;
    }
    EmitLoopJump(isBreak);
    Next();
    return true;
}

// The loop's flag is free while its body runs (its test rewrites it before reading it), so
// it carries the jump through the finally parts: 2 for break, 3 for continue, values its
// test never leaves there.
void Impl::EmitLoopJump(bool isBreak) {
    // Everything pushed since the try statement or the loop body began (with subjects, case
    // selectors) is dropped; the slots stay counted, as the code after the jump still has them.
    if (openTries.size() > loopTryMark) {
        // Only the innermost try is left directly. Setting its brk or cont makes ParseTry emit a
        // check behind that statement, which carries the jump on after any finally part has run.
        TPSOpenTry& t = openTries.back();
        // The pops are emitted while stackDepth keeps its value: with a depth of 5 and a try
        // opened at 3, two opPop are written, and the code after the jump is still compiled for
        // depth 5.
        for (std::uint32_t d = stackDepth; d > t.depth; --d)
            EmitOp(TPSOpcode::opPop);
        EmitOp(TPSOpcode::opAssign);
        EmitBytes(VarRef(loopFlag));
        EmitBytes(FlagConst(*this, isBreak ? 2 : 3));
        EmitOp(TPSOpcode::opTryLeave);
        Emit8(t.leave);
        (isBreak ? t.brk : t.cont) = true;
        return;
    }
    // With no try left between here and the loop, the jump is a plain goto. The stack is first
    // brought down to the depth at which the body began, which the loop's exit and continue points
    // expect.
    for (std::uint32_t d = stackDepth; d > loopDepth; --d)
        EmitOp(TPSOpcode::opPop);
    (isBreak ? breakList : continueList)->push_back(EmitJump(TPSOpcode::opGoto));
}

// if flag = mark then <the jump on from here>
void Impl::EmitLoopJumpAfterTry(bool isBreak) {
    const std::uint32_t mark = stackDepth;
    // The result of the comparison needs a slot only until it is copied into the jump flag. It is
    // dropped before the jump, so both paths continue at the same depth.
    const std::uint32_t slot = PushTemp(tBoolean);
    EmitOp(TPSOpcode::opCompare);
    EmitCmp(TPSCompareOp::cmpEqual);
    EmitBytes(VarRef(slot));
    EmitBytes(VarRef(loopFlag));
    EmitBytes(FlagConst(*this, isBreak ? 2 : 3));
    EmitOp(TPSOpcode::opSetFlag);
    EmitBytes(VarRef(slot));
    // As in ParseIf, the 1 inverts the test: the skip is taken when the loop's flag does not hold
    // this mark, and execution goes on behind the try statement as usual.
    Emit8(1);
    PopTo(mark);
    const TPSJump skip = EmitJump(TPSOpcode::opJumpFlag);
    // If another try inside the loop is still open, this sets the mark again and leaves that one
    // too; otherwise it goes straight to the loop's break or continue point.
    EmitLoopJump(isBreak);
    PatchJump(skip, CodePos());
}

} // namespace nelvora
