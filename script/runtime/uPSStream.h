#pragma once
// Little-endian byte writer and bounds-checked reader for compiled scripts, and the entry
// layouts (header, type, procedure, variable, attribute block) with one read and one write
// function each, so the compiler's output writer and the executor's loader share one
// definition of every byte.

#include "uPSFormat.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace nelvora {

// Appends little-endian values to an 8-bit string.
class TPSByteWriter {
public:
    void U8(std::uint8_t v) { buf_.push_back(static_cast<char>(v)); }
    void U16(std::uint16_t v);
    void U32(std::uint32_t v);
    void S32(std::int32_t v) { U32(static_cast<std::uint32_t>(v)); }
    void U64(std::uint64_t v);
    void Bytes(std::string_view bytes) { buf_.append(bytes); }
    // uint32 byte count, then the bytes.
    void Text(std::string_view text);
    // Overwrites four bytes already written at pos (patching body offsets and lengths).
    void PatchU32(std::size_t pos, std::uint32_t v);

    std::size_t Size() const { return buf_.size(); }
    const std::string& Data() const { return buf_; }
    std::string Take() { return std::move(buf_); }

private:
    std::string buf_;
};

// Reads little-endian values from a byte run. A read that would pass the end fails, returns
// false and leaves the position where it was; nothing is ever read past the end.
class TPSByteReader {
public:
    explicit TPSByteReader(std::string_view data) : data_(data) {}

    bool U8(std::uint8_t& v);
    bool U16(std::uint16_t& v);
    bool U32(std::uint32_t& v);
    bool S32(std::int32_t& v);
    bool U64(std::uint64_t& v);
    // The next n bytes, as a view into the data.
    bool Bytes(std::size_t n, std::string_view& out);
    bool Skip(std::size_t n);

    std::size_t Pos() const { return pos_; }
    std::size_t Size() const { return data_.size(); }
    std::size_t Remaining() const { return data_.size() - pos_; }
    bool AtEnd() const { return pos_ == data_.size(); }
    std::string_view Data() const { return data_; }
    // Moves to an absolute position; fails when pos is beyond the end.
    bool Seek(std::size_t pos);

private:
    std::string_view data_;
    std::size_t pos_ = 0;
};

// Header -----------------------------------------------------------------------------------
struct ScriptHeader {
    std::uint32_t formatVersion = PSCurrentFormatVersion;
    std::uint32_t typeCount = 0;
    std::uint32_t procCount = 0;
    std::uint32_t varCount = 0;
    std::uint32_t mainProcNo = InvalidVal;
    std::uint32_t importTableSize = 0;
};

void WriteHeader(TPSByteWriter& w, const ScriptHeader& h);
// InvalidHeader for fewer than 28 bytes, a wrong magic or a version outside 12..23.
TPSFormatError ReadHeader(TPSByteReader& r, ScriptHeader& h);

// Attribute blocks -------------------------------------------------------------------------
struct TPSAttributeValue {
    std::uint32_t typeIndex = 0;
    TPSBaseType baseType = TPSBaseType::BaseU8; // of the type at typeIndex
    // The value's bytes without any count prefix: the little-endian bytes of a number, the
    // characters of an 8-bit string, 2 bytes per character of a 16-bit string, the 4 bytes of
    // a procedure number, the bytes of a set.
    std::string data;
    bool operator==(const TPSAttributeValue&) const = default;
};

struct TPSAttribute {
    std::string typeName;
    std::vector<TPSAttributeValue> values;
    bool operator==(const TPSAttribute&) const = default;
};

using TPSAttributes = std::vector<TPSAttribute>;

// Type entries -----------------------------------------------------------------------------
struct TPSTypeEntry {
    TPSBaseType baseType = TPSBaseType::BaseU8;
    bool exported = false;
    std::string exportName;
    std::vector<std::uint32_t> fieldTypes; // BaseRecord: one type index per field
    std::uint32_t elementType = 0;         // BaseArray, BaseStaticArray
    std::uint32_t elementCount = 0;        // BaseStaticArray
    std::uint32_t lowBound = 0;            // BaseStaticArray: index of the first element
    std::uint32_t setBits = 0;             // BaseSet
    std::string paramModes;                // BaseProcPtr: result byte, then 1 per var param
    std::string className;                 // BaseClass
    std::array<std::uint8_t, 16> guid{};   // BaseInterface
    TPSAttributes attributes;              // written for format version 21 and later
    bool operator==(const TPSTypeEntry&) const = default;
};

