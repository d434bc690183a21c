#pragma once
// Inside of TPSPascalCompiler: symbol ownership, the parser state and the code generator.
// The member functions are spread over uPSCompiler*.cpp by concern (registration and lookup,
// declarations, expressions, constant folding, code emission, statements, output).

#include "uPSCompiler.h"
#include "uPSCompilerMessages.h"
#include "uPSOpcodes.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace nelvora {

// A plain variable reference as the instructions encode it, for emitters that assemble an
// instruction's operands in a string.
inline std::string VarRef(std::uint32_t varNo) {
    std::string s;
    TPSCodeWriter w(s);
    EmitVarRef(w, varNo);
    return s;
}

// Block kinds of the statement compiler (what ends the block).
enum class TPSBlockKind : std::uint8_t {
    MainBlock = 0, // end .
    ProcBody = 1,  // end ;
    BeginEnd = 2,  // end
    OneStatement = 3,
    OneStatementElse = 4, // may be followed by else
    RepeatBody = 5,       // until
    TryBody = 6,          // except / finally
    TryHandler = 7,       // end, or the other handler part
};

struct TPSWithEntry {
    TPSType* type = nullptr; // the record or class type of the subject
    std::uint32_t slot = 0;  // operand number of the reference slot
    bool readOnly = false;   // the subject is a typed constant
    bool constParam = false; // or an enclosing routine's const parameter
};

struct TPSBlockInfo {
    TPSBlockInfo* owner = nullptr;
    TPSInternalProcedure* proc = nullptr;
    std::uint32_t procNo = 0;
    std::vector<TPSWithEntry> withList;
    TPSBlockKind kind = TPSBlockKind::MainBlock;
};

// A jump whose distance is patched later: the position of its 4-byte field and the position
// where the instruction ends (distances count from there).
struct TPSJump {
    std::uint32_t field = 0;
    std::uint32_t end = 0;
};

// A name being declared, with where it stands.
struct TPSDeclName {
    std::string up, org;
    std::uint32_t pos = 0, row = 0, col = 0;
};

// A loop being compiled: where its temporaries start, where it begins and where `continue`
// goes, its exit test (while and for) and the break and continue jumps of its body.
struct TPSLoop {
    std::uint32_t mark = 0;
    std::uint32_t flag = 0; // the Boolean temporary of its test, free while the body runs
    std::uint32_t start = 0;
    std::uint32_t contPoint = 0;
    std::optional<TPSJump> toExit;
    std::vector<TPSJump> brk, cont;
};

// A try statement open inside the innermost loop. A break or continue that leaves it stores
// its mark in the loop's flag and closes the part with opTryLeave, which runs the finally
// parts and resumes after the statement; the code there takes the jump on outward.
struct TPSOpenTry {
    std::uint32_t depth = 0;        // stack depth at the statement
    std::uint8_t leave = 0;         // the opTryLeave kind that closes the part being compiled
    bool brk = false, cont = false; // a break or continue left through it
};

struct TPSPascalCompiler::Impl {
    explicit Impl(TPSPascalCompiler& o) : owner(o) {}
    TPSPascalCompiler& owner;

    // --- Symbols --------------------------------------------------------------------------
    std::vector<std::unique_ptr<TPSType>> ownTypes;
    std::vector<std::unique_ptr<TPSRegProc>> ownRegProcs;
    std::vector<std::unique_ptr<TPSProcedure>> ownProcs;
    std::vector<std::unique_ptr<TPSVar>> ownVars;
    std::vector<std::unique_ptr<TPSConstant>> ownConsts;
    std::vector<std::unique_ptr<TPSCompileTimeClass>> classes;
    std::vector<std::unique_ptr<TPSInterface>> interfaces;

    std::vector<TPSType*> types;
    std::vector<TPSRegProc*> regProcs;
    std::vector<TPSProcedure*> procs;
    std::vector<TPSVar*> vars;
    std::vector<TPSConstant*> consts;
    TPSCompilerMessageList msgs;
    TPSCompilerMessageList scratchMsgs; // where host declaration texts report to
    TPSCompilerMessageList* msgTarget = &msgs;
    std::string output;
    std::string debugOutput;

