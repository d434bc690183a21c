/*
 * Converts compiled scripts between their byte form and a TPSScriptImage. Numbers are
 * little-endian and tables follow each other without markers, so each reader must take fields in
 * exactly the order its writer put them. WriteScript emits header, types, procedures and
 * variables, then the routine bodies, and goes back to fill in where each body landed. ParseScript
 * walks the same tables, checking every index and body range as it goes. The entry readers build a
 * local result and hand it over only on success, so a failure leaves the caller's object
 * untouched. The layout helpers at the end work out value sizes from the type table.
 */
#include "uPSStream.h"

#include "uPSOpcodes.h"

#include <cstring>
#include <limits>
#include <stdexcept>

namespace nelvora {

// Writer ------------------------------------------------------------------------------------

void TPSByteWriter::U16(std::uint16_t v) {
    // Low byte first, whatever the host's byte order: 0x1234 is written as 34 12.
    U8(static_cast<std::uint8_t>(v));
    U8(static_cast<std::uint8_t>(v >> 8));
}

void TPSByteWriter::U32(std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        U8(static_cast<std::uint8_t>(v >> (8 * i)));
}

void TPSByteWriter::U64(std::uint64_t v) {
    for (int i = 0; i < 8; ++i)
        U8(static_cast<std::uint8_t>(v >> (8 * i)));
}

void TPSByteWriter::Text(std::string_view text) {
    // The count field is 32 bits, so a longer text would be written with a truncated count and
    // everything after it would be misread.
    if (text.size() > std::numeric_limits<std::uint32_t>::max())
        throw std::length_error("text too long for a compiled script");
    U32(static_cast<std::uint32_t>(text.size()));
    Bytes(text);
}

void TPSByteWriter::PatchU32(std::size_t pos, std::uint32_t v) {
    // Tested in two parts so that neither side can wrap: pos + 4 could overflow for a huge pos,
    // and the subtraction is reached only once pos is known to be within the buffer.
    if (pos > buf_.size() || buf_.size() - pos < 4)
        throw std::out_of_range("patch outside the written bytes");
    // Overwrites four bytes in place, low byte first like U32, so the buffer keeps its size and
    // later positions stay valid.
    for (int i = 0; i < 4; ++i)
        buf_[pos + i] = static_cast<char>(v >> (8 * i));
}

// Reader ------------------------------------------------------------------------------------

namespace {
template <typename T> bool ReadLE(std::string_view data, std::size_t& pos, T& v) {
    // The subtraction relies on pos never passing the end, which Seek, Skip and Bytes all keep to.
    // When too few bytes are left, both v and pos stay as they were.
    if (data.size() - pos < sizeof(T)) return false;
    // Gathered in an unsigned type so the shifts never touch a sign bit. The cast at the end
    // restores the sign: FF FF FF FF read as a 32-bit signed value gives -1.
    std::make_unsigned_t<T> u = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i)
        u |= static_cast<std::make_unsigned_t<T>>(static_cast<unsigned char>(data[pos + i]))
             << (8 * i);
    v = static_cast<T>(u);
    pos += sizeof(T);
    return true;
}
} // namespace

bool TPSByteReader::U8(std::uint8_t& v) {
    return ReadLE(data_, pos_, v);
}
bool TPSByteReader::U16(std::uint16_t& v) {
    return ReadLE(data_, pos_, v);
}
bool TPSByteReader::U32(std::uint32_t& v) {
    return ReadLE(data_, pos_, v);
}
bool TPSByteReader::S32(std::int32_t& v) {
    return ReadLE(data_, pos_, v);
}
bool TPSByteReader::U64(std::uint64_t& v) {
    return ReadLE(data_, pos_, v);
}

bool TPSByteReader::Bytes(std::size_t n, std::string_view& out) {
    if (Remaining() < n) return false;
    // A view into the reader's data, not a copy, so it is valid only as long as that data is.
    out = data_.substr(pos_, n);
    pos_ += n;
    return true;
}

bool TPSByteReader::Skip(std::size_t n) {
    if (Remaining() < n) return false;
    pos_ += n;
    return true;
}

bool TPSByteReader::Seek(std::size_t pos) {
    // The end itself is a legal position, with nothing remaining; anything past it would break the
    // subtraction in ReadLE.
    if (pos > data_.size()) return false;
    pos_ = pos;
    return true;
}

