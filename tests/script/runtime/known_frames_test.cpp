// Routines whose frame is known at load (TPSFrameShape): their typed records against the byte
// interpreter on the values that matter, the routines that are and are not given a known frame,
// and frames entered with other kinds of arguments than the routine declares, which must run as
// before.

#include "exec_builder.h"
#include "loader_script.h"
#include "uPSPredecode.h"

#include <limits>
#include <map>

namespace nelvora::ps::test {
namespace {

double NaNHost() {
    return std::numeric_limits<double>::quiet_NaN();
}
double InfHost() {
    return std::numeric_limits<double>::infinity();
}

const std::vector<HostDecl> kHosts = {
    {"function NaN: Double;", [](TPSExec& e) { registerHostFunction(e, &NaNHost, "NaN"); }},
    {"function Inf: Double;", [](TPSExec& e) { registerHostFunction(e, &InfHost, "Inf"); }},
};

struct Outcome {
    std::vector<std::string> printed;
    K kind;
    std::uint32_t proc, pos;
    bool operator==(const Outcome&) const = default;
};

// Loads the compiled script with the host routines its text declares.
bool Load(TPSExec& ex, const Compiled& c) {
    registerHostFunction(ex, &OutHost, "Print");
    for (const auto& h : kHosts)
        h.bind(ex);
    return ex.load(c.bytes);
}

// Runs the compiled script on the record form (hooked false) or the byte interpreter;
// `prepare` may change the loaded executor before the run.
Outcome RunOn(const Compiled& c, bool hooked, const std::function<void(TPSExec&)>& prepare = {}) {
    TPSExec ex;
    EXPECT_TRUE(Load(ex, c)) << ex.exceptionMessage();
    if (prepare) prepare(ex);
    if (hooked) ex.onInstruction = [](TPSExec&) {};
    Printed().clear();
    ex.run();
    return {Printed(), ex.exceptionCode(), ex.exceptionProcNo(), ex.exceptionPos()};
}

std::ostream& operator<<(std::ostream& o, const Outcome& r) {
    for (const auto& l : r.printed)
        o << l << " / ";
    return o << "kind " << static_cast<int>(r.kind) << " at " << r.proc << ":" << r.pos;
}

// Routines that compute only with their parameters and locals (so that each has a frame known
// at load), called from a main program that prints what they answer.
const char* const kRoutines = R"(
function Id(n: Integer): Integer;
begin
  Result := n;
end;
function Order(a, b: Double): Integer;
begin
  Result := 0;
  if a < b then Result := Id(Result + 1);
  if a <= b then Result := Id(Result + 2);
  if a > b then Result := Id(Result + 4);
  if a >= b then Result := Id(Result + 8);
  if a = b then Result := Id(Result + 16);
  if a <> b then Result := Id(Result + 32);
  if not (a < b) then Result := Id(Result + 64);
end;
function OrderMixed(a: Integer; b: Double): Integer;
begin
  Result := 0;
  if a < b then Result := Id(Result + 1);
  if b <= a then Result := Id(Result + 2);
  if a = b then Result := Id(Result + 4);
  if not (b <> a) then Result := Id(Result + 8);
end;
function OrderInts(a, b: Integer): Integer;
begin
  Result := 0;
  if a < b then Result := Id(Result + 1);
  if a >= b then Result := Id(Result + 2);
  if a <> b then Result := Id(Result + 4);
  if not (a = b) then Result := Id(Result + 8);
end;
function AgainstConstants(n: Integer): Integer;
begin
  Result := 0;
  if n < 0 then Result := Id(Result + 1);
  if n = 0 then Result := Id(Result + 2);
  if n >= 2147483647 then Result := Id(Result + 4);
  if n <> -2147483648 then Result := Id(Result + 8);
  if not (n > 2) then Result := Id(Result + 16);
end;
function Wrap(n: Integer): Integer;
begin
  Result := Id(n + 1) + Id(n - 1) * 3 + Id(n * 2);
end;
function Half(y: Double): Double;
begin
  Result := y / 2;
end;
function Halves(x: Double; n: Integer): Double;
begin
  Result := Half(x) + Half(x - 1) + Half(n) + Half(x * 4) - Half(-x);
end;
function Quot(a, b: Integer): Integer;
begin
  Result := a div b;
  Result := Result + a mod b;
end;
procedure AddTo(var d: Double; x: Double; var k: Integer);
begin
  d := d + x;
  k := k * 2 + 1;
end;
function Keep(n: Integer; big: Int64; c: Currency; e: Extended): Int64;
var s: string;
begin
  s := 'x';
  if n = 0 then Result := big + Round(c * 2 + e) else Result := Keep(n - 1, big, c, e);
end;
function Fib(n: Integer): Integer;
begin
  if n < 2 then Result := n else Result := Fib(n - 1) + Fib(n - 2);
end;
function Tak(x, y, z: Double): Double;
begin
  if y < x then Result := Tak(Tak(x - 1, y, z), Tak(y - 1, z, x), Tak(z - 1, x, y))
  else Result := z;
end;
function Ack(m, n: Integer): Integer;
begin
  if m = 0 then Result := n + 1
  else if n = 0 then Result := Ack(m - 1, 1)
  else Result := Ack(m - 1, Ack(m, n - 1));
end;
)";

Compiled CompileRoutines(const std::string& body) {
    return CompileScript(std::string(kRoutines) + "var x, y: Double; k, i: Integer;\nbegin\n" +
                             body + "\nend.",
                         kHosts);
}

TEST(KnownFrames, TypedRecordsAgreeWithTheByteInterpreter) {
    const char* bodies[] = {
        // Comparisons of Doubles, an Integer against a Double and Integers, NaN and infinities
        // among them, each order and the inverted conditions.
        "x := NaN; y := Inf; Print(IntToStr(Order(1, 2)) + ' ' + IntToStr(Order(2, 2)) + ' ' + "
        "IntToStr(Order(-0.0, 0)) + ' ' + IntToStr(Order(x, 1)) + ' ' + IntToStr(Order(y, x)) + "
        "' ' + IntToStr(Order(-y, y)));",
        "x := NaN; Print(IntToStr(OrderMixed(3, 3)) + ' ' + IntToStr(OrderMixed(3, 2.5)) + ' ' + "
        "IntToStr(OrderMixed(-2147483648, x)) + ' ' + IntToStr(OrderInts(5, -5)) + ' ' + "
        "IntToStr(OrderInts(7, 7)));",
        "Print(IntToStr(AgainstConstants(0)) + ' ' + IntToStr(AgainstConstants(-1)) + ' ' + "
        "IntToStr(AgainstConstants(2147483647)) + ' ' + IntToStr(AgainstConstants(-2147483648)) "
        "+ ' ' + IntToStr(AgainstConstants(3)));",
        // Arguments computed into their slots: Integers wrapping around at 32 bits, Doubles from
        // Integers, and floating-point results that are not finite.
        "Print(IntToStr(Wrap(2147483647)) + ' ' + IntToStr(Wrap(-2147483648)) + ' ' + "
        "IntToStr(Wrap(5)));",
        "Print(FloatToStr(Halves(3, 7)) + ' ' + FloatToStr(Halves(-0.0, -2147483648)));",
        "x := Inf; Print(FloatToStr(Halves(x, 1)));",
        "x := NaN; Print(FloatToStr(Halves(x, 1)));",
        "Print(FloatToStr(Halves(1e308, 1)));",
        // Integer quotients, and a zero divisor raised where it happens.
        "Print(IntToStr(Quot(-7, 2)) + ' ' + IntToStr(Quot(-2147483648, 3)));",
        "Print(IntToStr(Quot(7, 0)));",
        // Through var parameters, and words of every width passed on.
        "x := 1.5; k := 2147483647; AddTo(x, 2, k); AddTo(x, x, k); "
        "Print(FloatToStr(x) + ' ' + IntToStr(k));",
        "Print(IntToStr(Keep(4, 9000000000, 2.5, 0.25)) + ' ' + "
        "IntToStr(Keep(2, -9223372036854775807, -1.25, 1e10)));",
        // Recursions whose frames all take the typed records.
        "Print(IntToStr(Fib(15)) + ' ' + FloatToStr(Tak(12, 8, 4)) + ' ' + "
        "IntToStr(Ack(2, 9)));",
        "x := NaN; Print(FloatToStr(Tak(x, 1, 2)) + ' ' + FloatToStr(Tak(3, x, 2)) + ' ' + "
        "FloatToStr(Tak(2, 1, x)));",
    };
    for (const char* body : bodies) {
        const Compiled c = CompileRoutines(body);
        ASSERT_TRUE(c.ok) << c.errors;
        const Outcome fast = RunOn(c, false);
        EXPECT_FALSE(fast.printed.empty() && fast.kind == K::ErNoError) << body;
        EXPECT_EQ(fast, RunOn(c, true)) << body;
    }
}

// The routine named `name` in a loaded script (upper case, as the compiler writes it).
TPSInternalProcRec* Routine(TPSExec& ex, std::string_view name) {
    for (auto& p : ex.procs())
        if (!p->isExternal()) {
            auto& ip = static_cast<TPSInternalProcRec&>(*p);
            if (ip.exportName == name) return &ip;
        }
    ADD_FAILURE() << "no routine " << name;
    return nullptr;
}

// Every typed record occurs in the routines above, so that the comparison with the byte
// interpreter runs each of them.
TEST(KnownFrames, TheRoutinesTakeEveryTypedRecord) {
    const Compiled c = CompileRoutines("Print(IntToStr(Fib(3)));");
    ASSERT_TRUE(c.ok) << c.errors;
    TPSExec ex;
    ASSERT_TRUE(Load(ex, c)) << ex.exceptionMessage();
    ASSERT_TRUE(ex.run()) << ex.exceptionMessage();
    std::map<TPSXOp, int> seen;
    for (auto& p : ex.procs())
        if (!p->isExternal())
            if (const auto& f = static_cast<TPSInternalProcRec&>(*p).fast)
                for (const TPSXInsn& in : f->insns)
                    ++seen[in.op];
    for (const TPSXOp op :
         {TPSXOp::KnownFlagJump, TPSXOp::KnownFlagJumpInt, TPSXOp::KnownPushCopy,
          TPSXOp::KnownPushCalc, TPSXOp::KnownArgCall, TPSXOp::PlainPopPop, TPSXOp::PlainPop,
          TPSXOp::FixedReturn, TPSXOp::KnownAssign, TPSXOp::KnownCalc, TPSXOp::KnownCalcPop})
        EXPECT_GT(seen[op], 0) << static_cast<int>(op);
}

TEST(KnownFrames, OnlyRoutinesWhoseStackIsTheSameOnEveryRunHaveOne) {
    const Compiled c = CompileScript(std::string(kRoutines) + R"(
function Printing(n: Integer): Integer;
begin
  Print(IntToStr(n));
  Result := n;
end;
function Named(n: Integer): Integer;
var s: string;
begin
  s := 'x' + 'y';
  Result := n + 1;
end;
function Guarded(n: Integer): Integer;
begin
  try
    Result := 10 div n;
  except
    Result := -1;
  end;
end;
begin
  Print(IntToStr(Fib(10) + Printing(2) + Guarded(0) + Named(1)) + ' ' + FloatToStr(Tak(6, 4, 2)));
end.)",
                                     kHosts);
    ASSERT_TRUE(c.ok) << c.errors;
    TPSExec ex;
    ASSERT_TRUE(Load(ex, c)) << ex.exceptionMessage();
    Printed().clear();
    ASSERT_TRUE(ex.run()) << ex.exceptionMessage();
    EXPECT_EQ(Printed(), (std::vector<std::string>{"2", "58 3.000000000000"}));
    const auto known = [&](std::string_view name) {
        const TPSInternalProcRec* p = Routine(ex, name);
        return p && p->fast && p->fast->fixedFrame;
    };
    EXPECT_TRUE(known("FIB"));
    EXPECT_TRUE(known("TAK"));
    EXPECT_TRUE(known("ORDER")); // `not` and a negation change values in place only
    EXPECT_TRUE(known("HALVES"));
    EXPECT_TRUE(known("NAMED"));    // a string local: its slot's kind is known too
    EXPECT_TRUE(known("PRINTING")); // a host routine's call is checked when it returns
    EXPECT_FALSE(known("GUARDED")); // an exception caught in it could leave the stack otherwise
}

