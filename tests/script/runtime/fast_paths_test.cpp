// The typed and fused paths of the run loop against the byte interpreter: each case runs one
// instruction (or a compare-and-jump pair) on the values that matter, once on the pre-decoded
// form and once under a per-instruction hook (which runs the byte interpreter and the generic
// value operations), and expects the same result bytes and the same error.

#include "exec_builder.h"
#include "loader_script.h"
#include "uPSCalc.h"

#include <cmath>
#include <limits>

namespace nelvora::ps::test {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr std::int32_t kMin32 = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kMax32 = std::numeric_limits<std::int32_t>::max();

// One value of a base type, as raw bytes.
struct Val {
    BT type;
    std::string bytes;
};
template <class T> Val V(BT bt, T v) {
    return {bt, bytesOf(v)};
}
Val D(double v) {
    return V(BT::BaseDouble, v);
}
Val E(double v) {
    return V(BT::BaseExtended, v);
}
Val I(std::int32_t v) {
    return V(BT::BaseS32, v);
}
Val U(std::uint32_t v) {
    return V(BT::BaseU32, v);
}
Val Cur(std::int64_t tenThousandths) {
    return V(BT::BaseCurrency, tenThousandths);
}

struct Outcome {
    bool ok;
    K kind;
    std::string dest;
    std::uint32_t errorAt = 0;   // the failing instruction's offset
    std::uint32_t stoppedAt = 0; // where a step limit stopped the run
    bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& o, const Outcome& r) {
    o << (r.ok ? "ok" : "failed") << " kind " << static_cast<int>(r.kind) << " at " << r.errorAt
      << " stopped at " << r.stoppedAt << " bytes";
    for (unsigned char c : r.dest)
        o << ' ' << std::hex << int(c) << std::dec;
    return o;
}

// Globals 0 (dest), 1 (src or left) and 2 (right), then the body made by `emit`; procedure 1
// is the built-in `host` when one is named. A step limit stops the run after `steps`
// instructions.
Outcome Run(bool byteInterpreter, const Val& g0, const Val& g1, const Val& g2,
            const std::function<void(Code&)>& emit, const char* host = nullptr,
            std::uint32_t steps = 0) {
    TPSExec exec;
    auto add = [&](BT bt) {
        auto t = makeTypeRec(bt);
        t->calcSize();
        exec.types().push_back(std::move(t));
        exec.globalVars().pushType(exec.types().back().get());
        return exec.globalVars().count() - 1;
    };
    for (const Val* v : {&g0, &g1, &g2}) {
        const std::uint32_t g = add(v->type);
        std::memcpy(exec.globalVars().itemData(g), v->bytes.data(), v->bytes.size());
    }
    Code c;
    emit(c);
    c.ret();
    auto p = std::make_unique<TPSInternalProcRec>();
    p->body = c.finish();
    exec.procs().push_back(std::move(p));
    if (host) {
        auto h = std::make_unique<TPSExternalProcRec>();
        EXPECT_TRUE(exec.importProc(host, *h)) << host;
        exec.procs().push_back(std::move(h));
    }
    exec.setMainProcNo(0);
    exec.setLoaded();
    if (byteInterpreter) exec.onInstruction = [](TPSExec&) {};
    Outcome r;
    if (steps)
        exec.setInstructionCounter(
            steps,
            [](TPSExec& e, void* at) {
                *static_cast<std::uint32_t*>(at) = e.currentPosition();
                e.stop();
            },
            &r.stoppedAt);
    r.ok = exec.run();
    r.kind = exec.exceptionCode();
    if (!r.ok) r.errorAt = exec.exceptionPos();
    r.dest.assign(static_cast<const char*>(exec.globalVars().itemData(0)), g0.bytes.size());
    return r;
}

void ExpectSame(const Val& g0, const Val& g1, const Val& g2, const std::function<void(Code&)>& emit,
                const std::string& what, const char* host = nullptr, std::uint32_t steps = 0) {
    const Outcome fast = Run(false, g0, g1, g2, emit, host, steps);
    const Outcome generic = Run(true, g0, g1, g2, emit, host, steps);
    EXPECT_EQ(fast, generic) << what;
}

const TPSCalcOp kArith[] = {TPSCalcOp::calcAdd, TPSCalcOp::calcSub, TPSCalcOp::calcMul,
                            TPSCalcOp::calcDiv};
const TPSCalcOp kAll[] = {TPSCalcOp::calcAdd, TPSCalcOp::calcSub, TPSCalcOp::calcMul,
                          TPSCalcOp::calcDiv, TPSCalcOp::calcMod, TPSCalcOp::calcShl,
                          TPSCalcOp::calcShr, TPSCalcOp::calcAnd, TPSCalcOp::calcOr,
                          TPSCalcOp::calcXor};

// The operation on a new temporary that a reference is then taken to, as an argument such as
// `n - 1` is computed before a call (the reference keeps it out of a block of plain values).
std::function<void(Code&)> OnArgument(TPSCalcOp op) {
    return [op](Code& c) {
        c.pushType(0).assign(Loc(1), Var(0)).calc(op, Loc(1), Var(1)).pushVar(Loc(1)).pop();
        c.assign(Var(0), Loc(1)).pop();
    };
}

TEST(FastPaths, FloatingArithmeticOnSpecialValuesAndZeroDivisors) {
    const Val dests[] = {D(1.5), D(-0.0), D(0.0), D(kNaN), D(kInf), D(-kInf), D(1e308), E(2.5)};
    const Val srcs[] = {D(0.0), D(-0.0), D(kNaN), D(kInf),   D(1e308), D(1e-320),
                        I(0),   I(-1),   I(7),    I(kMin32), E(3.0),   V(BT::BaseSingle, 2.0f)};
    for (const Val& d : dests)
        for (const Val& s : srcs)
            for (TPSCalcOp op : kArith) {
                ExpectSame(
                    d, s, I(0), [&](Code& c) { c.calc(op, Var(0), Var(1)); },
                    "calc " + std::to_string(int(op)));
                ExpectSame(d, s, I(0), OnArgument(op), "argument calc " + std::to_string(int(op)));
            }
}

TEST(FastPaths, IntegerArithmeticWrapsAndChecksDivisorsAtEachWidth) {
    const Val dests[] = {I(kMax32),
                         I(kMin32),
                         I(-7),
                         I(7),
                         U(0xFFFFFFF9u),
                         U(0),
                         V(BT::BaseS64, std::numeric_limits<std::int64_t>::max()),
                         V(BT::BaseS64, std::numeric_limits<std::int64_t>::min()),
                         V(BT::BaseU8, std::uint8_t{250}),
                         V(BT::BaseS16, std::int16_t{-32768})};
    const Val srcs[] = {I(0),
                        I(-1),
                        I(2),
                        I(33),
                        I(kMin32),
                        U(0x80000000u),
                        U(2),
                        V(BT::BaseS64, std::int64_t{3}),
                        V(BT::BaseS64, std::int64_t{0}),
                        V(BT::BaseU8, std::uint8_t{9})};
    // The same operation on a temporary, which keeps it in a block of plain values: a zero
    // divisor leaves the block and faults at the division itself.
    const auto inBlock = [](TPSCalcOp op) {
        return [op](Code& c) {
            c.pushType(0).assign(Loc(1), Var(0)).calc(op, Loc(1), Var(1)).assign(Var(0), Loc(1));
            c.pop();
        };
    };
    for (const Val& d : dests)
        for (const Val& s : srcs)
            for (TPSCalcOp op : kAll) {
                ExpectSame(
                    d, s, I(0), [&](Code& c) { c.calc(op, Var(0), Var(1)); },
                    "calc " + std::to_string(int(op)));
                ExpectSame(d, s, I(0), inBlock(op), "block calc " + std::to_string(int(op)));
                ExpectSame(d, s, I(0), OnArgument(op), "argument calc " + std::to_string(int(op)));
            }
    for (std::uint32_t steps = 1; steps <= 6; ++steps)
        for (const Val& s : {I(0), I(-1), I(3)}) {
            ExpectSame(I(-7), s, I(0), inBlock(TPSCalcOp::calcMod),
                       "step limit " + std::to_string(steps), nullptr, steps);
            ExpectSame(I(-7), s, I(0), OnArgument(TPSCalcOp::calcSub),
                       "argument step limit " + std::to_string(steps), nullptr, steps);
        }
}

TEST(FastPaths, CurrencyRoundsTheSameWay) {
    // 1.0001 * 1.5 = 1.50015 and 0.0003 * 0.5 = 0.00015: ties to even at the fourth decimal.
    const Val dests[] = {Cur(10001), Cur(3), Cur(-10001), Cur(1)};
    const Val srcs[] = {Cur(15000), Cur(5000), Cur(0), D(0.5), D(kNaN), I(3)};
    for (const Val& d : dests)
        for (const Val& s : srcs)
            for (TPSCalcOp op : kArith)
                ExpectSame(
                    d, s, I(0), [&](Code& c) { c.calc(op, Var(0), Var(1)); },
                    "currency " + std::to_string(int(op)));
}

TEST(FastPaths, CurrencyArithmeticIsOneRuleForOpCalcAndVariants) {
    // Products that end in exactly half a ten-thousandth round to even on both paths.
    const std::int64_t vals[] = {10001, 15000, 3, 5000, -10001, -5000, 25000, 1};
    auto cur = makeTypeRec(BT::BaseCurrency);
    cur->calcSize();
    for (std::int64_t a : vals)
        for (std::int64_t b : vals)
            for (TPSCalcOp op : {TPSCalcOp::calcAdd, TPSCalcOp::calcSub, TPSCalcOp::calcMul}) {
                std::int64_t d = a;
                calcValues(static_cast<std::uint8_t>(op), &d, cur.get(), &b, cur.get(),
                           TPSCalcContext{});
                TPSVariant v = TPSVariant::fromCurrency(a);
                v.applyOp(op, TPSVariant::fromCurrency(b));
                EXPECT_EQ(v.toCurrency(), d) << a << " op " << int(op) << " " << b;
            }
}

TEST(FastPaths, AssignmentsBetweenTheTypedKinds) {
    const Val dests[] = {D(0),
                         E(0),
                         I(0),
                         U(0),
                         V(BT::BaseS64, std::int64_t{0}),
                         V(BT::BaseU8, std::uint8_t{0}),
                         V(BT::BaseSingle, 0.0f)};
    const Val srcs[] = {D(kNaN),
                        D(-0.0),
                        D(1e300),
                        I(-1),
                        U(0xFFFFFFFFu),
                        V(BT::BaseS64, std::int64_t{-5}),
                        V(BT::BaseU8, std::uint8_t{200})};
    for (const Val& d : dests)
        for (const Val& s : srcs) {
            ExpectSame(
                d, s, I(0), [&](Code& c) { c.assign(Var(0), Var(1)); }, "assign");
            // Through the stack: push, then assign from the pushed slot.
            ExpectSame(
                d, s, I(0), [&](Code& c) { c.push(Var(1)).assign(Var(0), Loc(1)).pop(); }, "push");
            // A new slot of the destination's type set from the source, as expressions make
            // their temporaries (a reference to it keeps the pair out of a block), and an
            // assignment after a push that is not into the new slot.
            ExpectSame(
                d, s, I(0),
                [&](Code& c) {
                    c.pushType(0).assign(Loc(1), Var(1)).pushVar(Loc(1)).pop();
                    c.assign(Var(0), Loc(1)).pop();
                },
                "new slot");
            ExpectSame(
                d, s, I(0), [&](Code& c) { c.pushType(1).assign(Var(0), Var(1)).pop(); },
                "other slot");
            // A new slot copied from a slot of its very type (type 1 is the source's), as an
            // argument passed on as it is.
            ExpectSame(
                d, s, I(0),
                [&](Code& c) {
                    c.pushType(1).assign(Loc(1), Var(1)).pushVar(Loc(1)).pop();
                    c.pushType(1).assign(Loc(2), Loc(1)).pushVar(Loc(2)).pop();
                    c.assign(Var(0), Loc(2)).pop().pop();
                },
                "same type");
        }
}

TEST(FastPaths, ComparisonsAndCompareAndJump) {
    const Val sides[] = {D(kNaN), D(-0.0), D(0.0), D(kInf),   D(1.5),
                         E(1.5),  I(0),    I(-1),  I(kMin32), U(0xFFFFFFFFu)};
    for (const Val& l : sides)
        for (const Val& r : sides)
            for (std::uint8_t cmp = 0; cmp <= 5; ++cmp) {
                const auto op = static_cast<TPSCompareOp>(cmp);
                ExpectSame(
                    V(BT::BaseU8, std::uint8_t{7}), l, r,
                    [&](Code& c) { c.compare(op, Var(0), Var(1), Var(2)); },
                    "compare " + std::to_string(cmp));
                // The fused pair: the jump skips the marker assignment when the result is false.
                for (Op j : {Op::opJumpFalse, Op::opJumpTrue})
                    ExpectSame(
                        I(0), l, r,
                        [&](Code& c) {
                            c.pushType(0) // a Boolean-sized temporary: type 0 is global 0's
                                .compare(op, Loc(1), Var(1), Var(2))
                                .jumpIf(j, "skip", Loc(1))
                                .assign(Var(0), Num(0, std::int32_t{42}))
                                .label("skip")
                                .pop();
                        },
                        "compare and jump " + std::to_string(cmp));
                // With a temporary between: compare, pop the temporary, then jump.
                ExpectSame(
                    I(0), l, r,
                    [&](Code& c) {
                        c.pushType(0)
                            .pushType(2)
                            .assign(Loc(2), Var(2))
                            .compare(op, Loc(1), Var(1), Loc(2))
                            .pop()
                            .jumpIf(Op::opJumpFalse, "skip", Loc(1))
                            .assign(Var(0), Num(0, std::int32_t{42}))
                            .label("skip")
                            .pop();
                    },
                    "compare, pop and jump " + std::to_string(cmp));
                // An `if` condition: the flag set from the Boolean, inverted or not, and tested
                // after the Boolean is dropped (type 0 is global 0's, a Boolean here). Also with
                // the comparison written into the slot below the new one, which the fused
                // record must not take for its own, and with step limits inside it.
                for (std::uint8_t invert : {0, 1})
                    for (std::uint32_t into : {2u, 1u})
                        for (std::uint32_t steps : {0u, 2u, 3u, 5u, 6u, 7u, 8u}) {
                            const auto body = [&](Code& c) {
                                c.pushType(0).pushType(0).compare(op, Loc(into), Var(1), Var(2));
                                c.op(Op::opSetFlag).ref(Loc(into)).u8(invert);
                                c.pop()
                                    .jump(Op::opJumpFlag, "skip")
                                    .assign(Var(0), Loc(1))
                                    .calc(TPSCalcOp::calcAdd, Var(0), Num(0, std::uint8_t{42}))
                                    .label("skip")
                                    .pop();
                            };
                            ExpectSame(V(BT::BaseU8, std::uint8_t{7}), l, r, body,
                                       "if " + std::to_string(cmp) + " invert " +
                                           std::to_string(invert) + " into " +
                                           std::to_string(into) + " steps " + std::to_string(steps),
                                       nullptr, steps);
                        }
            }
}

TEST(FastPaths, AnIntegerSlotAgainstOrWithAnIntegerConstant) {
    // A frame slot of global 1's kind holding its value, then an `if` against a constant and an
    // argument such as `n - 1` computed from it: the Integer forms chosen at load must give what
    // the byte interpreter gives, and leave every other kind to the general records. The
    // reference taken to each new slot keeps the instructions out of a block.
    const Val lefts[] = {I(kMin32), I(-1),          I(0),   I(1),
                         I(kMax32), U(0xFFFFFFFFu), D(1.0), V(BT::BaseS64, std::int64_t{1})};
    const std::int32_t constants[] = {kMin32, -1, 1, kMax32};
    const auto slot = [](Code& c) { c.pushType(1).assign(Loc(1), Var(1)).pushVar(Loc(1)).pop(); };
    for (const Val& l : lefts)
        for (std::int32_t k : constants) {
            for (std::uint8_t cmp = 0; cmp <= 5; ++cmp)
                for (std::uint8_t invert : {0, 1})
                    for (std::uint32_t steps : {0u, 5u, 6u, 7u, 8u}) {
                        const auto body = [&](Code& c) {
                            slot(c);
                            c.pushType(2).compare(static_cast<TPSCompareOp>(cmp), Loc(2), Loc(1),
                                                  Num(0, k));
                            c.op(Op::opSetFlag).ref(Loc(2)).u8(invert);
                            c.pop()
                                .jump(Op::opJumpFlag, "skip")
                                .assign(Var(0), Num(0, std::int32_t{42}))
                                .label("skip")
                                .pop();
                        };
                        ExpectSame(I(0), l, V(BT::BaseU8, std::uint8_t{0}), body,
                                   "if " + std::to_string(cmp) + " invert " +
                                       std::to_string(invert) + " steps " + std::to_string(steps),
                                   nullptr, steps);
                    }
            for (TPSCalcOp op : kAll)
                for (std::uint32_t steps : {0u, 5u, 6u, 7u}) {
                    const auto body = [&](Code& c) {
                        slot(c);
                        c.pushType(0).assign(Loc(2), Loc(1)).calc(op, Loc(2), Num(0, k));
                        c.pushVar(Loc(2)).pop().assign(Var(0), Loc(2)).pop().pop();
                    };
                    for (const Val& d : {I(0), D(0.0)})
                        ExpectSame(d, l, I(0), body,
                                   "argument " + std::to_string(int(op)) + " steps " +
                                       std::to_string(steps),
                                   nullptr, steps);
                }
        }
}

TEST(FastPaths, AFloatingTemporaryWithAnIntegerConstant) {
    // `x - 1` computed into a new Double or Extended temporary: the typed paths read the Integer
    // constant as the Double it stands for, and must give what the generic operation gives with
    // the Integer itself, faults and step-limit stops included. The reference taken to the new
    // slot keeps the instructions out of a block.
    const Val xs[] = {D(1.5), D(-0.0), D(kNaN), D(kInf), D(-kInf), D(1e308), D(5e-324), E(2.5)};
    const std::int32_t constants[] = {0, 1, -1, kMin32, kMax32};
    for (const Val& dest : {D(0.0), E(0.0)})
        for (const Val& x : xs)
            for (std::int32_t k : constants)
                for (TPSCalcOp op : kAll)
                    for (std::uint32_t steps : {0u, 3u, 4u}) {
                        const auto body = [&](Code& c) {
                            c.pushType(0).assign(Loc(1), Var(1)).calc(op, Loc(1), Num(2, k));
                            c.pushVar(Loc(1)).pop().assign(Var(0), Loc(1)).pop();
                        };
                        ExpectSame(dest, x, I(0), body,
                                   "op " + std::to_string(int(op)) + " k " + std::to_string(k) +
                                       " steps " + std::to_string(steps),
                                   nullptr, steps);
                    }
}

TEST(FastPaths, FloatingBuiltinsComputedInPlace) {
    // The call as a statement compiles it: result and argument pushed, the argument assigned,
    // a reference to the result pushed, the call, two pops. Or with the reference to a variable.
    const auto onTemporary = [](Code& c) {
        c.pushType(0) // the result, of global 0's type
            .pushType(1)
            .assign(Loc(2), Var(1))
            .pushVar(Loc(1))
            .call(1)
            .pop()
            .pop()
            .assign(Var(0), Loc(1))
            .pop();
    };
    const auto onVariable = [](Code& c) {
        c.pushType(1).assign(Loc(1), Var(1)).pushVar(Var(0)).call(1).pop().pop();
    };
    // Pi takes no argument: a reference to the result, the call, one pop.
    const auto piOnTemporary = [](Code& c) {
        c.pushType(0).pushVar(Loc(1)).call(1).pop().assign(Var(0), Loc(1)).pop();
    };
    const auto piOnVariable = [](Code& c) { c.pushVar(Var(0)).call(1).pop(); };
    const char* routines[] = {"SIN", "COS", "SQRT", "ROUND", "TRUNC", "INT", "ABS"};
    const Val args[] = {D(0.0),
                        D(-0.0),
                        D(2.5),
                        D(-2.5),
                        D(3.5),
                        D(-1.0),
                        D(1e-320),
                        D(1e300),
                        D(kNaN),
                        D(kInf),
                        D(-kInf),
                        D(9.3e18),
                        D(-9.3e18),
                        E(0.5),
                        I(-7),
                        Cur(25000),
                        V(BT::BaseSingle, 1.5f)};
    const Val results[] = {D(0.0),
                           E(0.0),
                           I(0),
                           U(0),
                           V(BT::BaseS64, std::int64_t{0}),
                           V(BT::BaseSingle, 0.0f),
                           V(BT::BaseU8, std::uint8_t{0})};
    for (const char* r : routines)
        for (const Val& a : args)
            for (const Val& d : results) {
                ExpectSame(d, a, I(0), onTemporary, std::string(r) + " on a temporary", r);
                ExpectSame(d, a, I(0), onVariable, std::string(r) + " into a variable", r);
            }
    for (const Val& d : results) {
        ExpectSame(d, I(0), I(0), piOnTemporary, "PI on a temporary", "PI");
        ExpectSame(d, I(0), I(0), piOnVariable, "PI into a variable", "PI");
    }
    for (std::uint32_t steps = 1; steps <= 6; ++steps)
        ExpectSame(D(0.0), I(0), I(0), piOnTemporary, "PI, step limit " + std::to_string(steps),
                   "PI", steps);
    // A step limit that falls inside the call stops where the byte interpreter stops.
    for (std::uint32_t steps = 1; steps <= 10; ++steps)
        ExpectSame(D(0.0), D(2.0), I(0), onTemporary, "step limit " + std::to_string(steps), "SQRT",
                   steps);
}

// A script run on the record form and under a per-instruction hook (the byte interpreter): the
// same output, and the same error at the same place.
void ExpectSameScript(const std::string& body, const std::string& decls = "") {
    const std::string text = R"(
type TVoice = record
  freq, amp: Double;
  n: Integer;
  name: string;
  taps: array[0..2] of Double;
end;
var v: array of TVoice; one: TVoice; k, i: Integer; x: Double; a: array of Double;
    c: Cardinal;
procedure Touch(var w: array of TVoice; j: Integer);
begin
  w[j].amp := w[j].amp * 2; w[j].n := w[j].n + 1;
  Print(FloatToStr(w[j].amp) + ' ' + IntToStr(w[j].n));
end;
procedure Bump(var n: Integer; var d: Double);
begin
  n := n + 1; d := d * 2;
end;
procedure Pass(var n: Integer; var d: Double);
begin
  Bump(n, d); Bump(n, d);
end;
)" + decls + "\nbegin\n" + body +
                             "\nend.";
    const Compiled c = CompileScript(text);
    ASSERT_TRUE(c.ok) << c.errors;
    struct Result {
        std::vector<std::string> printed;
        K kind;
        std::uint32_t proc, pos;
        bool operator==(const Result&) const = default;
    } r[2];
    for (int hooked = 0; hooked < 2; ++hooked) {
        TPSExec ex;
        registerHostFunction(ex, &OutHost, "Print");
        ASSERT_TRUE(ex.load(c.bytes)) << ex.exceptionMessage();
        if (hooked) ex.onInstruction = [](TPSExec&) {};
        Printed().clear();
        ex.run();
        r[hooked] = {Printed(), ex.exceptionCode(), ex.exceptionProcNo(), ex.exceptionPos()};
    }
    EXPECT_EQ(r[0].printed, r[1].printed) << body;
    EXPECT_EQ(r[0].kind, r[1].kind) << body;
    EXPECT_EQ(r[0].proc, r[1].proc) << body;
    EXPECT_EQ(r[0].pos, r[1].pos) << body;
}

