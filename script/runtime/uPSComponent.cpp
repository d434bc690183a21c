/*
 * Takes a script through optional preprocessing, compiling, loading and running, with one
 * compiler, one executor and one preprocessor that live as long as the component. Compile resets
 * the executor and its imports, then CompileText hands the text to the compiler, which calls back
 * into ScriptUses, where plug-ins and the host declare their routines. Each accepted host routine
 * goes to both sides under one name, so the bytecode loaded afterwards finds it in the executor
 * that Execute runs. ownMessages_ decides whether the message readers look at the preprocessor's
 * failure or at the compiler's list, and a load failure is kept apart from both in loadError_.
 */
#include "uPSComponent.h"

#include "uPSBridge.h"

#include <utility>

namespace nelvora::ps {

namespace {

// The executor the component owns, with the way back to the component for the line hook.
class TScriptExec final : public TPSDebugExec {
public:
    // The owner is still under construction when this runs, so the reference may be stored here
    // but not used.
    explicit TScriptExec(TPSScript& owner) : owner(owner) {}
    TPSScript& owner;
};

// The "class" import: binds a host-class member through the class importer by its import
// text after "class:" (up to the first control byte, where the signature bytes begin).
bool ImportClassMethod(TPSExec& /*exec*/, TPSExternalProcRec& proc, void* data) {
    auto* importer = static_cast<TPSRuntimeClassImporter*>(data);
    std::string_view decl = proc.decl;
    const std::size_t colon = decl.find(':');
    if (!importer || colon == std::string_view::npos) return false;
    std::string_view key = decl.substr(colon + 1);
    std::size_t end = 0;
    // The cast keeps bytes of 128 and above in the key; as a signed char they would be negative
    // and end it early. Bars are above 32 and stay, so "class:TOBJECT|CREATE|" followed by byte 1
    // gives the key "TOBJECT|CREATE|".
    while (end < key.size() && static_cast<unsigned char>(key[end]) >= 32)
        ++end;
    // Apart from case, the whole key must equal a registered name; a prefix does not match.
    const auto* m = importer->Find(key.substr(0, end));
    if (!m || !m->handler) return false;
    proc.handler = m->handler;
    // Handler and data are copied out of the entry, so the procedure record does not depend on the
    // importer's vector staying in place.
    proc.ext1 = m->data;
    return true;
}

// The load failure the executor holds, in words: what the script asked for that could not be
// given. The compiler's output always passes the loader's format checks, so the likely causes
// are a routine no host registration answers and variables beyond the memory limit.
std::string LoadFailureText(const TPSExec& exec) {
    const std::string& param = exec.exceptionString();
    switch (exec.exceptionCode()) {
    case TIFException::erCannotImport: {
        constexpr std::string_view kClass = "class:";
        std::string_view name = param;
        // A bare "class:" with nothing after it is not longer than the prefix and falls through to
        // the general message below.
        if (name.size() > kClass.size() &&
            FastUpperCase(name.substr(0, kClass.size())) == "CLASS:") {
            // "class:TOBJECT|CREATE|": a member of a class whose run-time side no host gave.
            std::string member;
            // Turns the import text into a dotted name: in "TOBJECT|CREATE|" the first bar becomes
            // a dot, and so does the last, which the loop below strips, leaving "TOBJECT.CREATE".
            // The test on the last character prevents a leading dot and doubled dots, and the
            // marks '-', '+' and '!' are dropped.
            for (char c : name.substr(kClass.size())) {
                if (c == '|') {
                    if (!member.empty() && member.back() != '.') member += '.';
                } else if (c != '-' && c != '+' && c != '!') {
                    member += c;
                }
            }
            while (!member.empty() && member.back() == '.')
                member.pop_back();
            return "Cannot import " + member + ": the class is not available to scripts";
        }
        return "Cannot import " + param + ": no host routine of this name is registered";
    }
    // A text held by the executor is more specific than the fixed one and is preferred; the fixed
    // one stands in when it is empty.
    case TIFException::erOutOfMemory: return param.empty() ? std::string(rps::OutOfMemory) : param;
    default: return "The compiled script does not load: " + exec.exceptionMessage();
    }
}

} // namespace

// --- TPSRuntimeClassImporter -------------------------------------------------------------------

void TPSRuntimeClassImporter::Add(std::string_view name, TPSProcHandler handler, void* data) {
    // Names are stored upper-cased because Find upper-cases its argument and then compares
    // exactly. Adding may move the vector's storage, so a pointer obtained from Find must not be
    // kept across a call.
    methods_.push_back({FastUpperCase(name), handler, data});
}

const TPSRuntimeClassImporter::Member* TPSRuntimeClassImporter::Find(std::string_view name) const {
    const std::string key = FastUpperCase(name);
    // The search runs in order of registration, so with duplicate names the first entry wins and
    // later ones are never reached.
    for (const auto& m : methods_)
        if (m.name == key) return &m;
    return nullptr;
}

// --- TPSScript ------------------------------------------------------------------------------

TPSScript::TPSScript()
    : comp_(std::make_unique<TPSPascalCompiler>()), exec_(std::make_unique<TScriptExec>(*this)),
      pre_(std::make_unique<TPSPreProcessor>()),
      classImporter_(std::make_unique<TPSRuntimeClassImporter>()) {
    comp_->ID = this;
    // Capturing this is sound because the component owns the compiler and can be neither copied
    // nor moved.
    comp_->OnUses = [this](TPSPascalCompiler& sender, const std::string& unitName) {
        return ScriptUses(sender, unitName);
    };
    comp_->OnExportCheck = [this](TPSPascalCompiler&, TPSInternalProcedure& proc,
                                  const std::string& decl) {
        if (!OnVerifyProc) return true;
        // Starts as false, so a handler that leaves the flag alone accepts the procedure, just as
        // having no handler does.
        bool error = false;
        OnVerifyProc(*this, proc, decl, error);
        return !error;
    };
    // Keeps the symbols the preprocessor starts with, before any script is processed. CompileText
    // empties the live list on each preprocessed compile and needs this copy to restore them.
    for (const auto& d : pre_->Defines())
        predefined_.Add(d);
}

TPSScript::~TPSScript() = default;

// The cast is unchecked: it relies on the constructor having created exec_ as a TScriptExec, and
// Execute installs this hook on that executor alone. OnLine is tested again because a handler may
// clear it during the run.
void TPSScript::LineHook(TPSExec& exec) {
    TPSScript& self = static_cast<TScriptExec&>(exec).owner;
    if (self.OnLine) self.OnLine(self);
}

bool TPSScript::Compile() {
    // 1-2: a cleared executor with only the built-in routines and imports.
    exec_->clear();
    // Execute and LoadFailureText both read the executor's exception code, so an error left by the
    // previous run is replaced with ErNoError here.
    exec_->dispatchError(0xFFFFFFFFu, 0xFFFFFFFFu, TIFException::ErNoError, {}, nullptr);
    exec_->clearSpecialImports();
    // Host routines are registered anew in each compile through ScriptUses, so the old ones go
    // first. Clearing later than this would drop routines that the new script was compiled
    // against.
    exec_->clearFunctionList();
    exec_->registerSpecialImport("intf", &ImportInterfaceMethod, nullptr);
    // 3-5: a fresh class importer, filled by the plug-ins and OnExecImport.
    classImporter_ = std::make_unique<TPSRuntimeClassImporter>();
    // Plug-ins get two passes around OnExecImport, so the second pass can build on what the host
    // and the other plug-ins added.
    for (auto& p : Plugins)
        p->ExecImport1(*exec_, *classImporter_);
    if (OnExecImport) OnExecImport(*this, *exec_, *classImporter_);
    for (auto& p : Plugins)
        p->ExecImport2(*exec_, *classImporter_);
    // The import holds a raw pointer to the importer, so it must be registered after the new one
    // is created. The registration for the old importer was already dropped by
    // clearSpecialImports. Replacing classImporter_ anywhere else would need the same registration
    // again.
    exec_->registerSpecialImport("class", &ImportClassMethod, classImporter_.get());
    for (auto& p : Plugins)
        p->ExecOnUses(*exec_);
    // 6-7.
    gate_ = true;
    comp_->allowNoBegin = CompilerOptions.icAllowNoBegin;
    comp_->allowUnit = CompilerOptions.icAllowUnit;
    comp_->allowNoEnd = CompilerOptions.icAllowNoEnd;
    comp_->booleanShortCircuit = CompilerOptions.icBooleanShortCircuit;
    // 8.
    preMessages_.Clear();
    // Must be reset before CompileText: ScriptUses calls HasCompilerErrors in the middle of the
    // compile, and with the flag still set from an earlier preprocessor failure it would read
    // preMessages_ instead of the compiler's list.
    ownMessages_ = false;
    loadError_.clear();
    if (!CompileText(Script, MainFileName)) return false;
    // 9: the registrations are complete; load what they were compiled against.
    gate_ = false;
    std::string data;
    comp_->GetOutput(data);
    if (!exec_->load(data)) {
        // The prefix makes the line look like the rendered compiler messages it is appended to in
        // CompilerMessageTexts.
        loadError_ = "[Error] " + LoadFailureText(*exec_);
        return false;
    }
    if (UseDebugInfo) {
        std::string debug;
        comp_->GetDebugOutput(debug);
        exec_->loadDebugText(debug);
    }
    return true;
}

// Compiles the text directly or by way of the preprocessor. In the second case the compiler sees
// the expanded output, so its positions refer to that output and have to be translated back to the
// source files.
bool TPSScript::CompileText(const std::string& text, const std::string& fileName) {
    if (!UsePreProcessor) {
        // A translator left from an earlier preprocessed compile would map positions of this text
        // through the other text's tables.
        comp_->OnTranslateLineInfo = nullptr;
        return comp_->Compile(text);
    }
    // The list is rebuilt each time, so symbols defined or removed while an earlier script was
    // processed do not carry over. The built-in symbols go in first, then the host's.
    pre_->Defines().Clear();
    for (const auto& d : predefined_)
        pre_->Defines().Add(d);
    for (const auto& d : Defines)
        pre_->Defines().Add(d);
    InstallPreProcessorHooks();
    pre_->MainFile = text;
    pre_->MainFileName = fileName;
    std::string output;
    try {
        pre_->PreProcess(fileName, output);
    } catch (const EPSPreProcessor& e) {
        // The compiler never saw the text: report the failure as the one compile error, at the
        // place the preprocessor names.
        preMessages_.MakeError({e.row, e.col, 0}, e.fileName,
                               TPSPascalCompilerErrorType::ecCustomError, e.what());
        ownMessages_ = true;
        return false;
    }
    // Installed after PreProcess, since the lookup needs the positions recorded there. A position
    // without a source place yields an empty file name.
    comp_->OnTranslateLineInfo = [this](TPSPascalCompiler&, std::uint32_t pos) {
        auto at = pre_->TranslatePosition(pos);
        return at ? at->fileName : std::string();
    };
    const bool ok = comp_->Compile(output);
    // Done whether or not the compile succeeded, because the messages of a failed compile need
    // their source positions most. The result is saved first and returned unchanged.
    pre_->AdjustMessages(*comp_);
    return ok;
}

void TPSScript::InstallPreProcessorHooks() {
    // Without a host handler the answer is false, so an include cannot be resolved.
    pre_->OnNeedFile = [this](TPSPreProcessor&, const std::string& parent, std::string& fileName,
                              std::string& output) {
        return OnNeedFile && OnNeedFile(*this, parent, fileName, output);
    };
    // Builds an adapter for either directive event. It refers to the component's event member
    // itself, not to a copy, so a handler assigned or cleared later takes effect without
    // reinstalling the hooks. With no handler set, the directive is reported as not handled.
    auto directive = [this](TPSOnProcessDirective& handler) {
        return [this, &handler](TPSPreProcessor& sender, TPSPascalPreProcessorParser&, bool active,
                                const std::string& name, const std::string& param) {
            bool handled = false;
            if (handler) handler(*this, sender, active, name, param, handled);
            return handled;
        };
    };
    pre_->OnProcessDirective = directive(OnProcessDirective);
    pre_->OnProcessUnknownDirective = directive(OnProcessUnknowDirective);
}

// Answers the compiler's request for a unit. SYSTEM is where all imports are declared; for other
// names the result is false in each case, and the branches differ just in the message.
bool TPSScript::ScriptUses(TPSPascalCompiler& sender, const std::string& unitName) {
    if (unitName == "SYSTEM") {
        // The order is fixed: CompOnUses, OnCompImport, CompileImport1, OnCompile, CompileImport2.
        // A later step can use types and classes declared by an earlier one, so what OnCompile
        // needs must be declared in one of the first three.
        for (auto& p : Plugins)
            p->CompOnUses(sender);
        if (OnCompImport) OnCompImport(*this, sender);
        for (auto& p : Plugins)
            p->CompileImport1(sender);
        if (OnCompile) OnCompile(*this);
        for (auto& p : Plugins)
            p->CompileImport2(sender);
        // An error reported by any of the steps above makes the import fail, although the steps
        // themselves return nothing.
        return !HasCompilerErrors();
    }
    if (!OnNeedFile) {
        sender.MakeError(
            "", static_cast<std::uint8_t>(TPSPascalCompilerErrorType::ecUnknownIdentifier), "");
        return false;
    }
    // The handler may overwrite the file name, so it gets a copy and the messages below still show
    // the unit name as the script wrote it.
    std::string fileName = unitName, text;
    if (!OnNeedFile(*this, "", fileName, text)) {
        sender.MakeError("",
                         static_cast<std::uint8_t>(TPSPascalCompilerErrorType::ecUnknownIdentifier),
                         unitName);
        return false;
    }
    // The compiler compiles one text per run and cannot take a unit in the middle of a
    // script, so a unit the handler found is refused with a message that says so.
    sender.MakeError("", static_cast<std::uint8_t>(TPSPascalCompilerErrorType::ecCustomError),
                     "Units are not supported: " + unitName);
    return false;
}

bool TPSScript::Execute() {
    if (Running()) throw EPSScriptError(std::string(rps::ScriptEngineAlreadyRunning));
    if (OnExecute) OnExecute(*this);
    exec_->debugEnabled = UseDebugInfo;
    // The hook is chosen once, before the run. Without an OnLine handler the executor makes no
    // call per instruction, and a handler assigned during the run is not noticed until the next
    // Execute.
    exec_->onInstruction = OnLine ? &TPSScript::LineHook : nullptr;
    // A run counts as successful when it returns true and also leaves no pending error.
    // OnAfterExecute is called in both cases, after the result is fixed, so the handler cannot
    // change it.
    const bool ok = exec_->run() && exec_->exceptionCode() == TIFException::ErNoError;
    if (OnAfterExecute) OnAfterExecute(*this);
    return ok;
}

void TPSScript::Stop() {
    const TPSStatus s = exec_->status();
    if (s != TPSStatus::Running && s != TPSStatus::Paused)
        throw EPSScriptError(std::string(rps::NotRunning));
    exec_->stop();
}

bool TPSScript::addHostFunction(void* code, std::string_view decl) {
    // A null instance is what marks a plain function for addHostMethod.
    return addHostMethod(nullptr, code, decl);
}

namespace {

// The compiler's declaration of a host routine, or nil when the text does not parse.
nelvora::TPSRegProc* declareHostRoutine(TPSPascalCompiler& comp, std::string_view decl) {
    // Turns a declaration the compiler rejects into a false result for the host's registration
    // call. Other exception types pass through to the caller.
    try {
        return comp.AddDeclaredFunction(decl);
    } catch (const EPSCompilerException&) {
        return nullptr;
    }
}

} // namespace

bool TPSScript::addHostMethod(void* instance, void* code, std::string_view decl) {
    if (!gate_) return false;
    nelvora::TPSRegProc* p = declareHostRoutine(*comp_, decl);
    if (!p) return false;
    // The executor gets the name the compiler took from the declaration, not one supplied by the
    // caller, so both sides agree on it when the import is resolved.
    return instance ? registerHostMethod(*exec_, instance, code, p->name)
                    : registerHostFunction(*exec_, code, p->name);
}

bool TPSScript::addHostFunction(void* code, std::string_view decl, TPSProcHandler handler) {
    // The handler is checked before anything is declared; otherwise the compiler would accept
    // calls that the executor has nothing to run for.
    if (!gate_ || !handler) return false;
    nelvora::TPSRegProc* p = declareHostRoutine(*comp_, decl);
    if (!p) return false;
    exec_->registerFunctionName(p->name, handler, code, nullptr);
    return true;
}

// The count and the accessor below switch on the same flag, so an index under this count belongs
// to the list that CompilerMessages reads.
std::uint32_t TPSScript::CompilerMessageCount() const {
    return ownMessages_ ? static_cast<std::uint32_t>(preMessages_.MessageCount())
                        : comp_->MsgCount();
}

const TPSPascalCompilerMessage* TPSScript::CompilerMessages(std::uint32_t i) const {
    return ownMessages_ ? preMessages_.Message(i) : comp_->Msg(i);
}

std::vector<std::string> TPSScript::CompilerMessageTexts() const {
    std::vector<std::string> out;
    for (std::uint32_t i = 0; i < CompilerMessageCount(); ++i)
        if (const auto* m = CompilerMessages(i)) out.push_back(m->MessageToString());
    if (!loadError_.empty()) out.push_back(loadError_);
    return out;
}

bool TPSScript::HasCompilerErrors() const {
    // Errors are recognized by their class, so other kinds of message do not count. A load failure
    // is not in this list: Compile can return false while this returns false too, and
    // LoadErrorText then holds the reason.
    for (std::uint32_t i = 0; i < CompilerMessageCount(); ++i)
        if (dynamic_cast<const TPSPascalCompilerError*>(CompilerMessages(i))) return true;
    return false;
}

void TPSScript::LastPosition(std::uint32_t& row, std::uint32_t& col) const {
    row = exec_->currentRow();
    col = exec_->currentColumn();
}

void TPSScript::ReadNotificationVariant(const std::string& name, TPSVariant& value) {
    if (!OnGetNotificationVariant) throw EPSScriptError(std::string(rps::UnableToReadVariant));
    OnGetNotificationVariant(*this, name, value);
}

void TPSScript::WriteNotificationVariant(const std::string& name, TPSVariant& value) {
    if (!OnSetNotificationVariant) throw EPSScriptError(std::string(rps::UnableToWriteVariant));
    OnSetNotificationVariant(*this, name, value);
}

// --- standard classes ----------------------------------------------------------------------

void RegisterStandardClasses(TPSPascalCompiler& comp) {
    // The element type has to come before the set type that names it. The classes below follow the
    // same rule: each is declared after its parent, whose pointer it is given.
    comp.AddTypeS("TComponentStateE",
                  "(csLoading, csReading, csWriting, csDestroying, csDesigning, csAncestor, "
                  "csUpdating, csFixups, csFreeNotification, csInline, csDesignInstance)");
    comp.AddTypeS("TComponentState", "set of TComponentStateE");
    comp.AddTypeS("TRect", "record Left, Top, Right, Bottom: Integer; end;");

    TPSCompileTimeClass* obj = comp.AddClassN(nullptr, "TObject");
    comp.RegisterMethod(obj, "constructor Create");
    comp.RegisterMethod(obj, "procedure Free");

    TPSCompileTimeClass* pers = comp.AddClassN(obj, "TPersistent");
    comp.RegisterMethod(pers, "procedure Assign(Source: TPersistent)");

    TPSCompileTimeClass* c = comp.AddClassN(pers, "TComponent");
    comp.RegisterMethod(c, "function FindComponent(AName: string): TComponent;");
    comp.RegisterMethod(c, "constructor Create(AOwner: TComponent); virtual;");
    comp.RegisterProperty(c, "Owner", "TComponent", 0);
    comp.RegisterMethod(c, "procedure DestroyComponents");
    comp.RegisterMethod(c, "procedure Destroying");
    comp.RegisterMethod(c, "procedure FreeNotification(AComponent: TComponent)");
    comp.RegisterMethod(c, "procedure InsertComponent(AComponent: TComponent)");
    comp.RegisterMethod(c, "procedure RemoveComponent(AComponent: TComponent)");
    comp.RegisterProperty(c, "Components", "TComponent Integer", 1);
    comp.RegisterProperty(c, "ComponentCount", "Integer", 1);
    comp.RegisterProperty(c, "ComponentIndex", "Integer", 0);
    comp.RegisterProperty(c, "ComponentState", "Byte", 1);
    comp.RegisterProperty(c, "DesignInfo", "LongInt", 0);
    comp.RegisterProperty(c, "Name", "string", 0);
    comp.RegisterProperty(c, "Tag", "LongInt", 0);
}

} // namespace nelvora::ps
