// Class tests and casts of the script: `is` and `as` against the standard classes (TObject,
// TPersistent, TComponent), checked in the compiled code and by running scripts that hold
// nil objects (the runtime constructs none of these classes).

#include "../component_script.h"
#include "../runtime/loader_script.h"
#include "uPSComponent.h"
#include "uPSDisasm.h"

#include <gtest/gtest.h>

#include <regex>

namespace nelvora::ps::test {
namespace {

// Compiles short scripts with `is` and `as`, then checks the disassembly, the printed output or
// the compiler's messages. ClassScript registers Print and the standard classes from OnCompile, so
// that the scripts can name them. Each script starts with kDecls, which fixes the numbers of the
// globals seen in the disassembly and the line numbers seen in the messages.
struct ClassScript : ComponentScript {
    ClassScript() {
        s.OnCompile = [](TPSScript& sc) {
            sc.addHostFunction(&OutHost, "procedure Print(S: string);");
            RegisterStandardClasses(sc.Comp());
        };
    }
    // Gives a listing of the compiled script, so it is called after a successful Compile().
    std::string Disassembly() {
        std::string out;
        s.Comp().GetOutput(out);
        return DisassembleScript(out);
    }
};

constexpr const char* kDecls = "var o: TObject; p: TPersistent; c: TComponent; b: Boolean;\n";

TEST(CompilerClasses, IsComparesWithTheClassTypeNumber) {
    ClassScript cs;
    ASSERT_TRUE(cs.Compile(std::string(kDecls) + "begin b := o is TComponent; end."))
        << cs.Messages();
    const std::string dis = cs.Disassembly();
    std::smatch m;
    ASSERT_TRUE(std::regex_search(dis, m, std::regex(R"(T(\d+) BaseClass TCOMPONENT)"))) << dis;
    // opCompare 7 into the Boolean global, with the object and the type number as a constant.
    EXPECT_NE(dis.find("opCompare           is, G3, G0, T"), std::string::npos) << dis;
    // m[1] is the number in the type record of TCOMPONENT. The constant must carry the same
    // number, or the test would be against some other class.
    EXPECT_TRUE(std::regex_search(dis, std::regex("is, G3, G0, T\\d+\\(" + m[1].str() + "\\)")))
        << dis;
}

TEST(CompilerClasses, AsCopiesTheObjectThenChecksItsClass) {
    ClassScript cs;
    ASSERT_TRUE(cs.Compile(std::string(kDecls) + "begin c := o as TComponent; end."))
        << cs.Messages();
    const std::string dis = cs.Disassembly();
    std::smatch m;
    ASSERT_TRUE(std::regex_search(dis, m, std::regex(R"(T(\d+) BaseClass TCOMPONENT)"))) << dis;
    // The copy into c (G2) comes first, and calcAs in the very next instruction checks G2, not o.
    EXPECT_TRUE(std::regex_search(
        dis,
        std::regex("opAssign +G2, G0\\n +\\w+ +opCalc +calcAs, G2, T\\d+\\(" + m[1].str() + "\\)")))
        << dis;
}

TEST(CompilerClasses, NilObjectsRun) {
    ClassScript cs;
    ASSERT_TRUE(cs.Compile(std::string(kDecls) +
                           "begin\n"
                           "  if nil is TObject then Print('nil is') else Print('nil is not');\n"
                           "  if o is TObject then Print('o is') else Print('o is not');\n"
                           "  c := o as TComponent; if c = nil then Print('c nil');\n"
                           "  p := nil as TPersistent; o := (c as TPersistent) as TObject;\n"
                           "  b := not (p is TComponent) and (o = nil); if b then Print('b');\n"
                           "end."))
        << cs.Messages() << cs.s.Exec().exceptionMessage();
    // The list is shared between tests, so lines from earlier runs are removed first.
    Printed().clear();
    EXPECT_TRUE(cs.s.Execute());
    // Nil is no instance of any class for `is`, but it passes through `as` unchanged and without
    // an error.
    EXPECT_EQ(Printed(), (std::vector<std::string>{"nil is not", "o is not", "c nil", "b"}));
}

TEST(CompilerClasses, WrongOperandsAreReported) {
    struct Case {
        const char* body;
        const char* error;
    };
    const Case cases[] = {
        {"b := 1 is TObject;", "[Error] (3:10): Type mismatch"},
        {"b := o is Integer;", "[Error] (3:20): Class type expected"},
        {"b := o is c;", "[Error] (3:10): Type mismatch"},
        {"o := b as TObject;", "[Error] (3:10): Type mismatch"},
        {"c := o as TObject;", "[Error] (3:8): Type mismatch"},
    };
    for (const auto& k : cases) {
        ClassScript cs;
        EXPECT_FALSE(cs.Compile(std::string(kDecls) + "begin\n  " + k.body + "\nend."));
        const auto texts = cs.s.CompilerMessageTexts();
        ASSERT_FALSE(texts.empty()) << k.body;
        EXPECT_EQ(texts.back(), k.error) << k.body;
    }
}

} // namespace
} // namespace nelvora::ps::test