TEST(FastPaths, FieldsReachedThroughATemporaryReference) {
    const char* bodies[] = {
        // Every kind of field, written from constants and variables, read into arithmetic.
        "SetLength(v, 3); for k := 0 to 2 do begin v[k].freq := k + 0.5; v[k].amp := 2; "
        "v[k].n := k * 7; v[k].name := 'v' + IntToStr(k); v[k].taps[1] := k; end; "
        "x := 0; for k := 0 to 2 do begin x := x + v[k].freq * v[k].amp; "
        "v[k].freq := v[k].freq + v[k].taps[1]; i := i + v[k].n; end; "
        "Print(FloatToStr(x) + ' ' + IntToStr(i) + ' ' + v[2].name + FloatToStr(v[2].freq));",
        // Through a var parameter (the array behind a reference), and a whole record.
        "SetLength(v, 2); v[1].amp := 1.5; Touch(v, 1); one.amp := 3; one.n := 4; "
        "x := one.amp * one.n; Print(FloatToStr(x));",
        // Arithmetic that faults on a field, and a field of an element past the end.
        "SetLength(v, 1); v[0].amp := 1e308; v[0].amp := v[0].amp * 10; Print('not here');",
        "SetLength(v, 1); v[0].n := 5; v[0].n := v[0].n div 0; Print('not here');",
        "SetLength(v, 2); k := 2; v[k].amp := 1; Print('not here');",
        "SetLength(v, 2); k := -1; x := v[k].freq; Print('not here');",
        "k := 0; x := v[k].freq; Print('not here');",
    };
    for (const char* b : bodies)
        ExpectSameScript(b);
}

