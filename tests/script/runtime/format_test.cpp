/*
 * Builds script images in memory, turns them into bytes with WriteScript and checks what
 * ParseScript makes of those bytes. One full image feeds both the round trip and the test that
 * cuts the stream at each length, while the table of malformed inputs is assembled byte by byte,
 * so that it can hold entries the writer need not be able to produce. The last two tests leave the
 * stream format aside and check slot size arithmetic and the byte reader's cursor. Nothing is
 * shared between tests except the helper functions.
 */
#include "uPSStream.h"

#include <gtest/gtest.h>

#include <memory>

namespace nelvora {
namespace {

using B = TPSBaseType;
using E = TPSFormatError;

std::string LE32(std::uint32_t v) {
    TPSByteWriter w;
    w.U32(v);
    return w.Take();
}

// A script image with one entry of every kind the format knows.
TPSScriptImage EveryKindImage() {
    TPSScriptImage img;
    // Returns a reference into img.types, which the next call may invalidate when the vector
    // grows. Finish with one entry before adding another. The order of calls fixes the type
    // numbers used further down, so inserting an entry in the middle shifts every later reference.
    auto type = [&](B b) -> TPSTypeEntry& {
        img.types.emplace_back();
        img.types.back().baseType = b;
        return img.types.back();
    };
    type(B::BasePointer);                                             // 0
    type(B::BaseU8);                                                  // 1
    type(B::BaseDouble);                                              // 2
    // Fields name entries 2 and 1, both already in the table; a record that names itself is
    // refused with OutOfRange.
    type(B::BaseRecord).fieldTypes = {2, 1};                          // 3
    type(B::BaseArray).elementType = 3;                               // 4
    // The length is given because the modes contain a zero byte, where conversion from a plain
    // literal would stop after one character.
    type(B::BaseProcPtr).paramModes = std::string("\x01\x00\x01", 3); // 5
    {
        TPSTypeEntry& s = type(B::BaseStaticArray); // 6
        s.elementType = 1;
        s.elementCount = 10;
        s.lowBound = 5;
    }
    type(B::BaseSet).setBits = 9; // 7
    type(B::BaseClass).className = "TOBJECT";
    {
        TPSTypeEntry& i = type(B::BaseInterface);
        // Fills the bytes with 0xF0 to 0xFF, all different and all with the top bit set, so a
        // swapped or sign-extended byte would show up in the comparison.
        for (std::uint8_t k = 0; k < 16; ++k)
            i.guid[k] = static_cast<std::uint8_t>(0xF0 + k);
    }
    {
        TPSTypeEntry& t = type(B::BaseString); // 10
        t.exported = true;
        t.exportName = "TBTSTRING";
    }
    type(B::BaseUnicodeString); // 11
    {
        TPSTypeEntry& t = type(B::BaseS32); // 12, with one value of each encoding
        // Each value holds a type number, the base type of that entry and the raw data. The first
        // two must agree with the table above: 7 is the set of 9 bits, hence two data bytes, and
        // 11 is the Unicode string, whose four bytes include zeros and so need an explicit length.
        TPSAttribute a{"MYATTR", {}};
        a.values = {
            {1, B::BaseU8, "\x07"},       {2, B::BaseDouble, std::string(8, '\x11')},
            {5, B::BaseProcPtr, LE32(3)}, {7, B::BaseSet, "\x01\x02"},
            {10, B::BaseString, "text"},  {11, B::BaseUnicodeString, std::string("a\0b\0", 4)}};
        // The second attribute has no values, which covers a value count of zero.
        t.attributes = {a, TPSAttribute{"EMPTY", {}}};
    }

    TPSProcEntry main; // internal, exported as every script routine is
    main.name = "!MAIN";
    main.decl = "-1";
    TPSProcEntry routine;
    routine.name = "F";
    routine.decl = "12 @1 !6";
    routine.attributes = {TPSAttribute{"ATTR", {{1, B::BaseU8, "\x01"}}}};
    TPSProcEntry host;
    host.flags = procExternal | procHasDecl;
    host.name = "OUTDATA";
    host.decl = "dll:whatever";
    TPSProcEntry bare;
    bare.flags = procExternal;
    bare.name = "ISSTOP";
    TPSProcEntry nameless;
    nameless.flags = procExternal | procHasDecl;
    nameless.decl = "class:TObject|Free";
    img.procs = {main, routine, host, bare, nameless};
    // Runs parallel to img.procs by index. The three external procedures keep an empty placeholder
    // and add no bytes to the stream.
    img.bodies = {std::string("\x09", 1), std::string("\xff\xff\x09", 3), "", "", ""};
    img.header.mainProcNo = 0;

    // Type numbers again: 12 is the S32 entry and 10 the exported string type.
    img.vars = {{12, false, ""}, {10, true, "GREETING"}};
    return img;
}

// Procedures are compared field by field because the parsed ones also carry body positions that a
// hand-made image never sets. The size assertion protects the indexing below, but it leaves only
// this helper; the calling test carries on.
void ExpectSameTables(const TPSScriptImage& a, const TPSScriptImage& b) {
    EXPECT_EQ(a.types, b.types);
    ASSERT_EQ(a.procs.size(), b.procs.size());
    for (std::size_t i = 0; i < a.procs.size(); ++i) {
        EXPECT_EQ(a.procs[i].flags, b.procs[i].flags) << i;
        EXPECT_EQ(a.procs[i].name, b.procs[i].name) << i;
        EXPECT_EQ(a.procs[i].decl, b.procs[i].decl) << i;
        EXPECT_EQ(a.procs[i].attributes, b.procs[i].attributes) << i;
    }
    EXPECT_EQ(a.vars, b.vars);
}

TEST(ScriptFormat, EveryEntryKindSurvivesARoundTrip) {
    TPSScriptImage img = EveryKindImage();
    const std::string bytes = WriteScript(img);
    // 0x17 is version 23 as four little-endian bytes. The length 8 keeps the trailing zeros in the
    // expected string.
    ASSERT_EQ(bytes.substr(0, 8), std::string("KELB\x17\0\0\0", 8));

    TPSScriptImage back;
    const TPSParseResult res = ParseScript(bytes, back);
    ASSERT_TRUE(res) << int(res.error) << " at " << res.pos;
    EXPECT_EQ(back.header.typeCount, img.types.size());
    EXPECT_EQ(back.header.procCount, 5u);
    EXPECT_EQ(back.header.varCount, 2u);
    EXPECT_EQ(back.header.mainProcNo, 0u);
    img.procs[1].flags |= procHasAttributes; // set by the writer because F has attributes
    ExpectSameTables(img, back);
    EXPECT_EQ(ProcBody(bytes, back.procs[0]), "\x09");
    EXPECT_EQ(ProcBody(bytes, back.procs[1]), "\xff\xff\x09");
    // Bodies follow the variable table in procedure order.
    EXPECT_EQ(back.procs[1].bodyOffset, back.procs[0].bodyOffset + 1);
    // The last internal body is three bytes long and ends the stream, so nothing is written after
    // it for the external procedures.
    EXPECT_EQ(back.procs[1].bodyOffset + 3, bytes.size());
}

TEST(ScriptFormat, EmptyBodyIsWrittenAsReturn) {
    TPSScriptImage img;
    // One internal procedure and no entry at all in img.bodies, so the writer has to cope with a
    // list shorter than procs.
    img.procs.resize(1);
    img.procs[0].name = "!MAIN";
    img.procs[0].decl = "-1";
    img.header.mainProcNo = 0;
    const std::string bytes = WriteScript(img);
    TPSScriptImage back;
    ASSERT_TRUE(ParseScript(bytes, back));
    EXPECT_EQ(ProcBody(bytes, back.procs[0]), "\x09");
}

TEST(ScriptFormat, AttributeBlocksOnlyFromVersion21) {
    TPSScriptImage img;
    img.types.resize(2);
    img.types[1].baseType = B::BaseS32;
    img.header.formatVersion = 20;
    const std::string v20 = WriteScript(img);
    // Before version 21 a plain type is its code byte alone: 28 + 2 = 30 bytes. With the attribute
    // count it becomes 28 + 2 * 5 = 38.
    EXPECT_EQ(v20.size(), PSHeaderSize + 2);
    TPSScriptImage back;
    ASSERT_TRUE(ParseScript(v20, back));
    EXPECT_EQ(back.types.size(), 2u);

    img.header.formatVersion = 21;
    const std::string v21 = WriteScript(img);
    EXPECT_EQ(v21.size(), PSHeaderSize + 2 * (1 + 4)); // each type: code, attribute count 0
    ASSERT_TRUE(ParseScript(v21, back));
}

TEST(ScriptFormat, CutOffInputIsRefusedWithoutReadingPastTheEnd) {
    const std::string full = WriteScript(EveryKindImage());
    // Tries every proper prefix, including the empty one; the complete stream is left out because
    // it must parse.
    for (std::size_t len = 0; len < full.size(); ++len) {
        // An exact-size heap copy, so that AddressSanitizer sees any read past the end.
        auto buf = std::make_unique<char[]>(len);
        std::copy_n(full.data(), len, buf.get());
        TPSScriptImage img;
        img.header.typeCount = 77; // must be left untouched on failure
        const TPSParseResult res = ParseScript(std::string_view(buf.get(), len), img);
        ASSERT_FALSE(res) << len;
        EXPECT_LE(res.pos, len);
        EXPECT_EQ(img.header.typeCount, 77u);
        // Past the header the error depends on where the cut falls: a plain read that runs out
        // gives UnexpectedEof, while a length checked against the remaining bytes, such as that of
        // an attribute name, gives OutOfRange.
        if (len < PSHeaderSize)
            EXPECT_EQ(res.error, E::InvalidHeader) << len;
        else
            EXPECT_TRUE(res.error == E::UnexpectedEof || res.error == E::OutOfRange)
                << len << ": " << int(res.error);
    }
}

// Header with the given counts, followed by raw table bytes.
std::string Script(std::uint32_t types, std::uint32_t procs, std::uint32_t vars,
                   std::string_view tables, std::uint32_t mainProc = InvalidVal,
                   std::uint32_t version = PSCurrentFormatVersion) {
    TPSByteWriter w;
    ScriptHeader h;
    h.formatVersion = version;
    // The counts go in as given and are not checked against the table bytes, so each caller must
    // keep the two in step.
    h.typeCount = types;
    h.procCount = procs;
    h.varCount = vars;
    h.mainProcNo = mainProc;
    WriteHeader(w, h);
    // The tables start right behind the 28-byte header; the body offsets in the cases below are
    // worked out from that.
    w.Bytes(tables);
    return w.Take();
}

std::string NoAttrs() {
    return LE32(0);
}
std::string Type(std::uint8_t code, std::string_view data = {}) {
    // Only for entries that are complete and not exported. The cut interface case builds its bytes
    // by hand, since the four count bytes added here would fill up its 15 GUID bytes to the 16
    // needed.
    return std::string(1, static_cast<char>(code)) + std::string(data) + NoAttrs();
}

TEST(ScriptFormat, ViolationsGiveTheirErrorKinds) {
    // Usually placed first as type 0, which makes the entry after it type 1. That is why a record
    // with field type 1 refers to itself.
    const std::string u8 = Type(1);
    const std::string body = std::string("\x09", 1);
    struct Case {
        const char* what;
        std::string bytes;
        E error;
    };
    // Limits are tested from both sides where possible: a set of 256 passes and 257 fails. An
    // internal procedure takes 9 bytes, a flag byte plus offset and length, so with a one-byte
    // body the stream is 38 long. Offset 37 with length 1 just fits, offset 38 points past the
    // last byte, and length 2 would end at 39. In the hand-written types, 0x81 is code 1 with the
    // export bit 0x80 set.
    const Case cases[] = {
        {"header only", Script(0, 0, 0, ""), E::None},
        {"27 bytes", Script(0, 0, 0, "").substr(0, 27), E::InvalidHeader},
        {"magic", "KELC" + Script(0, 0, 0, "").substr(4), E::InvalidHeader},
        {"version 11", Script(0, 0, 0, "", InvalidVal, 11), E::InvalidHeader},
        {"version 24", Script(0, 0, 0, "", InvalidVal, 24), E::InvalidHeader},
        {"version 12", Script(1, 0, 0, "\x01", InvalidVal, 12), E::None},
        {"code 0", Script(1, 0, 0, Type(0)), E::InvalidType},
        {"code 15", Script(1, 0, 0, Type(15)), E::InvalidType},
        {"code 27", Script(1, 0, 0, Type(27)), E::InvalidType},
        {"code 29", Script(1, 0, 0, Type(29)), E::InvalidType},
        {"code 28", Script(1, 0, 0, Type(28)), E::None},
        {"export name too long", Script(1, 0, 0, "\x81" + LE32(0x40000001)), E::InvalidType},
        {"export name cut", Script(1, 0, 0, "\x81" + LE32(5) + "AB"), E::UnexpectedEof},
        {"record of 0 fields", Script(2, 0, 0, u8 + Type(11, LE32(0))), E::UnexpectedEof},
        {"record field is itself", Script(2, 0, 0, u8 + Type(11, LE32(1) + LE32(1))),
         E::OutOfRange},
        {"record huge count", Script(2, 0, 0, u8 + Type(11, LE32(0xFFFFFFFF) + LE32(0))),
         E::UnexpectedEof},
        {"array of itself", Script(1, 0, 0, Type(12, LE32(0))), E::TypeMismatch},
        {"array of earlier", Script(2, 0, 0, u8 + Type(12, LE32(0))), E::None},
        {"static array of later", Script(2, 0, 0, Type(22, LE32(1) + LE32(1) + LE32(0)) + u8),
         E::TypeMismatch},
        {"static array too long",
         Script(2, 0, 0, u8 + Type(22, LE32(0) + LE32(0x20000000) + LE32(0))), E::UnexpectedEof},
        {"set of 256", Script(1, 0, 0, Type(23, LE32(256))), E::None},
        {"set of 257", Script(1, 0, 0, Type(23, LE32(257))), E::TypeMismatch},
        {"class name of 256", Script(1, 0, 0, Type(25, LE32(256) + std::string(256, 'A'))),
         E::UnexpectedEof},
        {"param modes of 256", Script(1, 0, 0, Type(21, LE32(256) + std::string(256, '\0'))),
         E::UnexpectedEof},
        {"interface cut", Script(1, 0, 0, "\x1a" + std::string(15, 'G')), E::UnexpectedEof},
        {"attribute of undefined type",
         Script(1, 0, 0, "\x01" + LE32(1) + LE32(1) + "A" + LE32(1) + LE32(0) + "\x05"),
         E::OutOfRange},
        {"attribute value without encoding",
         Script(3, 0, 0,
                u8 + Type(12, LE32(0)) + "\x01" + LE32(1) + LE32(1) + "A" + LE32(1) + LE32(1)),
         E::InvalidType},
        {"attribute name longer than the rest", Script(1, 0, 0, "\x01" + LE32(1) + LE32(9) + "A"),
         E::OutOfRange},
        // Procedure bodies: offset 28 + 9 = 37 is the first byte after a one-proc table.
        {"body ok", Script(0, 1, 0, std::string(1, '\0') + LE32(37) + LE32(1) + body), E::None},
        {"body at stream end", Script(0, 1, 0, std::string(1, '\0') + LE32(38) + LE32(1) + body),
         E::UnexpectedEof},
        {"body of length 0", Script(0, 1, 0, std::string(1, '\0') + LE32(37) + LE32(0) + body),
         E::UnexpectedEof},
        {"body too long", Script(0, 1, 0, std::string(1, '\0') + LE32(37) + LE32(2) + body),
         E::UnexpectedEof},
        {"negative offset",
         Script(0, 1, 0, std::string(1, '\0') + LE32(0xFFFFFFFF) + LE32(1) + body),
         E::UnexpectedEof},
        {"host decl longer than the rest", Script(0, 1, 0, "\x03\x01X" + LE32(2) + "d"),
         E::UnexpectedEof},
        {"host without decl", Script(0, 1, 0, "\x01\x01X"), E::None},
        {"variable of undefined type", Script(1, 0, 1, u8 + LE32(1) + "\x00"), E::InvalidType},
        {"variable exported", Script(1, 0, 1, u8 + LE32(0) + "\x01" + LE32(1) + "V"), E::None},
        {"main proc out of range", Script(0, 1, 0, "\x01\x01X", 1), E::NoMainProc},
        {"main proc in range", Script(0, 1, 0, "\x01\x01X", 0), E::None},
    };
    for (const Case& c : cases) {
        // A fresh image for each case, so no result depends on the one before; a mismatch is
        // reported with its label and the loop goes on.
        TPSScriptImage img;
        EXPECT_EQ(ParseScript(c.bytes, img).error, c.error) << c.what;
    }
}

TEST(ScriptFormat, SlotSizesAndRecordLayout) {
    std::vector<TPSTypeEntry> t(9);
    t[0].baseType = B::BaseDouble;
    t[1].baseType = B::BaseU8;
    t[2].baseType = B::BaseRecord;
    t[2].fieldTypes = {0, 1}; // 8-byte value then 1-byte value: 9 bytes, no padding
    t[3].baseType = B::BaseStaticArray;
    t[3].elementType = 2;
    t[3].elementCount = 3;
    t[4].baseType = B::BaseSet;
    // Sets take whole bytes, rounded up: 9 bits need 2 and 256 bits need 32.
    t[4].setBits = 9;
    t[5].baseType = B::BaseSet;
    t[5].setBits = 256;
    t[6].baseType = B::BaseStaticArray; // nested three times: saturates, never wraps
    t[6].elementType = 3;
    t[6].elementCount = PSMaxStaticArrayCount;
    // Entries 7 and 8 keep the maximum count and each wraps the entry before, so with N as that
    // count the sizes would be 27 * N, 27 * N * N and 27 * N * N * N. The last no longer fits in
    // 64 bits and must stop at UINT64_MAX.
    t[7] = t[6];
    t[7].elementType = 6;
    t[8] = t[6];
    t[8].elementType = 7;
    const auto sizes = ComputeSlotSizes(t);
    EXPECT_EQ(sizes[2], 9u);
    EXPECT_EQ(RecordFieldOffsets(t[2], sizes), (std::vector<std::uint64_t>{0, 8}));
    EXPECT_EQ(sizes[3], 27u);
    EXPECT_EQ(sizes[4], 2u);
    EXPECT_EQ(sizes[5], 32u);
    // The ull suffix makes the expected product 64 bits wide.
    EXPECT_EQ(sizes[6], 27ull * PSMaxStaticArrayCount);
    EXPECT_EQ(sizes[8], UINT64_MAX);

    EXPECT_EQ(BaseTypeSlotSize(B::BaseReturnAddress), 16u);
    EXPECT_EQ(BaseTypeSlotSize(B::BasePointer), 24u);
    EXPECT_EQ(BaseTypeSlotSize(B::BaseVariant), 24u);
    EXPECT_EQ(BaseTypeSlotSize(B::BaseExtended), 8u);
    EXPECT_EQ(BaseTypeName(B::BaseUnicodeString), "BaseUnicodeString");
    EXPECT_EQ(BaseTypeName(B::BaseTypeLink), "BaseTypeLink");
    // A value outside the enumeration gives an empty name instead of failing.
    EXPECT_EQ(BaseTypeName(static_cast<B>(100)), "");
}

TEST(ByteReader, FailedReadsLeaveThePositionAlone) {
    const std::string data("\x01\x02\x03", 3);
    TPSByteReader r(data);
    std::uint32_t v32 = 0;
    EXPECT_FALSE(r.U32(v32));
    EXPECT_EQ(r.Pos(), 0u);
    std::uint16_t v16 = 0;
    ASSERT_TRUE(r.U16(v16));
    // The earlier failed 4-byte read consumed nothing, so this starts at the first byte: 0x01 is
    // the low half and 0x02 the high one.
    EXPECT_EQ(v16, 0x0201);
    std::string_view rest;
    EXPECT_FALSE(r.Bytes(2, rest));
    EXPECT_FALSE(r.Seek(4));
    // One byte is left. This read succeeds only if neither the refused 2-byte read nor the refused
    // seek beyond the 3-byte end moved the position.
    ASSERT_TRUE(r.Bytes(1, rest));
    EXPECT_TRUE(r.AtEnd());
    std::uint8_t v8 = 0;
    EXPECT_FALSE(r.U8(v8));
}

} // namespace
} // namespace nelvora
