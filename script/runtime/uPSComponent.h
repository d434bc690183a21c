#pragma once
// The script component: TPSScript owns one compiler and one debug executor and sequences a
// compile (with the host's chance to register its routines) and a run.
//
//   script.OnCompile = [&](TPSScript& s) { s.addHostMethod(...); };
//   script.Script = text;
//   if (script.Compile()) script.Execute();
//
// Host routines are accepted only while a compile is in progress (the registration gate): the
// compiled call must find exactly the routines that were declared for it. Compile errors come
// back as the compiler's messages, loading and runtime errors as the executor's pending error;
// the component raises exceptions only for misuse (EPSScriptError).

#include "uPSCompiler.h"
#include "uPSCompilerMessages.h"
#include "uPSDebugger.h"
#include "uPSPreProcessor.h"
#include "uPSRuntime.h"
#include "uPSUtils.h"
#include "uPSVariant.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace nelvora::ps {

class TPSScript;

// The component's own failures (misuse, not script errors).
class EPSScriptError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

namespace rps {
inline constexpr std::string_view ScriptEngineAlreadyRunning = "Script engine already running";
inline constexpr std::string_view NotRunning = "Not running";
inline constexpr std::string_view UnableToReadVariant = "Unable to read variant";
inline constexpr std::string_view UnableToWriteVariant = "Unable to write variant";
} // namespace rps

// The run-time side of host classes: which host class a script class name stands for. The
// component creates a new, empty one at every compile; an OnExecImport handler may fill it.
// This program registers no host class, so every class method a script calls fails to load.
class TPSRuntimeClassImporter {
public:
    struct Member {
        std::string name; // upper-cased import name, e.g. "TOBJECT|CREATE"
        TPSProcHandler handler = nullptr;
        void* data = nullptr;
    };
    void Add(std::string_view name, TPSProcHandler handler, void* data);
    const Member* Find(std::string_view name) const;
    std::size_t Count() const { return methods_.size(); }

private:
    std::vector<Member> methods_;
};

// A plug-in: a bundle of imports for both sides. No plug-in is used by this program; the hooks
// are called in the order the component documents.
class TPSPlugin {
public:
    virtual ~TPSPlugin() = default;
    virtual void CompOnUses(TPSPascalCompiler&) {}
    virtual void CompileImport1(TPSPascalCompiler&) {}
    virtual void CompileImport2(TPSPascalCompiler&) {}
    virtual void ExecImport1(TPSExec&, TPSRuntimeClassImporter&) {}
    virtual void ExecImport2(TPSExec&, TPSRuntimeClassImporter&) {}
    virtual void ExecOnUses(TPSExec&) {}
};

using TPSEvent = std::function<void(TPSScript& sender)>;
using TPSOnCompImportEvent = std::function<void(TPSScript& sender, TPSPascalCompiler& x)>;
using TPSOnExecImportEvent =
    std::function<void(TPSScript& sender, TPSExec& se, TPSRuntimeClassImporter& x)>;
// Asked for the text of a unit named in `uses` (originFileName empty) or of an included file
// (originFileName the including file). fileName may be replaced, e.g. by a resolved path.
using TPSOnNeedFile = std::function<bool(TPSScript& sender, const std::string& originFileName,
                                         std::string& fileName, std::string& output)>;
using TPSVerifyProc = std::function<void(TPSScript& sender, TPSInternalProcedure& proc,
                                         const std::string& decl, bool& error)>;
using TPSOnNotificationVariant =
    std::function<void(TPSScript& sender, const std::string& varName, TPSVariant& value)>;
using TPSOnProcessDirective = std::function<void(TPSScript& sender, TPSPreProcessor& parser,
                                                 bool active, const std::string& directiveName,
                                                 const std::string& directiveParam, bool& handled)>;

// The compiler switches the component copies before every compile.
struct TPSCompOptions {
    bool icAllowNoBegin = false;
    bool icAllowUnit = false;
    bool icAllowNoEnd = false;
    bool icBooleanShortCircuit = false;
};

class TPSScript {
public:
    TPSScript();
    ~TPSScript();
    TPSScript(const TPSScript&) = delete;
    TPSScript& operator=(const TPSScript&) = delete;

    static constexpr std::string_view About =
        "Nelvora Pascal script engine: compiler, bytecode executor and script component";

    // --- properties ---
    std::string Script; // the text that gets compiled
    TPSCompOptions CompilerOptions;
    bool UseDebugInfo = true;
    std::vector<std::unique_ptr<TPSPlugin>> Plugins;
    std::string MainFileName;
    bool UsePreProcessor = false;
    TPSStringList Defines; // conditional symbols for the preprocessor

