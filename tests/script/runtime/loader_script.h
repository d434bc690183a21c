#pragma once
// Compile → bytes → load → run for end-to-end tests of the loader, the bridge and the
// built-in routines: script text goes through the real compiler, the bytes through the loader.

#include "uPSBridge.h"
#include "uPSCompiler.h"
#include "uPSCompilerMessages.h"
#include "uPSRuntime.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace nelvora::ps::test {

// Lines a script printed through the host routine `Print(S: string)`.
inline std::vector<std::string>& Printed() {
    static std::vector<std::string> lines;
    return lines;
}
inline void OutHost(const PSString& s) {
    Printed().emplace_back(s.view());
}

struct HostDecl {
    std::string decl;                   // declaration text for the compiler
    std::function<void(TPSExec&)> bind; // registration on the executor side
};

struct Compiled {
    bool ok = false;
    std::string bytes;
    std::string debug;
    std::string errors;
};

inline Compiled CompileScript(std::string_view text, const std::vector<HostDecl>& hosts = {}) {
    TPSPascalCompiler c;
    c.OnUses = [&](TPSPascalCompiler& s, const std::string&) {
        s.AddDeclaredFunction("procedure Print(S: string);");
        for (const auto& h : hosts)
            s.AddDeclaredFunction(h.decl);
        return true;
    };
    Compiled r;
    r.ok = c.Compile(text) && c.GetOutput(r.bytes);
    c.GetDebugOutput(r.debug);
    for (std::uint32_t i = 0; i < c.MsgCount(); ++i)
        r.errors += c.Msg(i)->MessageToString() + "\n";
    return r;
}

// Compiles, loads and runs `text` on exec; the script's output lands in Printed().
// Answers the run's result; `loaded` tells whether compile and load succeeded.
inline bool RunScript(TPSExec& exec, std::string_view text, const std::vector<HostDecl>& hosts = {},
                      bool* loaded = nullptr) {
    Printed().clear();
    registerHostFunction(exec, &OutHost, "Print");
    for (const auto& h : hosts)
        h.bind(exec);
    const Compiled c = CompileScript(text, hosts);
    EXPECT_TRUE(c.ok) << c.errors;
    if (loaded) *loaded = false;
    if (!c.ok) return false;
    const bool ok = exec.load(c.bytes);
    EXPECT_TRUE(ok) << exec.exceptionMessage();
    if (!ok) return false;
    if (loaded) *loaded = true;
    return exec.run();
}

} // namespace nelvora::ps::test