TEST(FastPaths, ReferencesToVariablesAndFields) {
    const char* bodies[] = {
        // Fields of a global record and globals by reference, passed on from a var parameter.
        "one.n := 3; one.amp := 1.5; Pass(one.n, one.amp); k := 2; x := 1; Bump(k, x); "
        "Print(IntToStr(one.n) + ' ' + FloatToStr(one.amp) + ' ' + IntToStr(k) + ' ' + "
        "FloatToStr(x));",
        // An element of a static array in a global record, and of a dynamic array.
        "one.taps[2] := 4; Bump(i, one.taps[2]); SetLength(a, 2); a[1] := 3; Pass(i, a[1]); "
        "Print(FloatToStr(one.taps[2]) + ' ' + FloatToStr(a[1]) + ' ' + IntToStr(i));",
        // Function results into globals and fields.
        "x := 2.5; k := Round(x); one.n := Trunc(x * 3); Print(IntToStr(k + one.n));",
    };
    for (const char* b : bodies)
        ExpectSameScript(b);
}

TEST(FastPaths, CallsAndReturns) {
    // Recursion with a string local to finalise on each return, a result through a var
    // parameter (deep enough that the stack grows under it), an Exit inside try/finally, an
    // exception raised three calls down and caught, a runtime error deep in a recursion, and
    // arguments that own what they hold.
    const std::string decls = R"(
function Fib(n: Integer): Integer;
var s: string;
begin
  s := IntToStr(n);
  if n < 2 then Result := n else Result := Fib(n - 1) + Fib(n - 2);
end;
procedure Sum(n: Integer; var total: Double);
begin
  if n > 0 then begin total := total + n; Sum(n - 1, total); end;
end;
function Guarded(n: Integer): Integer;
begin
  Result := 0;
  try
    if n > 2 then Exit;
    Result := n;
  finally
    Print('finally ' + IntToStr(n));
  end;
end;
procedure Deep(n: Integer);
begin
  if n = 0 then RaiseException(erCustomError, 'deep') else Deep(n - 1);
end;
function Plus(x: Integer): Integer;
begin
  Result := x + 1;
end;
function Below(var n: Integer): Integer;
begin
  if n < 2 then Result := n else Result := Plus(n - 3) * 2;
end;
function Down(n: Integer): Integer;
begin
  if n = 0 then Result := 10 div n else Result := Down(n - 1) + 1;
end;
function Twice(s: string): string;
begin
  Result := s + s;
end;
procedure AddTo(var d: Double; n: Integer);
begin
  d := d + n;
end;
function Half(y: Double): Double;
begin
  Result := y / 2;
end;
procedure Count(n: Integer);
begin
  k := k + n;
end;
function Tak(x, y, z: Double): Double;
begin
  if y < x then Result := Tak(Tak(x - 1, y, z), Tak(y - 1, z, x), Tak(z - 1, x, y))
  else Result := z;
end;
function Keep(n: Integer; big: Int64; c: Currency): Int64;
begin
  if n = 0 then Result := big + Round(c * 2) else Result := Keep(n - 1, big, c);
end;
)";
    const char* bodies[] = {
        "Print(IntToStr(Fib(12))); x := 0; Sum(300, x); Print(FloatToStr(x));",
        "Print(IntToStr(Guarded(1) + Guarded(5)));",
        "try Deep(3); except Print('caught ' + ExceptionToString(ExceptionType, "
        "ExceptionParam)); end; Print(IntToStr(Fib(5)));",
        "k := 0; Print(IntToStr(Down(6)));",
        "k := 9; Print(IntToStr(Below(k))); k := 1; Print(IntToStr(Below(k)));",
        // The two slots dropped after a call where one owns something: a string argument, and
        // a reference that holds the array block its element lies in.
        "k := 7; SetLength(a, 2); AddTo(a[1], 2); AddTo(a[1], k); "
        "Print(Twice('ab' + IntToStr(k)) + FloatToStr(a[1]));",
        // One argument copied or computed into its slot, with and without a result: a Double
        // that is not finite, and a procedure.
        "x := 3; Print(FloatToStr(Half(x)) + ' ' + FloatToStr(Half(x * 3))); x := 1e308; "
        "Print(FloatToStr(Half(x * 10)));",
        "k := 0; Count(k + 2); Count(k); Count(k * 3); Print(IntToStr(k));",
        // Arguments passed on as they are, of several kinds, one of them not a number.
        "x := -0.0; Print(FloatToStr(Tak(6, 4, 2)) + ' ' + FloatToStr(Tak(1.5, x, -2.5)) + "
        "' ' + IntToStr(Keep(5, 9000000000, 2.5)));",
    };
    for (const char* b : bodies)
        ExpectSameScript(b, decls);
}