// Shared pieces -----------------------------------------------------------------------------

namespace {

using E = TPSFormatError;

// Reads a count-prefixed text. A count above maxLen gives tooLong; a count beyond the data
// gives cutOff. The position is left unchanged on failure.
E ReadText(TPSByteReader& r, std::uint32_t maxLen, E tooLong, E cutOff, std::string& out) {
    // Remembered so that a failure after the count was read can step back to the count, which is
    // then the position ParseScript reports.
    const std::size_t start = r.Pos();
    std::uint32_t len = 0;
    if (!r.U32(len)) return cutOff;
    std::string_view bytes;
    // The limit is tested before the bytes are taken, so a count that is both above maxLen and
    // beyond the data gives tooLong. With maxLen at the largest uint32 the first test can never
    // hold.
    E err = len > maxLen ? tooLong : (r.Bytes(len, bytes) ? E::None : cutOff);
    if (err != E::None) {
        r.Seek(start);
        return err;
    }
    out.assign(bytes);
    return E::None;
}

// How an attribute value of type t is stored: fixedSize bytes, or (charWidth != 0) a uint32
// character count followed by charWidth bytes per character. InvalidType when the type has no
// value encoding.
E AttributeValueSize(const TPSTypeEntry& t, std::uint32_t& fixedSize, std::uint32_t& charWidth) {
    // Exactly one of the two normally ends up non-zero, and a caller tells the counted text kinds
    // from the fixed ones by charWidth alone.
    fixedSize = 0;
    charWidth = 0;
    switch (t.baseType) {
    case TPSBaseType::BaseU8:
    case TPSBaseType::BaseS8:
    case TPSBaseType::BaseChar: fixedSize = 1; break;
    case TPSBaseType::BaseU16:
    case TPSBaseType::BaseS16:
    case TPSBaseType::BaseWideChar: fixedSize = 2; break;
    case TPSBaseType::BaseU32:
    case TPSBaseType::BaseS32:
    case TPSBaseType::BaseSingle:
    case TPSBaseType::BaseProcPtr: fixedSize = 4; break;
    case TPSBaseType::BaseDouble:
    case TPSBaseType::BaseExtended:
    case TPSBaseType::BaseS64:
    case TPSBaseType::BaseCurrency: fixedSize = 8; break;
    case TPSBaseType::BaseString:
    case TPSBaseType::BasePChar: charWidth = 1; break;
    case TPSBaseType::BaseWideString:
    case TPSBaseType::BaseUnicodeString: charWidth = 2; break;
    // The only fixed size that depends on the entry and not just on its base type: the set's bit
    // count decides the bytes.
    case TPSBaseType::BaseSet: fixedSize = SetByteSize(t.setBits); break;
    default: return E::InvalidType;
    }
    return E::None;
}

} // namespace

// Header ------------------------------------------------------------------------------------

void WriteHeader(TPSByteWriter& w, const ScriptHeader& h) {
    // The magic goes out as raw bytes without a count, unlike every other text here, because its
    // length is fixed.
    w.Bytes(std::string_view(PSMagic, sizeof PSMagic));
    w.U32(h.formatVersion);
    w.U32(h.typeCount);
    w.U32(h.procCount);
    w.U32(h.varCount);
    w.U32(h.mainProcNo);
    w.U32(h.importTableSize);
}

TPSFormatError ReadHeader(TPSByteReader& r, ScriptHeader& h) {
    // One length test up front stands in for checking each read below, whose results are therefore
    // ignored.
    if (r.Remaining() < PSHeaderSize) return E::InvalidHeader;
    std::string_view magic;
    r.Bytes(sizeof PSMagic, magic);
    ScriptHeader out;
    r.U32(out.formatVersion);
    r.U32(out.typeCount);
    r.U32(out.procCount);
    r.U32(out.varCount);
    r.U32(out.mainProcNo);
    r.U32(out.importTableSize);
    // Compared only after all fields are read, so a bad magic or version leaves the reader behind
    // the header, while a short header leaves it where it was. Both version bounds are inclusive.
    if (magic != std::string_view(PSMagic, sizeof PSMagic) ||
        out.formatVersion < PSLowestFormatVersion || out.formatVersion > PSCurrentFormatVersion)
        return E::InvalidHeader;
    h = out;
    return E::None;
}

