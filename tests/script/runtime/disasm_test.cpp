/*
 * Checks the text listings made from compiled script code, for a single routine body and for a
 * whole script. One helper supplies a fixed table of types and another builds a body by hand,
 * whose operands refer to those types by index, so the two must change together. The first test
 * compares the complete listing, offsets included. The others write a script image to bytes, list
 * it and look for single passages, among them the error line that ends the listing of damaged
 * input.
 */
#include "uPSDisasm.h"
#include "uPSOpcodes.h"

#include <gtest/gtest.h>

namespace nelvora {
namespace {

using B = TPSBaseType;
using Op = TPSOpcode;

// The position in this table is the number shown after T in a listing, so reordering it changes
// both the operands in Body and the expected texts.
std::vector<TPSTypeEntry> Types() {
    std::vector<TPSTypeEntry> t(9);
    const B codes[] = {B::BasePointer, B::BaseS32,           B::BaseString,
                       B::BaseRecord,  B::BaseArray,         B::BaseDouble,
                       B::BaseSet,     B::BaseUnicodeString, B::BaseProcPtr};
    for (std::size_t i = 0; i < t.size(); ++i)
        t[i].baseType = codes[i];
    // The record holds T1 and T2, four and eight bytes, which gives the size of 12 in the listing.
    t[3].fieldTypes = {1, 2};
    t[4].elementType = 1;
    // Nine bits are one more than a byte holds, so the set takes two bytes. This shows that the
    // size is rounded up.
    t[6].setBits = 9;
    return t;
}

// A body using every operand kind and every operand form, ending in a byte that is no opcode.
std::string Body() {
    TPSByteWriter w;
    EmitOpcode(w, Op::opAssign);
    EmitVarRef(w, 0);
    EmitConstRefHead(w, 1);
    w.S32(-42);
    EmitOpcode(w, Op::opCalc);
    w.U8(static_cast<std::uint8_t>(TPSCalcOp::calcAdd));
    // Stack variables are numbered around stackFrameOrigin: one above it is listed as S+1 and one
    // below as S-1, while small numbers such as 0 are globals, listed as G0.
    EmitVarRef(w, stackFrameOrigin + 1);
    EmitConstIndexRef(w, 0, 2);
    EmitOpcode(w, Op::opCompare);
    w.U8(static_cast<std::uint8_t>(TPSCompareOp::cmpLess));
    EmitVarRef(w, stackFrameOrigin + 1);
    EmitVarIndexRef(w, 1, stackFrameOrigin - 1);
    EmitConstRefHead(w, 2);
    w.Text("it's");
    EmitOpcode(w, Op::opJumpFalse);
    // The distance counts from the end of the instruction. It starts at 003C and takes 1 + 4 + 5
    // bytes, so it ends at 0046, and -5 leads to 0041.
    w.S32(-5);
    EmitVarRef(w, 0);
    EmitOpcode(w, Op::opCall);
    w.U32(1);
    EmitOpcode(w, Op::opPushType);
    w.U32(4);
    EmitOpcode(w, Op::opTryEnter);
    // These four distances also count from the end of the instruction, which is 0061: 2 gives 0063
    // and 7 gives 0068. InvalidVal marks a part that is absent and is listed as a dash.
    w.U32(2);
    w.U32(InvalidVal);
    w.U32(InvalidVal);
    w.U32(7);
    EmitOpcode(w, Op::opTryLeave);
    w.U8(static_cast<std::uint8_t>(TPSTryLeaveKind::tryEndTry));
    EmitOpcode(w, Op::opSetFlag);
    EmitVarRef(w, 0);
    w.U8(1);
    EmitOpcode(w, Op::opPush);
    EmitConstRefHead(w, 5);
    w.U64(0x3FF8000000000000ull); // 1.5
    EmitOpcode(w, Op::opPush);
    EmitConstRefHead(w, 6);
    w.U16(0x0101);
    EmitOpcode(w, Op::opPush);
    EmitConstRefHead(w, 7);
    // The length counts 16-bit units, not bytes. The second unit is outside ASCII, so the listing
    // shows it as an escape.
    w.U32(2);
    w.U16('a');
    w.U16(0x3042);
    EmitOpcode(w, Op::opCallVar);
    EmitConstRefHead(w, 8);
    w.U32(1);
    EmitOpcode(w, Op::opReturn);
    // Listed as an invalid opcode with its offset. It comes last, so it also shows that opReturn
    // does not end the listing.
    w.U8(10);
    return w.Take();
}

TEST(Disassembler, ListsEveryOperandKindAndForm) {
    const auto types = Types();
    std::vector<TPSProcEntry> procs(2);
    // Marking the routine as external and naming it makes the call appear as P1 (OUTDATA).
    procs[1].flags = procExternal;
    procs[1].name = "OUTDATA";
    EXPECT_EQ(DisassembleBody(Body(), types, procs),
              "    0000  opAssign            G0, T1(-42)\n"
              "    000F  opCalc              calcAdd, S+1, G0[2]\n"
              "    001F  opCompare           <, S+1, G1[S-1], T2('it''s')\n"
              "    003C  opJumpFalse         -> 0041 (-5), G0\n"
              "    0046  opCall              P1 (OUTDATA)\n"
              "    004B  opPushType          T4 (BaseArray)\n"
              "    0050  opTryEnter          0063, -, -, 0068\n"
              "    0061  opTryLeave          tryEndTry\n"
              "    0063  opSetFlag           G0, 1\n"
              "    006A  opPush              T5(1.5)\n"
              "    0078  opPush              T6([0101])\n"
              "    0080  opPush              T7(W'a\\u3042')\n"
              "    008E  opCallVar           T8(@P1)\n"
              "    0098  opReturn\n"
              "    0099  ?? Invalid Opcode (byte 0A)\n");
}

TEST(Disassembler, ListsAWholeScript) {
    TPSScriptImage img;
    img.types = Types();
    img.types[2].exported = true;
    img.types[2].exportName = "STRING";
    TPSProcEntry main;
    main.name = "!MAIN";
    main.decl = "-1";
    TPSProcEntry host;
    host.flags = procExternal | procHasDecl;
    host.name = "OUTDATA";
    host.decl = "0 @1";
    img.procs = {main, host};
    // Cuts the five bytes of opCall out of the body at offset 0046 and adds a byte that is listed
    // as opReturn. The external routine has no code, but bodies runs parallel to procs and so
    // needs an empty entry.
    img.bodies = {Body().substr(0x46, 5) + "\x09", ""};
    img.vars = {{1, false, ""}, {2, true, "NAME"}};
    img.header.mainProcNo = 0;
    const std::string text = DisassembleScript(WriteScript(img));
    EXPECT_NE(text.find("header: version 23, 9 types, 2 procs, 2 vars, main P0\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("  T3 BaseRecord (T1, T2), size 12\n"), std::string::npos) << text;
    EXPECT_NE(text.find("  T2 BaseString, size 8, export 'STRING'\n"), std::string::npos) << text;
    EXPECT_NE(text.find("  T6 BaseSet of 9 bits, size 2\n"), std::string::npos) << text;
    EXPECT_NE(text.find("  P0 !MAIN decl '-1', body "), std::string::npos) << text;
    EXPECT_NE(text.find("    0000  opCall              P1 (OUTDATA)\n"
                        "    0005  opReturn\n"
                        "  P1 external 'OUTDATA' decl '0 @1'\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("vars:\n  G0 T1\n  G1 T2, export 'NAME'\n"), std::string::npos) << text;
}

TEST(Disassembler, RefusedScriptIsListedUpToTheError) {
    TPSScriptImage img;
    img.types = Types();
    const std::string bytes = WriteScript(img);
    // Cut inside the last type's parameter-mode text.
    const std::string text = DisassembleScript(bytes.substr(0, bytes.size() - 6));
    EXPECT_NE(text.find("  T7 BaseUnicodeString, size 8\n"), std::string::npos) << text;
    EXPECT_NE(text.find("error: Unexpected End Of File"), std::string::npos) << text;
    // Input refused at its header gives the error line alone, with no partial listing before it.
    EXPECT_EQ(DisassembleScript("KELB"), "error: Invalid Header at byte 0\n");
}

} // namespace
} // namespace nelvora