TEST(FastPaths, ALocalTooLargeForTheStackIsOutOfMemory) {
    // A record of just under 4 GiB: its slot, with the header and rounded up to whole words,
    // needs more than 32 bits to say, and the push must refuse it as the byte interpreter does.
    const std::string decls = R"(
type TBig = record a, b, c, d, e, f, g, h: array[0..536870910] of Byte; end;
procedure Big();
var r: TBig;
begin
  r.h[5] := 7;
  Print(IntToStr(r.h[5]));
end;
)";
    ExpectSameScript("Print('before'); Big(); Print('not here');", decls);
}

TEST(FastPaths, ElementsOfAGlobalArray) {
    const char* bodies[] = {
        // Indexed by a constant, a global Integer or Cardinal, a local, an expression.
        "SetLength(a, 4); for k := 0 to 3 do a[k] := k * 1.5; c := 3; "
        "x := a[0] + a[k - 1] * a[c]; a[c] := a[2] - x; Print(FloatToStr(x + a[3]));",
        // Past the end, negative, on an empty array, and after the array was emptied.
        "SetLength(a, 2); k := 2; x := a[k]; Print('not here');",
        "SetLength(a, 2); k := -1; a[k] := 1; Print('not here');",
        "c := 0; x := a[c]; Print('not here');",
        "SetLength(a, 3); a[2] := 1; SetLength(a, 0); k := 2; x := x + a[k]; Print('not here');",
        "SetLength(a, 2); x := a[5 - 3]; Print('not here');",
    };
    for (const char* b : bodies)
        ExpectSameScript(b);
}