// Attribute blocks --------------------------------------------------------------------------

void WriteAttributes(TPSByteWriter& w, const TPSAttributes& a) {
    // The block is nested counts: attributes, then for each one its type name, its value count and
    // its values. An empty list still takes four bytes, the zero count.
    w.U32(static_cast<std::uint32_t>(a.size()));
    for (const TPSAttribute& attr : a) {
        w.Text(attr.typeName);
        w.U32(static_cast<std::uint32_t>(attr.values.size()));
        for (const TPSAttributeValue& v : attr.values) {
            // The base type is not stored. ReadAttributes looks it up through typeIndex, so
            // v.baseType must match that entry of the type table or the value will be read back
            // with the wrong layout.
            w.U32(v.typeIndex);
            switch (v.baseType) {
            case TPSBaseType::BaseString:
            case TPSBaseType::BasePChar: w.Text(v.data); break;
            case TPSBaseType::BaseWideString:
            case TPSBaseType::BaseUnicodeString:
                // The count is in two-byte characters, and the bytes are cut to match it: 5 bytes
                // of data give a count of 2 and 4 bytes written.
                w.U32(static_cast<std::uint32_t>(v.data.size() / 2));
                w.Bytes(std::string_view(v.data).substr(0, v.data.size() / 2 * 2));
                break;
            // No length is written for the fixed-size kinds, so data must hold exactly as many
            // bytes as AttributeValueSize gives for the type.
            default: w.Bytes(v.data); break;
            }
        }
    }
}

TPSFormatError ReadAttributes(TPSByteReader& r, std::span<const TPSTypeEntry> types,
                              TPSAttributes& a) {
    // Every cut-off inside an attribute block is "Out Of Range", not "Unexpected End Of File".
    std::uint32_t count = 0;
    if (!r.U32(count)) return E::OutOfRange;
    TPSAttributes out;
    for (std::uint32_t i = 0; i < count; ++i) {
        TPSAttribute attr;
        if (E e = ReadText(r, std::numeric_limits<std::uint32_t>::max(), E::OutOfRange,
                           E::OutOfRange, attr.typeName);
            e != E::None)
            return e;
        std::uint32_t valueCount = 0;
        if (!r.U32(valueCount)) return E::OutOfRange;
        for (std::uint32_t j = 0; j < valueCount; ++j) {
            TPSAttributeValue v;
            // types holds only the entries the caller has read so far. For a type's own attributes
            // these are the earlier types, for a procedure's the whole table.
            if (!r.U32(v.typeIndex) || v.typeIndex >= types.size()) return E::OutOfRange;
            const TPSTypeEntry& t = types[v.typeIndex];
            v.baseType = t.baseType;
            std::uint32_t fixedSize = 0, charWidth = 0;
            if (E e = AttributeValueSize(t, fixedSize, charWidth); e != E::None) return e;
            std::uint64_t size = fixedSize;
            if (charWidth != 0) {
                std::uint32_t chars = 0;
                if (!r.U32(chars)) return E::OutOfRange;
                // Multiplied in 64 bits because a count of 0x80000000 two-byte characters would
                // wrap to 0 in 32.
                size = std::uint64_t{chars} * charWidth;
            }
            std::string_view bytes;
            // Compared in 64 bits first, so the narrowing to size_t cannot lose bits even where
            // size_t is 32 bits wide.
            if (size > r.Remaining() || !r.Bytes(static_cast<std::size_t>(size), bytes))
                return E::OutOfRange;
            v.data.assign(bytes);
            attr.values.push_back(std::move(v));
        }
        out.push_back(std::move(attr));
    }
    a = std::move(out);
    return E::None;
}

// Type entries ------------------------------------------------------------------------------

