/*
 * Turns bytes of a compiled body into TPSInstruction records and gives printable names for the
 * numbered operand bytes. DecodeInstruction looks the opcode byte up in kOpcodeTable and reads
 * operands as that row's forms direct, handing value references to DecodeValueRef, which asks
 * ConstEncoding how long an inline constant is. JumpTarget then works on the finished record,
 * since distances count from the instruction's end. Apart from constant tables nothing is shared
 * between calls; the read position lives in the TPSOperandReader passed along.
 */
#include "uPSOpcodes.h"

namespace nelvora {

namespace {

// Every row must fit the operand array; checked once at compile time.
constexpr bool RowsFit() {
    std::size_t n = 0;
#define PS_OPCODE(num, name, comment, ...)                                                         \
    n = std::initializer_list<TPSOperandForm>{__VA_ARGS__}.size();                                 \
    if (n > kMaxOperands) return false;
    using enum TPSOperandForm;
#include "uPSOpcodes.def"
#undef PS_OPCODE
    return true;
}
static_assert(RowsFit(), "an opcode row has more operands than kMaxOperands");

// The operation byte is the index, so the order must follow TPSCalcOp. A name too many fails to
// compile, but a missing one would silently leave an empty string at the end.
constexpr std::array<std::string_view, kCalcOpCount> kCalcNames{
    "calcAdd", "calcSub", "calcMul", "calcDiv", "calcMod", "calcShl",
    "calcShr", "calcAnd", "calcOr",  "calcXor", "calcAs"};
constexpr std::array<std::string_view, kCompareOpCount> kCompareSymbols{">=", "<=", ">",  "<",
                                                                        "<>", "=",  "in", "is"};
constexpr std::array<std::string_view, kTryLeaveKindCount> kTryKindNames{
    "tryEndTry", "tryEndFinally", "tryEndExcept", "tryEndSecondFinally"};
constexpr std::array<std::string_view, 4> kOperandKindNames{"opndVar", "opndConst",
                                                            "opndConstIndex", "opndVarIndex"};

// Numbers past the table give an empty view, so a printer may pass an unchecked byte: with 8
// compare symbols, 4 gives "<>" and 8 gives "".
template <std::size_t N>
std::string_view Lookup(const std::array<std::string_view, N>& names, std::uint8_t i) {
    return i < N ? names[i] : std::string_view();
}

using E = TPSFormatError;

} // namespace

std::string_view CalcOpName(std::uint8_t op) {
    return Lookup(kCalcNames, op);
}
std::string_view CompareOpSymbol(std::uint8_t op) {
    return Lookup(kCompareSymbols, op);
}
std::string_view TryLeaveKindName(std::uint8_t kind) {
    return Lookup(kTryKindNames, kind);
}
std::string_view OperandKindName(std::uint8_t kind) {
    return Lookup(kOperandKindNames, kind);
}

// A size of 0 with a nonzero charWidth means the length comes from the count in the stream.
// setByteSize matters only for BaseSet.
std::optional<TPSConstEncoding> ConstEncoding(TPSBaseType bt, std::uint32_t setByteSize) {
    switch (bt) {
    case TPSBaseType::BaseU8:
    case TPSBaseType::BaseS8:
    case TPSBaseType::BaseChar: return TPSConstEncoding{1, 0};
    case TPSBaseType::BaseU16:
    case TPSBaseType::BaseS16:
    case TPSBaseType::BaseWideChar: return TPSConstEncoding{2, 0};
    case TPSBaseType::BaseU32:
    case TPSBaseType::BaseS32:
    case TPSBaseType::BaseSingle:
    case TPSBaseType::BaseProcPtr: return TPSConstEncoding{4, 0};
    case TPSBaseType::BaseDouble:
    case TPSBaseType::BaseExtended:
    case TPSBaseType::BaseS64: return TPSConstEncoding{8, 0};
    case TPSBaseType::BaseSet: return TPSConstEncoding{setByteSize, 0};
    case TPSBaseType::BaseString:
    case TPSBaseType::BasePChar: return TPSConstEncoding{0, 1};
    case TPSBaseType::BaseWideString:
    case TPSBaseType::BaseUnicodeString: return TPSConstEncoding{0, 2};
    default: return std::nullopt;
    }
}

TPSFormatError DecodeValueRef(TPSOperandReader& r, std::span<const TPSTypeEntry> types,
                              TPSValueRef& ref) {
    std::uint8_t kind = 0;
    TPSValueRef out;
    // Kind and number are read together before the kind is judged, so a cut-off reference reports
    // OutOfRange even if its kind byte is bad too.
    if (!r.RefHead(kind, out.number)) return E::OutOfRange;
    // The switch below has no default; this check keeps kinds above opndVarIndex from passing
    // through it as if decoded.
    if (kind > static_cast<std::uint8_t>(TPSOperandKind::opndVarIndex))
        return E::InvalidOpcodeParameter;
    out.kind = static_cast<TPSOperandKind>(kind);
    switch (out.kind) {
    case TPSOperandKind::opndVar: break;
    case TPSOperandKind::opndConstIndex:
    case TPSOperandKind::opndVarIndex:
        if (!r.RefIndex(out.index)) return E::OutOfRange;
        break;
    case TPSOperandKind::opndConst: {
        // For a constant, number is a type index and must be checked before it selects the entry
        // that determines the data size.
        if (out.number >= types.size()) return E::InvalidType;
        const TPSTypeEntry& t = types[out.number];
        out.constType = t.baseType;
        const auto enc = ConstEncoding(t.baseType, SetByteSize(t.setBits));
        if (!enc) return E::InvalidType;
        out.charWidth = enc->charWidth;
        const std::uint8_t* data = nullptr;
        std::uint32_t count = 0;
        if (!r.ConstData(enc->size, enc->charWidth, data, count)) return E::OutOfRange;
        // The product is formed in size_t because a 32-bit one could wrap. Three characters of
        // width 2 give 6 bytes; for fixed-size data count is already in bytes.
        const std::size_t bytes = enc->charWidth ? std::size_t{count} * enc->charWidth : count;
        // A view, not a copy: the bytes must outlive the reference.
        out.constData = std::string_view(reinterpret_cast<const char*>(data), bytes);
        break;
    }
    }
    // Assigned only on success, so after an error the caller's ref is unchanged, although the
    // reader may have moved on.
    ref = out;
    return E::None;
}

TPSFormatError DecodeInstruction(std::string_view body, std::uint32_t pos,
                                 std::span<const TPSTypeEntry> types, TPSInstruction& ins) {
    if (pos >= body.size()) return E::OutOfRange;
    TPSOperandReader r(reinterpret_cast<const std::uint8_t*>(body.data()),
                       static_cast<std::uint32_t>(body.size()), pos);
    TPSInstruction out;
    out.pos = pos;
    std::uint8_t byte = 0;
    // The result can be ignored because pos was checked against the body's size above.
    r.Imm8(byte);
    const TPSOpcodeInfo& info = OpcodeInfo(byte);
    if (!info.valid) return E::InvalidOpcode;
    out.opcode = static_cast<TPSOpcode>(byte);
    out.operandCount = info.operandCount;
    for (std::uint8_t i = 0; i < info.operandCount; ++i) {
        TPSOperand& op = out.operands[i];
        op.form = info.forms[i];
        // Size 0 stands for Ref, whose length is known only once it is decoded; the other forms
        // are one or four bytes.
        switch (OperandFormSize(op.form)) {
        case 0:
            if (E e = DecodeValueRef(r, types, op.ref); e != E::None) return e;
            break;
        case 1: {
            std::uint8_t v = 0;
            if (!r.Imm8(v)) return E::OutOfRange;
            op.imm = v;
            break;
        }
        default:
            if (!r.Imm32(op.imm)) return E::OutOfRange;
            break;
        }
    }
    // Taken after the last operand, as jumps are relative to it: an opcode at 10 with a single
    // Jump operand ends at 15.
    out.end = r.Pos();
    ins = out;
    return E::None;
}

std::uint32_t JumpTarget(const TPSInstruction& ins, const TPSOperand& op) {
    // Tested before the addition, which would turn the marker into an ordinary position. For a
    // Jump the same bits are a normal distance.
    if (op.form == TPSOperandForm::TryPos && op.imm == InvalidVal) return InvalidVal;
    // Unsigned wrap-around makes backward jumps work: end 20 plus 0xFFFFFFF6 (-10) gives 10. The
    // target is not compared with the body's length here.
    return ins.end + op.imm;
}

} // namespace nelvora
