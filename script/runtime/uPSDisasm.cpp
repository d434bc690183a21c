/*
 * Turns the bytes of a compiled script into text. DisassembleScript reads header, types,
 * procedures and variables in that order through one reader, because the counts come from the
 * header and the procedure reader needs the types. DisassembleBody then decodes a body instruction
 * by instruction, and Operand words each operand, with Ref, VarName and Value doing the variables
 * and constants. The helpers return strings and share no state. A format error ends the reading
 * and becomes a line of the listing.
 */
#include "uPSDisasm.h"

#include "uPSOpcodes.h"

#include <cstdio>
#include <cstring>

namespace nelvora {

namespace {

// `digits` is the least width, not a limit: Hex(10, 4) gives 000A, while 0x12345 keeps its five
// digits. A 64-bit value has at most 16 hex digits, which fit in buf with the terminator.
std::string Hex(std::uint64_t v, int digits) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "%0*llX", digits, static_cast<unsigned long long>(v));
    return buf;
}

std::string Pos4(std::uint32_t pos) {
    return Hex(pos, 4);
}

// A byte string as a Pascal-like literal: printable ASCII quoted, everything else as #nn.
std::string Quote(std::string_view bytes) {
    if (bytes.empty()) return "''";
    std::string out;
    bool open = false;
    // `open` tells whether a quoted run is being written, so quotes appear only where printable
    // and other bytes meet. The bytes a, ', b and 10 give 'a''b'#10: the inner quote is doubled
    // and the 10 closes the run. Reading bytes as unsigned makes the high ones #128 to #255
    // instead of negative numbers.
    for (unsigned char c : bytes) {
        if (c >= 32 && c < 127) {
            if (!open) out += '\'';
            open = true;
            out += c;
            if (c == '\'') out += '\'';
        } else {
            if (open) out += '\'';
            open = false;
            out += '#' + std::to_string(c);
        }
    }
    if (open) out += '\'';
    return out;
}

// The first byte is the lowest, so the bytes 2C 01 give 300. Missing high bytes count as zero and
// bytes after the eighth are ignored, so data of any length can be passed.
std::uint64_t LE(std::string_view bytes) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < bytes.size() && i < 8; ++i)
        v |= std::uint64_t{static_cast<unsigned char>(bytes[i])} << (8 * i);
    return v;
}

std::string Real(double d, int digits) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.*g", digits, d);
    return buf;
}

std::string HexBytes(std::string_view bytes) {
    std::string out;
    for (unsigned char c : bytes)
        out += Hex(c, 2);
    return out.empty() ? "-" : out;
}

// The value of constant or attribute data of a base type.
std::string Value(TPSBaseType t, std::string_view data) {
    const std::uint64_t u = LE(data);
    switch (t) {
    case TPSBaseType::BaseU8:
    case TPSBaseType::BaseU16:
    case TPSBaseType::BaseU32: return std::to_string(u);
    // The cast to the type's own width brings back the sign: the byte FF is 255 in u and -1 as
    // int8_t.
    case TPSBaseType::BaseS8: return std::to_string(static_cast<std::int8_t>(u));
    case TPSBaseType::BaseS16: return std::to_string(static_cast<std::int16_t>(u));
    case TPSBaseType::BaseS32: return std::to_string(static_cast<std::int32_t>(u));
    case TPSBaseType::BaseS64: return std::to_string(static_cast<std::int64_t>(u));
    // Shown as the raw count of ten-thousandths, so no rounding comes in: 12345 is written as
    // 12345/10000.
    case TPSBaseType::BaseCurrency: return std::to_string(static_cast<std::int64_t>(u)) + "/10000";
    case TPSBaseType::BaseSingle: {
        float f;
        // The bits are copied with memcpy because reading them through a pointer to another type
        // would be undefined. Nine significant digits tell any two floats apart; the 17 used below
        // do the same for doubles.
        const auto bits = static_cast<std::uint32_t>(u);
        std::memcpy(&f, &bits, sizeof f);
        return Real(f, 9);
    }
    case TPSBaseType::BaseDouble:
    case TPSBaseType::BaseExtended: {
        double d;
        std::memcpy(&d, &u, sizeof d);
        return Real(d, 17);
    }
    case TPSBaseType::BaseChar: return Quote(data);
    case TPSBaseType::BaseWideChar: return "#$" + Hex(u, 4);
    case TPSBaseType::BaseString:
    case TPSBaseType::BasePChar: return Quote(data);
    case TPSBaseType::BaseWideString:
    case TPSBaseType::BaseUnicodeString: {
        std::string out = "W'";
        for (std::size_t i = 0; i + 1 < data.size(); i += 2) {
            const auto c = static_cast<std::uint16_t>(LE(data.substr(i, 2)));
            if (c >= 32 && c < 127 && c != '\\')
                out += static_cast<char>(c);
            else
                out += "\\u" + Hex(c, 4);
        }
        return out + "'";
    }
    case TPSBaseType::BaseProcPtr: return "@P" + std::to_string(u);
    case TPSBaseType::BaseSet: return "[" + HexBytes(data) + "]";
    default: return "?" + HexBytes(data);
    }
}

