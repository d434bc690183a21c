// The host call bridge: scripts calling real C++ host functions of every signature shape the
// host library uses, compiled from script text and loaded through the loader.

#include "loader_script.h"

#include "uPSVariant.h"

#include "../../../calc/uCalcExceptions.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <stdexcept>

namespace nelvora::ps::test {
namespace {

// The instance handed to the host methods. They record what reached them, so a test can check both
// the arguments and that the right object was passed as Self.
struct Form {
    int calls = 0;
    std::int32_t lastY = 0;
    std::string lastCmd;
};

// The instance comes first, as a plain pointer, and the script's parameters follow. The sign of y
// decides the result, so a test can get both Boolean values back.
bool OutData(Form* self, std::int32_t y) {
    ++self->calls;
    self->lastY = y;
    return y > 0;
}
// A var parameter arrives as a pointer to the script's variable. Called with 5 and 1.25 it leaves
// 15 in the variable and returns 2.5, so both ways out of the call are checked.
double IIR(std::int32_t* v, double x0) {
    *v += 10;
    return x0 * 2;
}
double gSum = 0;
// Starts at -2, a bound that neither test of IIRinit expects, so a call that did not happen cannot
// pass for one.
std::int64_t gHigh = -2;
// One script parameter, the open array, becomes two here: a pointer to the elements and the
// highest index. The loop includes that index, and with -1 it runs zero times and yi is not read.
void IIRinit(std::int32_t* v, std::int32_t xs, std::int32_t ys, const double* yi,
             std::int64_t high) {
    *v = xs * 100 + ys;
    gHigh = high;
    gSum = 0;
    for (std::int64_t i = 0; i <= high; ++i)
        gSum += yi[i];
}
double Cmd(Form* self, const PSString& md) {
    // The text is copied, since md is only a reference to the argument of this call.
    self->lastCmd = std::string(md.view());
    return static_cast<double>(md.size());
}
double Six(double a, double b, double c, double d, double e, double f) {
    // Each argument has its own weight, so swapped registers change the sum: 1 to 6 in order give
    // 1 + 4 + 9 + 16 + 25 + 36 = 91.
    return a + 2 * b + 3 * c + 4 * d + 5 * e + 6 * f;
}
// An integer stands between two singles, so integer and floating arguments must be told apart and
// a single must not be passed as a double. (1.5 + 2.5) / 2 + 2 gives 4.
float Half(float x, std::int32_t n, float y) {
    return (x + y) / 2 + static_cast<float>(n);
}
// A string result is not returned but written through a pointer that comes before the declared
// parameters.
void Greet(PSString* result, const PSString& name, char mark) {
    *result = PSString("Hello, " + std::string(name.view()) + mark);
}
void Append(PSString* s, std::int64_t n) {
    *s += std::to_string(n);
}
// Both the argument 3000000000 and the product 9000000000 need more than 32 bits, so a cut to
// Integer on either way shows.
std::int64_t Big(std::int64_t a) {
    return a * 3;
}
// One failure for each value of how, covering the two families of exception types, a standard
// exception, an abort and a floating-point error that throws nothing.
// HostExceptionsBecomeErrorKinds lists what each must turn into.
double Fail(std::int32_t how) {
    switch (how) {
    case 0: throw EZeroDivide();
    case 1: throw EInvalidOp();
    case 2: throw std::runtime_error("boom");
    case 3: {
        // The volatile makes the division happen at run time. If it were folded to a constant, no
        // status flag would be raised and the case would have nothing to report.
        volatile double zero = 0;
        return 1.0 / zero; // left in the status flags only
    }
    case 4: throw calc::EZeroDivide();
    case 5: throw calc::EOverflow();
    case 6: throw nelvora::EAbort();
    default: return 0;
    }
}

// Pairs each script declaration with the code that registers its routine. The lambdas for OutData
// and cmd keep a reference to form, so the form must outlive the list and every executor the list
// registers on.
std::vector<HostDecl> Hosts(Form& form) {
    return {
        {"function OutData(y: Integer): Boolean;",
         [&form](TPSExec& e) { registerHostMethod(e, &form, &OutData, "OutData"); }},
        {"function IIR(var v: Integer; x0: Extended): Extended;",
         [](TPSExec& e) { registerHostFunction(e, &IIR, "IIR"); }},
        {"procedure IIRinit(var v: Integer; xs, ys: Integer; yi: array of Extended); ",
         [](TPSExec& e) { registerHostFunction(e, &IIRinit, "IIRinit"); }},
        {"function cmd(const md: String): Extended;",
         [&form](TPSExec& e) { registerHostMethod(e, &form, &Cmd, "cmd"); }},
        {"function Format(const Fmt: string; const Args: array of const): string;",
         [](TPSExec& e) { registerHostFunction(e, &HostFormat, "Format"); }},
        {"function Six(a, b, c, d, e, f: Double): Double;",
         [](TPSExec& e) { registerHostFunction(e, &Six, "Six"); }},
        {"function Half(x: Single; n: Integer; y: Single): Single;",
         [](TPSExec& e) { registerHostFunction(e, &Half, "Half"); }},
        {"function Greet(const Name: string; Mark: Char): string;",
         [](TPSExec& e) { registerHostFunction(e, &Greet, "Greet"); }},
        {"procedure Append(var S: string; N: Int64);",
         [](TPSExec& e) { registerHostFunction(e, &Append, "Append"); }},
        {"function Big(A: Int64): Int64;",
         [](TPSExec& e) { registerHostFunction(e, &Big, "Big"); }},
        {"function Fail(How: Integer): Extended;",
         [](TPSExec& e) { registerHostFunction(e, &Fail, "Fail"); }},
    };
}

TEST(Bridge, HostRoutinesOfEveryShapeAreCalledNatively) {
    Form form;
    TPSExec ex;
    const bool ok = RunScript(ex, R"(
procedure Main;
var v: Integer; r: Extended; a: array of Extended; s: string; b: Boolean; sg: Single;
begin
  b := OutData(7);
  if b then Print('true') else Print('false');
  b := OutData(-1);
  if b then Print('true') else Print('false');
  v := 5;
  r := IIR(v, 1.25);
  Print(IntToStr(v) + ' ' + FloatToStr(r));
  SetLength(a, 3);
  a[0] := 1.5; a[1] := 2.5; a[2] := 4;
  IIRinit(v, 3, 4, a);
  Print(IntToStr(v));
  r := cmd('abc');
  Print(FloatToStr(r));
  Print(Format('%d-%s-%.2f', [42, 'x', 2.5]));
  Print(FloatToStr(Six(1, 2, 3, 4, 5, 6)));
  sg := Half(1.5, 2, 2.5);
  Print(FloatToStr(sg));
  Print(Greet('Ann', '!'));
  s := 'n=';
  Append(s, 1234567890123);
  Print(s);
  Print(IntToStr(Big(3000000000)));
end;
begin Main; end.)",
                              Hosts(form));
    EXPECT_TRUE(ok) << ex.exceptionMessage();
    EXPECT_EQ(Printed(), (std::vector<std::string>{"true", "false", "15 2.500000000000", "304",
                                                   "3.000000000000", "42-x-2.50", "91.000000000000",
                                                   "4.000000000000", "Hello, Ann!",
                                                   "n=1234567890123", "9000000000"}));
    // Only OutData counts its calls here; cmd records its text without counting. The two calls
    // pass 7 and then -1, so lastY holds the second.
    EXPECT_EQ(form.calls, 2);
    EXPECT_EQ(form.lastY, -1);
    EXPECT_EQ(form.lastCmd, "abc");
    // The three elements 1.5, 2.5 and 4 add up to 8, and their highest index is 2.
    EXPECT_DOUBLE_EQ(gSum, 8.0);
    EXPECT_EQ(gHigh, 2);
}

// Every narrow kind by value (sign- or zero-extended), one by reference, a double and the
// instance: after the first call the routine is called on its direct plan.
std::int64_t Mixed(Form* self, std::int8_t a, std::uint8_t b, std::int16_t c, std::int32_t* v,
                   double x, std::uint16_t w) {
    ++self->calls;
    // The weights keep the arguments apart, and *v is read before it is raised. For k = 1 the sum
    // is -5 + 2010 - 30000 + 60001000 + 0.5 - 7 = 59972998.5.
    const double sum = a + b * 10.0 + c * 100.0 + w * 1000.0 + x + *v;
    *v += 1;
    // x moves in steps of a half, so multiplying by 4 gives a whole number and the fraction
    // survives the cast: 59972998.5 becomes 239891994.
    return static_cast<std::int64_t>(sum * 4);
}

// The expected lines come from calling Mixed directly in C++ with the same values, so the test
// compares the bridge with the compiler's own call. OutData runs between the calls, so two
// routines of different shape take turns.
TEST(Bridge, RepeatedCallsPassTheSameValues) {
    Form form;
    TPSExec ex;
    auto hosts = Hosts(form);
    hosts.push_back({"function Mixed(a: ShortInt; b: Byte; c: SmallInt; var v: Integer; x: Double;"
                     " w: Word): Int64;",
                     [&form](TPSExec& e) { registerHostMethod(e, &form, &Mixed, "Mixed"); }});
    const bool ok = RunScript(ex, R"(
procedure Main;
var k, v: Integer; r: Int64; b: Boolean;
begin
  v := -7;
  for k := 1 to 4 do
  begin
    r := Mixed(-5 * k, 200 + k, -300 * k, v, 0.5 * k, 60000 + k);
    b := OutData(k - 2);
    Print(IntToStr(r) + ' ' + IntToStr(v) + ' ' + IntToStr(Ord(b)));
  end;
end;
begin Main; end.)",
                              hosts);
    ASSERT_TRUE(ok) << ex.exceptionMessage();
    std::vector<std::string> expected;
    // Starts like the script's v and is carried through the loop, because each call raises it by
    // one and the next sum depends on it.
    std::int32_t v = -7;
    for (int k = 1; k <= 4; ++k) {
        // A form of its own, so these direct calls do not add to the count that is checked on
        // `form` below.
        Form f;
        // The values fit their types but are chosen to show a wrong extension: 201 and 60001 have
        // the top bit of a Byte and a Word set, while -5 and -300 need their sign kept.
        const std::int64_t r =
            Mixed(&f, static_cast<std::int8_t>(-5 * k), static_cast<std::uint8_t>(200 + k),
                  static_cast<std::int16_t>(-300 * k), &v, 0.5 * k,
                  static_cast<std::uint16_t>(60000 + k));
        expected.push_back(std::to_string(r) + ' ' + std::to_string(v) + ' ' +
                           (k - 2 > 0 ? "1" : "0"));
    }
    EXPECT_EQ(Printed(), expected);
    // Four calls of Mixed and four of OutData; the last OutData gets 4 - 2 = 2.
    EXPECT_EQ(form.calls, 8);
    EXPECT_EQ(form.lastY, 2);
}