    bool inCompile = false;
    bool parserError = false;
    bool isUnit = false;
    std::uint32_t typeCounter = 0;

    // Standard types looked up once per compile.
    TPSType *tBoolean = nullptr, *tLongInt = nullptr, *tLongWord = nullptr, *tInt64 = nullptr,
            *tExtended = nullptr, *tString = nullptr, *tChar = nullptr, *tWideChar = nullptr,
            *tWideString = nullptr, *tUnicodeString = nullptr, *tVariant = nullptr,
            *tPointer = nullptr, *tVariantArray = nullptr, *tPChar = nullptr, *tAnyString = nullptr,
            *tAnyMethod = nullptr, *tDouble = nullptr;
    TPSInternalProcedure* mainProc = nullptr;
    std::uint32_t castProcNo = InvalidVal; // the "class:+" entry, once a class cast needs it

    // --- Parser and code generation state ----------------------------------------------------
    TPSPascalParser parser;
    TPSBlockInfo* block = nullptr;
    TPSInternalProcedure* curProc = nullptr;
    std::uint32_t curProcNo = 0;
    std::uint32_t stackDepth = 0; // slots pushed in the current routine after its frame
    std::vector<TPSJump>* breakList = nullptr;
    std::vector<TPSJump>* continueList = nullptr;
    std::uint32_t withCount = 0, tryCount = 0, exceptCount = 0;
    std::vector<TPSWithEntry> withStack; // the subjects of the open with statements
    std::uint32_t loopDepth = 0;         // stack depth where the innermost loop body starts
    std::uint32_t loopFlag = 0;          // the innermost loop's flag (TPSLoop::flag)
    std::vector<TPSOpenTry> openTries;   // from loopTryMark on: inside the innermost loop
    std::size_t loopTryMark = 0;
    // Code ranges (loop bodies, try parts, with bodies) no goto may enter or leave.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> jumpRanges;

    // Units: the module name messages carry (the unit's file while it is compiled), the
    // units compiled so far and those being compiled (a unit that uses itself is refused).
    std::string moduleName;
    std::vector<std::string> unitsDone, unitsOpen;

    bool errorRecorded = false; // the first error ends a compilation; later ones are dropped
    // Boolean short-circuit evaluation: the owner's option, switched by {$B-} and {$B+}.
    bool shortCircuit = false;
    void CompilerSwitch(std::string_view comment); // uPSCompilerExt.cpp
    bool typeOperand = false; // the next factor is the right operand of `is` or `as`

    // Nesting depth of expressions, statements and types being read. Every grammar rule that
    // recurses enters through a depth guard, so no text can exhaust the machine stack.
    static constexpr std::uint32_t kMaxNesting = 256;
    std::uint32_t nesting = 0;
    struct NestingGuard {
        Impl& m;
        bool ok;
        explicit NestingGuard(Impl& impl) : m(impl), ok(++impl.nesting <= kMaxNesting) {
            if (!ok) m.Error(TPSPascalCompilerErrorType::ecSyntaxError);
        }
        ~NestingGuard() { --m.nesting; }
        NestingGuard(const NestingGuard&) = delete;
        NestingGuard& operator=(const NestingGuard&) = delete;
    };

    // --- Token shortcuts --------------------------------------------------------------------
    TPSPasToken Tok() const { return parser.tokenKind(); }
    bool Is(TPSPasToken t) const { return parser.tokenKind() == t; }
    void Next() { parser.next(); }
    // Steps over the expected token, or records the error and answers false.
    bool Expect(TPSPasToken t, TPSPascalCompilerErrorType e) {
        if (!Is(t)) {
            Error(e);
            return false;
        }
        Next();
        return true;
    }

