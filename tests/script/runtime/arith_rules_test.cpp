// opCalc and opCompare on typed values against the same operations on variants: both run the
// rules of uPSArith.h, so each case must give the same value (or the same error) both ways and
// the value in the table.

#include "uPSCalc.h"
#include "uPSVariant.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>

namespace nelvora::ps {
namespace {

using BT = TPSBaseType;

// An operand's kind picks the slot's base type, the variant it becomes and the form in which a
// result is printed. A new kind needs a case in baseOf, Slot, variantOf and variantText; three of
// these treat whatever they do not name as a string.
enum class Kind { Int, Int64, Dbl, Cur, Str };

// A value of one kind: as a typed slot and as a variant.
struct Num {
    Kind kind;
    std::int64_t i = 0; // Int, Int64, Cur (ten-thousandths)
    double d = 0;
    // Borrowed, not owned: the text must outlive the Num, as the literals in the tables do.
    const char* s = "";
};
Num Int(std::int32_t v) {
    return {Kind::Int, v};
}
Num I64(std::int64_t v) {
    return {Kind::Int64, v};
}
Num Dbl(double v) {
    return {Kind::Dbl, 0, v};
}
Num Cur(std::int64_t tenThousandths) {
    return {Kind::Cur, tenThousandths};
}
Num Str(const char* s) {
    return {Kind::Str, 0, 0, s};
}

BT baseOf(Kind k) {
    switch (k) {
    case Kind::Int: return BT::BaseS32;
    case Kind::Int64: return BT::BaseS64;
    case Kind::Dbl: return BT::BaseDouble;
    case Kind::Cur: return BT::BaseCurrency;
    default: return BT::BaseString;
    }
}

// A typed slot holding a value; owns the string it may hold.
struct Slot {
    // The slot is filled in the raw layout that calcValues and compareValues work on. The data is
    // zeroed before this body runs, so an Integer leaves its upper four bytes zero.
    explicit Slot(const Num& n) : type(makeTypeRec(baseOf(n.kind))) {
        type->calcSize();
        switch (n.kind) {
        case Kind::Int: st(data, static_cast<std::int32_t>(n.i)); break;
        case Kind::Int64:
        case Kind::Cur: st(data, n.i); break;
        case Kind::Dbl: st(data, n.d); break;
        // release() gives up the string object's hold, so the raw pointer in the slot is now owned
        // by Slot and given back in the destructor.
        case Kind::Str: st(data, PSString(n.s).release()); break;
        }
    }
    ~Slot() {
        // The pointer is read from the slot at this moment, not remembered from construction,
        // because an operation may have put another string in its place.
        if (type->baseType() == BT::BaseString) RawStr<char>::release(ld<char*>(data));
    }
    // A copy would hold the same raw string pointer, and both destructors would release it.
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;

    // The value as the table writes it.
    std::string text() const {
        switch (type->baseType()) {
        case BT::BaseS32: return std::to_string(ld<std::int32_t>(data));
        case BT::BaseDouble: return formatDouble(ld<double>(data));
        case BT::BaseString: return std::string(PSString::fromRaw(ld<char*>(data)).view());
        // Int64 and Currency both print the raw 64-bit integer, so a currency of 1.2350 reads
        // "12350", in the same units as Cur() takes.
        default: return std::to_string(ld<std::int64_t>(data));
        }
    }

