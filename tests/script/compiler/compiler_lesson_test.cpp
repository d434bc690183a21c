// Whole scripts as the main window hands them over, and the registration interface the host
// and the script component use.

#include "compiler_test_util.h"
#include "uPSComponent.h"

#include <gtest/gtest.h>

using namespace nelvora;
using namespace nelvora::testing;

namespace {

TEST(CompilerLesson, DefaultLessonCompilesWithTheHostDeclarations) {
    auto r = Compile(DefaultLesson());
    ASSERT_TRUE(r.ok) << r.Errors();
    EXPECT_TRUE(r.parsed);
    // Hints and warnings leave r.ok true, so this is a stricter check than the two above: a single
    // unused variable in the lesson would add a hint and fail here.
    EXPECT_TRUE(r.messages.empty()) << r.Errors();
    // The image holds routine names in upper case, so this list must too. A host routine gets an
    // entry only once the script calls it, so the lesson has to go on calling those listed here.
    for (const char* name : {"MAIN", "CMD", "PI", "EXP", "SIN", "COS", "IIRINIT", "IIROUT"}) {
        bool found = false;
        for (auto& p : r.image.procs)
            found = found || p.name == name;
        EXPECT_TRUE(found) << name;
    }
}

TEST(CompilerLesson, LessonRecordFormAndEmptyLoopBody) {
    const std::string decl = "var d: record xs,ys:Integer; y,b,x,a:array of Extended;end;\n"
                             "procedure Main();\nbegin\n  while IIRout(d.xs,0) do;\nend;\n";
    auto r = Compile(decl + "\rbegin Main();end.");
    EXPECT_TRUE(r.ok) << r.Errors();
    // Without the semicolon before `end` the record is refused.
    auto bad = Compile("var d: record xs,ys:Integer; y,b,x,a:array of Extended end;\n"
                       "\rbegin end.");
    ASSERT_FALSE(bad.ok);
    // Column 56 is the word `end`, the token found where the semicolon should stand. The error is
    // read with back() because it is the last message of a failed compile.
    EXPECT_EQ(bad.messages.back(), "[Error] (1:56): Semicolon (';') expected");
}

// The compiler stops reading at the period that ends the first main block. In the first script the
// appended call to Main is therefore not looked at, although Main is not declared. The second
// script has no main block of its own, so the appended text becomes it and the name is looked up.
// The lone carriage return starts row 2 there.
TEST(CompilerLesson, OwnMainBlockIgnoresTheAppendedText) {
    auto r = Compile("var i: Integer;\nbegin i := 1; end.\rbegin Main();end.");
    EXPECT_TRUE(r.ok) << r.Errors();
    auto missing = Compile("procedure Other; begin end;\rbegin Main();end.");
    ASSERT_FALSE(missing.ok);
    EXPECT_EQ(missing.messages.back(), "[Error] (2:7): Unknown identifier 'Main'");
}

TEST(CompilerLesson, StatementsOfTheLanguageCompile) {
    // One script touching every statement form; it must compile without an error.
    const char* script = R"(
type TPair = record a, b: Integer; end;
     TKind = (kOne, kTwo, kThree);
const Limit = 10;
var p: TPair; k: TKind; i, j: Integer; s: string; c: Char; x: Extended;
    arr: array of Integer; st: array[1..3] of Integer; ok: Boolean;
function Twice(v: Integer): Integer;
begin
  Result := v * 2;
end;
procedure Swap(var a, b: Integer);
var t: Integer;
begin
  t := a; a := b; b := t;
end;
label Done;
begin
  for i := 1 to Limit do begin
    if i mod 2 = 0 then continue;
    j := j + Twice(i);
    if j > 50 then break;
  end;
  for i := 3 downto 1 do st[i] := i;
  repeat Inc(j) until j >= 100;
  while j > 0 do j := j - 7;
  case j of
    -7..-1: k := kOne;
    0, 1: k := kTwo;
  else k := kThree;
  end;
  with p do begin a := 1; b := a + 1; end;
  Swap(p.a, p.b);
  s := 'abc' + IntToStr(j);
  c := s[2];
  s[1] := 'X';
  SetLength(arr, 3);
  arr[0] := Length(s);
  x := Sqrt(2.0) * arr[0];
  ok := (x > 1) and not (k = kOne);
  try
    i := StrToInt('12');
  except
    i := -1;
  end;
  try
    Msg(s);
  finally
    Msg('done');
  end;
  if ok then goto Done;
  exit;
Done:
end.
)";
    auto r = Compile(script);
    EXPECT_TRUE(r.ok) << r.Errors();
    for (auto& m : r.messages)
        EXPECT_NE(m.rfind("[Error]", 0), 0u) << m;
}