    // --- Messages (uPSCompiler.cpp) ----------------------------------------------------------
    TPSPascalCompilerMessage* Error(TPSPascalCompilerErrorType code, std::string_view param = {});
    // An error at a node's position.
    TPSPascalCompilerMessage* ErrorAt(const TPSValue* at, TPSPascalCompilerErrorType code,
                                      std::string_view param = {});
    TPSPascalCompilerMessage* ErrorAtPos(std::uint32_t pos, std::uint32_t row, std::uint32_t col,
                                         TPSPascalCompilerErrorType code,
                                         std::string_view param = {});
    TPSPascalCompilerMessage* Hint(TPSPascalCompilerHintType code, std::string_view param,
                                   std::uint32_t pos, std::uint32_t row, std::uint32_t col);
    TPSPascalCompilerMessage* Warning(TPSPascalCompilerWarningType code, std::string_view param,
                                      std::uint32_t pos, std::uint32_t row, std::uint32_t col);
    bool HasError() const;

    // --- Compile driver, registration, lookup (uPSCompiler.cpp) -----------------------------
    void Reset();
    bool RegisterStandard();
    void CheckGate() const;
    TPSType* NewType(TPSBaseType code, std::string_view name);
    TPSRegProc* NewRegProc(std::string_view decl, bool full, TPSCompileTimeClass* cl,
                           bool isAddFunction);
    void AddEnumConst(TPSType* type, std::string_view name, std::int64_t value);
    TPSType* FindType(std::string_view name);
    std::int64_t FindProc(std::string_view upperName);
    std::int64_t AddUsedExternal(TPSRegProc* rp);
    bool IsDuplicate(std::string_view upperName, std::uint8_t kinds);
    TPSType* UseType(TPSType* t);
    TPSType* GetTypeByCode(TPSBaseType code);
    TPSType* OpenArrayType(TPSType* element, bool ofConst); // the hidden !OPENARRAY type
    TPSType* ArrayOf(TPSType* element);                     // anonymous `array of T`
    TPSType* ProcPtrType(); // a pointer type for reference slots (`___Pointer`)
    const TPSParametersDecl* ProcDecl(std::uint32_t procNo) const;
    std::string ProcOrgName(std::uint32_t procNo) const;

