// The script component: compile and run sequencing, the registration gate, Stop and Running,
// the line hook, units, the standard classes and the preprocessor path.

#include "../component_script.h"
#include "uPSComponent.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nelvora::ps {
namespace {

// Host routines are registered as plain function pointers and carry no state of their own, so they
// report through this list. Tests read the order and the values of the script's calls from it.
std::vector<int> gNotes;
// The component that Reenter and StopMe act on. The fixture's constructor sets it, so it must
// point to the fixture of the running test before a script calls either routine.
TPSScript* gScript = nullptr;

void Note(std::int32_t x) {
    gNotes.push_back(x);
}
// Meant to be called by a script, when the component is already running, so that the nested
// Execute is refused.
void Reenter() {
    gScript->Execute();
}
void StopMe() {
    gScript->Stop();
}

// GoogleTest builds a new fixture for each test, so every test begins with an empty list and its
// own component. The script helper is a base class, which puts s, Compile and Messages in reach of
// the test bodies.
struct ComponentTest : ::testing::Test, test::ComponentScript {
    ComponentTest() {
        gNotes.clear();
        gScript = &s;
        // Registration sits in OnCompile because addHostFunction is refused outside a compile. The
        // handler runs again for each Compile, so tests that compile several times have the
        // routines each time.
        s.OnCompile = [](TPSScript& sc) {
            sc.addHostFunction(&Note, "procedure Note(x: Integer);");
            sc.addHostFunction(&Reenter, "procedure Reenter;");
            sc.addHostFunction(&StopMe, "procedure StopMe;");
            RegisterStandardClasses(sc.Comp());
        };
    }
};

TEST_F(ComponentTest, CompilesAndExecutesTwiceFromTheStart) {
    // The global g starts at 0, so the first run notes 1. The second finds 1 and notes 2, where a
    // reset of the globals would give 1 again.
    ASSERT_TRUE(Compile("var g: Integer;\nbegin g := g + 1; Note(g); end.")) << Messages();
    EXPECT_TRUE(s.Execute());
    EXPECT_TRUE(s.Execute());
    // Each run starts the main block from its beginning; globals keep their values.
    EXPECT_EQ(gNotes, (std::vector<int>{1, 2}));
    EXPECT_FALSE(s.Running());
}

TEST_F(ComponentTest, RegistrationGateIsOpenOnlyDuringTheCompile) {
    EXPECT_FALSE(s.addHostFunction(&Note, "procedure Late(x: Integer);"));
    ASSERT_TRUE(Compile("begin Note(1); end.")) << Messages();
    EXPECT_FALSE(s.RegistrationGateOpen());
    EXPECT_FALSE(s.addHostFunction(&Note, "procedure Late(x: Integer);"));
    // The lookup uses the upper-case name. Finding nothing shows that a refused registration
    // leaves no routine behind in the executor.
    EXPECT_EQ(s.Exec().findRegisteredProc("LATE"), nullptr);
    // A failed compile leaves the gate open.
    EXPECT_FALSE(Compile("begin Nope(1); end."));
    EXPECT_TRUE(s.RegistrationGateOpen());
}

TEST_F(ComponentTest, UnparsableDeclarationIsRefusedAndLeavesTheRoutineUndeclared) {
    bool accepted = true;
    // This replaces the fixture's handler, so Note and the others are not registered here. The
    // flag starts as true, so the test also fails if the handler is never called.
    s.OnCompile = [&](TPSScript& sc) { accepted = sc.addHostFunction(&Note, "procedure (x"); };
    EXPECT_TRUE(Compile("begin end."));
    EXPECT_FALSE(accepted);
}

TEST_F(ComponentTest, StopAndExecuteRefuseTheWrongState) {
    try {
        s.Stop();
        // Reached only if Stop returns normally. Without it, a Stop that throws nothing would pass
        // unnoticed.
        FAIL() << "Stop on an idle component";
    } catch (const EPSScriptError& e) {
        EXPECT_STREQ(e.what(), "Not running");
    }
    // Execute from inside a run: the host routine's exception ends the script as an error.
    ASSERT_TRUE(Compile("begin Reenter; end.")) << Messages();
    // The inner Execute throws, and the executor turns that into a script error: the outer Execute
    // returns false instead of letting the exception out.
    EXPECT_FALSE(s.Execute());
    EXPECT_NE(s.Exec().exceptionMessage().find("Script engine already running"), std::string::npos);
}

TEST_F(ComponentTest, StopFromAHostRoutineEndsTheRun) {
    ASSERT_TRUE(Compile("begin Note(1); StopMe; Note(2); end.")) << Messages();
    s.Execute();
    EXPECT_EQ(gNotes, (std::vector<int>{1}));
    EXPECT_FALSE(s.Running());
}

TEST_F(ComponentTest, OnLineIsCalledBeforeEveryInstruction) {
    ASSERT_TRUE(Compile("var i: Integer;\nbegin for i := 1 to 10 do Note(i); end.")) << Messages();
    int lines = 0;
    std::uint64_t instructions = 0;
    s.OnLine = [&](TPSScript&) { ++lines; };
    // An interval of 1 calls the counter for each instruction, which gives an independent count to
    // compare with OnLine. The bound of 30 below asks for more than three instructions for each of
    // the ten loop passes.
    s.Exec().setInstructionCounter(
        1, [](TPSExec&, void* d) { ++*static_cast<std::uint64_t*>(d); }, &instructions);
    ASSERT_TRUE(s.Execute());
    EXPECT_GT(lines, 30);
    EXPECT_EQ(static_cast<std::uint64_t>(lines), instructions);
}

TEST_F(ComponentTest, UsesWithoutNeedFileFailsToCompile) {
    EXPECT_FALSE(Compile("uses Foo;\nbegin end."));
    EXPECT_NE(Messages().find("[Error]"), std::string::npos) << Messages();
    // A handler that cannot find the unit: the error names it.
    s.OnNeedFile = [](TPSScript&, const std::string&, std::string&, std::string&) { return false; };
    EXPECT_FALSE(Compile("uses Foo;\nbegin end."));
    EXPECT_NE(Messages().find("FOO"), std::string::npos) << Messages();
}

TEST_F(ComponentTest, StandardClassesCompileButDoNotLoad) {
    const std::string text = "var o: TObject; r: TRect; st: TComponentState;\n"
                             "begin r.Left := 1; st := [csLoading];\n"
                             "o := TObject.Create; o.Free; end.";
    EXPECT_FALSE(Compile(text));
    // Compile covers loading as well. It returned false although the compiler reported no error,
    // so the failure comes from the load, where the class routines have no host implementation to
    // bind to.
    EXPECT_FALSE(s.HasCompilerErrors()) << Messages();
    EXPECT_EQ(s.Exec().exceptionCode(), TIFException::erCannotImport);
    // Types alone need no import.
    EXPECT_TRUE(Compile("var r: TRect; begin r.Bottom := 2; end.")) << Messages();
}

TEST_F(ComponentTest, CompileStartsFromAClearedExecutor) {
    ASSERT_TRUE(Compile("begin Note(7); end."));
    // The first program loaded successfully. NotLoaded after the failed compile shows that it is
    // gone and cannot be run by mistake.
    ASSERT_FALSE(Compile("begin Nope; end."));
    EXPECT_EQ(s.Exec().status(), TPSStatus::NotLoaded);
}

TEST_F(ComponentTest, DefineIsAPlainCommentWithoutThePreprocessor) {
    ASSERT_TRUE(Compile("{$DEFINE X}\nbegin\n{$IFDEF X} Note(1); {$ELSE} Note(2); {$ENDIF}\nend."))
        << Messages();
    s.Execute();
    EXPECT_EQ(gNotes, (std::vector<int>{1, 2}));

    // The list grows over the whole test, so the two notes of the first run must go before the
    // second is checked.
    gNotes.clear();
    s.UsePreProcessor = true;
    ASSERT_TRUE(Compile("{$DEFINE X}\nbegin\n{$IFDEF X} Note(1); {$ELSE} Note(2); {$ENDIF}\nend."))
        << Messages();
    s.Execute();
    EXPECT_EQ(gNotes, (std::vector<int>{1}));
}

TEST_F(ComponentTest, PreprocessorDefinesAndIncludedFileErrors) {
    s.UsePreProcessor = true;
    s.MainFileName = "main.pas";
    s.Defines.Add("LOUD");
    s.OnNeedFile = [](TPSScript&, const std::string&, std::string& fileName, std::string& out) {
        if (fileName != "inc.pas") return false;
        // The unknown name stands on the third line of this text, so the error must give inc.pas
        // and row 3, counted within the included file and not within the main script.
        out = "procedure Helper;\nbegin\n  Note(Nope);\nend;\n";
        return true;
    };
    ASSERT_TRUE(Compile("begin {$IFDEF LOUD} Note(5); {$ENDIF} end.")) << Messages();
    s.Execute();
    EXPECT_EQ(gNotes, (std::vector<int>{5}));

    EXPECT_FALSE(Compile("{$I inc.pas}\nbegin Helper; end."));
    EXPECT_NE(Messages().find("inc.pas(3:"), std::string::npos) << Messages();

    // A preprocessor failure is the compile's one error, at the place it names.
    EXPECT_FALSE(Compile("{$IFDEF A}\nbegin end."));
    ASSERT_EQ(s.CompilerMessageCount(), 1u);
    EXPECT_NE(Messages().find("Define not closed"), std::string::npos) << Messages();
}

} // namespace
} // namespace nelvora::ps