// One integer register of known bytes, read back as every register result a script can
// declare: each is cut to its own bytes, on the first call (planned in full) and on the later
// ones (the direct plan).
std::uint64_t Bits() {
    return 0xA1A2A3A4A5A6A7A8;
}
double Third() {
    return 1.0 / 3;
}
// Two texts in turn, in one buffer: the caller must copy a result before the next call.
const char* Name() {
    static char text[4] = "xyz";
    // The first call turns "xyz" into "abc" and the next turns it back; the four bytes include the
    // terminator. The script makes two calls in each pass, so every pass starts from the same
    // state and prints "abcxyz".
    std::memcpy(text, text[0] == 'x' ? "abc" : "xyz", 4);
    return text;
}

// Each routine is called in three passes of one loop and must give the same line each time. The
// expected line is cut from the value of Bits in C++, in the order in which the script prints.
TEST(Bridge, RegisterResultsOfEveryKindAreStoredAlikeOnEveryCall) {
    const std::pair<const char*, const char*> declared[] = {
        {"RByte", "Byte"},     {"RShort", "ShortInt"}, {"RWord", "Word"},  {"RSmall", "SmallInt"},
        {"RCard", "Cardinal"}, {"RInt", "Integer"},    {"RBig", "Int64"},  {"RChar", "Char"},
        {"RSet", "TSmallSet"}, {"RPair", "TPair"},     {"RName", "PChar"},
    };
    TPSPascalCompiler c;
    // Everything the script names must be declared here, before its text is compiled: Print, the
    // types, then one function for each result kind.
    c.OnUses = [&](TPSPascalCompiler& s, const std::string&) {
        s.AddDeclaredFunction("procedure Print(S: string);");
        std::string names;
        // Builds the enumeration e0 to e23. A set of it needs 24 bits, a width no integer type
        // has, so storing it as a whole integer could spill into the field that follows.
        for (int i = 0; i < 24; ++i)
            names += (i ? ", e" : "(e") + std::to_string(i);
        s.AddTypeS("TSmall", names + ")");
        s.AddTypeS("TSmallSet", "set of TSmall");
        // Two Words side by side: a must get the low 16 bits of the register and b the next 16.
        s.AddTypeS("TPair", "record a, b: Word; end;");
        for (const auto& [name, type] : declared)
            s.AddDeclaredFunction(std::string("function ") + name + ": " + type + ";");
        s.AddDeclaredFunction("function RDbl: Double;");
        s.AddDeclaredFunction("function RExt: Extended;");
        return true;
    };
    std::string bytes;
    ASSERT_TRUE(c.Compile(R"(
var k: Integer; e: TSmall; s: TSmallSet; p: TPair; t, m: string; n1, n2: PChar;
    q: record s: TSmallSet; z: Byte; end;
begin
  for k := 1 to 3 do
  begin
    q.z := 7; // a result stored straight into a field leaves the next one alone
    q.s := RSet;
    s := q.s;
    if q.z <> 7 then Print('z');
    p := RPair;
    n1 := RName;
    n2 := RName;
    t := n1;
    t := t + n2;
    m := '';
    for e := e0 to e23 do
      if e in s then m := m + IntToStr(Ord(e)) + ',';
    Print(IntToStr(RByte) + ' ' + IntToStr(RShort) + ' ' + IntToStr(RWord) + ' ' +
      IntToStr(RSmall) + ' ' + IntToStr(RCard) + ' ' + IntToStr(RInt) + ' ' + IntToStr(RBig) +
      ' ' + IntToStr(Ord(RChar)) + ' ' + m + ' ' + IntToStr(p.a) + ' ' + IntToStr(p.b) + ' ' +
      t + ' ' + FloatToStr(RDbl) + ' ' + FloatToStr(RExt));
  end;
end.)") && c.GetOutput(bytes));
    TPSExec ex;
    // This test loads and runs the script itself instead of through RunScript, so it empties the
    // list of printed lines first.
    Printed().clear();
    registerHostFunction(ex, &OutHost, "Print");
    // The PChar result needs a real text pointer and gets Name; all other kinds get the same Bits,
    // whatever result type the script states for them.
    for (const auto& [name, type] : declared)
        std::string_view(type) == "PChar" ? registerHostFunction(ex, &Name, name)
                                          : registerHostFunction(ex, &Bits, name);
    registerHostFunction(ex, &Third, "RDbl");
    registerHostFunction(ex, &Third, "RExt");
    ASSERT_TRUE(ex.load(bytes)) << ex.exceptionMessage();
    ASSERT_TRUE(ex.run()) << ex.exceptionMessage();

    const std::uint64_t b = Bits();
    std::string members;
    // Member i is in the set when bit i of the register is set. The low byte 0xA8 alone gives 3, 5
    // and 7. Bits above 23 belong to no member.
    for (int i = 0; i < 24; ++i)
        if (b >> i & 1) members += std::to_string(i) + ',';
    const std::string line =
        std::to_string(b & 0xFF) + ' ' + std::to_string(static_cast<std::int8_t>(b)) + ' ' +
        std::to_string(b & 0xFFFF) + ' ' + std::to_string(static_cast<std::int16_t>(b)) + ' ' +
        std::to_string(b & 0xFFFFFFFF) + ' ' + std::to_string(static_cast<std::int32_t>(b)) + ' ' +
        std::to_string(static_cast<std::int64_t>(b)) + ' ' + std::to_string(b & 0xFF) + ' ' +
        members + ' ' + std::to_string(b & 0xFFFF) + ' ' + std::to_string(b >> 16 & 0xFFFF) +
        " abcxyz 0.333333333333 0.333333333333";
    EXPECT_EQ(Printed(), std::vector<std::string>(3, line));
}

// Slots pushed by hand as a call pushes them, holding what no compiled script hands a routine:
// a call whose slots differ from the ones its direct plan was made for.
std::int32_t* gSeenV = nullptr;
std::int64_t gSeenN = 0;
int gNotes = 0;
// Notes where v points and what n holds, and counts its runs, so a refused call is seen by a count
// that stays the same. The widening to gSeenN keeps the sign of n.
std::uint64_t Note(std::int32_t* v, std::int32_t n) {
    ++gNotes;
    gSeenV = v;
    gSeenN = n;
    return Bits();
}

// Makes calls to Note without a compiled script. The executor supplies the types and the stack,
// and one cache serves all calls, so what one call leaves in it meets the slots of the next.
struct HandPushedCall {
    TPSExec ex;
    // Must live on from call to call: a fresh one each time would have every call planned in full.
    std::shared_ptr<void> cache;
    const TPSTypeRec* s32 = nullptr;
    const TPSTypeRec* s16 = nullptr;
    const TPSTypeRec* u8 = nullptr;
    const TPSTypeRec* ref = nullptr;
    std::int32_t var = 0;
    std::uint64_t held = 0;               // what a reference for n points at
    std::array<std::uint8_t, 8> result{}; // the result slot's bytes after the call

    HandPushedCall() {
        // The image holds four types and no procedures; it is loaded only to obtain real type
        // records.
        TPSScriptImage img;
        for (TPSBaseType bt : {TPSBaseType::BaseS32, TPSBaseType::BaseS16, TPSBaseType::BaseU8,
                               TPSBaseType::BasePointer}) {
            TPSTypeEntry t;
            t.baseType = bt;
            img.types.push_back(t);
        }
        EXPECT_TRUE(ex.load(WriteScript(img))) << ex.exceptionMessage();
        // The indices follow the order of the list in the loop above, so the two must change
        // together.
        s32 = ex.types()[0].get();
        s16 = ex.types()[1].get();
        u8 = ex.types()[2].get();
        ref = ex.types()[3].get();
    }
    // Note(var v, n): n's value of type nType as the 8 bytes `n`, in its slot or, when nByRef,
    // behind a reference; v a reference to `var` (nil when vNil); a result slot of type
    // resultType filled with 0x5A.
    bool call(const TPSTypeRec* nType, std::uint64_t n, bool nByRef, const TPSTypeRec* resultType,
              bool vNil = false) {
        // Slots are pushed from the last parameter to the first, then the result: n, v, result.
        // That makes the result item 2.
        TPSStack& st = ex.valueStack();
        if (nByRef) {
            // The pushed slot holds only an address, so the value itself is kept in a member.
            held = n;
            const TPSPointerValue r{&held, nType, 0};
            std::memcpy(TPSStack::slotData(st.pushType(ref)), &r, sizeof r);
        } else {
            // All eight bytes are copied even for a narrower type, so the slot really contains the
            // garbage the steps put beyond the value.
            std::memcpy(TPSStack::slotData(st.pushType(nType)), &n, 8);
        }
        const TPSPointerValue r{vNil ? nullptr : &var, s32, 0};
        std::memcpy(TPSStack::slotData(st.pushType(ref)), &r, sizeof r);
        std::memset(TPSStack::slotData(st.pushType(resultType)), 0x5A, 8);
        // The length 3 is given because the text contains a zero byte, at which a view made from
        // the bare literal would end.
        const bool ok = CallHostRoutine(
            std::string_view("\1\1\0", 3), reinterpret_cast<void*>(&Note), nullptr, st, &cache,
            NativeShapeOf<std::uint64_t, std::int32_t*, std::int32_t>());
        // The result is read before popTo gives up the slots. Emptying the stack then makes the
        // next call's result item 2 again.
        std::memcpy(result.data(), st.itemData(2), 8);
        st.popTo(0);
        return ok;
    }
};

TEST(Bridge, ADirectPlanIsLeftWhenTheSlotsNoLongerFitIt) {
    HandPushedCall h;
    // The counter is global, so it is set back before the exact counts below.
    gNotes = 0;
    using Bytes = std::array<std::uint8_t, 8>;
    // Low byte first, these are the bytes of Bits that fit the result type, followed by the 0x5A
    // filling. A store that is too wide would overwrite some of the filling.
    const Bytes asInteger{0xA8, 0xA7, 0xA6, 0xA5, 0x5A, 0x5A, 0x5A, 0x5A};
    const Bytes asByte{0xA8, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A};
    struct Step {
        const TPSTypeRec* nType;
        std::uint64_t n; // the value and, beyond it, garbage
        bool nByRef;
        const TPSTypeRec* resultType;
        // What Note must receive as n: the low bytes of the value, sign-extended. 0xFFFB at the
        // low end of an Integer gives -5, 0xFFFD as a SmallInt gives -3 and 0x000186A0 gives
        // 100000; reading in any of the 0x7F bytes would change them.
        std::int64_t seen;
        Bytes result;
    };
    // Each step twice: planned in full, then on the direct plan that call made. Every step
    // changes one slot's type from the step before.
    const Step steps[] = {
        {h.s32, 0x7F7F7F7FFFFFFFFB, false, h.s32, -5, asInteger},
        {h.s16, 0x7F7F7F7F7F7FFFFD, false, h.u8, -3, asByte},
        {h.s32, 0x7F7F7F7F000186A0, true, h.u8, 100000, asByte},
        {h.s16, 0x7F7F7F7F7F7FFFFD, true, h.u8, -3, asByte},
    };
    for (const Step& s : steps)
        for (int i = 0; i < 2; ++i) {
            SCOPED_TRACE(testing::Message() << "step " << (&s - steps) << " call " << i);
            // The same h serves all steps, so the first call of a step finds the cache as the step
            // before left it.
            ASSERT_TRUE(h.call(s.nType, s.n, s.nByRef, s.resultType));
            EXPECT_EQ(gSeenV, &h.var);
            EXPECT_EQ(gSeenN, s.seen);
            EXPECT_EQ(h.result, s.result);
        }
    // A nil reference is refused on the direct plan as on the full one; the routine never runs.
    EXPECT_FALSE(h.call(h.s16, 1, true, h.u8, true));
    // Four steps of two calls each make eight runs. The refused call adds none, and the same slots
    // with a valid v then run as the ninth.
    EXPECT_EQ(gNotes, 8);
    EXPECT_TRUE(h.call(h.s16, 1, true, h.u8));
    EXPECT_EQ(gNotes, 9);
}

// The array is never given a length. IIRinit still sets gSum to 0 before its loop, so the sum
// checked here is not one left by another test.
TEST(Bridge, AnEmptyOpenArrayPassesHighBoundMinusOne) {
    Form form;
    TPSExec ex;
    EXPECT_TRUE(RunScript(ex, R"(
var v: Integer; a: array of Extended;
begin IIRinit(v, 1, 2, a); end.)",
                          Hosts(form)))
        << ex.exceptionMessage();
    EXPECT_EQ(gHigh, -1);
    EXPECT_EQ(gSum, 0.0);
}