// Writes the entry as formatVersion lays it out (attribute block from version 21 on).
void WriteTypeEntry(TPSByteWriter& w, const TPSTypeEntry& t,
                    std::uint32_t formatVersion = PSCurrentFormatVersion);
// `earlier` are the types read so far; the entry may only refer to them.
TPSFormatError ReadTypeEntry(TPSByteReader& r, std::uint32_t formatVersion,
                             std::span<const TPSTypeEntry> earlier, TPSTypeEntry& t);

// Procedure entries ------------------------------------------------------------------------
struct TPSProcEntry {
    std::uint8_t flags = procHasDecl; // procExternal | procHasDecl | procHasAttributes
    // External: the registered name (byte length prefix, at most 255) and the declaration.
    // Internal: the export name and export declaration ("-1 @5 !6").
    std::string name;
    std::string decl;
    std::uint32_t bodyOffset = 0; // internal only
    std::uint32_t bodyLength = 0; // internal only
    TPSAttributes attributes;

    bool IsExternal() const { return (flags & procExternal) != 0; }
    bool operator==(const TPSProcEntry&) const = default;
};

// Writes the entry and answers the position of its body offset field, so that the offset and
// length can be patched once the body is appended (PatchProcBody). For an external entry the
// answer is the entry's start. Flags are taken as given except procHasAttributes, which is
// set exactly when the entry has attributes.
std::size_t WriteProcEntry(TPSByteWriter& w, const TPSProcEntry& p);
void PatchProcBody(TPSByteWriter& w, std::size_t bodyFieldPos, std::uint32_t offset,
                   std::uint32_t length);
TPSFormatError ReadProcEntry(TPSByteReader& r, std::span<const TPSTypeEntry> types,
                             TPSProcEntry& p);

// Global variable entries ------------------------------------------------------------------
struct TPSVarEntry {
    std::uint32_t typeIndex = 0;
    bool exported = false;
    std::string exportName;
    bool operator==(const TPSVarEntry&) const = default;
};

void WriteVarEntry(TPSByteWriter& w, const TPSVarEntry& v);
TPSFormatError ReadVarEntry(TPSByteReader& r, std::uint32_t typeCount, TPSVarEntry& v);

void WriteAttributes(TPSByteWriter& w, const TPSAttributes& a);
TPSFormatError ReadAttributes(TPSByteReader& r, std::span<const TPSTypeEntry> types,
                              TPSAttributes& a);

// A whole compiled script ------------------------------------------------------------------
struct TPSScriptImage {
    ScriptHeader header;
    std::vector<TPSTypeEntry> types;
    std::vector<TPSProcEntry> procs;
    std::vector<TPSVarEntry> vars;
    // For WriteScript: one body per procedure (ignored for external ones), in procedure
    // order. ParseScript leaves it empty; ProcBody finds a parsed procedure's body.
    std::vector<std::string> bodies;
};

// Writes header, tables and bodies in the binding order; the header's counts are taken from
// the tables, and body offsets and lengths from the bodies. An internal procedure with an
// empty body gets the single byte of opReturn.
std::string WriteScript(const TPSScriptImage& image);

struct TPSParseResult {
    TPSFormatError error = TPSFormatError::None;
    std::size_t pos = 0; // where reading stopped
    explicit operator bool() const { return error == TPSFormatError::None; }
};

// Reads and checks a whole compiled script (everything except binding host procedures):
// header, types, procedures, variables and the main procedure number. On failure `image` is
// left untouched.
TPSParseResult ParseScript(std::string_view data, TPSScriptImage& image);

// The body of an internal procedure entry that ParseScript accepted from `data`.
inline std::string_view ProcBody(std::string_view data, const TPSProcEntry& p) {
    return p.IsExternal() ? std::string_view() : data.substr(p.bodyOffset, p.bodyLength);
}

// Layout helpers ---------------------------------------------------------------------------
inline constexpr std::uint32_t SetByteSize(std::uint32_t bits) {
    return bits / 8 + (bits % 8 != 0);
}

// Runtime slot sizes of every type of a table, whose entries refer only to earlier ones
// (as loaded tables do). Sizes saturate at UINT64_MAX instead of wrapping, so a caller can
// refuse a type too large to allocate.
std::vector<std::uint64_t> ComputeSlotSizes(std::span<const TPSTypeEntry> types);
// Offsets of a record's fields given the slot sizes of the table it belongs to.
std::vector<std::uint64_t> RecordFieldOffsets(const TPSTypeEntry& record,
                                              std::span<const std::uint64_t> slotSizes);

} // namespace nelvora