TEST(KnownFrames, AFrameEnteredWithOtherKindsThanDeclaredRunsAsBefore) {
    const Compiled c = CompileRoutines(
        "x := 2.5; Print(IntToStr(Fib(12)) + ' ' + FloatToStr(Tak(8, 5, 2)) + ' ' + "
        "FloatToStr(Halves(x, 3)) + ' ' + IntToStr(Ack(2, 3))); "
        "Print(IntToStr(Quot(9, 0)));");
    ASSERT_TRUE(c.ok) << c.errors;
    const Outcome before = RunOn(c, false);
    ASSERT_EQ(before.printed.size(), 1u); // then Quot raises
    ASSERT_NE(before.kind, K::ErNoError);
    // A declaration is text in the compiled script: one that names other kinds than the callers
    // pass, fewer or more parameters, or nothing readable at all.
    const auto typeOf = [](TPSExec& ex, BT bt) {
        for (std::size_t i = 0; i < ex.types().size(); ++i)
            if (ex.types()[i]->baseType() == bt) return std::to_string(i);
        return std::string("0");
    };
    const std::function<std::string(TPSExec&, const std::string&)> redeclare[] = {
        [&](TPSExec& ex, const std::string& d) { // the first parameter another kind
            const std::size_t at = d.find(" @");
            const bool isInt =
                d.substr(at + 2, d.find(' ', at + 2) - at - 2) == typeOf(ex, BT::BaseS32);
            return d.substr(0, at + 2) + typeOf(ex, isInt ? BT::BaseDouble : BT::BaseS32) +
                   d.substr(d.find(' ', at + 2) == std::string::npos ? d.size()
                                                                     : d.find(' ', at + 2));
        },
        [](TPSExec&, const std::string& d) { return d.substr(0, d.find(" @")); },
        [](TPSExec&, const std::string& d) { return d + " @" + d.substr(0, d.find(' ')); },
        [](TPSExec&, const std::string& d) { return d + " !0"; },
        [](TPSExec&, const std::string&) { return std::string("-1 @"); },
        [](TPSExec&, const std::string&) { return std::string(); },
    };
    for (std::size_t k = 0; k < std::size(redeclare); ++k) {
        const auto prepare = [&](TPSExec& ex) {
            for (const char* name : {"FIB", "TAK", "HALVES", "HALF", "ACK", "QUOT"})
                if (TPSInternalProcRec* p = Routine(ex, name))
                    p->exportDecl = redeclare[k](ex, p->exportDecl);
        };
        EXPECT_EQ(RunOn(c, false, prepare), before) << "declaration " << k;
        EXPECT_EQ(RunOn(c, true, prepare), before) << "declaration " << k;
    }
}

