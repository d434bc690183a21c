// Interface types declared by text, in a script or by the host (AddTypeS), and calls of their
// methods through "intf:." entries: the compiled entries and type records, a run through a
// native object, and the errors of the declaration grammar.

#include "../runtime/loader_script.h"
#include "compiler_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace nelvora::ps::test {
namespace {

using nelvora::testing::Compile;

// A native object whose method table continues after the three IUnknown slots.
struct Counter : IPSUnknown {
    bool queryInterface(const std::array<std::uint8_t, 16>&, IPSUnknown*& out) override {
        out = nullptr;
        return false;
    }
    std::uint32_t addRef() override { return ++refs; }
    std::uint32_t release() override { return --refs; }
    virtual std::int32_t scaled(std::int32_t x) { return x * factor; } // slot 3
    virtual void bump(std::int32_t& x) { x += 100; }                   // slot 4
    std::uint32_t refs = 1;
    std::int32_t factor = 7;
};
Counter gCounter;

// function MakeCounter: ICounter; the interface result comes back through a hidden pointer.
void MakeCounter(IPSUnknown** result) {
    if (*result) (*result)->release();
    gCounter.addRef();
    *result = &gCounter;
}

constexpr const char* kScriptIntf =
    "type IMy = interface(IUnknown) ['{12345678-9ABC-DEF0-1122-334455667788}']\n"
    "  function Get(a: Integer; var b: string): Integer; stdcall;\n"
    "  procedure Put;\n"
    "end;\n"
    "IMore = interface(IMy)\n"
    "  procedure Extra(x: IMore);\n"
    "end;\n"
    "var i: IMore; j: IMy; n: Integer; s: string;\n";

const TPSProcEntry* FindDecl(const TPSScriptImage& img, std::string_view decl) {
    auto it = std::find_if(img.procs.begin(), img.procs.end(),
                           [&](const TPSProcEntry& p) { return p.decl == decl; });
    return it == img.procs.end() ? nullptr : &*it;
}

TEST(CompilerInterfaces, ScriptInterfacesCallTheirSlotsThroughIntfEntries) {
    auto r = Compile(std::string(kScriptIntf) +
                     "begin i := nil; j := nil; n := i.Get(1, s); i.Extra(i); i.Put; i.Put; end.");
    ASSERT_TRUE(r.ok && r.parsed) << r.Errors();
    // Slots count on from the parent's: IUnknown has 3, IMy adds Get (3) and Put (4).
    using namespace std::string_literals;
    EXPECT_TRUE(FindDecl(r.image, "intf:.\3\0\0\0\3\1\0\1"s)); // stdcall, result, value, var
    EXPECT_TRUE(FindDecl(r.image, "intf:.\4\0\0\0\0\0"s));
    EXPECT_TRUE(FindDecl(r.image, "intf:.\5\0\0\0\0\0\0"s));
    // One entry per method, however often it is called.
    EXPECT_EQ(std::count_if(r.image.procs.begin(), r.image.procs.end(),
                            [](const TPSProcEntry& p) { return p.decl.rfind("intf:.", 0) == 0; }),
              3);
    // The GUID as the type record carries it.
    const std::array<std::uint8_t, 16> guid = {0x78, 0x56, 0x34, 0x12, 0xBC, 0x9A, 0xF0, 0xDE,
                                               0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    EXPECT_TRUE(std::any_of(r.image.types.begin(), r.image.types.end(), [&](const auto& t) {
        return t.baseType == TPSBaseType::BaseInterface && t.guid == guid;
    }));
}

TEST(CompilerInterfaces, CallOnNilInterfaceIsARuntimeError) {
    const Compiled c = CompileScript(std::string(kScriptIntf) + "begin n := i.Get(1, s); end.");
    ASSERT_TRUE(c.ok) << c.errors;
    TPSExec ex;
    ASSERT_TRUE(ex.load(c.bytes)) << ex.exceptionMessage();
    EXPECT_FALSE(ex.run());
    EXPECT_EQ(ex.exceptionCode(), TIFException::erNullPointerException);
}

TEST(CompilerInterfaces, HostInterfaceMethodsRunOnTheNativeObject) {
    TPSPascalCompiler comp;
    comp.OnUses = [](TPSPascalCompiler& s, const std::string&) {
        s.AddDeclaredFunction("procedure Print(S: string);");
        s.AddTypeS("ICounter", "interface(IUnknown) ['{00000001-0000-0000-0000-000000000001}'] "
                               "function Scaled(x: Integer): Integer; procedure Bump(var x: "
                               "Integer); end");
        s.AddDeclaredFunction("function MakeCounter: ICounter;");
        return true;
    };
    // A reference also goes into a variable of the parent type and back out through nil.
    ASSERT_TRUE(comp.Compile("var c: ICounter; u: IUnknown; n: Integer;\n"
                             "begin c := MakeCounter; u := c; n := 1; c.Bump(n);\n"
                             "  Print(IntToStr(c.Scaled(n) + MakeCounter.Scaled(1)));\n"
                             "  if u <> nil then Print('u'); c := nil; u := nil;\n"
                             "  if c = nil then Print('nil'); end."));
    std::string bytes;
    ASSERT_TRUE(comp.GetOutput(bytes));
    TPSExec ex;
    Printed().clear();
    registerHostFunction(ex, &OutHost, "Print");
    registerHostFunction(ex, &MakeCounter, "MakeCounter");
    ASSERT_TRUE(ex.load(bytes)) << ex.exceptionMessage();
    EXPECT_TRUE(ex.run()) << ex.exceptionMessage();
    EXPECT_EQ(Printed(), (std::vector<std::string>{"714", "u", "nil"})); // 101 * 7 + 1 * 7
    EXPECT_EQ(gCounter.refs, 1u); // every reference was released
}

TEST(CompilerInterfaces, DeclarationErrors) {
    struct Case {
        const char* script;
        const char* error;
    };
    const Case cases[] = {
        {"type I = interface(Integer) end;\nbegin end.", "[Error] (1:20): Type mismatch"},
        {"type I = interface(INope) end;\nbegin end.", "[Error] (1:20): Unknown type 'INope'"},
        {"type I = interface ['{1234}'] end;\nbegin end.", "[Error] (1:21): Syntax error"},
        {"type I = interface [42] end;\nbegin end.", "[Error] (1:21): String Expected"},
        {"type I = interface procedure A; function A: Integer; end;\nbegin end.",
         "[Error] (1:42): Duplicate identifier 'A'"},
        {"type I = interface procedure A; foo; end;\nbegin end.", "[Error] (1:33): 'END' expected"},
        {"type I = interface procedure A; end;\nvar x: I;\nbegin x.B; end.",
         "[Error] (3:9): Unknown identifier 'B'"},
        {"type I = interface function A(n: Integer): Integer; end;\nvar x: I;\n"
         "begin x.A; end.",
         "[Error] (3:8): Invalid number of parameters"},
    };
    for (const auto& k : cases) {
        auto r = Compile(k.script);
        EXPECT_FALSE(r.ok) << k.script;
        ASSERT_FALSE(r.messages.empty()) << k.script;
        EXPECT_EQ(r.messages.back(), k.error) << k.script;
    }
}

} // namespace
} // namespace nelvora::ps::test