    // --- events ---
    TPSEvent OnLine; // before every instruction while set
    TPSEvent OnCompile;
    TPSEvent OnExecute;
    TPSEvent OnAfterExecute;
    TPSOnCompImportEvent OnCompImport;
    TPSOnExecImportEvent OnExecImport;
    TPSOnNeedFile OnNeedFile;
    TPSOnNeedFile OnFindUnknownFile;
    TPSVerifyProc OnVerifyProc;
    TPSOnNotificationVariant OnGetNotificationVariant;
    TPSOnNotificationVariant OnSetNotificationVariant;
    TPSOnProcessDirective OnProcessDirective;
    TPSOnProcessDirective OnProcessUnknowDirective;

    // --- operations ---
    // Compiles Script (registering the host routines through OnCompile) and loads the result;
    // true when the script is ready to run.
    virtual bool Compile();
    // Runs the loaded script from its beginning; true when it ended without an error. Raises
    // EPSScriptError while a run is in progress.
    virtual bool Execute();
    // Ends a running or paused script at its next instruction; raises "Not running" otherwise.
    void Stop();
    bool Running() const { return exec_->status() == TPSStatus::Running; }

    // Host registrations, accepted only while the gate is open (inside a compile).
    bool addHostFunction(void* code, std::string_view decl);
    bool addHostMethod(void* instance, void* code, std::string_view decl);
    // A plain routine that the executor calls through `handler` (with the code address as its
    // first data word) instead of the plain host call; the handler may check the arguments
    // and then call CallHostRoutine itself.
    bool addHostFunction(void* code, std::string_view decl, TPSProcHandler handler);
    template <class R, class... A> bool addHostFunction(R (*fn)(A...), std::string_view decl) {
        return addHostFunction(reinterpret_cast<void*>(fn), decl);
    }
    template <class Self, class R, class... A>
    bool addHostMethod(Self* instance, R (*fn)(A...), std::string_view decl) {
        return addHostMethod(static_cast<void*>(instance), reinterpret_cast<void*>(fn), decl);
    }
    bool RegistrationGateOpen() const { return gate_; }

    // --- compiler messages ---
    std::uint32_t CompilerMessageCount() const;
    const TPSPascalCompilerMessage* CompilerMessages(std::uint32_t i) const;
    // Every message in its rendered form ("[Error] (12:5): ..."), in order, then the line of
    // a load failure when the compiled script did not load (LoadErrorText).
    std::vector<std::string> CompilerMessageTexts() const;
    // Why the last compiled script did not load, as one message line ("[Error] Script needs
    // 320 MB of variables; the limit is 256 MB"); empty when it loaded or did not compile.
    const std::string& LoadErrorText() const { return loadError_; }
    // The compiler's error count.
    bool HasCompilerErrors() const;

    // Row and column of the statement the executor last reached (where a runtime error
    // happened); 0, 0 when the script has no debug information.
    void LastPosition(std::uint32_t& row, std::uint32_t& col) const;

    // --- owned objects ---
    TPSPascalCompiler& Comp() { return *comp_; }
    TPSDebugExec& Exec() { return *exec_; }
    const TPSDebugExec& Exec() const { return *exec_; }
    TPSPreProcessor& PreProcessor() { return *pre_; }
    TPSRuntimeClassImporter& ClassImporter() { return *classImporter_; }

    // The notification-variant accessors the executor's hooks go through; raise the
    // component's texts when the matching event is not set.
    void ReadNotificationVariant(const std::string& name, TPSVariant& value);
    void WriteNotificationVariant(const std::string& name, TPSVariant& value);

private:
    bool ScriptUses(TPSPascalCompiler& sender, const std::string& unitName);
    bool CompileText(const std::string& text, const std::string& fileName);
    void InstallPreProcessorHooks();
    static void LineHook(TPSExec& exec);

    std::unique_ptr<TPSPascalCompiler> comp_;
    std::unique_ptr<TPSDebugExec> exec_;
    std::unique_ptr<TPSPreProcessor> pre_;
    std::unique_ptr<TPSRuntimeClassImporter> classImporter_;
    TPSStringList predefined_;           // the preprocessor's own symbols
    TPSCompilerMessageList preMessages_; // a preprocessor failure, reported as the compile error
    bool ownMessages_ = false;           // the last compile stopped in the preprocessor
    bool gate_ = false;
    std::string loadError_;
};

// Declares the standard classes (TObject, TPersistent, TComponent) and their types to a
// compiler. Called by the host from its OnCompile handler. Only the compile-time side exists:
// a script that calls one of their methods compiles but fails to load ("Cannot Import").
void RegisterStandardClasses(TPSPascalCompiler& comp);

} // namespace nelvora::ps
