/*
 * Checks the host's routine table from both ends. The first test registers it through callbacks
 * that only log what they receive, so the kind, text and order of the entries can be compared. The
 * second looks up code addresses in HostRoutines and calls them through casts to the argument
 * layouts the bridge uses, with an active host set for the duration of the calls.
 */
#include "host_fakes.h"
#include "uHostRegistry.h"
#include "uIIR.h"
#include "uPSBridge.h"
#include "uPSStrings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace nelvora;
using namespace nelvora::host;
using namespace nelvora::host::testing;

TEST(HostRegistry, RegistersEveryRoutineInOrder) {
    HostFixture f;
    std::vector<std::string> order;
    // The three callbacks stand for the three ways to register: plain function, method with an
    // instance, and routine with its own call handler. The prefixes F, M and H keep that choice
    // visible in the log.
    THostRegistrar registrar{[&](void* code, std::string_view decl) {
                                 EXPECT_NE(code, nullptr);
                                 order.push_back("F " + std::string(decl));
                                 return true;
                             },
                             [&](void* instance, void* code, std::string_view decl) {
                                 EXPECT_EQ(instance, &f.host);
                                 EXPECT_NE(code, nullptr);
                                 order.push_back("M " + std::string(decl));
                                 return false; // results are not looked at
                             },
                             [&](void* code, std::string_view decl, ps::TPSProcHandler handler) {
                                 EXPECT_NE(code, nullptr);
                                 EXPECT_EQ(handler, &CallFilterRoutine);
                                 order.push_back("H " + std::string(decl));
                                 return true;
                             }};
    RegisterHostFunctions(registrar, f.host);
    // A hard assertion, because the fixed indices below would read past the vector if fewer
    // entries had arrived.
    ASSERT_EQ(order.size(), 26u);
    // The texts go to the compiler exactly as they stand, odd spacing included.
    // The IIR routines check their first argument before the plain call.
    EXPECT_EQ(order[0], "H function IIR(var v:Integer;x0:Extended):Extended; ");
    EXPECT_EQ(order[1].substr(0, 17), "H procedure IIRin");
    EXPECT_EQ(order[2], "F function GetSampleRate():Integer;");
    EXPECT_EQ(order[3], "H function IIROut(var v:Integer;x0:Extended): Boolean;");
    EXPECT_EQ(order[4], "F function Exp(E:Extended ): Extended;");
    EXPECT_EQ(order[20], "F function Format (Const Fmt:String; const Args:Array of const):String;");
    EXPECT_EQ(order[21], "M function OutData( y: Integer):boolean;   ");
    EXPECT_EQ(order[22], "M function  isStop():boolean ");
    EXPECT_EQ(order[25], "M function cmd(const md: String): Extended;");
}

// The routines as the bridge calls them: through their code addresses with the declared
// argument layout.
TEST(HostRegistry, RoutinesFollowTheBridgeConventions) {
    HostFixture f;
    f.Start();
    SetActiveHost(&f.host);
    const auto routines = HostRoutines();
    // Finds a routine by a piece of its declaration; the first match wins. Callers pass the space
    // and the parenthesis, as in " cmd(", where the bare name could also occur inside another
    // declaration.
    auto code = [&](std::string_view name) {
        for (const THostRoutine& r : routines)
            if (r.declaration.find(name) != std::string_view::npos) return r.code;
        ADD_FAILURE() << name;
        return static_cast<void*>(nullptr);
    };

    // A method receives the host as an ordinary first argument, while a plain function such as
    // GetSampleRate gets no instance.
    auto cmd = reinterpret_cast<double (*)(THostOutput*, const ps::PSString&)>(code(" cmd("));
    // The label fs is the sample rate, so 8000 * 2 gives 16000.
    EXPECT_EQ(cmd(&f.host, ps::PSString("fs*2")), 16000);
    auto rate = reinterpret_cast<std::int32_t (*)()>(code("GetSampleRate"));
    EXPECT_EQ(rate(), 8000);
    auto msg = reinterpret_cast<void (*)(THostOutput*, const ps::PSString&)>(code(" Msg("));
    msg(&f.host, ps::PSString("こんにちは"));
    EXPECT_EQ(f.window.messages, (std::vector<std::string>{"こんにちは"}));
    auto outData = reinterpret_cast<bool (*)(THostOutput*, std::int32_t)>(code("OutData"));
    EXPECT_TRUE(outData(&f.host, 123));
    EXPECT_EQ(f.host.Block16[0], 123);
    auto intPower = reinterpret_cast<double (*)(double, std::int32_t)>(code("IntPower"));
    EXPECT_EQ(intPower(2, -2), 0.25);

    // Format with %d, %5.3f and %s.
    double real = 3.14159;
    // The argument records below hold bare pointers to real and text, so both must outlive the
    // format calls.
    ps::PSString text("abc");
    ps::TPSVarRec args[3] = {};
    args[0].vType = ps::TPSVarRec::vtInteger;
    args[0].vInteger = -42;
    args[1].vType = ps::TPSVarRec::vtExtended;
    args[1].vExtended = &real;
    args[2].vType = ps::TPSVarRec::vtAnsiString;
    args[2].vAnsiString = const_cast<char*>(text.data());
    // The string result is passed as a pointer in front of the declared arguments, and the open
    // array as a pointer followed by its highest index, not its length: 2 means three elements.
    auto format = reinterpret_cast<void (*)(ps::PSString*, const ps::PSString&,
                                            const ps::TPSVarRec*, std::int64_t)>(code("Format"));
    ps::PSString result;
    format(&result, ps::PSString("[%d|%5.3f|%s]"), args, 2);
    EXPECT_EQ(result.view(), "[-42|3.142|abc]");
    // Starting at args + 1 with highest index 0 passes the real number alone; 3.14 is padded on
    // the left to width 8.
    format(&result, ps::PSString("%8.2f"), args + 1, 0);
    EXPECT_EQ(result.view(), "    3.14");
    // The fixture is a local, so the global pointer must be cleared before its host is destroyed.
    SetActiveHost(nullptr);
}