void WriteTypeEntry(TPSByteWriter& w, const TPSTypeEntry& t, std::uint32_t formatVersion) {
    // One byte carries both the base type code and the exported flag, and ReadTypeEntry splits it
    // with the same two masks.
    w.U8(static_cast<std::uint8_t>((static_cast<std::uint8_t>(t.baseType) & typeBaseMask) |
                                   (t.exported ? typeExported : 0)));
    switch (t.baseType) {
    case TPSBaseType::BaseRecord:
        w.U32(static_cast<std::uint32_t>(t.fieldTypes.size()));
        for (std::uint32_t f : t.fieldTypes)
            w.U32(f);
        break;
    case TPSBaseType::BaseArray: w.U32(t.elementType); break;
    case TPSBaseType::BaseProcPtr: w.Text(t.paramModes); break;
    case TPSBaseType::BaseStaticArray:
        w.U32(t.elementType);
        w.U32(t.elementCount);
        w.U32(t.lowBound);
        break;
    case TPSBaseType::BaseSet: w.U32(t.setBits); break;
    case TPSBaseType::BaseClass: w.Text(t.className); break;
    case TPSBaseType::BaseInterface:
        w.Bytes(std::string_view(reinterpret_cast<const char*>(t.guid.data()), t.guid.size()));
        break;
    default: break;
    }
    if (t.exported) w.Text(t.exportName);
    // Nothing in the entry says whether attributes follow. Only the format version does, so it
    // must be the one written in the header.
    if (formatVersion >= PSAttributesSinceVersion) WriteAttributes(w, t.attributes);
}

TPSFormatError ReadTypeEntry(TPSByteReader& r, std::uint32_t formatVersion,
                             std::span<const TPSTypeEntry> earlier, TPSTypeEntry& t) {
    std::uint8_t typeByte = 0;
    if (!r.U8(typeByte)) return E::UnexpectedEof;
    const std::uint8_t code = typeByte & typeBaseMask;
    // Must come before the cast below, so that the switch sees only codes the loader accepts.
    if (!IsLoadableBaseType(code)) return E::InvalidType;
    TPSTypeEntry out;
    out.baseType = static_cast<TPSBaseType>(code);
    out.exported = (typeByte & typeExported) != 0;
    // A type may refer only to entries before it. This rules out cycles and self-references, and
    // lets ComputeSlotSizes finish in a single pass.
    const auto defined = [&](std::uint32_t index) { return index < earlier.size(); };

    switch (out.baseType) {
    case TPSBaseType::BaseRecord: {
        std::uint32_t count = 0;
        if (!r.U32(count)) return E::UnexpectedEof;
        // A record without fields is refused, with the same error as a stream that ends early.
        if (count == 0) return E::UnexpectedEof;
        // Fields are taken one by one, so a huge count in a short stream costs nothing.
        for (std::uint32_t i = 0; i < count; ++i) {
            std::uint32_t f = 0;
            if (!r.U32(f)) return E::UnexpectedEof;
            // An undefined field type is OutOfRange, whereas an undefined element type in the two
            // array cases below is TypeMismatch.
            if (!defined(f)) return E::OutOfRange;
            out.fieldTypes.push_back(f);
        }
        break;
    }
    case TPSBaseType::BaseArray:
        if (!r.U32(out.elementType)) return E::UnexpectedEof;
        if (!defined(out.elementType)) return E::TypeMismatch;
        break;
    case TPSBaseType::BaseProcPtr:
        if (E e =
                ReadText(r, PSMaxShortTextLen, E::UnexpectedEof, E::UnexpectedEof, out.paramModes);
            e != E::None)
            return e;
        break;
    case TPSBaseType::BaseStaticArray:
        if (!r.U32(out.elementType) || !r.U32(out.elementCount) || !r.U32(out.lowBound))
            return E::UnexpectedEof;
        if (!defined(out.elementType)) return E::TypeMismatch;
        // An element count over the limit is reported like a cut-off stream. A count exactly at
        // the limit passes, and lowBound is taken as it comes.
        if (out.elementCount > PSMaxStaticArrayCount) return E::UnexpectedEof;
        break;
    case TPSBaseType::BaseSet:
        if (!r.U32(out.setBits)) return E::UnexpectedEof;
        if (out.setBits > PSMaxSetBits) return E::TypeMismatch;
        break;
    case TPSBaseType::BaseClass:
        if (E e = ReadText(r, PSMaxShortTextLen, E::UnexpectedEof, E::UnexpectedEof, out.className);
            e != E::None)
            return e;
        break;
    case TPSBaseType::BaseInterface: {
        std::string_view g;
        // The identifier has no count in the stream; its length is that of the guid field, as in
        // WriteTypeEntry.
        if (!r.Bytes(out.guid.size(), g)) return E::UnexpectedEof;
        std::memcpy(out.guid.data(), g.data(), g.size());
        break;
    }
    default: break;
    }

    if (out.exported) {
        // A name over the limit gives InvalidType, and only one that runs past the data gives
        // UnexpectedEof.
        if (E e = ReadText(r, PSMaxExportNameLen, E::InvalidType, E::UnexpectedEof, out.exportName);
            e != E::None)
            return e;
    }
    if (formatVersion >= PSAttributesSinceVersion) {
        if (E e = ReadAttributes(r, earlier, out.attributes); e != E::None) return e;
    }
    t = std::move(out);
    return E::None;
}