TEST(CompilerRegistration, OnlyInsideTheUsesNotification) {
    TPSPascalCompiler c;
    try {
        c.AddDeclaredFunction("procedure P;");
        FAIL() << "registration outside a compile was accepted";
    } catch (const EPSCompilerException& e) {
        EXPECT_STREQ(e.what(), "This function can only be called from within the OnUses event");
    }
}

TEST(CompilerRegistration, DeclarationGrammar) {
    TPSPascalCompiler c;
    // Refusals are collected here and checked after the compile: ASSERT macros return without a
    // value, which a callback returning bool does not allow.
    std::vector<std::string> failures;
    TPSRegProc* noParens = nullptr;
    TPSRegProc* later = nullptr;
    c.OnUses = [&](TPSPascalCompiler& s, const std::string&) {
        RegisterHost(s);
        noParens = s.AddDeclaredFunction("function F: Integer;");
        // In order: a parameter without a type, something that is not a routine, a missing name,
        // an unknown parameter type, and a function without a result type. Each must throw, with
        // the whole declaration text after a fixed beginning.
        for (const char* bad : {"function F(x): Integer;", "var x: Integer;", "procedure;",
                                "function G(a: NoSuchType): Integer;", "function H(a: Integer);"})
            try {
                s.AddDeclaredFunction(bad);
                failures.push_back(std::string("accepted: ") + bad);
            } catch (const EPSCompilerException& e) {
                if (std::string(e.what()) != std::string("Unable to register function ") + bad)
                    failures.push_back(e.what());
            }
        s.AddDeclaredFunction("function Twice(a: Integer): Integer;");
        // The same name may be registered twice without an exception. The script below tells the
        // two apart, since only this version takes 'a' and gives a string that fits s.
        later = s.AddDeclaredFunction("function Twice(a: string): string;");
        // This must stay the last registration, because regs.back() below is taken to be W.
        s.AddDeclaredFunction("procedure W(a: array of Word; b: array of SmallInt);");
        return true;
    };
    auto r = CompileWith(c, "var s: string;\nbegin s := Twice('a'); end.");
    EXPECT_TRUE(r.ok) << r.Errors(); // the later registration hides the earlier one
    EXPECT_TRUE(failures.empty()) << failures.front();
    ASSERT_NE(noParens, nullptr);
    EXPECT_TRUE(noParens->decl.params.empty());
    EXPECT_EQ(noParens->importSig, std::string("\1", 1));
    ASSERT_NE(later, nullptr);
    const auto& regs = c.RegProcs();
    const TPSRegProc* w = regs.back();
    ASSERT_EQ(w->decl.params.size(), 2u);
    EXPECT_EQ(w->decl.params[0].type->name, "!OPENARRAYOFU16");
    EXPECT_EQ(w->decl.params[1].type->name, "!OPENARRAYOFS16");
    // Every host declaration of the registry parses.
    for (const auto& d : HostDeclarations()) {
        // A declaration counts as covered when a registered name, in its original spelling, stands
        // before an opening parenthesis. A host declaration without a parameter list would fail
        // this search.
        bool found = false;
        for (auto* rp : regs)
            found = found || d.find(rp->orgName + "(") != std::string::npos ||
                    d.find(rp->orgName + " (") != std::string::npos;
        EXPECT_TRUE(found) << d;
    }
}

