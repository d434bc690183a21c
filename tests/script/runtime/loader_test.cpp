// The loader: every check of the compiled format with its error kind, the binding of host
// procedures, and what a successful or failed load leaves in the executor.

#include "uPSRuntime.h"
#include "uPSStream.h"
#include "uPSUtils.h"
#include "uPSValues.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nelvora::ps {
namespace {

using BT = TPSBaseType;
using K = TIFException;

// Only the base type is set. Everything else keeps its default, so the helpers below, and tests
// that need attributes or names, fill in the rest.
TPSTypeEntry T(BT bt) {
    TPSTypeEntry t;
    t.baseType = bt;
    return t;
}
// The numbers are indexes into the same type table. They are legal only when lower than the
// record's own index, which is why the order of the list given to Script matters.
TPSTypeEntry Rec(std::vector<std::uint32_t> fields) {
    TPSTypeEntry t = T(BT::BaseRecord);
    t.fieldTypes = std::move(fields);
    return t;
}
TPSTypeEntry StaticArr(std::uint32_t elem, std::uint32_t count) {
    TPSTypeEntry t = T(BT::BaseStaticArray);
    t.elementType = elem;
    t.elementCount = count;
    return t;
}
TPSTypeEntry Set(std::uint32_t bits) {
    TPSTypeEntry t = T(BT::BaseSet);
    t.setBits = bits;
    return t;
}
TPSProcEntry Internal() {
    TPSProcEntry p;
    p.flags = procHasDecl;
    p.name = "!MAIN";
    p.decl = "-1";
    return p;
}
// The default declaration is a single zero byte. It is built with an explicit length because a
// plain literal would end at the zero and give an empty string.
TPSProcEntry External(std::string name, std::string decl = std::string("\0", 1)) {
    TPSProcEntry p;
    // The external flag makes the loader bind the entry to a host routine by name or import text
    // instead of reading a body offset and length.
    p.flags = procExternal | procHasDecl;
    p.name = std::move(name);
    p.decl = std::move(decl);
    return p;
}

// Serialises the tables with the real writer, so a test can put bad values in the tables or patch
// single bytes of an otherwise well-formed script afterwards. By default it writes version 23 and
// no main procedure.
std::string Script(std::vector<TPSTypeEntry> types, std::vector<TPSProcEntry> procs = {},
                   std::vector<TPSVarEntry> vars = {}, std::uint32_t version = 23,
                   std::uint32_t mainProc = InvalidVal) {
    TPSScriptImage img;
    img.header.formatVersion = version;
    img.header.mainProcNo = mainProc;
    img.types = std::move(types);
    img.procs = std::move(procs);
    img.vars = std::move(vars);
    return WriteScript(img);
}

// Overwrites four bytes in place and never grows the string, so `at + 4` must not exceed its size.
// The value is copied in the host's byte order, which has to match that of the format.
void Put32(std::string& s, std::size_t at, std::uint32_t v) {
    std::memcpy(s.data() + at, &v, 4);
}

// Gives the tests an address to bind and compare. No test here runs a script that calls it.
bool Dummy(TPSExec&, TPSExternalProcRec&, TPSStack&, TPSStack&) {
    return true;
}

// One input and the result expected from it. The bytes are held in a std::string because they
// contain zeros.
struct Case {
    const char* name;
    std::string bytes;
    K kind; // ErNoError: loads
};

// Builds the table of good and bad scripts. Cases sit in pairs around a limit where possible, so
// that moving a check by one makes a row fail. Byte patches rely on the header taking 28 bytes,
// with the version at offset 4 and the first entry at offset 28.
std::vector<Case> Cases() {
    std::vector<Case> c;
    // With no types, procedures or variables the script is just its header, which makes it the
    // base for all the header cases.
    const std::string empty = Script({});
    c.push_back({"28-byte empty script", empty, K::ErNoError});
    c.push_back({"no bytes", "", K::erInvalidHeader});
    c.push_back({"27 bytes", empty.substr(0, 27), K::erInvalidHeader});
    std::string magic = empty;
    magic[0] = 'X';
    c.push_back({"wrong magic", magic, K::erInvalidHeader});
    std::string v11 = empty, v24 = empty, v12 = empty;
    // Versions 12 to 23 are accepted, so 11 and 24 are the nearest refused values. An empty script
    // has no entries whose layout could depend on the version, so only the header check is
    // exercised.
    Put32(v11, 4, 11);
    Put32(v24, 4, 24);
    Put32(v12, 4, 12);
    c.push_back({"version 11", v11, K::erInvalidHeader});
    c.push_back({"version 24", v24, K::erInvalidHeader});
    c.push_back({"version 12", v12, K::ErNoError});

    for (std::uint8_t code : {0, 15, 27, 29, 127}) {
        std::string s = Script({T(BT::BaseU8)});
        // Byte 28 is the first after the header, here the base type code of the only type.
        s[28] = static_cast<char>(code);
        c.push_back({"refused base type code", s, K::erInvalidType});
    }
    // Version 20 reads no attribute blocks; 21 needs one after every type.
    c.push_back({"version 20 without attribute blocks",
                 Script({T(BT::BaseU8), T(BT::BaseS32)}, {}, {}, 20), K::ErNoError});
    c.push_back({"version 21 with attribute blocks",
                 Script({T(BT::BaseU8), T(BT::BaseS32)}, {}, {}, 21), K::ErNoError});
    // Written as version 20, the script ends right after the type. Relabelled as 21, it makes the
    // loader look for an attribute block where no bytes are left.
    std::string v21cut = Script({T(BT::BaseU8)}, {}, {}, 20);
    Put32(v21cut, 4, 21);
    c.push_back({"version 21 missing its attribute block", v21cut, K::ErOutOfRange});
    std::string v20extra = Script({T(BT::BaseU8), T(BT::BaseU8)}, {}, {}, 21);
    Put32(v20extra, 4, 20); // the block's count bytes are now read as the next type byte (0)
    c.push_back({"version 20 given attribute blocks", v20extra, K::erInvalidType});

    c.push_back({"set of 256 bits", Script({Set(256)}), K::ErNoError});
    c.push_back({"set of 257 bits", Script({Set(257)}), K::ErTypeMismatch});
    c.push_back({"record with no fields", Script({Rec({})}), K::erUnexpectedEof});
    // A field must refer to an entry already read. At index 0 no field number is valid, so both
    // the later type 1 and the record itself (0) are out of range.
    c.push_back({"record field defined later", Script({Rec({1}), T(BT::BaseU8)}), K::ErOutOfRange});
    c.push_back({"record naming itself", Script({Rec({0})}), K::ErOutOfRange});
    c.push_back({"static array of an earlier type", Script({T(BT::BaseU8), StaticArr(0, 4)}),
                 K::ErNoError});
    // Arrays follow the same earlier-types-only rule as records but report a type mismatch instead
    // of a range error.
    c.push_back({"static array naming itself", Script({StaticArr(0, 4)}), K::ErTypeMismatch});
    c.push_back({"static array naming a later type", Script({StaticArr(1, 4), T(BT::BaseU8)}),
                 K::ErTypeMismatch});
    // One above the largest element count accepted; 0x1FFFFFFF itself is used by the globals case
    // at the end.
    c.push_back({"static array over 0x1FFFFFFF", Script({T(BT::BaseU8), StaticArr(0, 0x20000000)}),
                 K::erUnexpectedEof});
    // This entry is number 0 and its element type is left unset, so it refers to itself.
    TPSTypeEntry dynSelf = T(BT::BaseArray);
    c.push_back({"dynamic array naming itself", Script({dynSelf}), K::ErTypeMismatch});
    TPSTypeEntry longClass = T(BT::BaseClass);
    // One byte longer than the 255 allowed for a class name.
    longClass.className.assign(256, 'C');
    c.push_back({"class name of 256 bytes", Script({longClass}), K::erUnexpectedEof});
    const std::string cut = Script({T(BT::BaseU8), Rec({0, 0})});
    // Removing six bytes takes away the trailing attribute count and part of the last field
    // number, so the failure lies in the record itself and not in its attribute block.
    c.push_back({"cut inside a type entry", cut.substr(0, cut.size() - 6), K::erUnexpectedEof});

    // Procedures.
    std::string atEnd = Script({}, {Internal()}, {}, 23, 0);
    // The procedure entry starts at 28 with a flags byte, so its body offset is at 29 and its body
    // length at 33.
    Put32(atEnd, 29, static_cast<std::uint32_t>(atEnd.size())); // offset == stream length
    c.push_back({"body offset at the end of the stream", atEnd, K::erUnexpectedEof});
    std::string zeroLen = Script({}, {Internal()}, {}, 23, 0);
    Put32(zeroLen, 33, 0);
    c.push_back({"body length 0", zeroLen, K::erUnexpectedEof});
    std::string pastEnd = Script({}, {Internal()}, {}, 23, 0);
    Put32(pastEnd, 33, 2);
    c.push_back({"body past the end", pastEnd, K::erUnexpectedEof});
    std::string negative = Script({}, {Internal()}, {}, 23, 0);
    // Read as a signed number this is -16, which must be refused before it is used as a position.
    Put32(negative, 29, 0xFFFFFFF0u);
    c.push_back({"negative body offset", negative, K::erUnexpectedEof});
    std::string longDecl = Script({}, {External("OUT")});
    // After the flags byte at 28 come the name's length byte and the three letters of OUT, which
    // puts the declaration length at 33. A name of another length would move it.
    Put32(longDecl, 33, 0x7FFFFFFF); // the declaration's byte count
    c.push_back({"declaration longer than the stream", longDecl, K::erUnexpectedEof});
    c.push_back(
        {"unregistered host routine", Script({}, {External("NOSUCHROUTINE")}), K::erCannotImport});
    // Procedure numbers start at 0, so with one procedure the number 1 is the first invalid one.
    // InvalidVal in the next case means that there is no main procedure, which is not an error.
    c.push_back(
        {"main procedure number = count", Script({}, {Internal()}, {}, 23, 1), K::erNoMainProc});
    c.push_back({"main procedure number 0xFFFFFFFF", Script({}, {Internal()}, {}, 23, InvalidVal),
                 K::ErNoError});

    // Variables and attributes.
    c.push_back({"variable type index = type count", Script({T(BT::BaseU8)}, {}, {{1, false, ""}}),
                 K::erInvalidType});
    TPSTypeEntry withAttr = T(BT::BaseU8);
    // The value names type 0, the entry that carries the attribute. That entry does not yet count
    // as an earlier type while its own attributes are being read.
    withAttr.attributes.push_back({"ATTR", {{0, BT::BaseS32, std::string(4, '\1')}}});
    c.push_back(
        {"attribute value of a later type", Script({withAttr, T(BT::BaseS32)}), K::ErOutOfRange});
    TPSTypeEntry badAttr = Rec({0});
    // Type 1 does come earlier, so the index check passes. The load fails because a record value
    // cannot be stored in an attribute.
    badAttr.attributes.push_back({"ATTR", {{1, BT::BaseRecord, ""}}});
    c.push_back({"attribute value without an encoding", Script({T(BT::BaseU8), Rec({0}), badAttr}),
                 K::erInvalidType});
    // Globals far beyond any learner's script are refused before anything is allocated.
    std::vector<TPSVarEntry> huge(40, TPSVarEntry{2, false, ""});
    // One such array takes 8 * 0x1FFFFFFF = 4294967288 bytes, which still fits in 32 bits, and
    // type 2 wraps one of them. Forty globals of it need about 160 GiB, so the total has to be
    // summed in a wider type than a single size.
    c.push_back({"globals of terabytes",
                 Script({T(BT::BaseDouble), StaticArr(0, 0x1FFFFFFF), StaticArr(1, 1)}, {}, huge),
                 K::erOutOfMemory});
    return c;
}

TEST(Loader, EveryCheckReportsItsErrorKind) {
    for (const Case& c : Cases()) {
        // A new executor for each case keeps the state left by one load from hiding a fault in the
        // next.
        TPSExec ex;
        const bool ok = ex.load(c.bytes);
        EXPECT_EQ(ok, c.kind == K::ErNoError) << c.name;
        EXPECT_EQ(ex.exceptionCode(), c.kind) << c.name << ": " << ex.exceptionMessage();
        EXPECT_EQ(ex.status(), ok ? TPSStatus::Loaded : TPSStatus::NotLoaded) << c.name;
        if (!ok) {
            // A refused script must leave no partly filled tables, even when the error comes after
            // several entries were read.
            EXPECT_TRUE(ex.types().empty() && ex.procs().empty()) << c.name;
            EXPECT_EQ(ex.globalVars().count(), 0u) << c.name;
            EXPECT_EQ(ex.exceptionProcNo(), InvalidVal) << c.name;
        }
    }
}

TEST(Loader, EmptyScriptLoadsAndRunsWithoutMainOrError) {
    TPSExec ex;
    ASSERT_TRUE(ex.load(Script({})));
    // A false result from run() does not by itself mean a script error. With no main procedure
    // there is nothing to run, and the exception code stays clear.
    EXPECT_FALSE(ex.run());
    EXPECT_EQ(ex.exceptionCode(), K::ErNoError);
    // An empty byte string twice: the same answer each time.
    for (int i = 0; i < 2; ++i) {
        EXPECT_FALSE(ex.load(""));
        EXPECT_EQ(ex.exceptionMessage(), "Invalid Header");
    }
}

TEST(Loader, LayoutsOfRecordsSetsAndStaticArrays) {
    TPSExec ex;
    TPSTypeEntry exported = T(BT::BaseS32);
    exported.exported = true;
    exported.exportName = "MYINT";
    // The types are numbered 0 to 6 in this order. The globals are a record (type 2), the exported
    // integer (6) and the array of records (5).
    ASSERT_TRUE(ex.load(Script({T(BT::BaseDouble), T(BT::BaseU8), Rec({0, 1}), Set(9), Set(256),
                                StaticArr(2, 3), exported},
                               {}, {{2, false, ""}, {6, true, "COUNTER"}, {5, false, ""}})))
        << ex.exceptionMessage();
    const auto& t = ex.types();
    EXPECT_EQ(t[2]->realSize(), 9u); // no padding after the double
    EXPECT_EQ(static_cast<const TPSTypeRec_Record&>(*t[2]).fieldOffsets,
              (std::vector<std::uint32_t>{0, 8}));
    // Nine bits round up to 2 bytes and 256 bits take 32. Three packed records of 9 bytes make 27.
    EXPECT_EQ(t[3]->realSize(), 2u);
    EXPECT_EQ(t[4]->realSize(), 32u);
    EXPECT_EQ(t[5]->realSize(), 27u);
    EXPECT_EQ(t[6]->exportName, "MYINT");
    EXPECT_EQ(t[6]->exportNameHash, MakeHash("MYINT"));
    // Globals start zeroed; exported ones are listed by number.
    ASSERT_EQ(ex.globalVars().count(), 3u);
    for (std::uint32_t i = 0; i < 3; ++i) {
        const auto* p = static_cast<const std::uint8_t*>(ex.globalVars().itemData(i));
        const std::uint32_t size = ex.globalVars().itemType(i)->realSize();
        EXPECT_EQ(std::count(p, p + size, 0), static_cast<std::ptrdiff_t>(size));
    }
    ASSERT_EQ(ex.exportedVars().size(), 1u);
    EXPECT_EQ(ex.exportedVars()[0].name, "COUNTER");
    // The entry keeps the variable's position among all globals, not its position among the
    // exported ones.
    EXPECT_EQ(ex.exportedVars()[0].varNo, 1u);
    EXPECT_EQ(ex.valueStack().count(), 0u);
}

TEST(Loader, AttributeValuesAreLoadedIntoSlots) {
    TPSExec ex;
    std::string minus5(4, '\0');
    Put32(minus5, 0, static_cast<std::uint32_t>(-5));
    TPSScriptImage img;
    img.types = {T(BT::BaseS32), T(BT::BaseString), T(BT::BaseU8)};
    // Both values refer to types 0 and 1, which come before the type that carries them. They are
    // listed in reverse type order to show that slots follow the order of the values.
    img.types[2].attributes.push_back(
        {"NOTE", {{1, BT::BaseString, "hello"}, {0, BT::BaseS32, minus5}}});
    ASSERT_TRUE(ex.load(WriteScript(img))) << ex.exceptionMessage();
    const auto& a = ex.types()[2]->attributes;
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].typeName, "NOTE");
    ASSERT_TRUE(a[0].values);
    ASSERT_EQ(a[0].values->count(), 2u);
    EXPECT_EQ(getAnsiString(a[0].values->itemData(0), a[0].values->itemType(0)), "hello");
    EXPECT_EQ(getInt(a[0].values->itemData(1), a[0].values->itemType(1)), -5);
}