// Each case runs on its own executor, so no error is carried over. Case 3 throws nothing and yet
// must end as a division by zero, and the types from calc must give the same kinds as those used
// in cases 0 and 1.
TEST(Bridge, HostExceptionsBecomeErrorKinds) {
    struct Case {
        int how;
        TIFException kind;
        const char* text;
    };
    for (const Case& c : {Case{0, TIFException::ErDivideByZero, "divide by Zero"},
                          Case{1, TIFException::ErMathError, "Math error"},
                          Case{2, TIFException::erException, "Exception: boom"},
                          Case{3, TIFException::ErDivideByZero, "divide by Zero"},
                          Case{4, TIFException::ErDivideByZero, "divide by Zero"},
                          Case{5, TIFException::ErMathError, "Math error"},
                          Case{6, TIFException::erException, "Exception: Operation aborted"}}) {
        Form form;
        TPSExec ex;
        const std::string text = "var r: Extended;\nbegin\n  r := Fail(" + std::to_string(c.how) +
                                 ");\n  Print('not reached');\nend.";
        EXPECT_FALSE(RunScript(ex, text, Hosts(form))) << c.how;
        EXPECT_EQ(ex.exceptionCode(), c.kind) << c.how;
        EXPECT_EQ(ex.exceptionMessage(), c.text) << c.how;
        // The Print after the failing call must not run: the error ends the script at once.
        EXPECT_TRUE(Printed().empty()) << c.how;
    }
}