// Procedure entries -------------------------------------------------------------------------

std::size_t WriteProcEntry(TPSByteWriter& w, const TPSProcEntry& p) {
    const std::size_t start = w.Size();
    // Only these two flags are taken from the caller. The attribute flag is derived from the list
    // itself, so it cannot promise a block that is not written.
    std::uint8_t flags = p.flags & (procExternal | procHasDecl);
    if (!p.attributes.empty()) flags |= procHasAttributes;
    w.U8(flags);
    // An external routine has no body field, so this value is only a filler for it and must not be
    // passed to PatchProcBody.
    std::size_t bodyField = start;
    if (p.IsExternal()) {
        // The external name's length is stored in a single byte, unlike the 32-bit count of Text,
        // so a longer name could not be represented.
        if (p.name.size() > PSMaxShortTextLen)
            throw std::length_error("host routine name longer than 255 bytes");
        w.U8(static_cast<std::uint8_t>(p.name.size()));
        w.Bytes(p.name);
        if (flags & procHasDecl) w.Text(p.decl);
    } else {
        // Taken after the flags byte, so it points at the offset field itself. WriteScript writes
        // the bodies last and comes back here with the real values.
        bodyField = w.Size();
        w.U32(p.bodyOffset);
        w.U32(p.bodyLength);
        if (flags & procHasDecl) {
            w.Text(p.name);
            w.Text(p.decl);
        }
    }
    if (flags & procHasAttributes) WriteAttributes(w, p.attributes);
    return bodyField;
}

void PatchProcBody(TPSByteWriter& w, std::size_t bodyFieldPos, std::uint32_t offset,
                   std::uint32_t length) {
    w.PatchU32(bodyFieldPos, offset);
    // The length field directly follows the four-byte offset, as WriteProcEntry laid them out.
    w.PatchU32(bodyFieldPos + 4, length);
}

TPSFormatError ReadProcEntry(TPSByteReader& r, std::span<const TPSTypeEntry> types,
                             TPSProcEntry& p) {
    TPSProcEntry out;
    if (!r.U8(out.flags)) return E::UnexpectedEof;
    if (out.IsExternal()) {
        std::uint8_t nameLen = 0;
        std::string_view name;
        if (!r.U8(nameLen) || !r.Bytes(nameLen, name)) return E::UnexpectedEof;
        out.name.assign(name);
        if (out.flags & procHasDecl) {
            if (E e = ReadText(r, std::numeric_limits<std::uint32_t>::max(), E::UnexpectedEof,
                               E::UnexpectedEof, out.decl);
                e != E::None)
                return e;
        }
    } else {
        std::int32_t offset = 0, length = 0;
        // Read as signed, so values from 0x80000000 up turn negative and are refused by the range
        // test below.
        if (!r.S32(offset) || !r.S32(length)) return E::UnexpectedEof;
        const std::uint64_t size = r.Size();
        // The offset counts from the start of the whole data, not from this entry. The sum is made
        // in 64 bits and cannot wrap: with 100 bytes of data, offset 90 and length 10 pass, and
        // length 11 fails. A length of 0 is refused too, so every accepted body has at least one
        // byte.
        if (offset < 0 || static_cast<std::uint64_t>(offset) >= size || length <= 0 ||
            static_cast<std::uint64_t>(offset) + static_cast<std::uint64_t>(length) > size)
            return E::UnexpectedEof;
        out.bodyOffset = static_cast<std::uint32_t>(offset);
        out.bodyLength = static_cast<std::uint32_t>(length);
        if (out.flags & procHasDecl) {
            // Name and declaration share one flag, so an internal routine has both or neither. An
            // external one has its name in any case, and the flag adds only the declaration.
            if (E e = ReadText(r, PSMaxExportNameLen, E::UnexpectedEof, E::UnexpectedEof, out.name);
                e != E::None)
                return e;
            if (E e = ReadText(r, PSMaxExportNameLen, E::UnexpectedEof, E::UnexpectedEof, out.decl);
                e != E::None)
                return e;
        }
    }
    // The flag decides here, not the format version as for type entries, so no version is passed
    // in.
    if (out.flags & procHasAttributes) {
        if (E e = ReadAttributes(r, types, out.attributes); e != E::None) return e;
    }
    p = std::move(out);
    return E::None;
}