TEST(Loader, HostProceduresBindByNameAndTheLaterRegistrationWins) {
    TPSExec ex;
    // Only the addresses are used: the pointer found in ext1 tells which of the two registrations
    // was bound.
    int first = 0, second = 0;
    ex.registerFunctionName("twice", &Dummy, &first, nullptr);
    ex.registerFunctionName("Twice", &Dummy, &second, nullptr);
    ASSERT_TRUE(ex.load(Script({}, {External("TWICE")}))) << ex.exceptionMessage();
    const auto& p = static_cast<const TPSExternalProcRec&>(*ex.procs()[0]);
    EXPECT_EQ(p.ext1, &second);
    EXPECT_EQ(p.handler, &Dummy);
    // The lookup is exact after upper-casing the registration: a lower-case name is not found.
    EXPECT_FALSE(ex.load(Script({}, {External("twice")})));
    EXPECT_EQ(ex.exceptionMessage(), "Cannot Import twice");
}

TEST(Loader, CannotImportNamesTheRoutineCutAtAControlByte) {
    TPSExec ex;
    // The literal is split because D, E and F are hex digits and would otherwise be taken into the
    // \x05 escape. The length is 3 + 1 + 3 = 7.
    EXPECT_FALSE(ex.load(Script({}, {External(std::string("ABC\x05"
                                                          "DEF",
                                                          7))})));
    EXPECT_EQ(ex.exceptionMessage(), "Cannot Import ABC");
    // No name: the import text stands in, cut before its binary signature bytes.
    EXPECT_FALSE(ex.load(Script({}, {External("", std::string("class:TFOO|BAR|\0\1", 17))})));
    EXPECT_EQ(ex.exceptionMessage(), "Cannot Import class:TFOO|BAR|");
    // No ":" selects the empty resolver name: only resolvers registered without a name apply.
    EXPECT_FALSE(ex.load(Script({}, {External("", "plain")})));
    ex.registerSpecialImport(
        "",
        [](TPSExec&, TPSExternalProcRec& p, void*) {
            // The resolver has to set the handler itself; its return value tells the loader
            // whether it accepted the import.
            p.handler = &Dummy;
            return p.decl == "plain";
        },
        nullptr);
    // The script that failed above now loads on the same executor, so resolvers are looked up at
    // each load and a failed load does not block the next.
    EXPECT_TRUE(ex.load(Script({}, {External("", "plain")}))) << ex.exceptionMessage();
}