    std::unique_ptr<TPSTypeRec> type;
    // Eight bytes hold the widest kind used here, and a string takes only a pointer. The alignment
    // suits the 64-bit integer and the double.
    alignas(8) unsigned char data[8]{};
};

// Int and Int64 come from the same 64-bit field, so the variant type code alone tells the
// operation which width the operand has.
TPSVariant variantOf(const Num& n) {
    switch (n.kind) {
    case Kind::Int: return TPSVariant::fromInt(n.i, varInteger);
    case Kind::Int64: return TPSVariant::fromInt(n.i, varInt64);
    case Kind::Dbl: return TPSVariant::fromDouble(n.d);
    case Kind::Cur: return TPSVariant::fromCurrency(n.i);
    default: return TPSVariant::fromString(PSString(n.s));
    }
}

// A variant result as the typed destination's kind shows it. An Integer keeps 32 bits where a
// variant widens to Int64: the wrapped typed value is the variant's low 32 bits.
std::string variantText(const TPSVariant& v, Kind as) {
    switch (as) {
    // For kMaxInt + 1 a widened variant holds 2147483648; the cast keeps its low 32 bits and gives
    // -2147483648, the value the typed slot wraps to.
    case Kind::Int: return std::to_string(static_cast<std::int32_t>(v.toInt64()));
    case Kind::Int64: return std::to_string(v.toInt64());
    case Kind::Dbl: return formatDouble(v.toDouble());
    case Kind::Cur: return std::to_string(v.toCurrency());
    default: return std::string(v.toAnsi().view());
    }
}

// Turns a thrown error into text, so the tables can list an expected error just like an expected
// value. The error rows below use the second form, with the message of the exception.
template <class F> std::string outcome(F&& f) {
    try {
        return f();
    } catch (const TPSRunError& e) {
        return "run error " + std::to_string(static_cast<int>(e.kind));
    } catch (const std::exception& e) {
        return std::string("error: ") + e.what();
    }
}

std::string typedCalc(TPSCalcOp op, const Num& a, const Num& b) {
    return outcome([&] {
        // The left operand's slot is also the destination: calcValues overwrites d with the
        // result, so the text is printed in the kind of a. Dbl(2.5) - Int(3) therefore prints as
        // the double -0.5.
        Slot d(a), s(b);
        calcValues(static_cast<std::uint8_t>(op), d.data, d.type.get(), s.data, s.type.get(), {});
        return d.text();
    });
}

std::string variantCalc(TPSCalcOp op, const Num& a, const Num& b) {
    return outcome([&] {
        auto vt = makeTypeRec(BT::BaseVariant);
        vt->calcSize();
        TPSVariant d = variantOf(a);
        const TPSVariant s = variantOf(b);
        // With a variant type the data pointer is the address of the TPSVariant object itself. The
        // result again replaces the left operand and is shown as a's kind, to be comparable with
        // typedCalc.
        calcValues(static_cast<std::uint8_t>(op), &d, vt.get(), &s, vt.get(), {});
        return variantText(d, a.kind);
    });
}

std::string typedCompare(TPSCompareOp cmp, const Num& a, const Num& b) {
    return outcome([&] {
        Slot l(a), r(b);
        const bool res = compareValues(static_cast<std::uint8_t>(cmp), l.data, l.type.get(), r.data,
                                       r.type.get(), {});
        // The result becomes text because outcome returns a string; an error text can then not be
        // mistaken for false.
        return std::string(res ? "true" : "false");
    });
}

std::string variantCompare(TPSCompareOp cmp, const Num& a, const Num& b) {
    return outcome([&] {
        auto vt = makeTypeRec(BT::BaseVariant);
        vt->calcSize();
        const TPSVariant l = variantOf(a), r = variantOf(b);
        const bool res =
            compareValues(static_cast<std::uint8_t>(cmp), &l, vt.get(), &r, vt.get(), {});
        return std::string(res ? "true" : "false");
    });
}

constexpr std::int32_t kMaxInt = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kMinInt = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kMaxI64 = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMinI64 = std::numeric_limits<std::int64_t>::min();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(ArithRules, OpCalcAndVariantsAgree) {
    using Op = TPSCalcOp;
    const std::string intDiv0 = "error: Division by zero";
    // Some rows worth tracing: -7 div 2 truncates toward zero to -3, and mod keeps the dividend's
    // sign. The Int64 shift of -1 right by 60 fills with zeros and leaves four ones, 15. For
    // Currency, 10001 * 15000 / 10000 is 15001.5 and goes to the even 15002, while 10003 gives
    // 15004.5 and goes to 15004.
    const struct {
        Op op;
        Num a, b;
        std::string want;
    } cases[] = {
        // Integer: sums and products wrap at 32 bits.
        {Op::calcAdd, Int(kMaxInt), Int(1), std::to_string(kMinInt)},
        {Op::calcMul, Int(65536), Int(65536), "0"},
        {Op::calcSub, Int(kMinInt), Int(1), std::to_string(kMaxInt)},
        {Op::calcDiv, Int(-7), Int(2), "-3"},
        {Op::calcMod, Int(-7), Int(2), "-1"},
        {Op::calcDiv, Int(kMinInt), Int(-1), std::to_string(kMinInt)},
        {Op::calcMod, Int(kMinInt), Int(-1), "0"},
        {Op::calcDiv, Int(1), Int(0), intDiv0},
        {Op::calcMod, Int(1), Int(0), intDiv0},
        {Op::calcShl, Int(3), Int(4), "48"},
        {Op::calcShr, Int(0x7FFFFFF0), Int(28), "7"},
        {Op::calcXor, Int(12), Int(10), "6"},
        // Int64
        {Op::calcAdd, I64(kMaxI64), I64(1), std::to_string(kMinI64)},
        {Op::calcDiv, I64(kMinI64), I64(-1), std::to_string(kMinI64)},
        {Op::calcMod, I64(10000000000), I64(3), "1"},
        {Op::calcShl, I64(1), I64(40), "1099511627776"},
        {Op::calcShr, I64(-1), I64(60), "15"},
        {Op::calcAnd, I64(0x0F0F0F0F0F), I64(0xFF00FF00FF), "64425492495"},
        {Op::calcDiv, I64(5), I64(0), intDiv0},
        // Double
        {Op::calcAdd, Dbl(0.1), Dbl(0.2), formatDouble(0.1 + 0.2)},
        {Op::calcDiv, Dbl(1), Dbl(4), "0.25"},
        {Op::calcMul, Dbl(kNaN), Dbl(2), "NAN"},
        {Op::calcDiv, Dbl(1), Dbl(0), "error: Floating point division by zero"},
        {Op::calcDiv, Dbl(0), Dbl(0), "error: Invalid floating point operation"},
        {Op::calcMul, Dbl(1e308), Dbl(10), "error: Floating point overflow"},
        {Op::calcSub, Dbl(2.5), Int(3), "-0.5"},
        // Currency: products and quotients round half to even at the fourth decimal.
        {Op::calcMul, Cur(10001), Cur(15000), "15002"}, // 1.0001 * 1.5 = 1.50015
        {Op::calcMul, Cur(10003), Cur(15000), "15004"}, // 1.0003 * 1.5 = 1.50045
        {Op::calcMul, Cur(-10001), Cur(15000), "-15002"},
        {Op::calcAdd, Cur(12345), Cur(5), "12350"},
        {Op::calcMul, Cur(kMaxI64), Cur(20000), "error: Floating point overflow"},
        // Strings
        {Op::calcAdd, Str("ab"), Str("cd"), "abcd"},
        {Op::calcAdd, Str(""), Str("x"), "x"},
    };
    for (const auto& c : cases) {
        const std::string typed = typedCalc(c.op, c.a, c.b);
        EXPECT_EQ(typed, c.want) << CalcOpName(static_cast<std::uint8_t>(c.op)) << " typed";
        // The variant result is held against the typed one, not the table, so a difference between
        // the two ways shows even when the table's value is itself missed.
        EXPECT_EQ(variantCalc(c.op, c.a, c.b), typed)
            << CalcOpName(static_cast<std::uint8_t>(c.op)) << " " << c.want;
    }

    using Cmp = TPSCompareOp;
    // The order is part of the table below: digit n of a `want` string belongs to entry n here, so
    // the two must change together.
    const Cmp all[] = {Cmp::cmpGreaterEqual, Cmp::cmpLessEqual, Cmp::cmpGreater,
                       Cmp::cmpLess,         Cmp::cmpNotEqual,  Cmp::cmpEqual};
    // For Int(-1) against Int(1) only <=, < and <> hold, which gives "010110". Int(2) against
    // Dbl(2.5) has the same digits, so the double is not cut to 2 first. "a" is greater than "B"
    // because its code is 97 against 66.
    const struct {
        Num a, b;
        const char* want; // the six comparisons in `all` order: >= <= > < <> =
    } compares[] = {
        {Int(-1), Int(1), "010110"},
        {Int(kMaxInt), Int(kMaxInt), "110001"},
        {I64(kMaxI64), I64(kMaxI64 - 1), "101010"},
        {Dbl(0.5), Dbl(0.25), "101010"},
        {Dbl(kNaN), Dbl(1), "000000"}, // a NaN makes `<>` false too
        {Dbl(kNaN), Dbl(kNaN), "000000"},
        {Dbl(-0.0), Dbl(0.0), "110001"},
        {Int(2), Dbl(2.5), "010110"},
        {Cur(15000), Cur(15001), "010110"},
        {Str("a"), Str("B"), "101010"}, // by character code
        {Str("abc"), Str("abd"), "010110"},
        {Str(""), Str("a"), "010110"},
        {Str("same"), Str("same"), "110001"},
    };
    for (const auto& c : compares) {
        std::string typed, variant;
        // An error becomes 'E', which no `want` string contains, so a comparison that throws fails
        // the check instead of passing as false.
        auto digit = [](const std::string& r) {
            return r == "true" ? '1' : r == "false" ? '0' : 'E';
        };
        for (Cmp cmp : all) {
            typed += digit(typedCompare(cmp, c.a, c.b));
            variant += digit(variantCompare(cmp, c.a, c.b));
        }
        EXPECT_EQ(typed, c.want) << c.want;
        EXPECT_EQ(variant, typed) << c.want;
    }
}

} // namespace
} // namespace nelvora::ps