TEST(FastPaths, BlocksOfPlainValues) {
    // Expressions whose temporaries are kept off the stack: each leaves its block where a step
    // declines (an Int64 or Currency operand, a fault, an index out of range, a string) with the
    // temporaries pushed, and the instructions from there compute the same result or raise the
    // same error at the same place.
    const std::string decls = R"(
var q: Int64; m: Currency; b: Boolean;
function Mix(n: Integer; y: Double): Double;
var t: Double;
begin
  t := y * n + 1;
  Result := t / (n - 1) + Sin(t) * Abs(y - n);
end;
function Total(n: Integer): Double;
var j: Integer;
begin
  Result := 0;
  for j := 0 to n - 1 do Result := Result + a[j] * 0.5;
end;
procedure Scale(var d: Double; var m: Integer; n: Integer);
var j: Integer;
begin
  for j := 1 to n do begin d := d * 1.5 + a[j - 1]; m := m + j; end;
end;
// More locals in one run of statements than a block looks up: the rest take the generic path.
function Wide(n: Integer): Integer;
var c1, c2, c3, c4, c5, c6, c7, c8, c9, c10, c11, c12, c13, c14, c15, c16, c17, c18: Integer;
begin
  c1 := n; c2 := c1 * 3 + 2; c3 := c2 * 3 + 3; c4 := c3 * 3 + 4; c5 := c4 * 3 + 5; c6 := c5 * 3 + 6; c7 := c6 * 3 + 7; c8 := c7 * 3 + 8; c9 := c8 * 3 + 9; c10 := c9 * 3 + 10; c11 := c10 * 3 + 11; c12 := c11 * 3 + 12; c13 := c12 * 3 + 13; c14 := c13 * 3 + 14; c15 := c14 * 3 + 15; c16 := c15 * 3 + 16; c17 := c16 * 3 + 17; c18 := c17 * 3 + 18;
  Result := c1 + c2 + c3 + c4 + c5 + c6 + c7 + c8 + c9 + c10 + c11 + c12 + c13 + c14 + c15 + c16 + c17 + c18;
end;
)";
    const char* bodies[] = {
        // An FIR-like sum over elements at temporary indexes, fields of records, Round and Sin.
        "SetLength(a, 8); for k := 0 to 7 do a[k] := k * 0.5; x := 0; "
        "for k := 0 to 7 do x := x + a[k] * a[7 - k] - Sin(a[k]) * 2; "
        "SetLength(v, 3); for k := 0 to 2 do begin v[k].freq := k + 1; v[k].amp := 0.5; end; "
        "for k := 0 to 2 do begin x := x + v[k].amp * Sin(v[k].freq); "
        "v[k].freq := v[k].freq + v[k].amp; end; i := Round(x * 1000); "
        "b := (x > 1) and (i < 100000); Print(FloatToStr(x) + ' ' + IntToStr(i));",
        // Left part-way, then carried on by the records: Int64 and Currency among plain values.
        "q := 7; k := 3; x := 1.5 * k + (q + k) * 2; i := k * 4 + (q div 2); "
        "m := 2.5; x := x + (k + 1) * m; Print(FloatToStr(x) + ' ' + IntToStr(i));",
        // Locals and parameters in a routine; a division by zero on the way out.
        "Print(FloatToStr(Mix(3, 0.25))); Print(FloatToStr(Mix(1, 2)));",
        // A function's result and var parameters written in a loop, elements at a local index;
        // then the local index running past the end.
        "SetLength(a, 6); for k := 0 to 5 do a[k] := k + 0.25; x := 1; i := 0; "
        "Scale(x, i, 6); Print(FloatToStr(Total(6) + x) + ' ' + IntToStr(i)); "
        "Print(FloatToStr(Total(7)));",
        // Faults and bad indexes in the middle of an expression.
        "x := 1e300; x := 1 + (x * 1e10) * 2; Print('not here');",
        "k := 0; i := 5; i := 1 + (i + 3) div k; Print('not here');",
        "SetLength(a, 4); k := 3; x := 1 + a[k] * a[k + 1]; Print('not here');",
        "SetLength(v, 2); k := 1; x := 2 * v[k].amp + v[k + 1].amp; Print('not here');",
        "x := -4; x := 1 + Sqrt(x * 2); Print('not here');",
        "x := 1e30; i := 1 + Round(x * 1e10); Print('not here');",
        // A string in the middle ends a block; the temporaries before it are the stack's.
        "k := 12; x := 2.5 * k + Length(IntToStr(k * 3)) * 2; Print(FloatToStr(x));",
        "Print(IntToStr(Wide(2)) + ' ' + IntToStr(Wide(-7)));",
        // Quotients, remainders and Pi inside expressions; then a remainder by zero mid-way.
        "k := -17; i := 5; x := Pi * 2 + (k div i) * 3 + (k mod i) - Pi / (i mod 3); "
        "i := (k * 3) mod 7 + (-2147483647 - 1) div (i - 6); Print(FloatToStr(x) + ' ' + "
        "IntToStr(i));",
        "k := 9; i := 3; x := Pi + (k mod (i - 3)) * 2; Print('not here');",
    };
    for (const char* b : bodies)
        ExpectSameScript(b, decls);
}