TEST(Loader, IntfImportsAreBoundByTheBuiltInResolver) {
    TPSExec ex;
    std::string decl = "intf:.";
    decl += std::string("\3\0\0\0", 4); // method slot 3
    decl += std::string("\0\1\0", 3);   // convention 0, result, one value parameter
    ASSERT_TRUE(ex.load(Script({}, {External("", decl)}))) << ex.exceptionMessage();
    const auto& p = static_cast<const TPSExternalProcRec&>(*ex.procs()[0]);
    EXPECT_NE(p.handler, nullptr);
    // Binding strips the prefix, the slot number and the convention byte, leaving only the result
    // byte and the parameter byte.
    EXPECT_EQ(p.decl, std::string("\1\0", 2));
}

TEST(Loader, AFailedLoadDropsTheScriptLoadedBefore) {
    TPSExec ex;
    // The first script has a type, a main procedure and a global, so each of the checks below
    // would notice something left over from it.
    ASSERT_TRUE(ex.load(Script({T(BT::BaseS32)}, {Internal()}, {{0, false, ""}}, 23, 0)));
    EXPECT_FALSE(ex.load(Script({Set(300)})));
    EXPECT_EQ(ex.status(), TPSStatus::NotLoaded);
    EXPECT_TRUE(ex.types().empty());
    EXPECT_EQ(ex.globalVars().count(), 0u);
    EXPECT_EQ(ex.exceptionCode(), K::ErTypeMismatch);
    EXPECT_FALSE(ex.run());
}

TEST(Loader, ClearingTheRegistrationsKeepsTheBuiltIns) {
    TPSExec ex;
    ex.registerFunctionName("MINE", &Dummy, nullptr, nullptr);
    ex.clearFunctionList();
    // The lookup uses the upper-case form, as names are stored that way. Clearing removes host
    // registrations, while the routines listed next must survive for scripts loaded later.
    EXPECT_EQ(ex.findRegisteredProc("MINE"), nullptr);
    for (const char* n : {"INTTOSTR", "LENGTH", "ROUND", "VARTYPE", "WSTRSET", "!ASSIGNED"})
        EXPECT_NE(ex.findRegisteredProc(n), nullptr) << n;
}

} // namespace
} // namespace nelvora::ps