std::string VarName(std::uint32_t number) {
    if (!IsStackRelative(number)) return "G" + std::to_string(number);
    const std::int32_t off = StackOffset(number);
    // Widened before negating, because the lowest 32-bit value has no positive counterpart in 32
    // bits. Offset 0 takes the other branch and gives S+0.
    return off < 0 ? "S-" + std::to_string(-static_cast<std::int64_t>(off))
                   : "S+" + std::to_string(off);
}

std::string Ref(const TPSValueRef& r) {
    switch (r.kind) {
    case TPSOperandKind::opndVar: return VarName(r.number);
    case TPSOperandKind::opndConst:
        return "T" + std::to_string(r.number) + "(" + Value(r.constType, r.constData) + ")";
    // Here index is the element number itself, while in opndVarIndex it is the number of a
    // variable: G3[2] against G3[G2].
    case TPSOperandKind::opndConstIndex:
        return VarName(r.number) + "[" + std::to_string(r.index) + "]";
    case TPSOperandKind::opndVarIndex: return VarName(r.number) + "[" + VarName(r.index) + "]";
    }
    return "?";
}

std::string Operand(const TPSInstruction& ins, const TPSOperand& op,
                    std::span<const TPSTypeEntry> types, std::span<const TPSProcEntry> procs) {
    const auto imm8 = static_cast<std::uint8_t>(op.imm);
    auto named = [&](std::string_view name) {
        return name.empty() ? "?" + std::to_string(op.imm) : std::string(name);
    };
    switch (op.form) {
    case TPSOperandForm::Ref: return Ref(op.ref);
    case TPSOperandForm::CalcOp: return named(CalcOpName(imm8));
    case TPSOperandForm::CompareOp: return named(CompareOpSymbol(imm8));
    case TPSOperandForm::TryKind: return named(TryLeaveKindName(imm8));
    case TPSOperandForm::Flag8: return std::to_string(op.imm);
    case TPSOperandForm::ProcNo: {
        std::string s = "P" + std::to_string(op.imm);
        // The table may be empty or shorter than the number asks, as `procs` is optional in
        // DisassembleBody; the number then stands alone.
        if (op.imm < procs.size() && !procs[op.imm].name.empty())
            s += " (" + procs[op.imm].name + ")";
        return s;
    }
    case TPSOperandForm::TypeNo: {
        std::string s = "T" + std::to_string(op.imm);
        if (op.imm < types.size())
            s += " (" + std::string(BaseTypeName(types[op.imm].baseType)) + ")";
        return s;
    }
    case TPSOperandForm::Jump: {
        // The distance is held unsigned and read back as signed: FFFFFFFB is -5. to_string writes
        // the minus itself, so only the plus has to be added.
        const auto dist = static_cast<std::int32_t>(op.imm);
        return "-> " + Pos4(JumpTarget(ins, op)) + " (" + (dist >= 0 ? "+" : "") +
               std::to_string(dist) + ")";
    }
    case TPSOperandForm::TryPos: {
        const std::uint32_t target = JumpTarget(ins, op);
        return target == InvalidVal ? "-" : Pos4(target);
    }
    }
    return "?";
}