// Variable entries --------------------------------------------------------------------------

void WriteVarEntry(TPSByteWriter& w, const TPSVarEntry& v) {
    w.U32(v.typeIndex);
    w.U8(v.exported ? varExported : 0);
    if (v.exported) w.Text(v.exportName);
}

TPSFormatError ReadVarEntry(TPSByteReader& r, std::uint32_t typeCount, TPSVarEntry& v) {
    TPSVarEntry out;
    std::uint8_t flags = 0;
    if (!r.U32(out.typeIndex)) return E::UnexpectedEof;
    // Checked before the flags are read, so a bad index is reported as InvalidType even when the
    // stream ends right after it.
    if (out.typeIndex >= typeCount) return E::InvalidType;
    if (!r.U8(flags)) return E::UnexpectedEof;
    out.exported = (flags & varExported) != 0;
    if (out.exported) {
        // The length has no limit of its own here; the remaining data is the only bound.
        if (E e = ReadText(r, std::numeric_limits<std::uint32_t>::max(), E::UnexpectedEof,
                           E::UnexpectedEof, out.exportName);
            e != E::None)
            return e;
    }
    v = std::move(out);
    return E::None;
}

// Whole scripts -----------------------------------------------------------------------------

namespace {
// A named constant rather than a literal in place, because WriteScript forms a view on its
// address.
constexpr char kReturnOpcode = static_cast<char>(TPSOpcode::opReturn); // body of an empty routine
}

std::string WriteScript(const TPSScriptImage& image) {
    TPSByteWriter w;
    ScriptHeader h = image.header;
    // The three counts always come from the tables, whatever the image's header says. The version,
    // main procedure and import table size are passed through as they are.
    h.typeCount = static_cast<std::uint32_t>(image.types.size());
    h.procCount = static_cast<std::uint32_t>(image.procs.size());
    h.varCount = static_cast<std::uint32_t>(image.vars.size());
    WriteHeader(w, h);
    for (const TPSTypeEntry& t : image.types)
        WriteTypeEntry(w, t, h.formatVersion);
    // Holds one position for each procedure, external ones included, so that index i means the
    // same routine here, in procs and in bodies.
    std::vector<std::size_t> bodyFields;
    for (const TPSProcEntry& p : image.procs)
        bodyFields.push_back(WriteProcEntry(w, p));
    for (const TPSVarEntry& v : image.vars)
        WriteVarEntry(w, v);
    for (std::size_t i = 0; i < image.procs.size(); ++i) {
        if (image.procs[i].IsExternal()) continue;
        // A missing or empty body becomes a lone return opcode, since ReadProcEntry refuses a
        // length of 0. bodies may therefore be shorter than procs.
        const std::string_view body = i < image.bodies.size() && !image.bodies[i].empty()
                                          ? std::string_view(image.bodies[i])
                                          : std::string_view(&kReturnOpcode, 1);
        // Must be read before the body is appended, when the writer's size is exactly the position
        // the body's first byte will get.
        const auto offset = static_cast<std::uint32_t>(w.Size());
        w.Bytes(body);
        PatchProcBody(w, bodyFields[i], offset, static_cast<std::uint32_t>(body.size()));
    }
    return w.Take();
}