    // --- Declarations (uPSCompilerDecl.cpp) ----------------------------------------------------
    bool DoCompile();
    bool ProcessUses();
    bool ProcessVars(bool global);
    bool ReadNameList(std::vector<TPSDeclName>& names,
                      const std::function<bool(const std::string&)>& taken);
    // With `typed`, a `:` after the name is accepted too (and *typed tells which came).
    bool ReadSectionName(TPSDeclName& n, bool* typed = nullptr);
    bool ProcessConsts();
    bool ProcessTypes();
    bool ProcessLabels(TPSInternalProcedure* proc);
    // headerOnly: a routine heading in a unit's interface, completed in its implementation;
    // parent: the routine a nested routine is declared in.
    bool ProcessProcedure(bool isFunction, bool headerOnly = false,
                          TPSInternalProcedure* parent = nullptr);
    // --- Nested routines (uPSCompilerNested.cpp) ----------------------------------------------
    // A routine inside a routine is compiled as a routine of its own whose hidden parameters,
    // after the written ones, refer to the variables of the enclosing routines; every call
    // passes them on by reference.
    bool ProcessNested(TPSInternalProcedure& parent, std::uint32_t parentNo);
    bool NestedNameTaken(const TPSInternalProcedure& parent, const std::string& up);
    // Links a new nested routine to its parent and gives it its hidden parameters.
    bool DeclareNested(TPSInternalProcedure& parent, TPSInternalProcedure& proc,
                       std::uint32_t procNo, const std::string& up);
    // The nested routine `up` names here, or -1.
    std::int64_t FindNestedProc(std::string_view up) const;
    // An enclosing routine's variable or a nested routine, read with its selectors; nothing
    // (and nothing read) when `up` names neither.
    std::optional<TPSValuePtr> ParseOuterName(const std::string& up, const TPSValue& at,
                                              bool wantVar);
    TPSValuePtr ParseNestedCall(std::uint32_t procNo, const TPSValue& at);
    // The operand that reaches an enclosing routine's variable from the current routine.
    TPSValuePtr OuterVarNode(const TPSOuterVar& ov, TPSType* type);
    // --- Units (uPSCompilerUnits.cpp) -----------------------------------------------------------
    bool ProcessUnit(std::string_view unitName);
    bool ProcessAttributes(TPSAttributes& attrs);
    bool ReadParameters(TPSParametersDecl& decl, bool script);
    // `= value` after a parameter's type (uPSCompilerConst.cpp), and the rule that every
    // parameter after one with a default value has one too.
    bool ReadDefaultValue(TPSParameterMode mode, std::size_t names, TPSType* t, TPSConstValue& out);
    bool CheckDefaultsAtEnd(const TPSParametersDecl& decl);
    TPSParameterMode ReadParamMode();
    // The type grammar; name is the name to give a new declared type (empty for anonymous).
    TPSType* ReadType(std::string_view name, std::string_view orgName, bool script);
    TPSType* ReadTypeName(bool script);
    // --- Interfaces (uPSCompilerIntf.cpp) ----------------------------------------------------
    // `interface [(Parent)] ['{GUID}'] methods end`; declare names and registers the new type.
    TPSType* ReadInterfaceType(bool script, const std::function<TPSType*(TPSType*)>& declare);
    bool ReadInterfaceMethod(TPSInterface& in, bool script);
    // `intf.Method(args)`: a call of the method's slot through its "intf:." entry.
    TPSValuePtr ParseInterfaceMember(TPSInterfaceType* it, TPSValuePtr self, const TPSValue& at);
    std::uint32_t InterfaceEntry(TPSInterfaceMethod& m);
    bool ParseDeclHeader(std::string_view text, TPSCompileTimeClass* cl, std::string& orgName,
                         TPSParametersDecl& decl, bool full, bool& isCtor);
    bool ReadHostParamType(TPSParameterDecl& p, bool full);
    bool FinishProc(TPSInternalProcedure* proc);
    bool ResolveGotos(TPSInternalProcedure* proc);
    std::string ExportDecl(const TPSInternalProcedure& proc);
    bool IsIdentStart() const;

    // --- Expressions (uPSCompilerExpr.cpp) -------------------------------------------------
    TPSValuePtr ParseExpression();
    TPSValuePtr ParseRelation();
    TPSValuePtr ParseAdditive();
    TPSValuePtr ParseTerm();
    TPSValuePtr ParseFactor();
    TPSValuePtr ParseIdentifier(bool wantVar);
    // A class type name used as a value, when the token is one; nil (nothing read) otherwise.
    TPSValuePtr ParseTypeRef();
    TPSValuePtr ParseStringLit();
    TPSValuePtr ParseNumberLit();
    bool ParseSelectors(TPSValuePtr& v, bool assignFollows);
    // The variable that selectors are added to: v itself, or for a call, the temporary its
    // result is stored into (v then becomes a TPSValueReplace); nil for any other value.
    TPSValueVar* SelectorBase(TPSValuePtr& v);
    TPSValuePtr ParseStringIndex(TPSValuePtr base, TPSValuePtr index, bool assignFollows,
                                 const TPSValue& at);
    TPSValuePtr ParseBuiltin(const std::string& up, const TPSValue& at);
    // High, Low, SizeOf of a type name (uPSCompilerTypeQueries.cpp); nil, nothing read, for a
    // value argument.
    TPSValuePtr ParseTypeQuery(const std::string& up, const TPSValue& at);
    bool NamesValue(const std::string& up) const;
    // Class members: `TClass.Member(args)` and `obj.Member(args)`, `obj.Prop [:= value]`.
    TPSValuePtr ParseClassMember(TPSClassType* cls, TPSValuePtr self, bool assignFollows,
                                 const TPSValue& at);
    std::uint32_t ClassEntry(TPSCompileTimeClass* cl, TPSCompileTimeClassMember& m, bool write);
    TPSValuePtr ParseCall(std::uint32_t procNo, const TPSValue& at, TPSValuePtr selfArg);
    bool ReadArgs(std::vector<TPSValuePtr>& args);
    bool CheckParams(TPSValueProc& call, std::vector<TPSValuePtr> args,
                     const TPSParametersDecl& decl, const TPSValue& at);
    TPSValuePtr MakeBin(TPSValuePtr l, TPSValuePtr r, TPSBinOperatorType op, const TPSValue& at);
    TPSType* BinResultType(TPSBinOperatorType op, TPSType* l, TPSType* r);
    bool Compatible(TPSType* dest, TPSType* src, bool allowEnumInt);
    TPSType* TypeOf(const TPSValue* v);
    TPSValuePtr NewVarNode(TPSValueKind kind, std::uint32_t varNo, TPSType* type);
    TPSValuePtr NewConst(TPSType* type);
    void SetPos(TPSValue& v) const;
    bool ReadsVar(const TPSValue* v, std::uint32_t varNo) const;

