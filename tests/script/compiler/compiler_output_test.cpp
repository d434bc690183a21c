// Facts about the compiled bytes, read back with the format reader and the decoder.

#include "compiler_test_util.h"
#include "uPSOpcodes.h"

#include <gtest/gtest.h>

using namespace nelvora;
using namespace nelvora::testing;

namespace {

// Walks one routine's body from byte 0, each instruction starting where the one before it ended.
// The number is the routine's index in the image, the same for procs and bodies; at() throws for
// one out of range. Failures are recorded with EXPECT, since a function that returns a value
// cannot use ASSERT.
std::vector<TPSInstruction> Decode(const CompileResult& r, std::size_t proc) {
    std::vector<TPSInstruction> out;
    const std::string& body = r.image.bodies.at(proc);
    for (std::uint32_t pos = 0; pos < body.size();) {
        TPSInstruction ins;
        EXPECT_EQ(DecodeInstruction(body, pos, r.image.types, ins), TPSFormatError::None);
        // Without this check an instruction that does not move forward, as after a failed decode,
        // would repeat the loop without end.
        if (ins.end <= pos) break;
        out.push_back(ins);
        pos = ins.end;
    }
    return out;
}

// The names in the image are upper case, so callers must pass them that way. -1 means not written
// to the image, which the test of the host routines uses to show that an uncalled one is left out.
int ProcIndex(const CompileResult& r, std::string_view name) {
    for (std::size_t i = 0; i < r.image.procs.size(); ++i)
        if (r.image.procs[i].name == name) return static_cast<int>(i);
    return -1;
}

// The constant the first opAssign of the main block stores.
TPSValueRef FirstAssignedConstant(const CompileResult& r) {
    // Operand 0 is the target and operand 1 the source, so this finds the first assignment whose
    // source is a constant. A test using it must make the assignment it means the first such one
    // in the main block.
    for (auto& ins : Decode(r, r.image.header.mainProcNo))
        if (ins.opcode == TPSOpcode::opAssign &&
            ins.operands[1].ref.kind == TPSOperandKind::opndConst)
            return ins.operands[1].ref;
    ADD_FAILURE() << "no constant assignment";
    return {};
}

// Used where the script must compile and its image must read back. A failure is recorded but does
// not stop the calling test, which gets the result in either case.
CompileResult Ok(const std::string& script) {
    auto r = Compile(script);
    EXPECT_TRUE(r.ok) << script << "\n" << r.Errors();
    EXPECT_TRUE(r.parsed);
    return r;
}

TEST(CompilerOutput, MainBlockOnlyScript) {
    auto r = Ok("begin end.");
    EXPECT_EQ(r.image.header.mainProcNo, 0u);
    ASSERT_EQ(r.image.procs.size(), 1u);
    EXPECT_EQ(r.image.procs[0].name, "!MAIN");
    EXPECT_EQ(r.image.procs[0].decl, "-1");
    EXPECT_EQ(r.image.bodies[0], std::string(1, static_cast<char>(TPSOpcode::opReturn)));
    // The standard types open every script: ___Pointer first, then the rest in reverse.
    ASSERT_GE(r.image.types.size(), 2u);
    EXPECT_EQ(r.image.types[0].baseType, TPSBaseType::BasePointer);
    EXPECT_EQ(r.image.types[1].baseType, TPSBaseType::BaseU32); // !NotificationVariant
}

TEST(CompilerOutput, IntegerAndLongIntShareOneEntry) {
    auto r = Ok("var a: Integer; b: LongInt;\nbegin a := b; b := a; end.");
    ASSERT_EQ(r.image.vars.size(), 2u);
    EXPECT_EQ(r.image.vars[0].typeIndex, r.image.vars[1].typeIndex);
    EXPECT_EQ(r.image.types[r.image.vars[0].typeIndex].baseType, TPSBaseType::BaseS32);
    // Assigning one to the other needs no conversion: a plain opAssign.
    auto code = Decode(r, 0);
    ASSERT_GE(code.size(), 2u);
    EXPECT_EQ(code[0].opcode, TPSOpcode::opAssign);
}

TEST(CompilerOutput, HostRoutinesAreWrittenOnlyWhenCalledAndOnce) {
    auto r = Ok("begin Msg('a'); Msg('b'); end.");
    int msgs = 0;
    for (auto& p : r.image.procs)
        msgs += p.name == "MSG";
    EXPECT_EQ(msgs, 1);
    EXPECT_EQ(ProcIndex(r, "IIR"), -1);
    EXPECT_EQ(ProcIndex(r, "EXP"), -1);
    const auto& msg = r.image.procs[ProcIndex(r, "MSG")];
    EXPECT_EQ(msg.flags, procExternal | procHasDecl);
    EXPECT_EQ(msg.decl, std::string("\0\0", 2));
}

TEST(CompilerOutput, ImportSignaturesOfIirDeclarations) {
    auto r = Ok("var v: Integer; x: Extended;\n"
                "begin IIRinit(v, 0, 2, [1, 2]); x := IIR(v, 0.5); end.");
    // One byte for the result, then one per parameter, 1 where the argument is passed as a
    // variable: IIR has a result, v and a value; IIRinit has no result, v and three values. The
    // lengths are needed because of the zero bytes.
    EXPECT_EQ(r.image.procs[ProcIndex(r, "IIR")].decl, std::string("\1\1\0", 3));
    EXPECT_EQ(r.image.procs[ProcIndex(r, "IIRINIT")].decl, std::string("\0\1\0\0\0", 5));
    // The open array parameter gets the hidden dynamic array type of Extended.
    bool found = false;
    for (auto& t : r.image.types)
        if (t.exported && t.exportName == "!OPENARRAYOFEXTENDED") {
            found = true;
            EXPECT_EQ(t.baseType, TPSBaseType::BaseArray);
            EXPECT_EQ(r.image.types[t.elementType].baseType, TPSBaseType::BaseExtended);
        }
    EXPECT_TRUE(found);
}

TEST(CompilerOutput, EnumerationOfThreeValuesIsWrittenAsByte) {
    auto r = Ok("type TColor = (Red, Green, Blue);\nvar c: TColor;\nbegin c := Blue; end.");
    const auto& t = r.image.types[r.image.vars[0].typeIndex];
    EXPECT_EQ(t.baseType, TPSBaseType::BaseU8);
    // Blue is the third name and counting starts at 0, so its value 2 fits the single byte.
    auto k = FirstAssignedConstant(r);
    EXPECT_EQ(k.constData, std::string("\2", 1));
}

TEST(CompilerOutput, IntegerLiteralTypesFollowTheirSize) {
    struct Case {
        const char* literal;
        TPSBaseType type;
        std::string data;
    };
    // The bytes are stored lowest first, so 2147483648, one past the Integer range, moves to the
    // unsigned type with $80 as its last byte. Expressions of literals are worked out by the
    // compiler: `1 + 2 * 3` leaves one constant 7, and `-2 * 3` is -6, FA FF FF FF.
    const Case cases[] = {
        {"2147483647", TPSBaseType::BaseS32, std::string("\xFF\xFF\xFF\x7F", 4)},
        {"2147483648", TPSBaseType::BaseU32, std::string("\0\0\0\x80", 4)},
        {"4294967296", TPSBaseType::BaseS64, std::string("\0\0\0\0\1\0\0\0", 8)},
        {"$7f00", TPSBaseType::BaseS32, std::string("\0\x7F\0\0", 4)},
        {"99999999999999999999", TPSBaseType::BaseS32, std::string("\0\0\0\0", 4)},
        {"1 + 2 * 3", TPSBaseType::BaseS32, std::string("\7\0\0\0", 4)},
        {"7 / 2", TPSBaseType::BaseS32, std::string("\3\0\0\0", 4)},
        {"-2 * 3", TPSBaseType::BaseS32, std::string("\xFA\xFF\xFF\xFF", 4)},
    };
    for (const auto& c : cases) {
        // A Variant target takes values of different types, so the constant keeps the type the
        // compiler gave the literal. An Integer target could convert it and hide the difference.
        auto r = Ok(std::string("var v: Variant;\nbegin v := ") + c.literal + "; end.");
        auto k = FirstAssignedConstant(r);
        EXPECT_EQ(k.constType, c.type) << c.literal;
        EXPECT_EQ(k.constData, c.data) << c.literal;
    }
}

TEST(CompilerOutput, StringLiteralsBecomeCharOrString) {
    struct Case {
        const char* literal;
        TPSBaseType type;
        std::string data;
    };
    // One character makes a Char, and none or several a String. A doubled quote stands for one
    // quote, and pieces that touch, such as 's'#13, join: the fourth row gives one constant of
    // seven characters.
    const Case cases[] = {
        {"'a'", TPSBaseType::BaseChar, "a"},
        {"'ab'", TPSBaseType::BaseString, "ab"},
        {"''", TPSBaseType::BaseString, ""},
        {"'it''s'#13#$0A'x'", TPSBaseType::BaseString, "it's\r\nx"},
        {"#65", TPSBaseType::BaseChar, "A"},
    };
    for (const auto& c : cases) {
        auto r = Ok(std::string("var v: Variant;\nbegin v := ") + c.literal + "; end.");
        auto k = FirstAssignedConstant(r);
        EXPECT_EQ(k.constType, c.type) << c.literal;
        EXPECT_EQ(k.constData, c.data) << c.literal;
    }
}

TEST(CompilerOutput, RecordFieldTypesAreNumberedBeforeTheRecord) {
    auto r = Ok("var d: record xs, ys: Integer; y, b: array of Extended; end;\n"
                "begin d.xs := 1; end.");
    const std::uint32_t rec = r.image.vars[0].typeIndex;
    const auto& t = r.image.types[rec];
    ASSERT_EQ(t.baseType, TPSBaseType::BaseRecord);
    ASSERT_EQ(t.fieldTypes.size(), 4u);
    for (auto f : t.fieldTypes)
        EXPECT_LT(f, rec);
    EXPECT_EQ(t.fieldTypes[2], t.fieldTypes[3]); // both fields share one `array of Extended`
}

TEST(CompilerOutput, ScriptRoutinesCarryNameAndExportDeclaration) {
    auto r = Ok("procedure P(a: LongWord; var b: LongInt); forward;\n"
                "function F: Integer; begin Result := 1; end;\n"
                "procedure P(a: LongWord; var b: LongInt); begin b := a; end;\n"
                "var x: LongInt;\n"
                "begin P(F, x); end.");
    int p = ProcIndex(r, "P");
    ASSERT_GE(p, 0);
    int count = 0;
    for (auto& e : r.image.procs)
        count += e.name == "P";
    EXPECT_EQ(count, 1); // the forward declaration and the body make one entry
    const auto& e = r.image.procs[p];
    EXPECT_EQ(e.flags, procHasDecl);
    const auto s32 = r.image.vars[0].typeIndex;
    // The text is the result (-1 for none), then each parameter's type index behind @ for a value
    // or ! for a var parameter. The var parameter comes last here, hence the check of the tail.
    const std::string tail = " !" + std::to_string(s32);
    ASSERT_EQ(e.decl.rfind("-1 @", 0), 0u) << e.decl;
    ASSERT_GT(e.decl.size(), tail.size());
    EXPECT_EQ(e.decl.substr(e.decl.size() - tail.size()), tail);
    const auto a = std::stoul(e.decl.substr(4));
    EXPECT_EQ(r.image.types.at(a).baseType, TPSBaseType::BaseU32);
    EXPECT_EQ(r.image.procs[ProcIndex(r, "F")].decl, std::to_string(s32));
    // A lone return is one byte, so a longer body shows that the second declaration filled the
    // entry made by the forward.
    EXPECT_GT(r.image.bodies[p].size(), 1u);
}

TEST(CompilerOutput, StaticArrayIndexIsCountedFromZero) {
    auto r = Ok("var a: array[5..7] of Byte;\nbegin a[6] := 1; end.");
    const auto& t = r.image.types[r.image.vars[0].typeIndex];
    EXPECT_EQ(t.baseType, TPSBaseType::BaseStaticArray);
    // 5..7 has 7 - 5 + 1 = 3 elements. The low bound is taken off while compiling, so a[6] becomes
    // the fixed index 6 - 5 = 1.
    EXPECT_EQ(t.elementCount, 3u);
    EXPECT_EQ(t.lowBound, 5u);
    auto code = Decode(r, 0);
    ASSERT_FALSE(code.empty());
    EXPECT_EQ(code[0].operands[0].ref.kind, TPSOperandKind::opndConstIndex);
    EXPECT_EQ(code[0].operands[0].ref.index, 1u);
}

TEST(CompilerOutput, SetConstantsAndSetTypes) {
    auto r = Ok("type TDay = (Mo, Tu, We, Th, Fr, Sa, Su, X8, X9);\n"
                "var s: set of TDay; b: Boolean;\n"
                "begin s := [Tu, X9]; b := We in s; end.");
    const auto& t = r.image.types[r.image.vars[0].typeIndex];
    EXPECT_EQ(t.baseType, TPSBaseType::BaseSet);
    EXPECT_EQ(t.setBits, 9u);
    auto k = FirstAssignedConstant(r);
    // Each value sets one bit, lowest first: Tu is 1, bit 1 of the first byte (02), and X9 is 8,
    // bit 0 of the second (01). Nine values need nine bits, so the set takes two bytes.
    EXPECT_EQ(k.constData, std::string("\x02\x01", 2));
}

TEST(CompilerOutput, DebugTextHoldsNamesAndLineEntries) {
    TPSPascalCompiler c;
    c.OnUses = [](TPSPascalCompiler& s, const std::string&) {
        RegisterHost(s);
        return true;
    };
    auto r = CompileWith(c, "var Count: Integer;\nbegin\n  Count := 1;\n  Msg('x');\nend.");
    ASSERT_TRUE(r.ok) << r.Errors();
    std::string dbg;
    ASSERT_TRUE(c.GetDebugOutput(dbg));
    // Two line entries (file name "", routine 0, code offset, position, row, column)...
    auto entry = [](std::uint32_t off, std::uint32_t pos, std::uint32_t row, std::uint32_t col) {
        TPSByteWriter w;
        w.U8(4);
        w.U8(1);
        w.U32(0);
        w.U32(off);
        w.U32(pos);
        w.U32(row);
        w.U32(col);
        return w.Data();
    };
    // The position counts from 0, row and column from 1: the first line has 20 characters with its
    // line break, `begin` and its break 6, and two spaces follow, which makes 28.
    const std::string first = entry(0, 28, 3, 3);
    ASSERT_EQ(dbg.substr(0, first.size()), first);
    // The second statement starts where the first one's code ends.
    TPSByteReader rd(std::string_view(dbg).substr(first.size()));
    std::uint8_t tag = 0, one = 0;
    std::uint32_t proc = 9, off = 0, pos = 0, row = 0, col = 0;
    ASSERT_TRUE(rd.U8(tag) && rd.U8(one) && rd.U32(proc) && rd.U32(off) && rd.U32(pos) &&
                rd.U32(row) && rd.U32(col));
    EXPECT_EQ(tag, 4);
    EXPECT_EQ(proc, 0u);
    EXPECT_EQ(off, Decode(r, 0).at(0).end);
    EXPECT_EQ(row, 4u);
    EXPECT_EQ(col, 3u);
    // ... then the names: routines (the main block unnamed), then globals.
    const std::string names = std::string("\0\1Msg\1\0", 7) + std::string("\1Count\1\0", 8);
    // Each name ends with byte 1 and each list with byte 0. The main block is the first routine
    // and has an empty name, so the list of routines is 0, 1, `Msg`, 1, 0.
    EXPECT_EQ(dbg.substr(dbg.size() - names.size()), names);
}

TEST(CompilerOutput, LocalHidesGlobalOfTheSameName) {
    auto r = Ok("var n: Integer;\n"
                "procedure P; var n: Integer; begin n := 1; end;\n"
                "begin n := 2; P; end.");
    auto code = Decode(r, ProcIndex(r, "P"));
    ASSERT_GE(code.size(), 2u);
    EXPECT_EQ(code[0].opcode, TPSOpcode::opPushType); // the local's slot
    EXPECT_EQ(code[1].opcode, TPSOpcode::opAssign);
    EXPECT_EQ(code[1].operands[0].ref.number, stackFrameOrigin + 1);
}

TEST(CompilerOutput, ForLoopsCountWithIncAndDec) {
    struct Case {
        const char* loop;
        TPSOpcode step;
        std::uint8_t compare;
    };
    // The first loop has a range with no values, yet the compiler still writes its step and its
    // comparison.
    const Case cases[] = {{"for i := 1 to 0 do j := i;", TPSOpcode::opInc, 1},
                          {"for i := 10 downto 1 do j := i;", TPSOpcode::opDec, 0}};
    for (const auto& c : cases) {
        auto r = Ok(std::string("var i, j: Integer;\nbegin ") + c.loop + " end.");
        bool step = false, cmp = false;
        for (auto& ins : Decode(r, 0)) {
            step = step || ins.opcode == c.step;
            cmp = cmp || (ins.opcode == TPSOpcode::opCompare && ins.operands[0].imm == c.compare);
        }
        EXPECT_TRUE(step && cmp) << c.loop;
    }
}

TEST(CompilerOutput, StandardRoutinesResultTypes) {
    // High and Low give Int64, Length and GetArrayLength Integer: storing each into a
    // variable of that exact type needs no temporary, so the call writes straight into it.
    auto r = Ok("var a: array of Integer; h: Int64; n: Integer; s: string;\n"
                "begin h := High(a); h := Low(a); n := Length(s); n := GetArrayLength(a); end.");
    auto code = Decode(r, 0);
    int pushVars = 0;
    // Globals have numbers below stackRelativeBase. Each of the four calls should push its target
    // variable; a temporary for the result would lie on the stack and not be counted.
    for (auto& ins : code)
        if (ins.opcode == TPSOpcode::opPushVar)
            pushVars += ins.operands[0].ref.number < stackRelativeBase;
    EXPECT_EQ(pushVars, 4);
}

TEST(CompilerOutput, FailedCompileLeavesNoOutput) {
    TPSPascalCompiler c;
    ASSERT_TRUE(c.Compile("begin end."));
    std::string out;
    EXPECT_TRUE(c.GetOutput(out));
    EXPECT_FALSE(c.Compile("begin x end."));
    // out still holds the bytes of the first compile, so the empty string after this call shows
    // that GetOutput clears it on failure.
    EXPECT_FALSE(c.GetOutput(out));
    EXPECT_TRUE(out.empty());
}

} // namespace