// A body whose two ways to the same instruction leave the stack at different depths: no shape
// holds for it, and it runs as it did.
class KnownFrameShapes : public ExecFixture {};

TEST_F(KnownFrameShapes, TwoDepthsAtOneInstructionKeepTheRoutineOut) {
    const std::uint32_t i32 = type(BT::BaseS32);
    const std::uint32_t g = global(i32);
    const std::uint32_t flag = global(type(BT::BaseU8));
    Code body;
    body.assign(Var(g), Num(i32, std::int32_t{5}))
        .jumpIf(Op::opJumpTrue, "join", Var(flag))
        .pushType(i32)
        .assign(Loc(1), Num(i32, std::int32_t{7}))
        .label("join")
        .calc(TPSCalcOp::calcAdd, Var(g), Num(i32, std::int32_t{1}))
        .ret();
    const std::uint32_t routine = proc(body);
    static_cast<TPSInternalProcRec&>(*exec.procs()[routine]).exportDecl = "-1";
    Code main;
    main.call(routine).ret();
    setMain(main);
    for (const bool hooked : {false, true}) {
        std::memset(exec.globalVars().itemData(g), 0, 4);
        exec.onInstruction = nullptr;
        if (hooked) exec.onInstruction = [](TPSExec&) {};
        EXPECT_TRUE(exec.run()) << exec.exceptionMessage();
        EXPECT_EQ(ld<std::int32_t>(exec.globalVars().itemData(g)), 6);
        const auto& fast = static_cast<TPSInternalProcRec&>(*exec.procs()[routine]).fast;
        if (!hooked) {
            EXPECT_FALSE(fast && fast->fixedFrame);
        }
    }
}