    // --- Constant folding (uPSCompilerFold.cpp) ---------------------------------------------
    bool Fold(TPSValuePtr& v);
    bool FoldBin(TPSBinValueOp& op, TPSConstValue& out);
    bool FoldUn(TPSUnValueOp& op, TPSConstValue& out);
    bool ConvertConst(TPSConstValue& c, TPSType* to);
    TPSValuePtr ReadConstExpression(TPSConstValue& out);

    // --- Code emission (uPSCompilerEmit.cpp) ------------------------------------------------
    std::string& Code() { return curProc->data; }
    std::uint32_t CodePos() const { return static_cast<std::uint32_t>(curProc->data.size()); }
    void EmitOp(TPSOpcode op);
    void Emit8(std::uint8_t v);
    void EmitCmp(TPSCompareOp c) { Emit8(static_cast<std::uint8_t>(c)); }
    void Emit32(std::uint32_t v);
    void EmitBytes(std::string_view b);
    TPSJump EmitJump(TPSOpcode op, const std::string* cond = nullptr);
    void PatchJump(const TPSJump& j, std::uint32_t target);
    void Patch32(std::uint32_t pos, std::uint32_t value);
    std::uint32_t PushTemp(TPSType* type);
    void PopTo(std::uint32_t depth);
    std::unique_ptr<TPSValueVar> TempNode(TPSType* type);
    bool WriteConst(const TPSConstValue& c, std::string& out);
    bool WriteOperand(TPSValue* v, std::string& out, TPSType* hint);
    bool WriteVarOperand(TPSValueVar* v, std::string& out);
    bool WriteSelector(std::uint32_t base, TPSSubItem* item, std::string& out);
    bool EmitInto(TPSValue* v, TPSValueVar* dest);
    bool EmitCall(TPSValueProc* call, TPSValueVar* dest);
    bool EmitBinInto(TPSBinValueOp* op, TPSValueVar* dest);
    bool EmitUnInto(TPSUnValueOp* op, TPSValueVar* dest);
    bool EmitArrayInto(TPSValueArray* arr, TPSValueVar* dest);
    // --- Set constructors (uPSCompilerSets.cpp) ---------------------------------------------
    TPSType* SetOf(TPSType* element); // an anonymous `set of element`
    // A bracketed list operand beside a set (s + [x], [a, b] <= s, c in ['a'..'z']) becomes
    // a set of that type; false after an error.
    bool SetOperands(TPSValuePtr& l, TPSValuePtr& r, TPSBinOperatorType op);
    // A bracketed list where a set of type st is wanted: a set constant when every element
    // is constant, else the list typed as st, built at run time.
    bool ListToSet(TPSValuePtr& v, TPSSetType* st);
    bool EmitSetInto(TPSValueArray* arr, TPSValueVar* dest);
    std::vector<std::pair<TPSType*, TPSType*>> setTypes; // element type, its set type
    bool SameVar(const TPSValueVar* a, const TPSValueVar* b) const;
    bool EmitCondition(TPSValue* cond, std::uint32_t& slot); // pushes a Boolean temporary