// A host error can be handled by the script's own try block. The run then counts as successful,
// and the handler gets the same text that an unhandled error leaves as the message.
TEST(Bridge, TryExceptCatchesAHostException) {
    Form form;
    TPSExec ex;
    EXPECT_TRUE(RunScript(ex, R"(
var r: Extended;
begin
  try
    r := Fail(2);
  except
    Print(ExceptionToString(ExceptionType, ExceptionParam));
  end;
end.)",
                          Hosts(form)))
        << ex.exceptionMessage();
    EXPECT_EQ(Printed(), (std::vector<std::string>{"Exception: boom"}));
}

TEST(Bridge, RegistrationRefusesUnknownConventionsAndNilCode) {
    TPSExec ex;
    // Convention 5 is refused, and the name stays unregistered, while 4 is accepted. The lookup
    // for Big4 uses the name in upper case.
    EXPECT_FALSE(registerHostFunction(ex, &Big, "BIGGER", 5));
    EXPECT_EQ(ex.findRegisteredProc("BIGGER"), nullptr);
    EXPECT_TRUE(registerHostFunction(ex, &Big, "Big4", 4));
    EXPECT_NE(ex.findRegisteredProc("BIG4"), nullptr);
    // A nil code address makes the call fail: "Could not call proc".
    registerHostFunction(ex, static_cast<void*>(nullptr), "Big");
    // The declaration comes with an empty registration, because Big has been registered on ex by
    // hand just above.
    const Compiled c = CompileScript("var x: Int64; begin x := Big(1); end.",
                                     {{"function Big(A: Int64): Int64;", {}}});
    ASSERT_TRUE(c.ok) << c.errors;
    // Loading still succeeds; the nil address counts only when the script makes the call.
    ASSERT_TRUE(ex.load(c.bytes)) << ex.exceptionMessage();
    EXPECT_FALSE(ex.run());
    EXPECT_EQ(ex.exceptionCode(), TIFException::erCouldNotCallProc);
}