// A host routine that leaves a slot of its own on the stack: the routine that called it goes
// on as the byte interpreter runs it (its records would take that slot for the one it pushes
// next, an Integer, and the assignment from it would not fail as it must).
TEST_F(KnownFrameShapes, AHostRoutineThatLeavesTheStackOtherwiseTurnsTheFrameOver) {
    const std::uint32_t i32 = type(BT::BaseS32);
    const std::uint32_t real = type(BT::BaseDouble);
    const std::uint32_t g = global(i32);
    static std::uint32_t pushed;
    pushed = real;
    const std::uint32_t host =
        hostProc([](TPSExec& e, TPSExternalProcRec&, TPSStack&, TPSStack& stack) {
            stack.pushType(e.types()[pushed].get());
            return true;
        });
    Code body;
    body.call(host)
        .pushType(i32)
        .assign(Loc(1), Num(i32, std::int32_t{7}))
        .assign(Var(g), Loc(1))
        .pop()
        .ret();
    const std::uint32_t routine = proc(body);
    static_cast<TPSInternalProcRec&>(*exec.procs()[routine]).exportDecl = "-1";
    Code main;
    main.call(routine).ret();
    setMain(main);
    TIFException kinds[2];
    for (const bool hooked : {false, true}) {
        exec.onInstruction = nullptr;
        if (hooked) exec.onInstruction = [](TPSExec&) {};
        EXPECT_FALSE(exec.run());
        kinds[hooked] = exec.exceptionCode();
        const auto& fast = static_cast<TPSInternalProcRec&>(*exec.procs()[routine]).fast;
        if (!hooked) {
            EXPECT_TRUE(fast && fast->fixedFrame);
        }
    }
    EXPECT_EQ(kinds[0], kinds[1]);
    EXPECT_EQ(kinds[0], K::ErTypeMismatch);
}

} // namespace
} // namespace nelvora::ps::test
