#pragma once
// The instruction set: opcodes generated from uPSOpcodes.def, the numbered operand bytes
// (opCalc operations, opCompare comparisons, opTryLeave kinds; operand kinds are in
// uPSOperandIO.h with the operand reader and writers) and a decoder for single instructions.

#include "uPSFormat.h"
#include "uPSOperandIO.h"
#include "uPSStream.h"

#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string_view>

namespace nelvora {

enum class TPSOpcode : std::uint8_t {
#define PS_OPCODE(num, name, comment, ...) name = num,
#include "uPSOpcodes.def"
#undef PS_OPCODE
};

// What follows the opcode byte; see uPSOpcodes.def.
enum class TPSOperandForm : std::uint8_t {
    Ref,       // value reference: kind byte, uint32 number, kind-specific bytes
    CalcOp,    // imm8 TPSCalcOp
    CompareOp, // imm8 TPSCompareOp
    TryKind,   // imm8 TPSTryLeaveKind
    Flag8,     // imm8
    ProcNo,    // imm32 procedure number
    TypeNo,    // imm32 type index
    Jump,      // imm32 signed distance from the end of the instruction
    TryPos,    // imm32 distance from the end of the instruction, InvalidVal for none
};

inline constexpr std::size_t kMaxOperands = 4;

struct TPSOpcodeInfo {
    std::string_view name;    // "" for bytes that are no opcode
    std::string_view comment; // one line
    std::uint8_t operandCount = 0;
    std::array<TPSOperandForm, kMaxOperands> forms{};
    bool valid = false;
};

namespace detail {
constexpr TPSOpcodeInfo MakeOpcodeInfo(std::string_view name, std::string_view comment,
                                       std::initializer_list<TPSOperandForm> forms) {
    TPSOpcodeInfo info;
    info.name = name;
    info.comment = comment;
    info.valid = true;
    for (TPSOperandForm f : forms)
        info.forms[info.operandCount++] = f;
    return info;
}

constexpr std::array<TPSOpcodeInfo, 256> BuildOpcodeTable() {
    std::array<TPSOpcodeInfo, 256> table{};
    using enum TPSOperandForm;
#define PS_OPCODE(num, name, comment, ...)                                                         \
    table[num] = MakeOpcodeInfo(#name, comment, {__VA_ARGS__});
#include "uPSOpcodes.def"
#undef PS_OPCODE
    return table;
}
} // namespace detail

// Every row of uPSOpcodes.def, by opcode byte; rows of unassigned bytes have valid == false.
// A constant, so that hand-written readers can be checked against it when they are compiled.
inline constexpr std::array<TPSOpcodeInfo, 256> kOpcodeTable = detail::BuildOpcodeTable();

constexpr const TPSOpcodeInfo& OpcodeInfo(std::uint8_t opcodeByte) {
    return kOpcodeTable[opcodeByte];
}
constexpr const TPSOpcodeInfo& OpcodeInfo(TPSOpcode op) {
    return OpcodeInfo(static_cast<std::uint8_t>(op));
}
constexpr std::string_view OpcodeName(TPSOpcode op) {
    return OpcodeInfo(op).name;
}
// Bytes of a fixed-size operand form (1 or 4); 0 for Ref, whose size depends on its content.
constexpr std::uint32_t OperandFormSize(TPSOperandForm f) {
    switch (f) {
    case TPSOperandForm::Ref: return 0;
    case TPSOperandForm::CalcOp:
    case TPSOperandForm::CompareOp:
    case TPSOperandForm::TryKind:
    case TPSOperandForm::Flag8: return 1;
    default: return 4;
    }
}
// Whether operand i of an opcode has the given size class (see OperandFormSize): what a
// reader that handles the opcode by hand static_asserts for each operand it reads.
constexpr bool OperandHasSize(TPSOpcode op, std::size_t i, std::uint32_t size) {
    const TPSOpcodeInfo& row = OpcodeInfo(op);
    return row.valid && i < row.operandCount && OperandFormSize(row.forms[i]) == size;
}
constexpr std::uint8_t OperandCount(TPSOpcode op) {
    return OpcodeInfo(op).operandCount;
}

enum class TPSCalcOp : std::uint8_t {
    calcAdd = 0,
    calcSub = 1,
    calcMul = 2,
    calcDiv = 3,
    calcMod = 4,
    calcShl = 5,
    calcShr = 6,
    calcAnd = 7,
    calcOr = 8,
    calcXor = 9,
    calcAs = 10, // class cast; src is a BaseU32 holding a class type index
};
inline constexpr std::uint8_t kCalcOpCount = 11;

enum class TPSCompareOp : std::uint8_t {
    cmpGreaterEqual = 0,
    cmpLessEqual = 1,
    cmpGreater = 2,
    cmpLess = 3,
    cmpNotEqual = 4,
    cmpEqual = 5,
    cmpIn = 6, // right is a set, or a dynamic array of variants
    cmpIs = 7, // left is a class reference, right a BaseU32 holding a class type index
};
inline constexpr std::uint8_t kCompareOpCount = 8;

enum class TPSTryLeaveKind : std::uint8_t {
    tryEndTry = 0,           // end of the protected part
    tryEndFinally = 1,       // end of the finally part
    tryEndExcept = 2,        // end of the except part
    tryEndSecondFinally = 3, // end of the second finally part
};
inline constexpr std::uint8_t kTryLeaveKindCount = 4;

// Names for printing ("calcAdd", ">=", "tryEndTry"); "" for numbers without a meaning.
std::string_view CalcOpName(std::uint8_t op);
std::string_view CompareOpSymbol(std::uint8_t op);
std::string_view TryLeaveKindName(std::uint8_t kind);
std::string_view OperandKindName(std::uint8_t kind);

// Decoding ---------------------------------------------------------------------------------

struct TPSValueRef {
    TPSOperandKind kind = TPSOperandKind::opndVar;
    std::uint32_t number = 0; // variable number or, for opndConst, the type index
    std::uint32_t index = 0;  // opndConstIndex: element index; opndVarIndex: index variable
    // opndConst only: the type's base code and the data bytes without a count prefix; for
    // 16-bit strings charWidth is 2 and constData holds 2 bytes per character.
    TPSBaseType constType = TPSBaseType::BaseU8;
    std::string_view constData;
    std::uint8_t charWidth = 0; // 0: fixed-size data; 1 or 2: count-prefixed string
};

struct TPSOperand {
    TPSOperandForm form = TPSOperandForm::Ref;
    std::uint32_t imm = 0; // fixed-size forms; Jump and TryPos as their raw uint32 bits
    TPSValueRef ref;       // Ref
};

struct TPSInstruction {
    std::uint32_t pos = 0; // of the opcode byte
    std::uint32_t end = 0; // the position after the last operand byte
    TPSOpcode opcode = TPSOpcode::opNop;
    std::uint8_t operandCount = 0;
    std::array<TPSOperand, kMaxOperands> operands{};
};

// Variable numbers: global or stack-relative.
inline constexpr bool IsStackRelative(std::uint32_t number) {
    return number >= stackRelativeBase;
}
// Offset of a stack-relative number from the frame base: 0 is the return address, -1 the
// value pushed last before the call, 1 the first local.
inline constexpr std::int32_t StackOffset(std::uint32_t number) {
    return static_cast<std::int32_t>(number - stackFrameOrigin);
}

// How a constant of a base type is encoded after its type index: `size` bytes, or, for the
// string types (charWidth 1 or 2), a 32-bit count and then that many characters. Empty for a
// type that has no constant encoding. A set's size is its byte size, which the caller knows.
struct TPSConstEncoding {
    std::uint32_t size = 0;
    std::uint8_t charWidth = 0;
};
std::optional<TPSConstEncoding> ConstEncoding(TPSBaseType bt, std::uint32_t setByteSize);

// Decodes a value reference at the reader's position. Constants need the type table to know
// their data size. OutOfRange when the reference is cut off (fewer than 5 bytes, or its tail),
// InvalidOpcodeParameter for a kind above 3, InvalidType for a constant whose type index is
// outside the table or whose type has no constant encoding.
TPSFormatError DecodeValueRef(TPSOperandReader& r, std::span<const TPSTypeEntry> types,
                              TPSValueRef& ref);
// Decodes the instruction at pos of a body. OutOfRange when pos is at or past the end or an
// operand is cut off, InvalidOpcode for a byte without a row, else as DecodeValueRef.
TPSFormatError DecodeInstruction(std::string_view body, std::uint32_t pos,
                                 std::span<const TPSTypeEntry> types, TPSInstruction& ins);
// Absolute target of a Jump or TryPos operand of a decoded instruction (modulo 2^32), or
// InvalidVal for a TryPos that is unset.
std::uint32_t JumpTarget(const TPSInstruction& ins, const TPSOperand& op);

// Emitting: EmitOpcode, EmitVarRef and the other writers of uPSOperandIO.h.

} // namespace nelvora