TEST(FastPaths, ABlockChecksTheTypesOfTheFrameSlotsItRead) {
    // One block reached with a local that is an Integer the first time and a Double the
    // second: the typed path chosen on the first run must not read the Double as an Integer.
    // Step limits anywhere in it stop where the byte interpreter stops.
    const auto twice = [](Code& c) {
        c.pushType(1)
            .assign(Loc(1), Var(1))
            .jump(Op::opGoto, "block")
            .label("second")
            .pushType(2)
            .assign(Loc(1), Var(2))
            .label("block")
            .pushType(0)
            .assign(Loc(2), Loc(1))
            .calc(TPSCalcOp::calcAdd, Loc(2), Loc(1))
            .calc(TPSCalcOp::calcAdd, Var(0), Loc(2))
            .pop()
            .pop()
            .jumpIf(Op::opJumpFalse, "end", Var(1))
            .assign(Var(1), Num(1, std::int32_t{0}))
            .jump(Op::opGoto, "second")
            .label("end");
    };
    ExpectSame(D(0.0), I(5), D(2.5), twice, "integer, then double");
    for (std::uint32_t steps = 1; steps <= 20; ++steps)
        ExpectSame(D(0.0), I(5), D(2.5), twice, "step limit " + std::to_string(steps), nullptr,
                   steps);
}

TEST(FastPaths, ALoopInOneBlockCountsEachInstruction) {
    // A loop that is one block, whose second step declines every time round (an Int64
    // temporary assigned an Integer): the temporary it stands for is pushed, and a step limit
    // anywhere in the loop, in any round, stops where the byte interpreter stops.
    const auto loop = [](Code& c) {
        c.label("top")
            .calc(TPSCalcOp::calcAdd, Var(2), Var(1))
            .pushType(0)
            .assign(Loc(1), Var(1))
            .calc(TPSCalcOp::calcAdd, Var(0), Loc(1))
            .pop()
            .inPlace(Op::opInc, Var(2))
            .jump(Op::opGoto, "top");
    };
    const auto plain = [](Code& c) {
        c.label("top")
            .pushType(1)
            .assign(Loc(1), Var(1))
            .calc(TPSCalcOp::calcAdd, Var(2), Loc(1))
            .pop()
            .inPlace(Op::opInc, Var(1))
            .jump(Op::opGoto, "top");
    };
    for (std::uint32_t steps = 1; steps <= 40; ++steps) {
        ExpectSame(V(BT::BaseS64, std::int64_t{0}), I(3), I(0), loop,
                   "declining, step limit " + std::to_string(steps), nullptr, steps);
        ExpectSame(I(0), I(3), I(0), plain, "typed, step limit " + std::to_string(steps), nullptr,
                   steps);
    }
}

