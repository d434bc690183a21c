/*
 * Pins the opcode table to the numbers used in compiled scripts and checks how the decoder reads
 * instructions from a body. The first test compares each table row with a hand-written copy. The
 * others build small bodies from raw bytes or with the writer, decode at a given position, and
 * check the error or the decoded operands. Constant operands are decoded with the help of the
 * script's type table, so the decoder receives that table as well.
 */
#include "uPSOpcodes.h"

#include <gtest/gtest.h>

namespace nelvora {
namespace {

using Op = TPSOpcode;
using F = TPSOperandForm;
using E = TPSFormatError;

TEST(OpcodeTable, NumbersNamesAndOperandForms) {
    // The numbers are written into compiled scripts: a row moved by accident shows up here.
    struct Row {
        Op op;
        // Written out by hand instead of taken from the enum, so that renumbering the enum cannot
        // change both sides at once.
        int number;
        const char* name;
        std::vector<F> forms;
    };
    const Row rows[] = {
        {Op::opAssign, 0, "opAssign", {F::Ref, F::Ref}},
        {Op::opCalc, 1, "opCalc", {F::CalcOp, F::Ref, F::Ref}},
        {Op::opPush, 2, "opPush", {F::Ref}},
        {Op::opPushVar, 3, "opPushVar", {F::Ref}},
        {Op::opPop, 4, "opPop", {}},
        {Op::opCall, 5, "opCall", {F::ProcNo}},
        {Op::opGoto, 6, "opGoto", {F::Jump}},
        {Op::opJumpTrue, 7, "opJumpTrue", {F::Jump, F::Ref}},
        {Op::opJumpFalse, 8, "opJumpFalse", {F::Jump, F::Ref}},
        {Op::opReturn, 9, "opReturn", {}},
        {Op::opPushType, 11, "opPushType", {F::TypeNo}},
        {Op::opCompare, 12, "opCompare", {F::CompareOp, F::Ref, F::Ref, F::Ref}},
        {Op::opCallVar, 13, "opCallVar", {F::Ref}},
        {Op::opSetPointer, 14, "opSetPointer", {F::Ref, F::Ref}},
        {Op::opBoolNot, 15, "opBoolNot", {F::Ref}},
        {Op::opNegate, 16, "opNegate", {F::Ref}},
        {Op::opSetFlag, 17, "opSetFlag", {F::Ref, F::Flag8}},
        {Op::opJumpFlag, 18, "opJumpFlag", {F::Jump}},
        {Op::opTryEnter, 19, "opTryEnter", {F::TryPos, F::TryPos, F::TryPos, F::TryPos}},
        {Op::opTryLeave, 20, "opTryLeave", {F::TryKind}},
        {Op::opIntNot, 21, "opIntNot", {F::Ref}},
        {Op::opSetPointerCopy, 22, "opSetPointerCopy", {F::Ref, F::Ref}},
        {Op::opInc, 23, "opInc", {F::Ref}},
        {Op::opDec, 24, "opDec", {F::Ref}},
        {Op::opPopJump, 25, "opPopJump", {F::Jump}},
        {Op::opPop2Jump, 26, "opPop2Jump", {F::Jump}},
        {Op::opNop, 255, "opNop", {}},
    };
    // Scans all 256 byte values, so an opcode added to the table without a row here fails the
    // count, as does one that was removed.
    int valid = 0;
    for (int b = 0; b < 256; ++b)
        valid += OpcodeInfo(static_cast<std::uint8_t>(b)).valid;
    EXPECT_EQ(valid, static_cast<int>(std::size(rows)));
    EXPECT_FALSE(OpcodeInfo(10).valid);
    for (const Row& r : rows) {
        EXPECT_EQ(static_cast<int>(r.op), r.number) << r.name;
        const TPSOpcodeInfo& info = OpcodeInfo(r.op);
        EXPECT_EQ(info.name, r.name);
        // Stops the test on a mismatch, because the loop below indexes the table's forms by the
        // expected count.
        ASSERT_EQ(info.operandCount, r.forms.size()) << r.name;
        for (std::size_t i = 0; i < r.forms.size(); ++i)
            EXPECT_EQ(info.forms[i], r.forms[i]);
    }
    // For the operator names, the last valid number is checked together with the one after it,
    // which must give an empty text and not read past the table.
    EXPECT_EQ(CalcOpName(10), "calcAs");
    EXPECT_EQ(CalcOpName(11), "");
    EXPECT_EQ(CompareOpSymbol(7), "is");
    EXPECT_EQ(CompareOpSymbol(8), "");
    EXPECT_EQ(TryLeaveKindName(3), "tryEndSecondFinally");
    EXPECT_EQ(OperandKindName(3), "opndVarIndex");
}

TEST(OpcodeDecoder, ReportsEveryWayAnInstructionCanBeBad) {
    // One type of each sort the constant cases need: a fixed-size value, a type that cannot be a
    // constant, and one that carries its own length.
    std::vector<TPSTypeEntry> types(3);
    types[0].baseType = TPSBaseType::BaseS32;
    types[1].baseType = TPSBaseType::BaseRecord; // has no constant encoding
    types[2].baseType = TPSBaseType::BaseString;
    // Returns the four bytes as a std::string, so their zeros survive when bodies are joined with
    // +.
    const auto le32 = [](std::uint32_t v) {
        TPSByteWriter w;
        w.U32(v);
        return w.Take();
    };
    struct Case {
        const char* what;
        std::string body;
        std::uint32_t pos;
        E error;
    };
    // Literals with zeros inside need an explicit length or le32, otherwise they end at the first
    // zero. In the constant cases, 0x02 is opPush, 0x01 the operand kind, then come the type
    // number and the data. The string length 0xFFFFFFFF checks that adding it to the position does
    // not wrap round and pass the bounds test.
    const Case cases[] = {
        {"position at the end", "\x09", 1, E::OutOfRange},
        {"position past the end", "\x09", 7, E::OutOfRange},
        {"unassigned opcode", "\x0a", 0, E::InvalidOpcode},
        {"imm32 cut", "\x05\x01\x00\x00", 0, E::OutOfRange},
        {"imm8 cut", std::string("\x14", 1), 0, E::OutOfRange},
        {"ref shorter than 5 bytes", std::string("\x02\x00\x00\x00\x00", 5), 0, E::OutOfRange},
        {"operand kind 4", "\x02\x04" + le32(0), 0, E::InvalidOpcodeParameter},
        {"index cut", "\x02\x02" + le32(0) + "\x01", 0, E::OutOfRange},
        {"const type outside table", "\x02\x01" + le32(3) + le32(0), 0, E::InvalidType},
        {"const without encoding", "\x02\x01" + le32(1) + le32(0), 0, E::InvalidType},
        {"const data cut", "\x02\x01" + le32(0) + "\x01\x02", 0, E::OutOfRange},
        {"string longer than the body", "\x02\x01" + le32(2) + le32(0xFFFFFFFF) + "ab", 0,
         E::OutOfRange},
        {"whole string", "\x02\x01" + le32(2) + le32(2) + "ab", 0, E::None},
        {"second of two", std::string("\x09\x04", 2), 1, E::None},
    };
    for (const Case& c : cases) {
        TPSInstruction ins;
        EXPECT_EQ(DecodeInstruction(c.body, c.pos, types, ins), c.error) << c.what;
        if (c.error == E::None) {
            // Both valid cases finish exactly at the end of the body: the string push takes 1 + 1
            // + 4 + 4 + 2 = 12 bytes, and the opcode at position 1 ends at 2.
            EXPECT_EQ(ins.end, c.body.size()) << c.what;
        }
    }
}

TEST(OpcodeDecoder, JumpTargetsCountFromTheEndOfTheInstruction) {
    TPSByteWriter w;
    // The one-byte nop moves the jump away from position 0, so a target counted from the
    // instruction's start or from its operand would give a different number.
    EmitOpcode(w, TPSOpcode::opNop);
    EmitOpcode(w, TPSOpcode::opJumpTrue);
    w.S32(-6); // the instruction spans 1..10, so the target is 11 - 6
    EmitVarRef(w, stackFrameOrigin - 2);
    const std::string body = w.Take();
    TPSInstruction ins;
    // An empty type table is enough, since neither operand is a constant.
    ASSERT_EQ(DecodeInstruction(body, 1, {}, ins), E::None);
    EXPECT_EQ(ins.end, 11u);
    EXPECT_EQ(JumpTarget(ins, ins.operands[0]), 5u);
    EXPECT_EQ(ins.operands[1].ref.kind, TPSOperandKind::opndVar);
    // The operand holds the stack slot as an offset from stackFrameOrigin, and StackOffset takes
    // that origin away again to give -2.
    EXPECT_EQ(StackOffset(ins.operands[1].ref.number), -2);
    // The base is the first number that counts as stack-relative; the one just below it does not.
    EXPECT_TRUE(IsStackRelative(stackRelativeBase));
    EXPECT_FALSE(IsStackRelative(stackRelativeBase - 1));
}

} // namespace
} // namespace nelvora