std::string TypeLine(std::size_t i, const TPSTypeEntry& t, std::uint64_t size) {
    std::string s = "  T" + std::to_string(i) + " " + std::string(BaseTypeName(t.baseType));
    switch (t.baseType) {
    case TPSBaseType::BaseRecord:
        // The separator goes before every field but the first: fields 1 and 4 give (T1, T4), and
        // no fields give ().
        s += " (";
        for (std::size_t f = 0; f < t.fieldTypes.size(); ++f)
            s += (f ? ", T" : "T") + std::to_string(t.fieldTypes[f]);
        s += ")";
        break;
    case TPSBaseType::BaseArray: s += " of T" + std::to_string(t.elementType); break;
    case TPSBaseType::BaseStaticArray:
        s += "[" + std::to_string(t.elementCount) + "] of T" + std::to_string(t.elementType) +
             " from " + std::to_string(static_cast<std::int32_t>(t.lowBound));
        break;
    case TPSBaseType::BaseSet: s += " of " + std::to_string(t.setBits) + " bits"; break;
    case TPSBaseType::BaseProcPtr: {
        s += " modes";
        for (unsigned char c : t.paramModes)
            s += " " + std::to_string(c);
        break;
    }
    case TPSBaseType::BaseClass: s += " " + t.className; break;
    case TPSBaseType::BaseInterface: {
        std::string_view g(reinterpret_cast<const char*>(t.guid.data()), t.guid.size());
        s += " {" + HexBytes(g) + "}";
        break;
    }
    default: break;
    }
    s += ", size " + std::to_string(size);
    if (t.exported) s += ", export " + Quote(t.exportName);
    return s + "\n";
}

std::string Attributes(const TPSAttributes& attrs) {
    std::string s;
    for (const TPSAttribute& a : attrs) {
        s += "    [" + a.typeName + "(";
        for (std::size_t v = 0; v < a.values.size(); ++v)
            s += (v ? ", " : "") + Value(a.values[v].baseType, a.values[v].data);
        s += ")]\n";
    }
    return s;
}

} // namespace

// Without a default case a compiler can warn when a new error has no name; the last return serves
// values outside the enum. The names are literals, so the returned view stays valid.
std::string_view FormatErrorName(TPSFormatError e) {
    switch (e) {
    case TPSFormatError::None: return "No Error";
    case TPSFormatError::CannotImport: return "Cannot Import";
    case TPSFormatError::InvalidType: return "Invalid Type";
    case TPSFormatError::InvalidHeader: return "Invalid Header";
    case TPSFormatError::InvalidOpcode: return "Invalid Opcode";
    case TPSFormatError::InvalidOpcodeParameter: return "Invalid Opcode Parameter";
    case TPSFormatError::NoMainProc: return "no Main Proc";
    case TPSFormatError::OutOfRange: return "Out Of Range";
    case TPSFormatError::TypeMismatch: return "Type Mismatch";
    case TPSFormatError::UnexpectedEof: return "Unexpected End Of File";
    }
    return "Unknown Error";
}

std::string DisassembleBody(std::string_view body, std::span<const TPSTypeEntry> types,
                            std::span<const TPSProcEntry> procs) {
    std::string out;
    std::uint32_t pos = 0;
    while (pos < body.size()) {
        TPSInstruction ins;
        if (const TPSFormatError e = DecodeInstruction(body, pos, types, ins);
            e != TPSFormatError::None) {
            // A refused instruction has no known end, so there is no place to go on from. The loop
            // condition keeps body[pos] inside the body.
            out += "    " + Pos4(pos) + "  ?? " + std::string(FormatErrorName(e)) + " (byte " +
                   Hex(static_cast<unsigned char>(body[pos]), 2) + ")\n";
            break;
        }
        std::string line = "    " + Pos4(pos) + "  " + std::string(OpcodeName(ins.opcode));
        for (std::uint8_t i = 0; i < ins.operandCount; ++i) {
            // Operands start at column 30, and max keeps a longer line from being cut. From the
            // second operand on the line is already that long, so nothing is added.
            line.resize(std::max<std::size_t>(line.size(), 30), ' ');
            line += (i ? ", " : "") + Operand(ins, ins.operands[i], types, procs);
        }
        out += line + "\n";
        pos = ins.end;
    }
    return out;
}