// A counter that never stops the run, called at the same instructions by both executors
// through calls and returns (an Exit through a finally part among them; returns whose
// arguments are dropped with them, or after them when one is a string), whole loops in blocks,
// single records, errors caught in the script, and host routines, one of which starts the count
// again with another interval part-way through; recursions whose frames are known at load.
struct CounterRun {
    static inline TPSExec* exec = nullptr;
    static inline std::uint32_t interval = 0;
    // (procedure number, position) of each call: the two executors' records are not the
    // same objects.
    static inline std::vector<std::pair<std::size_t, std::uint32_t>> seen;
    static void Count(TPSExec& e, void*) {
        std::size_t n = 0;
        while (n < e.procs().size() && e.procs()[n].get() != e.currentProc())
            ++n;
        seen.emplace_back(n, e.currentPosition());
    }
    static void Restart() { exec->setInstructionCounter(interval + 3, &Count, nullptr); }
};

TEST(FastPaths, AStepCounterCountsTheSameThroughCallsAndHostRoutines) {
    const Compiled c = CompileScript(R"(
function Sq(n: Integer): Integer;
begin
  Result := n * n;
end;
function Twice(t: string): Integer;
begin
  Result := Length(t) * 2;
end;
function Ak(m, n: Integer): Integer;
begin
  if m = 0 then Result := n + 1
  else if n = 0 then Result := Ak(m - 1, 1)
  else Result := Ak(m - 1, Ak(m, n - 1));
end;
function Tk(x, y, z: Double): Double;
begin
  if not (y >= x) then Result := Tk(Tk(x - 1, y, z), Tk(y - 1, z, x), Tk(z - 1, x, y))
  else Result := z;
end;
procedure Grow(var d: Double; n: Integer);
var j: Integer;
begin
  for j := 1 to n do d := d * 1.5 + j;
end;
function Guarded(n: Integer): Integer;
begin
  try
    Result := 10 div (n mod 3) + StrToInt(Copy('12x', 1, n mod 4));
  except
    Result := -1;
  finally
    Result := Result + 1;
  end;
  try
    if n > 4 then Exit;
    Result := Result * 2;
  finally
    Result := Result + 3;
  end;
end;
var k, s: Integer; x: Double;
begin
  s := 0; x := 1;
  for k := 1 to 9 do begin
    s := s + Sq(k) + Sq(k - 1) + Guarded(k) + Twice(IntToStr(k * 7)) + Ak(1, k) +
      Round(Tk(k, 2, 1));
    Grow(x, k mod 4);
    if k = 5 then Restart();
    Print(IntToStr(s) + ' ' + FloatToStr(x));
  end;
end.)",
                                     {{"procedure Restart();", [](TPSExec&) {}}});
    ASSERT_TRUE(c.ok) << c.errors;
    for (std::uint32_t interval = 1; interval <= 19; ++interval) {
        std::vector<std::pair<std::size_t, std::uint32_t>> seen[2];
        std::vector<std::string> printed[2];
        for (int hooked = 0; hooked < 2; ++hooked) {
            TPSExec ex;
            registerHostFunction(ex, &OutHost, "Print");
            registerHostFunction(ex, &CounterRun::Restart, "Restart");
            ASSERT_TRUE(ex.load(c.bytes)) << ex.exceptionMessage();
            if (hooked) ex.onInstruction = [](TPSExec&) {};
            CounterRun::exec = &ex;
            CounterRun::interval = interval;
            CounterRun::seen.clear();
            ex.setInstructionCounter(interval, &CounterRun::Count, nullptr);
            Printed().clear();
            EXPECT_TRUE(ex.run()) << ex.exceptionMessage();
            seen[hooked] = CounterRun::seen;
            printed[hooked] = Printed();
        }
        EXPECT_FALSE(seen[0].empty());
        EXPECT_EQ(seen[0], seen[1]) << "interval " << interval;
        EXPECT_EQ(printed[0], printed[1]) << "interval " << interval;
    }
}

// Type 0 of base type bt, globals 0 and 1 of that type and procedure 0 running `main`.
void TwoGlobalsAndMain(TPSExec& exec, BT bt, Code& main) {
    auto t = makeTypeRec(bt);
    t->calcSize();
    exec.types().push_back(std::move(t));
    exec.globalVars().pushType(exec.types()[0].get());
    exec.globalVars().pushType(exec.types()[0].get());
    auto p = std::make_unique<TPSInternalProcRec>();
    p->body = main.finish();
    exec.procs().push_back(std::move(p));
}

TEST(FastPaths, ABuiltinBoundAnewIsCalledOnTheNextRun) {
    TPSExec exec;
    Code c;
    c.pushType(0).assign(Loc(1), Var(1)).pushVar(Var(0)).call(1).pop().pop().ret();
    TwoGlobalsAndMain(exec, BT::BaseDouble, c);
    st(exec.globalVars().itemData(1), 4.0);
    auto sqrtProc = std::make_unique<TPSExternalProcRec>();
    ASSERT_TRUE(exec.importProc("SQRT", *sqrtProc));
    exec.procs().push_back(std::move(sqrtProc));
    exec.setMainProcNo(0);
    exec.setLoaded();
    ASSERT_TRUE(exec.run());
    EXPECT_EQ(ld<double>(exec.globalVars().itemData(0)), 2.0);
    // The host binds the routine to its own handler between two runs.
    exec.registerFunctionName(
        "SQRT",
        [](TPSExec&, TPSExternalProcRec&, TPSStack&, TPSStack& stack) {
            st(ld<TPSPointerValue>(stack.itemData(stack.count() - 1)).data, 42.0);
            return true;
        },
        nullptr, nullptr);
    ASSERT_TRUE(exec.importProc("SQRT", static_cast<TPSExternalProcRec&>(*exec.procs()[1])));
    ASSERT_TRUE(exec.run());
    EXPECT_EQ(ld<double>(exec.globalVars().itemData(0)), 42.0);
}

TEST(FastPaths, ACalleeBuiltAnewIsEnteredAtItsNewForm) {
    // The call (its argument computed into a temporary, the result's reference, the call) goes
    // straight to its callee's first record; when only the callee's body changes between two
    // runs, the call must enter the callee's new form, not the one the first run had.
    TPSExec exec;
    Code m;
    m.pushType(0).assign(Loc(1), Var(1)).calc(TPSCalcOp::calcAdd, Loc(1), Var(1));
    m.pushVar(Var(0)).call(1).pop().pop().ret();
    TwoGlobalsAndMain(exec, BT::BaseS32, m);
    st(exec.globalVars().itemData(1), std::int32_t{5});
    Code f;
    f.assign(Loc(-1), Loc(-2)).ret(); // Result := n
    auto callee = std::make_unique<TPSInternalProcRec>();
    callee->body = f.finish();
    auto* calleeRec = callee.get();
    exec.procs().push_back(std::move(callee));
    exec.setMainProcNo(0);
    exec.setLoaded();
    ASSERT_TRUE(exec.run()) << exec.exceptionMessage();
    EXPECT_EQ(ld<std::int32_t>(exec.globalVars().itemData(0)), 10);
    Code g;
    g.assign(Loc(-1), Loc(-2)).calc(TPSCalcOp::calcMul, Loc(-1), Loc(-2)).ret(); // n * n
    calleeRec->body = g.finish();
    ASSERT_TRUE(exec.run()) << exec.exceptionMessage();
    EXPECT_EQ(ld<std::int32_t>(exec.globalVars().itemData(0)), 100);
}