// A compiled script states a host routine's parameters itself. A damaged one may state them
// wrongly; a routine registered with its C++ type is then not called at all, where the call
// would hand it a number to read through, or read a result it never made.
void TakesText(const PSString&) {}
// The bodies do not matter for the refused calls, which must not reach them; only the C++ types
// are compared with what the script states.
void ReturnsNothing() {}
double TakesTwo(double a, double b) {
    return a + b;
}

// The cases differ from the routine in one respect each: a number where a string reference is
// expected, a result that is not returned, one parameter too few, and a Double result stated as
// Int64.
TEST(Bridge, ACallThatDoesNotFitTheRoutinesTypeIsRefused) {
    struct Case {
        const char* stated; // what the script was compiled against
        const char* call;
        std::function<void(TPSExec&)> registration;
    };
    const Case cases[] = {
        {"procedure Take(n: Integer);", "Take(7);",
         [](TPSExec& e) { registerHostFunction(e, &TakesText, "Take"); }},
        {"function Give: PChar;", "s := Give;",
         [](TPSExec& e) { registerHostFunction(e, &ReturnsNothing, "Give"); }},
        {"function Sum(a: Double): Double;", "x := Sum(1);",
         [](TPSExec& e) { registerHostFunction(e, &TakesTwo, "Sum"); }},
        {"function Sum(a, b: Double): Int64;", "n := Sum(1, 2);",
         [](TPSExec& e) { registerHostFunction(e, &TakesTwo, "Sum"); }},
    };
    for (const Case& c : cases) {
        TPSExec ex;
        // RunScript also returns false when a script cannot be compiled or loaded. This flag shows
        // that the script got past that and the refusal came from the call.
        bool loaded = false;
        EXPECT_FALSE(RunScript(
            ex, std::string("var s: string; x: Double; n: Int64;\nbegin\n  ") + c.call + "\nend.",
            {{c.stated, c.registration}}, &loaded))
            << c.stated;
        EXPECT_TRUE(loaded) << c.stated;
        EXPECT_EQ(ex.exceptionCode(), TIFException::erCouldNotCallProc) << c.stated;
    }
    // The same routine called as it is typed still works, and a script may drop its result.
    TPSExec ex;
    // The second call of Sum stands as a statement, so its result is made and then dropped; the
    // first one, 1 + 2, is what gets printed.
    EXPECT_TRUE(RunScript(ex,
                          "var x: Double;\nbegin\n  x := Sum(1, 2);\n  Sum(3, 4);\n"
                          "  Print(IntToStr(Round(x)));\nend.",
                          {{"function Sum(a, b: Double): Double;",
                            [](TPSExec& e) { registerHostFunction(e, &TakesTwo, "Sum"); }}}))
        << ex.exceptionMessage();
    EXPECT_EQ(Printed(), (std::vector<std::string>{"3"}));
}

