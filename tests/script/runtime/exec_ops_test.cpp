// Instruction effects on values: assignment, arithmetic, comparison and in-place operations,
// each case run as a real script body on the executor.

#include "exec_builder.h"

#include <cmath>
#include <limits>

namespace nelvora::ps::test {
namespace {

class ExecOps : public ExecFixture {
protected:
    std::map<BT, std::uint32_t> ids;
    // Each base type is added at most once per executor. The cached indices die with exec.clear(),
    // which is why the table tests clear ids beside it.
    std::uint32_t tid(BT bt) {
        auto it = ids.find(bt);
        if (it != ids.end()) return it->second;
        return ids[bt] = type(bt);
    }
    // A constant of a simple type from its little-endian bytes.
    Ref K_(BT bt, std::string bytes) {
        // A string needs its length in front, which Str adds. Currency bytes are an int64 scaled
        // by 10000, so 15000 is emitted as the double 1.5 and the assignment turns it back into
        // 15000.
        if (bt == BT::BaseString) return Str(tid(bt), bytes);
        // Currency has no constant encoding: a double constant carries the value instead.
        if (bt == BT::BaseCurrency)
            return Num(tid(BT::BaseDouble), ld<std::int64_t>(bytes.data()) / 10000.0);
        return Const(tid(bt), std::move(bytes));
    }
    // Appends the final ret itself, so callers can leave it off; setMain keeps earlier procedures
    // in the table.
    bool runCode(Code& c) {
        c.ret();
        setMain(c);
        return exec.run();
    }
};

// A typed value written as bytes: numbers little-endian, strings as text.
struct Val {
    BT type;
    std::string bytes;
};
// T sets the number of bytes and must fit bt: V(BT::BaseU8, 7) would carry four bytes for a
// one-byte type.
template <class T> Val V(BT bt, T v) {
    return {bt, bytesOf(v)};
}
Val S(std::string s) {
    return {BT::BaseString, std::move(s)};
}

// dest := init; dest op= src.
struct CalcCase {
    const char* name;
    Val init;
    TPSCalcOp op;
    Val src;
    K kind;           // expected error kind
    std::string want; // expected dest bytes (or text for strings) when kind is ErNoError
};

TEST_F(ExecOps, CalcTable) {
    const auto i32 = [](std::int32_t v) { return bytesOf(v); };
    const auto dbl = [](double v) { return bytesOf(v); };
    // Integer division cuts toward zero, so -7 div 2 is -3 and the remainder is -1. For an
    // unsigned destination 0xFFFFFFF9 is 4294967289, whose half is 0x7FFFFFFC. Shifting -8 right
    // treats it as 0xFFFFFFF8; 0x8001 shifted left loses its top bit and gives 2. Currency results
    // are scaled: 1.5 * 3 is stored as 45000 and 1 / 4 as 2500. For doubles, 1 / 0 and 0 / 0 give
    // different errors, and a result too large for the type, such as 3e38 * 10 in a single, is an
    // error instead of infinity.
    const CalcCase cases[] = {
        {"7 div 2", V(BT::BaseS32, 7), TPSCalcOp::calcDiv, V(BT::BaseS32, 2), K::ErNoError, i32(3)},
        {"-7 div 2", V(BT::BaseS32, -7), TPSCalcOp::calcDiv, V(BT::BaseS32, 2), K::ErNoError,
         i32(-3)},
        {"-7 mod 2", V(BT::BaseS32, -7), TPSCalcOp::calcMod, V(BT::BaseS32, 2), K::ErNoError,
         i32(-1)},
        {"unsigned div", V(BT::BaseU32, 0xFFFFFFF9u), TPSCalcOp::calcDiv, V(BT::BaseS32, 2),
         K::ErNoError, bytesOf(0x7FFFFFFCu)},
        {"div by zero", V(BT::BaseS32, 7), TPSCalcOp::calcDiv, V(BT::BaseS32, 0), K::ErDivideByZero,
         ""},
        {"mod by zero", V(BT::BaseU8, std::uint8_t{7}), TPSCalcOp::calcMod,
         V(BT::BaseU8, std::uint8_t{0}), K::ErDivideByZero, ""},
        {"minint div -1 wraps", V(BT::BaseS64, std::numeric_limits<std::int64_t>::min()),
         TPSCalcOp::calcDiv, V(BT::BaseS32, -1), K::ErNoError,
         bytesOf(std::numeric_limits<std::int64_t>::min())},
        {"byte wraps", V(BT::BaseU8, std::uint8_t{255}), TPSCalcOp::calcAdd, V(BT::BaseS32, 1),
         K::ErNoError, std::string(1, '\0')},
        {"double + int", V(BT::BaseDouble, 0.5), TPSCalcOp::calcAdd, V(BT::BaseS32, 1),
         K::ErNoError, dbl(1.5)},
        {"int + double refused", V(BT::BaseS32, 1), TPSCalcOp::calcAdd, V(BT::BaseDouble, 0.5),
         K::erException, ""},
        {"float div by zero", V(BT::BaseDouble, 1.0), TPSCalcOp::calcDiv, V(BT::BaseDouble, 0.0),
         K::ErDivideByZero, ""},
        {"0/0 invalid", V(BT::BaseDouble, 0.0), TPSCalcOp::calcDiv, V(BT::BaseDouble, 0.0),
         K::ErMathError, ""},
        {"overflow", V(BT::BaseDouble, 1e308), TPSCalcOp::calcMul, V(BT::BaseDouble, 10.0),
         K::ErMathError, ""},
        {"single overflow", V(BT::BaseSingle, 3e38f), TPSCalcOp::calcMul, V(BT::BaseS32, 10),
         K::ErMathError, ""},
        {"double mod refused", V(BT::BaseDouble, 1.0), TPSCalcOp::calcMod, V(BT::BaseDouble, 1.0),
         K::ErTypeMismatch, ""},
        {"currency mul", V(BT::BaseCurrency, std::int64_t{15000}), TPSCalcOp::calcMul,
         V(BT::BaseS32, 3), K::ErNoError, bytesOf(std::int64_t{45000})},
        {"currency div", V(BT::BaseCurrency, std::int64_t{10000}), TPSCalcOp::calcDiv,
         V(BT::BaseDouble, 4.0), K::ErNoError, bytesOf(std::int64_t{2500})},
        {"shl", V(BT::BaseU16, std::uint16_t{0x8001}), TPSCalcOp::calcShl,
         V(BT::BaseU8, std::uint8_t{1}), K::ErNoError, bytesOf(std::uint16_t{2})},
        {"shr is logical", V(BT::BaseS32, -8), TPSCalcOp::calcShr, V(BT::BaseU8, std::uint8_t{1}),
         K::ErNoError, bytesOf(0x7FFFFFFC)},
        {"xor bytes", V(BT::BaseU8, std::uint8_t{1}), TPSCalcOp::calcXor,
         V(BT::BaseU8, std::uint8_t{1}), K::ErNoError, std::string(1, '\0')},
        {"concat char", S("ab"), TPSCalcOp::calcAdd, V(BT::BaseChar, 'c'), K::ErNoError, "abc"},
        {"concat number refused", S("ab"), TPSCalcOp::calcAdd, V(BT::BaseDouble, 1.0),
         K::erException, ""},
        {"string sub", S("ab"), TPSCalcOp::calcSub, S("b"), K::ErTypeMismatch, ""},
        {"unknown operation", V(BT::BaseS32, 1), static_cast<TPSCalcOp>(11), V(BT::BaseS32, 1),
         K::erInvalidOpcodeParameter, ""},
    };
    for (const CalcCase& c : cases) {
        SCOPED_TRACE(c.name);
        exec.clear();
        ids.clear();
        const std::uint32_t d = global(tid(c.init.type));
        Code code;
        code.assign(Var(d), K_(c.init.type, c.init.bytes))
            .calc(c.op, Var(d), K_(c.src.type, c.src.bytes));
        EXPECT_EQ(runCode(code), c.kind == K::ErNoError);
        EXPECT_EQ(exec.exceptionCode(), c.kind) << exec.exceptionMessage();
        // A source that cannot be read as the destination's kind fails while converting and
        // arrives as erException carrying the mismatch text; operations the type itself lacks,
        // like string minus string, give ErTypeMismatch directly.
        if (c.kind == K::erException) {
            EXPECT_EQ(exec.exceptionMessage(), "Exception: Type Mismatch");
        }
        if (c.kind != K::ErNoError) continue;
        // A string global holds a pointer, so its text is read through it; other types are
        // compared as raw bytes over the length of want, which should therefore be the full width
        // of the type.
        if (c.init.type == BT::BaseString)
            EXPECT_EQ(gstr(d), c.want);
        else
            EXPECT_EQ(std::string(static_cast<const char*>(gdata(d)), c.want.size()), c.want);
    }
}

struct AssignCase {
    const char* name;
    BT dest;
    Val src;
    K kind;
    std::string want;
};

TEST_F(ExecOps, AssignTable) {
    // -1 keeps its low byte, 0xFF; 65 becomes the character 'A'; 0x100000005 keeps its low 32
    // bits, 5. 0.00005 scales to 0.5, a tie that goes to the even 0, not to 1. A double is refused
    // by both integer types but by two routes: longint gives ErTypeMismatch, byte fails in the
    // conversion with erException.
    const AssignCase cases[] = {
        {"-1 to byte", BT::BaseU8, V(BT::BaseS32, -1), K::ErNoError, "\xFF"},
        {"65 to string", BT::BaseString, V(BT::BaseU8, std::uint8_t{65}), K::ErNoError, "A"},
        {"int to double", BT::BaseDouble, V(BT::BaseS32, 3), K::ErNoError, bytesOf(3.0)},
        {"double to int refused", BT::BaseS32, V(BT::BaseDouble, 1.0), K::ErTypeMismatch, ""},
        {"double to byte fails converting", BT::BaseU8, V(BT::BaseDouble, 1.0), K::erException, ""},
        {"double to currency rounds to even", BT::BaseCurrency, V(BT::BaseDouble, 0.00005),
         K::ErNoError, bytesOf(std::int64_t{0})},
        {"int to currency", BT::BaseCurrency, V(BT::BaseS32, -2), K::ErNoError,
         bytesOf(std::int64_t{-20000})},
        {"int64 low bits", BT::BaseS32, V(BT::BaseS64, std::int64_t{0x100000005}), K::ErNoError,
         bytesOf(5)},
        {"char to widestring", BT::BaseUnicodeString, V(BT::BaseChar, 'x'), K::ErNoError, ""},
        {"string to int refused", BT::BaseS32, S("1"), K::ErTypeMismatch, ""},
    };
    for (const AssignCase& c : cases) {
        SCOPED_TRACE(c.name);
        exec.clear();
        ids.clear();
        const std::uint32_t d = global(tid(c.dest));
        Code code;
        code.assign(Var(d), K_(c.src.type, c.src.bytes));
        EXPECT_EQ(runCode(code), c.kind == K::ErNoError);
        EXPECT_EQ(exec.exceptionCode(), c.kind) << exec.exceptionMessage();
        // An empty want on a successful row means that just the error kind is checked, as for the
        // widestring.
        if (c.kind != K::ErNoError || c.want.empty()) continue;
        if (c.dest == BT::BaseString)
            EXPECT_EQ(gstr(d), c.want);
        else
            EXPECT_EQ(std::string(static_cast<const char*>(gdata(d)), c.want.size()), c.want);
    }
}

struct CompareCase {
    const char* name;
    Val left;
    TPSCompareOp cmp;
    Val right;
    K kind;
    bool want;
};

TEST_F(ExecOps, CompareTable) {
    // Both NaN rows expect false, <> included, so not-equal cannot be computed as the negation of
    // equal.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    using C = TPSCompareOp;
    // Strings compare by character code, so 'a' (97) is above 'B' (66), and at the first
    // difference, so 'ab' is below 'b' despite being longer. A byte or char meets a string as one
    // character: 65 equals 'A'. Mixed signs compare by value: as 32-bit unsigned numbers -1 would
    // be 4294967295 and above 1, which the rows rule out.
    const CompareCase cases[] = {
        {"'a' > 'B'", S("a"), C::cmpGreater, S("B"), K::ErNoError, true},
        {"'ab' < 'b'", S("ab"), C::cmpLess, S("b"), K::ErNoError, true},
        {"'' = ''", S(""), C::cmpEqual, S(""), K::ErNoError, true},
        {"byte vs string", V(BT::BaseU8, std::uint8_t{'A'}), C::cmpEqual, S("A"), K::ErNoError,
         true},
        {"char vs string", V(BT::BaseChar, 'b'), C::cmpGreater, S("a"), K::ErNoError, true},
        {"-1 < unsigned 1", V(BT::BaseS32, -1), C::cmpLess, V(BT::BaseU32, 1u), K::ErNoError, true},
        {"unsigned max >= -1", V(BT::BaseU32, 0xFFFFFFFFu), C::cmpGreaterEqual, V(BT::BaseS32, -1),
         K::ErNoError, true},
        {"int < double", V(BT::BaseS32, 1), C::cmpLess, V(BT::BaseDouble, 1.5), K::ErNoError, true},
        {"NaN = NaN", V(BT::BaseDouble, nan), C::cmpEqual, V(BT::BaseDouble, nan), K::ErNoError,
         false},
        {"NaN <> 1", V(BT::BaseDouble, nan), C::cmpNotEqual, V(BT::BaseDouble, 1.0), K::ErNoError,
         false},
        {"int64 <= int", V(BT::BaseS64, std::int64_t{-5}), C::cmpLessEqual,
         V(BT::BaseS8, std::int8_t{-5}), K::ErNoError, true},
        {"int vs string refused", V(BT::BaseS32, 1), C::cmpEqual, S("1"), K::ErTypeMismatch, false},
        {"unknown comparison", V(BT::BaseS32, 1), static_cast<C>(8), V(BT::BaseS32, 1),
         K::erInvalidOpcodeParameter, false},
    };
    for (const CompareCase& c : cases) {
        SCOPED_TRACE(c.name);
        exec.clear();
        ids.clear();
        const std::uint32_t d = global(tid(BT::BaseU8));
        Code code;
        // 7 is neither 0 nor 1, so the check notices a comparison that leaves the destination
        // untouched.
        code.assign(Var(d), K_(BT::BaseU8, "\x07"))
            .compare(c.cmp, Var(d), K_(c.left.type, c.left.bytes), K_(c.right.type, c.right.bytes));
        EXPECT_EQ(runCode(code), c.kind == K::ErNoError);
        EXPECT_EQ(exec.exceptionCode(), c.kind) << exec.exceptionMessage();
        if (c.kind == K::ErNoError) {
            EXPECT_EQ(gv<std::uint8_t>(d), c.want ? 1 : 0);
        }
    }
}

struct InPlaceCase {
    const char* name;
    Op op;
    Val init;
    K kind;
    std::string want;
};

TEST_F(ExecOps, InPlaceTable) {
    // Inc and dec wrap at the ends of the type: 255 becomes 0 and the smallest longint the
    // largest. Negating a single 0 has to set the sign bit, which 0 - x would not do; -128 has no
    // positive partner in one byte and stays 0x80. BoolNot treats a nonzero value as true, so 2
    // gives 0, and it writes the full width: eight bytes holding 1 for an int64.
    const InPlaceCase cases[] = {
        {"inc 255 byte", Op::opInc, V(BT::BaseU8, std::uint8_t{255}), K::ErNoError,
         std::string(1, '\0')},
        {"dec min longint", Op::opDec, V(BT::BaseS32, std::numeric_limits<std::int32_t>::min()),
         K::ErNoError, bytesOf(std::numeric_limits<std::int32_t>::max())},
        {"inc double", Op::opInc, V(BT::BaseDouble, 1.0), K::ErTypeMismatch, ""},
        {"negate single 0", Op::opNegate, V(BT::BaseSingle, 0.0f), K::ErNoError, bytesOf(-0.0f)},
        {"negate min shortint", Op::opNegate, V(BT::BaseS8, std::int8_t{-128}), K::ErNoError,
         "\x80"},
        {"negate currency", Op::opNegate, V(BT::BaseCurrency, std::int64_t{5}), K::ErNoError,
         bytesOf(std::int64_t{-5})},
        {"negate string", Op::opNegate, S("a"), K::ErTypeMismatch, ""},
        {"intnot word", Op::opIntNot, V(BT::BaseU16, std::uint16_t{0}), K::ErNoError, "\xFF\xFF"},
        {"boolnot 2", Op::opBoolNot, V(BT::BaseU8, std::uint8_t{2}), K::ErNoError,
         std::string(1, '\0')},
        {"boolnot 0", Op::opBoolNot, V(BT::BaseS64, std::int64_t{0}), K::ErNoError,
         bytesOf(std::int64_t{1})},
    };
    for (const InPlaceCase& c : cases) {
        SCOPED_TRACE(c.name);
        exec.clear();
        ids.clear();
        const std::uint32_t d = global(tid(c.init.type));
        Code code;
        code.assign(Var(d), K_(c.init.type, c.init.bytes)).inPlace(c.op, Var(d));
        EXPECT_EQ(runCode(code), c.kind == K::ErNoError);
        EXPECT_EQ(exec.exceptionCode(), c.kind) << exec.exceptionMessage();
        if (c.kind == K::ErNoError) {
            // Comparing bytes and not numbers tells -0.0 from 0.0, which are equal as floats.
            EXPECT_EQ(std::string(static_cast<const char*>(gdata(d)), c.want.size()), c.want);
        }
    }
}

TEST_F(ExecOps, ConstantAsDestinationIsRefused) {
    for (Op o : {Op::opInc, Op::opNegate, Op::opAssign}) {
        SCOPED_TRACE(OpcodeName(o));
        exec.clear();
        ids.clear();
        Code code;
        // inPlace writes just an opcode and one reference, so it also serves for the destination
        // of the assignment, whose source is added next.
        code.inPlace(o, Num(tid(BT::BaseS32), 1));
        if (o == Op::opAssign) code.ref(Num(tid(BT::BaseS32), 2));
        EXPECT_FALSE(runCode(code));
        EXPECT_EQ(exec.exceptionCode(), K::erInvalidOpcodeParameter);
    }
}

TEST_F(ExecOps, SetUnionOverNineBits) {
    const std::uint32_t set9 = setOf(9), u8 = type(BT::BaseU8), flag = global(u8);
    EXPECT_EQ(typeRec(set9)->realSize(), 2u);
    const std::uint32_t s = global(set9);
    Code code;
    // Member n is bit n mod 8 of byte n div 8: 1 is 02, 3 is 08, and 8 is bit 0 of the second
    // byte. The union is the bytes 0A 01, read back little-endian as 0x010A.
    code.assign(Var(s), Const(set9, std::string("\x02\x00", 2)))                   // {1}
        .calc(TPSCalcOp::calcAdd, Var(s), Const(set9, std::string("\x08\x00", 2))) // + {3}
        .calc(TPSCalcOp::calcAdd, Var(s), Const(set9, std::string("\x00\x01", 2))) // + {8}
        .compare(TPSCompareOp::cmpGreaterEqual, Var(flag), Var(s),
                 Const(set9, std::string("\x0A\x00", 2)))
        .ret();
    setMain(code);
    ASSERT_TRUE(exec.run()) << exec.exceptionMessage();
    EXPECT_EQ(gv<std::uint16_t>(s), 0x010A);
    EXPECT_EQ(gv<std::uint8_t>(flag), 1); // a superset of {1, 3}
}

TEST_F(ExecOps, MembershipTestsTheBitAndRefusesValuesPastTheSet) {
    const std::uint32_t set256 = setOf(256), u8 = type(BT::BaseU8), s32 = type(BT::BaseS32);
    const std::uint32_t s = global(set256), flag = global(u8);
    std::string bits(32, '\0');
    // 255 div 8 is 31 and 255 mod 8 is 7: the top bit of the last byte.
    bits[31] = '\x80'; // {255}
    Code ok;
    ok.assign(Var(s), Const(set256, bits))
        .compare(TPSCompareOp::cmpIn, Var(flag), Num(s32, 255), Var(s))
        .ret();
    setMain(ok);
    ASSERT_TRUE(exec.run()) << exec.exceptionMessage();
    EXPECT_EQ(gv<std::uint8_t>(flag), 1);

    Code bad;
    // 300 lies past the set's 256 members; the answer is an error, not false.
    bad.compare(TPSCompareOp::cmpIn, Var(flag), Num(s32, 300), Var(s)).ret();
    setMain(bad);
    EXPECT_FALSE(exec.run());
    EXPECT_EQ(exec.exceptionCode(), K::erOutofRecordRange);
}

TEST_F(ExecOps, ElementSelectionChecksEveryRange) {
    const std::uint32_t s32 = type(BT::BaseS32), dbl = type(BT::BaseDouble);
    const std::uint32_t arrT = arrayOf(s32), recT = record({dbl, s32}),
                        statT = staticArrayOf(s32, 3, 5);
    const std::uint32_t arr = global(arrT), rec = global(recT), stat = global(statT),
                        idx = global(s32);
    // Two elements of four bytes; index 1 lies at byte 4. The block is stored straight into the
    // global, which owns it from then on.
    void* a = RawArray::alloc(2, 4);
    st(static_cast<std::byte*>(a) + 4, 42);
    st(gdata(arr), a);
    struct Case {
        const char* name;
        Ref src;
        K kind;
    };
    // Array, record and static array are each tested with the first index past the end, where an
    // off-by-one check would let it through. The static array starts at 5, but Elem counts from 0,
    // so its limit is 3, not 8. Loc(1) means stack slot 0, which main has not pushed.
    const Case cases[] = {
        {"array index 1", Elem(arr, 1), K::ErNoError},
        {"array index = length", Elem(arr, 2), K::ErOutOfRange},
        {"negative index through a variable", ElemVar(arr, idx), K::ErOutOfRange},
        {"record field = count", Elem(rec, 2), K::ErOutOfRange},
        {"static array index = count", Elem(stat, 3), K::ErOutOfRange},
        {"select from an integer", Elem(idx, 0), K::erInvalidType},
        {"global out of range", Var(99), K::erOutOfGlobalVarsRange},
        {"stack slot out of range", Loc(1), K::erOutOfStackRange},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Code code;
        // idx becomes -1 before the source is read, so ElemVar sees a negative index. The value
        // lands in field 1 of the record, 8 bytes in, behind the double.
        code.assign(Var(idx), Num(s32, -1)).assign(Elem(rec, 1), c.src).ret();
        replaceMain(code);
        EXPECT_EQ(exec.run(), c.kind == K::ErNoError);
        EXPECT_EQ(exec.exceptionCode(), c.kind) << exec.exceptionMessage();
        if (c.kind == K::ErNoError) {
            EXPECT_EQ(ld<std::int32_t>(static_cast<std::byte*>(gdata(rec)) + 8), 42);
        }
        exec.stop();
    }
    // Index 0 of an empty array.
    finalizeValue(gdata(arr), typeRec(arrT));
    // The array has been released and now holds no block; the range check must treat it as length
    // 0 before touching memory.
    Code c2;
    c2.assign(Var(idx), Elem(arr, 0)).ret();
    replaceMain(c2);
    EXPECT_FALSE(exec.run());
    EXPECT_EQ(exec.exceptionCode(), K::ErOutOfRange);
}

TEST_F(ExecOps, StringsAndVariantsMoveThroughAssignmentWithoutLeaks) {
    const std::uint32_t str = type(BT::BaseString), var = type(BT::BaseVariant),
                        s32 = type(BT::BaseS32);
    const std::uint32_t arrT = arrayOf(str), recT = record({s32, str, var});
    const std::uint32_t a = global(str), v = global(var), r = global(recT), arr = global(arrT);
    void* block = RawArray::alloc(2, 8);
    st(gdata(arr), block);
    Code code;
    // The variant takes a copy of the text from a. Adding 1 then needs a number, which "hello
    // world" is not, so the run fails after a already has its value; the globals keep it for the
    // second body.
    code.assign(Var(a), Str(str, "hello"))
        .calc(TPSCalcOp::calcAdd, Var(a), Str(str, " world"))
        .assign(Var(v), Var(a))
        .calc(TPSCalcOp::calcAdd, Var(v), Num(s32, 1)) // "hello world" + 1: not a number
        .ret();
    setMain(code);
    EXPECT_FALSE(exec.run());
    EXPECT_EQ(exec.exceptionCode(), K::erException);
    exec.stop();
    Code code2;
    // The text passes from a string into a string field, from there into a variant field and back
    // into a string element. a must still read "hello world" afterwards, which shows that the
    // copies did not take its text away.
    code2.assign(Elem(r, 1), Var(a))
        .assign(Elem(r, 2), Elem(r, 1))
        .assign(Elem(arr, 0), Elem(r, 2))
        .assign(Elem(arr, 1), Str(str, "x"))
        .ret();
    replaceMain(code2);
    ASSERT_TRUE(exec.run()) << exec.exceptionMessage();
    EXPECT_EQ(gstr(a), "hello world");
    EXPECT_EQ(PSString::fromRaw(ld<char*>(static_cast<std::byte*>(ld<void*>(gdata(arr))))).view(),
              "hello world");
}

} // namespace
} // namespace nelvora::ps::test