    // --- Statements (uPSCompilerStmt.cpp) ------------------------------------------------------
    bool ProcessSub(TPSBlockKind kind);
    bool ParseStatement();
    bool ParseStatementIn();
    bool ParseAssignOrCall();
    bool ParseIf();
    bool ParseWhile();
    bool ParseRepeat();
    bool ParseFor();
    bool ParseCase();
    bool ParseWith();
    bool ParseTry();
    bool ParseGoto();
    bool ParseBreakContinue(bool isBreak);
    // The jump of a break or continue from here: through the innermost open try statement
    // of the loop, or straight to the loop's exit or continue point.
    void EmitLoopJump(bool isBreak);
    // After a try statement that a break or continue left: goes on with that jump.
    void EmitLoopJumpAfterTry(bool isBreak);
    // A loop body of the given block kind, with the loop's own break and continue lists.
    bool ParseLoopBody(TPSLoop& loop, TPSBlockKind kind);
    // Ends a loop: `back` jumps to its start (on `cond` for repeat's opJumpFalse); the exit
    // test and the breaks land after it, the continues at contPoint; its temporaries are popped.
    void CloseLoop(TPSLoop& loop, TPSOpcode back, const std::string* cond = nullptr);
    bool CheckJumpRange(std::uint32_t from, std::uint32_t to);
    void WriteLineEntry();

    // --- Later forms of the dialect (uPSCompilerExt.cpp) ---------------------------------------
    // Whether `up` names a standard placeholder routine (Inc, SetLength, ...) here: no with
    // field, parameter, variable, type, script routine or host routine of that name hides it.
    bool IsStandardPlaceholder(std::string_view up);
    // At `(`: how many arguments stand before the matching `)`, read ahead and back again.
    std::size_t ArgsAhead();
    // "A typed constant cannot be changed" for a read-only designator.
    bool CheckWritable(const TPSValue* v);
    TPSValuePtr ParseIdentifierAt();
    // These answer nothing (and read nothing) when the statement is not their form.
    std::optional<bool> ParseIncDecStep();    // Inc(x, n), Dec(x, n)
    std::optional<bool> ParseSetLengthDims(); // SetLength(m, a, b, ...)
    bool EmitSetLengthLevel(std::uint32_t setLen, std::uint32_t ref, TPSType* arrayType,
                            const std::vector<std::uint32_t>& lens, std::size_t k);
    bool ParseExit(); // exit [ ( expression ) ]
    // Constants (uPSCompilerConst.cpp). Inside a constant expression a standard maths
    // function of constant arguments is computed at compile time (nothing if `up` names none).
    bool constExpr = false;
    std::optional<TPSValuePtr> ParseConstCall(const std::string& up, const TPSValue& at);
    bool SetConstant(TPSValue* v, TPSSetType* st, TPSConstValue& out);
    bool ReadSimpleTypedValue(TPSType* t, TPSConstValue& out);
    bool ReadTypedConst(const TPSDeclName& n);
    bool ReadStructuredValue(std::uint32_t varNo, TPSType* t, std::vector<std::uint32_t>& path);
    // The library (uPSCompilerLibrary.cpp): routines and constants found after every other
    // name, and never in the way of one.
    std::vector<TPSRegProc*> libProcs;
    std::vector<TPSConstant*> libConsts;
    void RegisterLibrary();
    TPSRegProc* LibraryProc(std::string_view up);
    std::optional<TPSValuePtr> ParseLibrary(const std::string& up, const TPSValue& at,
                                            bool wantVar);

    // --- Output (uPSCompilerOutput.cpp) --------------------------------------------------------
    bool WriteOutput();
    void WriteDebugNames();
};

} // namespace nelvora