// An interface whose fourth method slot the "intf" import calls.
struct Counter : IPSUnknown {
    bool queryInterface(const std::array<std::uint8_t, 16>&, IPSUnknown*& out) override {
        out = nullptr;
        return false;
    }
    // The counts are kept but release deletes nothing, since the object is a local variable of the
    // test.
    std::uint32_t addRef() override { return ++refs; }
    std::uint32_t release() override { return --refs; }
    // Its place among the virtual methods is what the test relies on: the import names slot 3,
    // counted from 0, so a virtual method put before this one would be called instead.
    virtual std::int32_t scaled(std::int32_t x) { return x * factor; }
    std::uint32_t refs = 1;
    // Read through the instance, so the expected 6 * 7 = 42 also proves that the right Self was
    // passed.
    std::int32_t factor = 7;
};

TEST(Bridge, InterfaceMethodsAreCalledThroughTheirMethodSlot) {
    TPSExec ex;
    TPSScriptImage img;
    TPSTypeEntry s32, intf;
    s32.baseType = TPSBaseType::BaseS32;
    intf.baseType = TPSBaseType::BaseInterface;
    img.types = {s32, intf};
    TPSProcEntry p;
    p.flags = procExternal | procHasDecl;
    // The length must be given, as the text contains zero bytes, and must be changed whenever a
    // parameter is added.
    p.decl = std::string("intf:.\3\0\0\0\0\1\0", 13); // slot 3, result, one value parameter
    img.procs = {p};
    ASSERT_TRUE(ex.load(WriteScript(img))) << ex.exceptionMessage();
    // The cast relies on the entry having been written with procExternal.
    auto& proc = static_cast<TPSExternalProcRec&>(*ex.procs()[0]);
    Counter c;
    TPSStack& st = ex.valueStack();
    // Pushed like a call: the parameter, then Self, then the result slot.
    std::int32_t six = 6;
    std::memcpy(TPSStack::slotData(st.pushType(ex.types()[0].get())), &six, 4);
    // Converted to the interface type first, so that the slot gets the address of the interface
    // part. The copy below is raw and adds no reference.
    IPSUnknown* self = &c;
    std::memcpy(TPSStack::slotData(st.pushType(ex.types()[1].get())), &self, 8);
    st.pushType(ex.types()[0].get());
    // The handler is called directly on the hand-made stack, without running a script.
    ASSERT_TRUE(proc.handler(ex, proc, ex.globalVars(), st));
    std::int32_t r = 0;
    std::memcpy(&r, st.itemData(2), 4);
    EXPECT_EQ(r, 42);
    std::memset(st.itemData(1), 0, 8); // the test owns the object, not the slot
    st.popTo(0);
}

} // namespace
} // namespace nelvora::ps::test
