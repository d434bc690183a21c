// Control flow, calls, protected blocks, errors and the run lifecycle of the executor.

#include "exec_builder.h"

#include <stdexcept>

namespace nelvora::ps::test {
namespace {

class ExecControl : public ExecFixture {
protected:
    std::uint32_t u8 = type(BT::BaseU8);
    std::uint32_t s32 = type(BT::BaseS32);
    std::uint32_t dbl = type(BT::BaseDouble);
    std::uint32_t str = type(BT::BaseString);
    std::uint32_t g = global(s32);
};

TEST_F(ExecControl, JumpsTable) {
    struct Case {
        const char* name;
        Op op;
        Ref cond;
        bool jumps;
    };
    // 256 is 00 01 00 00 in the body: a test of the low byte alone would take it for false and
    // jump. The byte cases use std::uint8_t so that the constant has one byte.
    const Case cases[] = {
        {"JumpFalse on longint 256", Op::opJumpFalse, Num(s32, 256), false},
        {"JumpFalse on byte 0", Op::opJumpFalse, Num(u8, std::uint8_t{0}), true},
        {"JumpTrue on byte 1", Op::opJumpTrue, Num(u8, std::uint8_t{1}), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Code code;
        code.assign(Var(g), Num(s32, 0))
            .jumpIf(c.op, "skip", c.cond)
            .assign(Var(g), Num(s32, 1))
            .label("skip")
            .ret();
        replaceMain(code);
        ASSERT_TRUE(exec.run()) << exec.exceptionMessage();
        EXPECT_EQ(gv<std::int32_t>(g), c.jumps ? 0 : 1);
    }
}

TEST_F(ExecControl, GotoZeroContinuesAndAJumpBeforeTheBodyFails) {
    Code ahead;
    ahead.op(Op::opGoto).u32(0).assign(Var(g), Num(s32, 3)).ret();
    replaceMain(ahead);
    ASSERT_TRUE(exec.run());
    EXPECT_EQ(gv<std::int32_t>(g), 3);

    Code back;
    // The nop and the goto take 1 + 5 bytes, so the target is 6 - 100 = -94. The error leaves the
    // run paused rather than back at Loaded.
    back.op(Op::opNop).op(Op::opGoto).u32(static_cast<std::uint32_t>(-100)).ret();
    replaceMain(back);
    EXPECT_FALSE(exec.run());
    EXPECT_EQ(exec.exceptionCode(), K::ErOutOfRange);
    EXPECT_EQ(exec.status(), TPSStatus::Paused);
}

TEST_F(ExecControl, MalformedBodiesFailCleanly) {
    struct Case {
        const char* name;
        std::string body;
        K kind;
    };
    // The length field claims 0xFFFFFFF0 bytes but three follow, so the length has to be checked
    // against the rest of the body before the text is read.
    TPSByteWriter hugeString;
    EmitOpcode(hugeString, Op::opPush);
    EmitConstRefHead(hugeString, str);
    hugeString.U32(0xFFFFFFF0u);
    hugeString.Bytes("abc");
    // Bodies with zero bytes pass an explicit length, since std::string built from a bare literal
    // would stop at the first zero. In the try position case the opcode and four fields take 17
    // bytes; position 0 therefore means offset 17, just past the last byte, and is refused.
    const Case cases[] = {
        {"opcode 10", std::string(1, '\x0A'), K::erInvalidOpcode},
        {"empty body", std::string(), K::ErOutOfRange},
        {"falls off the end", std::string(1, '\xFF'), K::ErOutOfRange},
        {"cut operand", std::string("\x06\x01\x00", 3), K::ErOutOfRange},
        {"reference shorter than 5 bytes", std::string("\x02\x00\x00\x00", 4), K::ErOutOfRange},
        {"operand kind 4", std::string("\x02\x04\x00\x00\x00\x00", 6), K::erInvalidOpcodeParameter},
        {"constant of an unknown type", std::string("\x02\x01\x63\x00\x00\x00", 6),
         K::erInvalidType},
        {"string longer than the body", hugeString.Data(), K::ErOutOfRange},
        {"push type out of table", std::string("\x0B\x63\x00\x00\x00", 5), K::erInvalidType},
        {"call out of table", std::string("\x05\x63\x00\x00\x00", 5), K::erOutOfProcRange},
        {"pop on empty stack", std::string(1, '\x04'), K::erOutOfStackRange},
        {"try leave without block", std::string("\x14\x00", 2), K::ErOutOfRange},
        {"try position beyond body",
         std::string("\x13\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 17),
         K::ErOutOfRange},
        {"jump on a double",
         [&] {
             Code c;
             c.jumpIf(Op::opJumpTrue, "x", Num(dbl, 1.0)).label("x").ret();
             return c.finish();
         }(),
         K::erInvalidType},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // proc() takes a Code, so raw bytes are put into a record by hand; clearing first makes
        // each body procedure 0, the number the error must report.
        auto p = std::make_unique<TPSInternalProcRec>();
        p->body = c.body;
        exec.procs().clear();
        exec.procs().push_back(std::move(p));
        exec.setMainProcNo(0);
        exec.setLoaded();
        EXPECT_FALSE(exec.run());
        EXPECT_EQ(exec.exceptionCode(), c.kind) << exec.exceptionMessage();
        EXPECT_EQ(exec.exceptionProcNo(), 0u);
        exec.stop();
        EXPECT_EQ(exec.status(), TPSStatus::Loaded);
    }
}

TEST_F(ExecControl, ErrorInsideTryExceptContinuesInTheExceptPart) {
    Code code;
    // The condition is a double, which the jump refuses, so control goes to exc without running
    // the assignment of 1. Once the except part has ended the error is cleared, which is why run
    // succeeds and no handler remains.
    code.tryEnter("", "exc", "", "end")
        .jumpIf(Op::opJumpTrue, "end", Num(dbl, 1.0)) // Invalid Type
        .assign(Var(g), Num(s32, 1))
        .tryLeave(0)
        .label("exc")
        .assign(Var(g), Num(s32, 2))
        .tryLeave(2)
        .label("end")
        .ret();
    replaceMain(code);
    EXPECT_TRUE(exec.run()) << exec.exceptionMessage();
    EXPECT_EQ(gv<std::int32_t>(g), 2);
    EXPECT_EQ(exec.exceptionCode(), K::ErNoError);
    EXPECT_TRUE(exec.handlers().empty());
}

TEST_F(ExecControl, ErrorInsideTryFinallyPausesWithTheErrorPending) {
    Code code;
    // This string local lies below the height saved at tryEnter; the second one, pushed inside,
    // has to go when the error unwinds. With no except part the error stays pending through fin,
    // and tryLeave(1) raises it again instead of going on at end.
    code.pushType(str)
        .assign(Loc(1), Str(str, "keep me"))
        .tryEnter("fin", "", "", "end")
        .pushType(str)
        .op(Op::opCalc)
        .u8(3)
        .ref(Var(g))
        .ref(Num(s32, 0)) // divide by zero
        .tryLeave(0)
        .label("fin")
        .assign(Var(g), Num(s32, 7))
        .tryLeave(1)
        .label("end")
        .ret();
    replaceMain(code);
    EXPECT_FALSE(exec.run());
    EXPECT_EQ(gv<std::int32_t>(g), 7); // the finally part ran
    EXPECT_EQ(exec.status(), TPSStatus::Paused);
    EXPECT_EQ(exec.exceptionCode(), K::ErDivideByZero);
    EXPECT_EQ(exec.exceptionMessage(), "divide by Zero");
    EXPECT_EQ(exec.valueStack().count(), 1u); // dropped to the height at the try
    exec.stop();
    EXPECT_EQ(exec.status(), TPSStatus::Loaded);
    EXPECT_EQ(exec.valueStack().count(), 0u);
}

TEST_F(ExecControl, ErrorInACalleeReachesTheCallersBlockAndRestoresItsFrame) {
    Code failing;
    failing.pushType(str)
        .assign(Loc(1), Str(str, "local"))
        .op(Op::opCalc)
        .u8(3)
        .ref(Var(g))
        .ref(Num(s32, 0))
        .ret();
    const std::uint32_t f = proc(failing);
    Code code;
    // The failing call leaves a string local, a return address and the pushed 5 on the stack, and
    // they must go before the except part runs. Loc(1) there must mean main's slot 0 again: with
    // the callee's frame base the 9 would not reach the local that is copied into g.
    code.pushType(s32) // main local 1
        .tryEnter("", "exc", "", "end")
        .push(Num(s32, 5))
        .call(f)
        .tryLeave(0)
        .label("exc")
        .assign(Loc(1), Num(s32, 9)) // frame base is main's again
        .tryLeave(2)
        .label("end")
        .assign(Var(g), Loc(1))
        .ret();
    setMain(code);
    ASSERT_TRUE(exec.run()) << exec.exceptionMessage();
    EXPECT_EQ(gv<std::int32_t>(g), 9);
}

TEST_F(ExecControl, ReturnInsideTryFinallyRunsTheFinallyFirst) {
    const std::uint32_t calls = global(s32);
    Code helper; // a call inside the finally part must not disturb the pending return
    helper.calc(TPSCalcOp::calcAdd, Var(calls), Num(s32, 1)).ret();
    const std::uint32_t h = proc(helper);
    Code callee;
    // Loc(-1) is the slot main pushed before the call, so it acts as the result. The return inside
    // the block is held back while fin runs; tryLeave(1) then completes it, so the code after end,
    // which would store 99, is not reached.
    callee.tryEnter("fin", "", "", "end")
        .assign(Loc(-1), Num(s32, 5))
        .ret()
        .tryLeave(0)
        .label("fin")
        .call(h)
        .tryLeave(1)
        .label("end")
        .assign(Loc(-1), Num(s32, 99))
        .ret();
    const std::uint32_t c = proc(callee);
    Code code;
    // Main's Loc(1) is the same slot the callee knows as Loc(-1): slot 0, with the return address
    // in slot 1.
    code.pushType(s32).call(c).assign(Var(g), Loc(1)).pop().ret();
    setMain(code);
    ASSERT_TRUE(exec.run()) << exec.exceptionMessage();
    EXPECT_EQ(gv<std::int32_t>(g), 5);
    EXPECT_EQ(gv<std::int32_t>(calls), 1);
    EXPECT_TRUE(exec.handlers().empty());
}

TEST_F(ExecControl, ExceptionInAFinallyPartReachesTheOuterExcept) {
    Code code;
    // The value of g tells the paths apart: fin sets 1 and the outer except adds 10, giving 11. A
    // skipped fin would give 10, and an error lost at tryLeave(1) would leave 50.
    code.tryEnter("", "outerExc", "", "outerEnd")
        .tryEnter("fin", "", "", "end")
        .op(Op::opCalc)
        .u8(3)
        .ref(Var(g))
        .ref(Num(s32, 0)) // divide by zero
        .tryLeave(0)
        .label("fin")
        .assign(Var(g), Num(s32, 1))
        .tryLeave(1) // re-raises to the outer block
        .label("end")
        .assign(Var(g), Num(s32, 50))
        .tryLeave(0)
        .label("outerExc")
        .calc(TPSCalcOp::calcAdd, Var(g), Num(s32, 10))
        .tryLeave(2)
        .label("outerEnd")
        .ret();
    replaceMain(code);
    ASSERT_TRUE(exec.run()) << exec.exceptionMessage();
    EXPECT_EQ(gv<std::int32_t>(g), 11);
}

TEST_F(ExecControl, PopRefusesTheReturnAddress) {
    Code callee;
    // Here the top of the stack is the return address, so pop must fail although the stack is not
    // empty; ret would have nowhere to return to without it.
    callee.pop().ret();
    const std::uint32_t c = proc(callee);
    Code code;
    code.push(Num(s32, 1)).call(c).ret();
    setMain(code);
    EXPECT_FALSE(exec.run());
    EXPECT_EQ(exec.exceptionCode(), K::erOutOfStackRange);
    exec.stop();

    Code fine; // a normal sequence pops only what the caller pushed
    fine.ret();
    // Replaced in place so that number c, already built into main's body, stays valid.
    exec.procs()[c] = std::make_unique<TPSInternalProcRec>();
    static_cast<TPSInternalProcRec&>(*exec.procs()[c]).body = fine.finish();
    EXPECT_TRUE(exec.run()) << exec.exceptionMessage();
}

TEST_F(ExecControl, CallVarCallsByNumberButNeverMain) {
    const std::uint32_t pp = addType(std::make_unique<TPSTypeRec_ProcPtr>(std::string(1, '\0')));
    Code callee;
    callee.assign(Var(g), Num(s32, 4)).ret();
    const std::uint32_t c = proc(callee);
    Code code;
    code.op(Op::opCallVar).ref(Num(pp, c)).ret();
    const std::uint32_t m = setMain(code);
    ASSERT_TRUE(exec.run()) << exec.exceptionMessage();
    EXPECT_EQ(gv<std::int32_t>(g), 4);

    Code again;
    // The number has to be foreseen: the body is encoded before setMain appends it, and the next
    // free number is m + 1.
    again.op(Op::opCallVar).ref(Num(pp, m + 1)).ret();
    setMain(again); // calls itself: the main procedure
    EXPECT_FALSE(exec.run());
    EXPECT_EQ(exec.exceptionCode(), K::erOutOfProcRange);
}

TEST_F(ExecControl, RunTwiceKeepsGlobalsAndRestartsTheCode) {
    Code code;
    // The string local is left on the stack at ret; the end of the run must release it, while g
    // counts both runs.
    code.calc(TPSCalcOp::calcAdd, Var(g), Num(s32, 1)).pushType(str).ret();
    replaceMain(code);
    EXPECT_TRUE(exec.run());
    EXPECT_TRUE(exec.run());
    EXPECT_EQ(gv<std::int32_t>(g), 2);
    EXPECT_EQ(exec.valueStack().count(), 0u);
    EXPECT_EQ(exec.status(), TPSStatus::Loaded);
}

TEST_F(ExecControl, RunWithoutMainOrWithAHostMainFails) {
    // With no main number set, run refuses without recording an error, unlike the host main below,
    // which gives erNoMainProc.
    exec.setLoaded();
    EXPECT_FALSE(exec.run());
    EXPECT_EQ(exec.exceptionCode(), K::ErNoError);
    EXPECT_EQ(exec.status(), TPSStatus::Loaded);

    exec.setMainProcNo(
        hostProc([](TPSExec&, TPSExternalProcRec&, TPSStack&, TPSStack&) { return true; }));
    EXPECT_FALSE(exec.run());
    EXPECT_EQ(exec.exceptionCode(), K::erNoMainProc);
    EXPECT_EQ(exec.status(), TPSStatus::Loaded);
}

TEST_F(ExecControl, StackGrowthMovesByReferenceSlots) {
    Code code;
    // Loc(2) is slot 1 and holds the address of slot 0. When the buffer moves, that address has to
    // be adjusted, or the 77 would go to the old buffer and not reach g.
    code.pushType(s32).pushVar(Loc(1)); // slot 1 points at slot 0
    for (int i = 0; i < 600; ++i)
        code.pushType(dbl);           // 9600 bytes: the buffer moves
    code.assign(Loc(2), Num(s32, 77)) // through the pointer
        .assign(Var(g), Loc(1))
        .ret();
    replaceMain(code);
    ASSERT_TRUE(exec.run()) << exec.exceptionMessage();
    EXPECT_EQ(gv<std::int32_t>(g), 77);
    // 600 slots of 16 bytes exceed two blocks of 4096 (8192), so a third is needed.
    EXPECT_GE(exec.valueStack().capacity(), 3u * 4096);
}

TEST_F(ExecControl, PushVarOfAPushedValueSurvivesTheMove) {
    // The push that moves the buffer takes its source address from the old buffer.
    Code code;
    // Slot 255 ends at byte 4096. The push makes slot 256 with a copy of 31, pushVar makes slot
    // 257 point at slot 256, and Loc(258) reads 31 through it.
    for (int i = 0; i < 255; ++i)
        code.pushType(dbl); // 4080 bytes used
    code.pushType(s32)      // slot 255 fills the buffer
        .assign(Loc(256), Num(s32, 31))
        .push(Loc(256)) // needs room: moves the buffer while reading slot 255
        .pushVar(Loc(257))
        .assign(Var(g), Loc(258))
        .ret();
    replaceMain(code);
    ASSERT_TRUE(exec.run()) << exec.exceptionMessage();
    EXPECT_EQ(gv<std::int32_t>(g), 31);
}

TEST_F(ExecControl, SetPointerCopyOwnsItsTarget) {
    const std::uint32_t ptrT = type(BT::BasePointer), p = global(ptrT), s = global(str);
    Code code;
    // p first owns a copy of "abc", which the change to s does not touch. Copying p onto itself
    // has to make the new copy before the old target is freed, since that target is the source.
    // After opSetPointer the last assignment writes into s, and owned is 0.
    code.assign(Var(s), Str(str, "abc"))
        .op(Op::opSetPointerCopy)
        .ref(Var(p))
        .ref(Var(s))
        .assign(Var(s), Str(str, "changed"))
        .op(Op::opSetPointerCopy)
        .ref(Var(p))
        .ref(Var(p)) // copies its own target, frees the old
        .op(Op::opSetPointerCopy)
        .ref(Var(p))
        .ref(Str(str, "const"))
        .op(Op::opSetPointer)
        .ref(Var(p))
        .ref(Var(s)) // frees the owned copy, borrows s
        .assign(Var(p), Str(str, "via pointer"))
        .ret();
    replaceMain(code);
    ASSERT_TRUE(exec.run()) << exec.exceptionMessage();
    EXPECT_EQ(gstr(s), "via pointer");
    EXPECT_EQ(gv<TPSPointerValue>(p).owned, 0u);

    Code bad;
    bad.op(Op::opSetPointer).ref(Var(s)).ref(Var(g)).ret();
    replaceMain(bad);
    EXPECT_FALSE(exec.run());
    EXPECT_EQ(exec.exceptionCode(), K::erInvalidOpcodeParameter);
}

// Host routines that fail in each way a host routine can.
bool hostThrows(TPSExec& ex, TPSExternalProcRec& p, TPSStack&, TPSStack&) {
    // ext1 carries the mode number itself, not an address. Mode 4 throws something outside
    // std::exception, mode 5 fails without giving a reason, and mode 6 records its own error
    // first, which the generic "Could not call proc" must not replace.
    switch (reinterpret_cast<std::uintptr_t>(p.ext1)) {
    case 0: throw EPSException("custom text");
    case 1: throw EDivByZero();
    case 2: throw EInvalidOp();
    case 3: throw std::runtime_error("boom");
    case 4: throw 42;
    case 5: return false;
    case 6: ex.raiseError(K::ErTypeMismatch); return false;
    default: return true;
    }
}

TEST_F(ExecControl, HostFailuresBecomeErrorKinds) {
    struct Case {
        std::uintptr_t mode;
        K kind;
        const char* message;
    };
    const Case cases[] = {
        {0, K::erCustomError, "custom text"},    {1, K::ErDivideByZero, "divide by Zero"},
        {2, K::ErMathError, "Math error"},       {3, K::erException, "Exception: boom"},
        {4, K::erException, "Exception: "},      {5, K::erCouldNotCallProc, "Could not call proc"},
        {6, K::ErTypeMismatch, "Type Mismatch"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        exec.procs().clear();
        // The table was just cleared, so the host routine is 0 and main is 1; the error is charged
        // to the caller, procedure 1.
        const std::uint32_t h = hostProc(hostThrows, reinterpret_cast<void*>(c.mode));
        Code code;
        code.pushType(str).assign(Loc(1), Str(str, "leak?")).call(h).ret();
        setMain(code);
        EXPECT_FALSE(exec.run());
        EXPECT_EQ(exec.exceptionCode(), c.kind);
        EXPECT_EQ(exec.exceptionMessage(), c.message);
        EXPECT_EQ(exec.exceptionProcNo(), 1u);
        // pushType takes 5 bytes; assign takes 1 for the opcode, 5 for Loc(1) and 14 for the
        // string (5 head, 4 length, 5 text): 5 + 20 = 25.
        EXPECT_EQ(exec.exceptionPos(), 25u);    // the call instruction
        EXPECT_EQ(exec.currentPosition(), 25u); // the paused run holds there
        // Modes 0 to 4 throw, even the int, and leave an exception object; 5 and 6 return false
        // and leave none.
        EXPECT_EQ(exec.exceptionObject() != nullptr, c.mode <= 4);
        exec.stop();
    }
}

TEST_F(ExecControl, HostExceptionHandledByExceptIsReleased) {
    const std::uint32_t h = hostProc(hostThrows, reinterpret_cast<void*>(std::uintptr_t{3}));
    Code code;
    code.tryEnter("", "exc", "", "end")
        .call(h)
        .tryLeave(0)
        .label("exc")
        .tryLeave(2)
        .label("end")
        .ret();
    setMain(code);
    EXPECT_TRUE(exec.run());
    EXPECT_EQ(exec.exceptionObject(), nullptr);
}

TEST_F(ExecControl, StopAndPauseFromHooks) {
    Code code;
    code.label("top").calc(TPSCalcOp::calcAdd, Var(g), Num(s32, 1)).jump(Op::opGoto, "top");
    replaceMain(code);
    // Static, so the hook lambdas need no captures; reset by hand because statics outlive one run
    // of the test.
    static int counted;
    counted = 0;
    exec.setInstructionCounter(
        1000,
        [](TPSExec& ex, void*) {
            if (++counted == 3) ex.stop();
        },
        nullptr);
    EXPECT_TRUE(exec.run()); // a stopped run reports success
    EXPECT_EQ(exec.status(), TPSStatus::Loaded);
    EXPECT_EQ(gv<std::int32_t>(g), 1500); // 3000 instructions, 2 per round
    exec.setInstructionCounter(0, nullptr, nullptr);

    static int seen;
    seen = 0;
    // The hook runs before each instruction. The 10th call pauses before the 10th instruction,
    // with nine done, five of them additions: g is 5. After resuming, calls 11 to 19 let nine more
    // through, a goto first, with four additions, and call 20 pauses with g at 9.
    exec.onInstruction = [](TPSExec& ex) {
        if (++seen % 10 == 0) ex.pause();
    };
    st(gdata(g), 0);
    EXPECT_TRUE(exec.run());
    EXPECT_EQ(exec.status(), TPSStatus::Paused);
    EXPECT_EQ(gv<std::int32_t>(g), 5);
    EXPECT_TRUE(exec.run()); // resumes at the instruction it paused before; the hook sees it again
    EXPECT_EQ(gv<std::int32_t>(g), 9);
    exec.stop();
    EXPECT_EQ(exec.status(), TPSStatus::Loaded);
}

TEST_F(ExecControl, ClearReleasesAttributeValuesWhileTheirTypesExist) {
    auto later = makeTypeRec(BT::BaseU8);
    TPSRuntimeAttribute attr;
    attr.values = std::make_unique<TPSStack>();
    // The attribute belongs to a later type, but its string value needs this earlier type to be
    // released, so clear() has to free attribute values before it destroys the types.
    std::byte* slot = attr.values->pushType(typeRec(str)); // a value of an earlier type
    st(TPSStack::slotData(slot), PSString("attribute text").release());
    later->attributes.push_back(std::move(attr));
    addType(std::move(later));
    exec.clear(); // AddressSanitizer reports a use of the freed string type otherwise
    EXPECT_TRUE(exec.types().empty());
}

TEST(ExecErrorText, KindsAndParameters) {
    // The import text uses the parameter only up to the line break, an empty parameter leaves out
    // the parentheses, and a value outside the known kinds still gets a text.
    const struct {
        K kind;
        std::string param, want;
    } cases[] = {
        {K::erCannotImport, std::string("FOO\nbar"), "Cannot Import FOO"},
        {K::erCouldNotCallProc, "", "Could not call proc"},
        {K::erCouldNotCallProc, "IIR", "Could not call proc (IIR)"},
        {K::erException, "x", "Exception: x"},
        {K::erCustomError, "mine", "mine"},
        {K::erOutofRecordRange, "", "Out of Record Fields Range"},
        {static_cast<K>(99), "", "Unknown error"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(errorText(c.kind, c.param), c.want);
}

} // namespace
} // namespace nelvora::ps::test