namespace nelvora::ps::test {
namespace {

TEST_F(ExecOps, VariantsCalculateCompareAndHoldBooleans) {
    const std::uint32_t var = tid(BT::BaseVariant), s32 = tid(BT::BaseS32),
                        dbl = tid(BT::BaseDouble);
    const std::uint32_t varArr = arrayOf(var);
    const std::uint32_t v = global(var), b = global(var), a = global(varArr),
                        flag = global(tid(BT::BaseU8));
    void* block = RawArray::alloc(2, sizeof(TPSVariant));
    // Just element 1 is set, so the membership test has to go past element 0 to find its match.
    static_cast<TPSVariant*>(block)[1] = TPSVariant::fromString(PSString("8.5"));
    st(gdata(a), block);
    Code code;
    // v is 7 + 1.5 = 8.5, so 8.5 > 8 stores true in b. The text '8.5' in the array counts as equal
    // to the number. The negation comes last because the earlier steps need 8.5.
    code.assign(Var(v), Num(s32, 7))
        .calc(TPSCalcOp::calcAdd, Var(v), Num(dbl, 1.5))
        .compare(TPSCompareOp::cmpGreater, Var(b), Var(v), Num(s32, 8))
        .compare(TPSCompareOp::cmpIn, Var(flag), Var(v), Var(a)) // 8.5 = '8.5'
        .inPlace(Op::opNegate, Var(v));
    EXPECT_TRUE(runCode(code)) << exec.exceptionMessage();
    const auto& vv = *static_cast<const TPSVariant*>(gdata(v));
    EXPECT_DOUBLE_EQ(vv.toDouble(), -8.5);
    const auto& bv = *static_cast<const TPSVariant*>(gdata(b));
    EXPECT_EQ(bv.vtype(), varBoolean);
    EXPECT_TRUE(bv.toBool());
    EXPECT_EQ(gv<std::uint8_t>(flag), 1);
}

} // namespace
} // namespace nelvora::ps::test
