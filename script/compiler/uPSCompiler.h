#pragma once
// The Pascal script compiler: TPSPascalCompiler::Compile turns a whole script into the compiled
// script bytes (GetOutput) and a debug text (GetDebugOutput), or into exactly one error message
// (with any hints and warnings before it).
//
// The owner registers its types and routines from inside the uses notification for "SYSTEM"
// (OnUses), which Compile raises after it has registered the standard types and routines.

#include "uPSCompilerSymbols.h"
#include "uPSCompilerValues.h"
#include "uPSUtils.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace nelvora {

class TPSPascalCompilerMessage;

// Raised by the registration operations; never raised for errors in a script.
class EPSCompilerException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TPSPascalCompiler {
public:
    TPSPascalCompiler();
    ~TPSPascalCompiler();
    TPSPascalCompiler(const TPSPascalCompiler&) = delete;
    TPSPascalCompiler& operator=(const TPSPascalCompiler&) = delete;

    // --- Compiling -------------------------------------------------------------------------
    bool Compile(std::string_view text);
    bool GetOutput(std::string& out) const;
    bool GetDebugOutput(std::string& out) const;

    // Compiles the text of a unit that a `uses` clause names; called from OnUses with the
    // upper-cased unit name. The unit's declarations join the script's; messages about the
    // unit carry fileName as their module name. A unit already compiled is not read again.
    bool CompileUnit(std::string_view unitName, std::string_view text, std::string_view fileName);

    std::uint32_t MsgCount() const;
    const TPSPascalCompilerMessage* Msg(std::uint32_t index) const;
    TPSPascalCompilerMessage* Msg(std::uint32_t index);
    // Records a message at the current token; answers it so the caller can move its position.
    TPSPascalCompilerMessage* MakeError(std::string_view moduleName, std::uint8_t code,
                                        std::string_view param);
    TPSPascalCompilerMessage* MakeHint(std::string_view moduleName, std::uint8_t code,
                                       std::string_view param);
    TPSPascalCompilerMessage* MakeWarning(std::string_view moduleName, std::uint8_t code,
                                          std::string_view param);

    // Options (the owner's TPSCompOptions); none is set by this system.
    bool allowNoBegin = false;
    bool allowUnit = false;
    bool allowNoEnd = false;
    bool booleanShortCircuit = false;
    bool allowDuplicateRegister = true;
    bool utf8Decode = false;

    // --- Notifications (all optional) ----------------------------------------------------
    // Asked for "SYSTEM" at the start of every compile and for each unit a script names;
    // false stops the compilation.
    std::function<bool(TPSPascalCompiler& sender, const std::string& unitName)> OnUses;
    // `external 'text'` declarations; without it they are refused.
    std::function<bool(TPSPascalCompiler& sender, TPSInternalProcedure& proc,
                       const std::string& text)>
        OnExternalProc;
    // Start of every statement; answers whether a line entry is recorded.
    std::function<bool(TPSPascalCompiler& sender, std::uint32_t position)> OnWriteLine;
    // File name for the line entries of the debug text.
    std::function<std::string(TPSPascalCompiler& sender, std::uint32_t position)>
        OnTranslateLineInfo;
    std::function<void(TPSPascalCompiler& sender, const TPSInternalProcedure& proc,
                       std::uint32_t pos, std::uint32_t row, std::uint32_t col)>
        OnFunctionEnd;
    // kind 0 global, 1 parameter, 2 local.
    std::function<void(TPSPascalCompiler& sender, std::uint8_t kind, std::uint32_t number,
                       std::uint32_t procNo, std::uint32_t position)>
        OnUseVariable;
    std::function<void(TPSPascalCompiler& sender, std::uint32_t position, const std::string& name)>
        OnUseRegProc;
    std::function<bool(TPSPascalCompiler& sender, TPSInternalProcedure& proc,
                       const std::string& decl)>
        OnExportCheck;
    std::function<bool(TPSPascalCompiler& sender)> OnBeforeOutput;
    // Set by the owner; the compiler does not look at it.
    void* ID = nullptr;

    // --- Registration (only inside OnUses) -------------------------------------------------
    TPSType* AddType(std::string_view name, TPSBaseType baseType);
    TPSType* AddTypeS(std::string_view name, std::string_view decl);
    TPSType* AddTypeCopy(std::string_view name, TPSType* existing);
    TPSType* AddTypeCopyN(std::string_view name, std::string_view existingName);
    TPSConstant* AddConstant(std::string_view name, TPSType* type);
    TPSConstant* AddConstantN(std::string_view name, std::string_view typeName);
    TPSRegProc* AddFunction(std::string_view decl);
    TPSRegProc* AddDeclaredFunction(std::string_view decl);
    TPSCompileTimeClass* AddClass(TPSCompileTimeClass* parent, std::string_view name);
    TPSCompileTimeClass* AddClassN(TPSCompileTimeClass* parent, std::string_view name);
    TPSCompileTimeClass* FindClass(std::string_view name);
    bool RegisterMethod(TPSCompileTimeClass* cl, std::string_view decl);
    bool RegisterProperty(TPSCompileTimeClass* cl, std::string_view name,
                          std::string_view typeWords, std::uint8_t access);
    TPSInterface* AddInterface(TPSInterface* parent, const std::uint8_t (&guid)[16],
                               std::string_view name);

    // --- Lookup ------------------------------------------------------------------------------
    TPSType* FindType(std::string_view name);
    // Index among the used routines (appending an external entry on first use), or -1.
    std::int64_t FindProc(std::string_view name);
    // 1 types, 2 used routines, 4 global variables, 8 constants.
    bool IsDuplicate(std::string_view name, std::uint8_t kinds);
    TPSType* GetTypeByCode(TPSBaseType code);
    TPSType* UseType(TPSType* t);

    // Read access for the owner and tests.
    const std::vector<TPSProcedure*>& UsedProcs() const;
    const std::vector<TPSVar*>& Vars() const;
    const std::vector<TPSRegProc*>& RegProcs() const;

    struct Impl; // the parser and code generator, split over several source files

private:
    std::unique_ptr<Impl> impl_;
};

} // namespace nelvora