TEST(CompilerRegistration, StandardClassDeclarationsOfTheScriptComponent) {
    TPSPascalCompiler c;
    c.OnUses = [](TPSPascalCompiler& s, const std::string&) {
        ps::RegisterStandardClasses(s);
        // An unknown type makes RegisterProperty return false where AddDeclaredFunction would
        // throw. TComponent must already be registered here, and the search for BAD below checks
        // that no member stays behind.
        EXPECT_FALSE(s.RegisterProperty(s.FindClass("TComponent"), "Bad", "NoSuchType", 0));
        return true;
    };
    auto r = CompileWith(c, "var r: TRect; st: TComponentState;\n"
                            "begin r.Left := 1; st := [csLoading, csInline]; end.");
    EXPECT_TRUE(r.ok) << r.Errors();
    auto* comp = c.FindClass("TComponent");
    ASSERT_NE(comp, nullptr);
    auto* ctor = comp->Find("CREATE");
    ASSERT_NE(ctor, nullptr);
    EXPECT_TRUE(ctor->isConstructor);
    EXPECT_EQ(ctor->decl.params.size(), 1u);
    EXPECT_EQ(comp->Find("FREE")->decl.params.size(), 0u); // inherited from TObject
    EXPECT_EQ(comp->Find("BAD"), nullptr);
    for (const char* property : {"OWNER", "COMPONENTS", "NAME"})
        EXPECT_NE(comp->Find(property), nullptr) << property;

    // Using the members creates one unnamed external entry per member and access kind.
    auto use = CompileWith(c, "var c: TComponent; s: string;\n"
                              "begin\n"
                              "  c := TComponent.Create(nil);\n"
                              "  c.Name := 'x'; s := c.Name; s := c.Name;\n"
                              "  s := c.Components[0].Name;\n"
                              "  c.Free;\n"
                              "end.");
    ASSERT_TRUE(use.ok) << use.Errors();
    std::vector<std::string> imports;
    for (auto& p : use.image.procs)
        if (p.IsExternal()) {
            EXPECT_EQ(p.name, "");
            imports.push_back(p.decl);
        }
    const std::string one("\1\0\0\0", 4), two("\2\0\0\0", 4);
    // The script has seven member uses but five entries, in the order of first use: the three
    // reads of Name share one, while writing it has its own, marked with @. Free is listed under
    // TOBJECT, the class that declares it. The lengths are given because the strings hold zero
    // bytes: `class:TCOMPONENT|CREATE|` is 24 characters, and 3 more bytes make 27.
    const std::vector<std::string> expected = {
        std::string("class:TCOMPONENT|CREATE|\0\1\0", 27),
        "class:TCOMPONENT|NAME@|" + one,
        "class:TCOMPONENT|NAME|" + one,
        "class:TCOMPONENT|COMPONENTS|" + two,
        std::string("class:TOBJECT|FREE|\0\0", 21),
    };
    EXPECT_EQ(imports, expected);
    auto cast = CompileWith(c, "var c: TComponent; o: TObject;\nbegin c := TComponent(o); end.");
    ASSERT_TRUE(cast.ok) << cast.Errors();
    ASSERT_TRUE(cast.image.procs.back().IsExternal());
    EXPECT_EQ(cast.image.procs.back().decl, "class:+");
    auto ro = CompileWith(c, "var c: TComponent;\nbegin c.Components[0] := c; end.");
    ASSERT_FALSE(ro.ok);
    // Column 23 is the `:=`: reading the element is allowed, and the error comes when the
    // assignment is met.
    EXPECT_EQ(ro.messages.back(), "[Error] (2:23): Read-only property");
}

TEST(CompilerRegistration, UsesNotificationAnsweringFalseStopsSilently) {
    TPSPascalCompiler c;
    std::vector<std::string> asked;
    c.OnUses = [&](TPSPascalCompiler&, const std::string& unit) {
        asked.push_back(unit);
        return false;
    };
    EXPECT_FALSE(c.Compile("begin end."));
    // No message is added, so false from Compile is the one sign of failure. SYSTEM is asked for
    // even though the script has no uses clause.
    EXPECT_EQ(c.MsgCount(), 0u);
    EXPECT_EQ(asked, std::vector<std::string>{"SYSTEM"});
}

TEST(CompilerRegistration, UsesClauseAsksForEachUnit) {
    TPSPascalCompiler c;
    std::vector<std::string> asked;
    c.OnUses = [&](TPSPascalCompiler&, const std::string& unit) {
        asked.push_back(unit);
        return true;
    };
    EXPECT_TRUE(c.Compile("uses Foo, bar;\nbegin end."));
    EXPECT_EQ(asked, (std::vector<std::string>{"SYSTEM", "FOO", "BAR"}));
    // The check above has to come first, as this compile appends to the same list. Unit names are
    // compared without regard to case.
    auto r = CompileWith(c, "uses Foo, foo;\nbegin end.");
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.messages.back(), "[Error] (1:11): Duplicate identifier 'FOO'");
}

TEST(CompilerRegistration, OwnersErrorForAnUnknownUnitIsTheOnlyOne) {
    TPSPascalCompiler c;
    c.OnUses = [](TPSPascalCompiler& s, const std::string& unit) {
        // SYSTEM is asked for first and must be accepted; a refusal would end the compile before
        // the uses clause is read.
        if (unit == "SYSTEM") return true;
        s.MakeError("", 0, unit);
        return false;
    };
    auto r = CompileWith(c, "uses Foo;\nbegin end.");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.messages, std::vector<std::string>{"[Error] (1:6): Unknown identifier 'FOO'"});
    // Without a callback the compiler reports the unit itself, in the script's spelling; the
    // callback above got the name in upper case.
    c.OnUses = nullptr;
    r = CompileWith(c, "uses Foo;\nbegin end.");
    EXPECT_EQ(r.messages, std::vector<std::string>{"[Error] (1:6): Unknown identifier 'Foo'"});
}

TEST(CompilerRegistration, CompilerIsReusable) {
    TPSPascalCompiler c;
    c.OnUses = [](TPSPascalCompiler& s, const std::string&) {
        RegisterHost(s);
        return true;
    };
    std::string first, second;
    ASSERT_TRUE(c.Compile(DefaultLesson()));
    c.GetOutput(first);
    // The failed compile stands between two good ones because names or types left over from it
    // could change the bytes or stop the third compile.
    EXPECT_FALSE(c.Compile("begin x end."));
    ASSERT_TRUE(c.Compile(DefaultLesson()));
    c.GetOutput(second);
    EXPECT_EQ(first, second);
}

} // namespace