TPSParseResult ParseScript(std::string_view data, TPSScriptImage& image) {
    TPSByteReader r(data);
    TPSScriptImage out;
    // Takes the position at the moment of failure, so the result shows how far the reader had
    // come.
    const auto fail = [&](E e) { return TPSParseResult{e, r.Pos()}; };
    if (E e = ReadHeader(r, out.header); e != E::None) return fail(e);
    // Counts come from untrusted bytes: grow the tables as entries arrive, never reserve.
    for (std::uint32_t i = 0; i < out.header.typeCount; ++i) {
        TPSTypeEntry t;
        // out.types holds just the entries before this one, which is what limits a type to
        // backward references.
        if (E e = ReadTypeEntry(r, out.header.formatVersion, out.types, t); e != E::None)
            return fail(e);
        out.types.push_back(std::move(t));
    }
    for (std::uint32_t i = 0; i < out.header.procCount; ++i) {
        TPSProcEntry p;
        if (E e = ReadProcEntry(r, out.types, p); e != E::None) return fail(e);
        // ReadProcEntry has already checked the range against the data size, so substr neither
        // throws nor cuts the body short. External routines get an empty entry to keep bodies and
        // procs in step.
        out.bodies.emplace_back(p.IsExternal() ? std::string_view()
                                               : data.substr(p.bodyOffset, p.bodyLength));
        out.procs.push_back(std::move(p));
    }
    for (std::uint32_t i = 0; i < out.header.varCount; ++i) {
        TPSVarEntry v;
        // By now the type loop has run to its end, so the header's count equals the number of
        // types read.
        if (E e = ReadVarEntry(r, out.header.typeCount, v); e != E::None) return fail(e);
        out.vars.push_back(std::move(v));
    }
    // InvalidVal means the script has no main procedure and is accepted. Any other number must
    // name a procedure in the table.
    if (out.header.mainProcNo != InvalidVal && out.header.mainProcNo >= out.header.procCount)
        return fail(E::NoMainProc);
    image = std::move(out);
    // The position is the end of the variable table, not of the data, as bodies are picked out by
    // offset and never move the reader.
    return {E::None, r.Pos()};
}

// Layout helpers ----------------------------------------------------------------------------

namespace {
constexpr std::uint64_t kSaturated = std::numeric_limits<std::uint64_t>::max();
std::uint64_t SatAdd(std::uint64_t a, std::uint64_t b) {
    // Tests against the room left above b, because a + b itself would already have wrapped.
    return a > kSaturated - b ? kSaturated : a + b;
}
std::uint64_t SatMul(std::uint64_t a, std::uint64_t b) {
    // The zero test also guards the division. With b = 2, any a above half of kSaturated gives
    // kSaturated.
    return b != 0 && a > kSaturated / b ? kSaturated : a * b;
}
} // namespace

// Works through the table once, front to back, each size built from those before it. If type 0
// takes 4 bytes, a record of two such fields takes 8, and a static array of three of those records
// takes 24. Sizes too large for 64 bits stick at the maximum instead of wrapping to a small
// number.
std::vector<std::uint64_t> ComputeSlotSizes(std::span<const TPSTypeEntry> types) {
    std::vector<std::uint64_t> sizes(types.size(), 0);
    const auto sizeOf = [&](std::uint32_t index, std::size_t self) {
        // This also keeps indexes beyond the table from being looked up, as self is always below
        // its size.
        return index < self ? sizes[index] : 0; // forward references have no size yet
    };
    for (std::size_t i = 0; i < types.size(); ++i) {
        const TPSTypeEntry& t = types[i];
        switch (t.baseType) {
        case TPSBaseType::BaseRecord: {
            std::uint64_t sum = 0;
            for (std::uint32_t f : t.fieldTypes)
                sum = SatAdd(sum, sizeOf(f, i));
            sizes[i] = sum;
            break;
        }
        case TPSBaseType::BaseStaticArray:
            sizes[i] = SatMul(sizeOf(t.elementType, i), t.elementCount);
            break;
        case TPSBaseType::BaseSet: sizes[i] = SetByteSize(t.setBits); break;
        default: sizes[i] = BaseTypeSlotSize(t.baseType); break;
        }
    }
    return sizes;
}

// Fields are packed without padding, each starting where the one before ends: slot sizes 1, 4 and
// 8 give offsets 0, 1 and 5. slotSizes is indexed by type number, as ComputeSlotSizes returns it.
std::vector<std::uint64_t> RecordFieldOffsets(const TPSTypeEntry& record,
                                              std::span<const std::uint64_t> slotSizes) {
    std::vector<std::uint64_t> offsets;
    offsets.reserve(record.fieldTypes.size());
    std::uint64_t at = 0;
    for (std::uint32_t f : record.fieldTypes) {
        offsets.push_back(at);
        // A type index outside slotSizes counts as size 0, so the next field gets the same offset.
        at = SatAdd(at, f < slotSizes.size() ? slotSizes[f] : 0);
    }
    return offsets;
}

} // namespace nelvora
