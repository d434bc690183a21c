#pragma once
// The byte layout of instruction operands, read and written in one place each: the compiler's
// emitter writes through the Emit functions, and the decoder (disassembler and tests), the
// pre-decoder and the byte interpreter read through TPSOperandReader. Which operands an
// opcode has, in which order, is the opcode's row in uPSOpcodes.def.
//
// Layout: imm8 is one byte, imm32 four bytes little-endian. A value reference is a kind byte
// and a uint32 number, then for opndConstIndex and opndVarIndex a uint32, for opndConst the
// constant's data as ConstEncoding describes it (fixed-size bytes, or a uint32 count and the
// characters).
//
// Everything here is inline: the byte interpreter reads operands per instruction.

#include <cstdint>
#include <cstring>
#include <string>

namespace nelvora {

enum class TPSOpcode : std::uint8_t;

// Value reference kinds: the first byte of a Ref operand.
enum class TPSOperandKind : std::uint8_t {
    opndVar = 0,        // number: variable
    opndConst = 1,      // number: type index; the constant's data follows
    opndConstIndex = 2, // number: container variable; uint32 element index follows
    opndVarIndex = 3,   // number: container variable; uint32 index variable number follows
};

// Reads operands from a body at a position the caller owns. A read that would pass the end
// fails (false) and leaves the position alone; the callers turn that into their own error.
class TPSOperandReader {
public:
    TPSOperandReader(const std::uint8_t* code, std::uint32_t len, std::uint32_t& pos)
        : code_(code), len_(len), pos_(pos) {}

    bool Imm8(std::uint8_t& v) {
        if (pos_ >= len_) return false;
        v = code_[pos_++];
        return true;
    }
    bool Imm32(std::uint32_t& v) {
        if (len_ < 4 || pos_ > len_ - 4) return false;
        v = std::uint32_t{code_[pos_]} | std::uint32_t{code_[pos_ + 1]} << 8 |
            std::uint32_t{code_[pos_ + 2]} << 16 | std::uint32_t{code_[pos_ + 3]} << 24;
        pos_ += 4;
        return true;
    }
    // The kind byte and number every value reference starts with; fails unless all five bytes
    // are there. The kind is not checked: the callers refuse an unknown one in their own way.
    bool RefHead(std::uint8_t& kind, std::uint32_t& number) {
        if (pos_ > len_ || len_ - pos_ < 5) return false;
        kind = code_[pos_++];
        return Imm32(number);
    }
    // The uint32 after the number of an opndConstIndex or opndVarIndex reference.
    bool RefIndex(std::uint32_t& v) { return Imm32(v); }
    // A constant's data after its type index, for an encoding of `size` bytes (charWidth 0) or
    // of a uint32 count and that many characters of charWidth bytes. `data` points into the
    // body; `count` is the byte size or the character count.
    bool ConstData(std::uint32_t size, std::uint8_t charWidth, const std::uint8_t*& data,
                   std::uint32_t& count) {
        if (charWidth == 0) {
            if (len_ - pos_ < size) return false;
            data = code_ + pos_;
            count = size;
            pos_ += size;
            return true;
        }
        const std::uint32_t start = pos_;
        std::uint32_t n = 0;
        if (!Imm32(n)) return false;
        const std::uint64_t bytes = std::uint64_t{n} * charWidth;
        if (len_ - pos_ < bytes) {
            pos_ = start;
            return false;
        }
        data = code_ + pos_;
        count = n;
        pos_ += static_cast<std::uint32_t>(bytes);
        return true;
    }

    std::uint32_t Pos() const { return pos_; }

private:
    const std::uint8_t* code_;
    std::uint32_t len_;
    std::uint32_t& pos_;
};

// Appends instruction bytes to a body the caller owns (the compiler builds procedure bodies in
// place), for the Emit functions below. TPSByteWriter serves them as well.
class TPSCodeWriter {
public:
    explicit TPSCodeWriter(std::string& body) : body_(body) {}
    void U8(std::uint8_t v) { body_.push_back(static_cast<char>(v)); }
    void U32(std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            U8(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    void U64(std::uint64_t v) {
        for (int i = 0; i < 8; ++i)
            U8(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    void Bytes(std::string_view b) { body_.append(b); }
    std::uint32_t Pos() const { return static_cast<std::uint32_t>(body_.size()); }
    // Overwrites an imm32 written earlier (jump distances, try positions).
    void PatchU32(std::uint32_t pos, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            body_[pos + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    }

private:
    std::string& body_;
};

// Writing operands, to a TPSCodeWriter or a TPSByteWriter.
template <class W> void EmitOpcode(W& w, TPSOpcode op) {
    w.U8(static_cast<std::uint8_t>(op));
}
template <class W> void EmitImm8(W& w, std::uint8_t v) {
    w.U8(v);
}
template <class W> void EmitImm32(W& w, std::uint32_t v) {
    w.U32(v);
}
template <class W> void EmitVarRef(W& w, std::uint32_t varNo) {
    w.U8(static_cast<std::uint8_t>(TPSOperandKind::opndVar));
    w.U32(varNo);
}
template <class W> void EmitConstIndexRef(W& w, std::uint32_t containerVarNo, std::uint32_t index) {
    w.U8(static_cast<std::uint8_t>(TPSOperandKind::opndConstIndex));
    w.U32(containerVarNo);
    w.U32(index);
}
template <class W>
void EmitVarIndexRef(W& w, std::uint32_t containerVarNo, std::uint32_t indexVarNo) {
    w.U8(static_cast<std::uint8_t>(TPSOperandKind::opndVarIndex));
    w.U32(containerVarNo);
    w.U32(indexVarNo);
}
// Kind byte and type index of a constant; the caller appends the data as ConstEncoding says.
template <class W> void EmitConstRefHead(W& w, std::uint32_t typeIndex) {
    w.U8(static_cast<std::uint8_t>(TPSOperandKind::opndConst));
    w.U32(typeIndex);
}

} // namespace nelvora