TEST(FastPaths, IncAndDecWrapAtEachWidth) {
    const Val vals[] = {V(BT::BaseU8, std::uint8_t{255}),
                        V(BT::BaseS8, std::int8_t{-128}),
                        V(BT::BaseU16, std::uint16_t{65535}),
                        V(BT::BaseS16, std::int16_t{32767}),
                        U(0xFFFFFFFFu),
                        I(kMin32),
                        I(kMax32),
                        V(BT::BaseS64, std::numeric_limits<std::int64_t>::min()),
                        D(1.0)}; // a Double is a type mismatch either way
    for (const Val& v : vals)
        for (Op o : {Op::opInc, Op::opDec})
            ExpectSame(
                v, I(0), I(0), [&](Code& c) { c.inPlace(o, Var(0)); }, "inc/dec");
}

TEST(FastPaths, PairsCountEachInstructionAndFailWhereTheyStand) {
    // The pairs the compiler emits around expressions, in a loop: a temporary pushed and
    // assigned, a result combined and the temporary dropped, the loop's increment and jump.
    // A step limit that falls anywhere in them stops where the byte interpreter stops, and a
    // division by zero in the second half of a pair is reported there.
    const auto loop = [](Code& c) {
        c.label("top")
            .pushType(1)
            .assign(Loc(1), Var(0))
            .calc(TPSCalcOp::calcAdd, Loc(1), Var(1))
            .assign(Var(0), Loc(1))
            .pop()
            .pushType(1)
            .assign(Loc(1), Var(2))
            .calc(TPSCalcOp::calcDiv, Var(0), Loc(1))
            .pop()
            .inPlace(Op::opInc, Var(0))
            .jump(Op::opGoto, "top");
    };
    for (const Val& divisor : {I(1), I(0), D(1.0)})
        for (std::uint32_t steps = 1; steps <= 25; ++steps)
            ExpectSame(I(0), I(3), divisor, loop, "step limit " + std::to_string(steps), nullptr,
                       steps);
}

TEST(FastPaths, AReferencePushedAndSetInOneStep) {
    // A var argument: a reference pushed and set to a variable at once. A reference set into a
    // slot other than the one just pushed leaves the new one nil, and reading through it
    // fails, as it does one instruction at a time. Step limits fall inside the pair.
    const Val ref{BT::BasePointer, std::string(sizeof(TPSPointerValue), '\0')};
    const auto setPointer = [](Code& c, const Ref& d, const Ref& s) {
        c.op(Op::opSetPointer).ref(d).ref(s);
    };
    const std::function<void(Code&)> bodies[] = {
        [&](Code& c) {
            c.pushType(2);
            setPointer(c, Loc(1), Var(1));
            c.calc(TPSCalcOp::calcAdd, Loc(1), Num(1, std::int32_t{4}))
                .assign(Var(0), Loc(1))
                .pop();
        },
        [&](Code& c) {
            c.pushType(2).pushType(2);
            setPointer(c, Loc(1), Var(1));
            c.inPlace(Op::opInc, Var(0)).assign(Var(0), Loc(2)).pop().pop();
        },
    };
    for (const auto& body : bodies)
        for (std::uint32_t steps = 0; steps <= 6; ++steps)
            ExpectSame(I(0), I(5), ref, body, "step limit " + std::to_string(steps), nullptr,
                       steps);
}

TEST(FastPaths, ForLoopBounds) {
    // `for i := ... to X - 1 do`: the bound in a temporary Integer, recomputed and compared
    // with the loop variable each time round. Counter in global 0 (the loop variable), X in
    // global 1, the Boolean of type 2; the step limit ends loops that wrap round.
    const Val bounds[] = {I(5), I(0), I(-3), I(kMin32), I(kMax32), U(4), D(4.0)};
    const std::pair<bool, TPSCalcOp> calcs[] = {{false, TPSCalcOp::calcAdd},
                                                {true, TPSCalcOp::calcSub},
                                                {true, TPSCalcOp::calcAdd},
                                                {true, TPSCalcOp::calcMul}};
    for (const Val& x : bounds)
        for (const auto& [withCalc, calc] : calcs)
            for (TPSCompareOp cmp :
                 {TPSCompareOp::cmpLessEqual, TPSCompareOp::cmpLess, TPSCompareOp::cmpGreaterEqual})
                for (std::uint32_t steps :
                     {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 10u, 11u, 12u, 1000u}) {
                    const auto loop = [&](Code& c) {
                        c.pushType(2).label("top").pushType(0).assign(Loc(2), Var(1));
                        if (withCalc) c.calc(calc, Loc(2), Num(0, std::int32_t{2}));
                        c.compare(cmp, Loc(1), Var(0), Loc(2))
                            .pop()
                            .jumpIf(Op::opJumpFalse, "done", Loc(1))
                            .inPlace(Op::opInc, Var(0))
                            .jump(Op::opGoto, "top")
                            .label("done")
                            .pop();
                    };
                    ExpectSame(I(0), x, V(BT::BaseU8, std::uint8_t{0}), loop,
                               "compare " + std::to_string(static_cast<int>(cmp)) + " calc " +
                                   std::to_string(withCalc ? static_cast<int>(calc) : -1) +
                                   " steps " + std::to_string(steps),
                               nullptr, steps);
                }
}

TEST(FastPaths, OperandErrorsMatch) {
    // A frame slot beyond the stack, and an array index past the end.
    ExpectSame(
        I(1), I(2), I(0), [](Code& c) { c.assign(Var(0), Loc(5)); }, "stack range");
    ExpectSame(
        I(1), I(2), I(0), [](Code& c) { c.calc(TPSCalcOp::calcAdd, Loc(3), Var(1)); },
        "stack range dest");
    ExpectSame(
        I(1), I(2), I(0), [](Code& c) { c.assign(Var(0), Var(9)); }, "global range");
    ExpectSame(
        I(1), I(2), I(0), [](Code& c) { c.assign(Num(2, std::int32_t{1}), Var(1)); },
        "constant destination");
}

} // namespace
} // namespace nelvora::ps::test