std::string DisassembleScript(std::string_view data) {
    // Parse step by step so that a refused script is still listed as far as it was read.
    TPSByteReader r(data);
    ScriptHeader h;
    // The reader is captured by reference, so the offset named is where it stands when the error
    // is reported.
    auto failed = [&](TPSFormatError e) {
        return "error: " + std::string(FormatErrorName(e)) + " at byte " + std::to_string(r.Pos()) +
               "\n";
    };
    std::string out;
    if (TPSFormatError e = ReadHeader(r, h); e != TPSFormatError::None) return failed(e);
    out += "header: version " + std::to_string(h.formatVersion) + ", " +
           std::to_string(h.typeCount) + " types, " + std::to_string(h.procCount) + " procs, " +
           std::to_string(h.varCount) + " vars, main " +
           (h.mainProcNo == InvalidVal ? std::string("none") : "P" + std::to_string(h.mainProcNo)) +
           "\n";

    std::vector<TPSTypeEntry> types;
    TPSFormatError typeError = TPSFormatError::None;
    // A type that fails to read is not added and ends the loop, since the reader no longer stands
    // at the start of an entry. The types before it still get their sizes and are listed ahead of
    // the error.
    for (std::uint32_t i = 0; i < h.typeCount && typeError == TPSFormatError::None; ++i) {
        TPSTypeEntry t;
        typeError = ReadTypeEntry(r, h.formatVersion, types, t);
        if (typeError == TPSFormatError::None) types.push_back(std::move(t));
    }
    const std::vector<std::uint64_t> sizes = ComputeSlotSizes(types);
    out += "types:\n";
    for (std::size_t i = 0; i < types.size(); ++i)
        out += TypeLine(i, types[i], sizes[i]) + Attributes(types[i].attributes);
    if (typeError != TPSFormatError::None) return out + failed(typeError);

    std::vector<TPSProcEntry> procs;
    for (std::uint32_t i = 0; i < h.procCount; ++i) {
        TPSProcEntry p;
        if (TPSFormatError e = ReadProcEntry(r, types, p); e != TPSFormatError::None)
            return out + "procs:\n" + failed(e);
        procs.push_back(std::move(p));
    }
    std::vector<TPSVarEntry> vars;
    for (std::uint32_t i = 0; i < h.varCount; ++i) {
        TPSVarEntry v;
        if (TPSFormatError e = ReadVarEntry(r, h.typeCount, v); e != TPSFormatError::None)
            return out + "vars:\n" + failed(e);
        vars.push_back(std::move(v));
    }

    out += "procs:\n";
    for (std::size_t i = 0; i < procs.size(); ++i) {
        const TPSProcEntry& p = procs[i];
        if (p.IsExternal()) {
            out += "  P" + std::to_string(i) + " external " + Quote(p.name);
            if (p.flags & procHasDecl) out += " decl " + Quote(p.decl);
            out += "\n" + Attributes(p.attributes);
            continue;
        }
        out += "  P" + std::to_string(i) + " " + (p.name.empty() ? "(unnamed)" : p.name);
        if (p.flags & procHasDecl) out += " decl " + Quote(p.decl);
        out += ", body " + std::to_string(p.bodyOffset) + "+" + std::to_string(p.bodyLength) + "\n";
        out += Attributes(p.attributes);
        // The body is taken from data through its entry, not from the reader, which has moved on.
        // Positions in the body listing count from the start of the body, not of the script.
        out += DisassembleBody(ProcBody(data, p), types, procs);
    }
    out += "vars:\n";
    for (std::size_t i = 0; i < vars.size(); ++i) {
        out += "  G" + std::to_string(i) + " T" + std::to_string(vars[i].typeIndex);
        if (vars[i].exported) out += ", export " + Quote(vars[i].exportName);
        out += "\n";
    }
    // Checked last so that the whole listing comes out first; the byte named is therefore where
    // reading ended, not the header field. InvalidVal means no main procedure and is accepted.
    // With 3 procedures, 2 is the highest valid number.
    if (h.mainProcNo != InvalidVal && h.mainProcNo >= h.procCount)
        out += failed(TPSFormatError::NoMainProc);
    return out;
}

} // namespace nelvora
