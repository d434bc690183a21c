// TPSPascalCompiler: the compile driver, the "SYSTEM" unit, registration and symbol lookup.

#include "uPSCompiler.h"

#include "uPSCompilerImpl.h"

#include <algorithm>

namespace nelvora {

// --- Public surface ---------------------------------------------------------------------------

TPSPascalCompiler::TPSPascalCompiler() : impl_(std::make_unique<Impl>(*this)) {}
// Defined here, after uPSCompilerImpl.h, because unique_ptr needs the complete Impl type to delete
// it.
TPSPascalCompiler::~TPSPascalCompiler() = default;

// Starts from an empty state each time: Reset destroys every type, procedure, variable, constant
// and message of the previous run, so pointers a caller kept from it are dangling afterwards.
// RegisterStandard must succeed before the script text is even given to the parser.
bool TPSPascalCompiler::Compile(std::string_view text) {
    Impl& m = *impl_;
    m.Reset();
    // Has to be set before RegisterStandard, since the Add and Register methods throw through
    // CheckGate while the flag is false.
    m.inCompile = true;
    bool ok = false;
    try {
        ok = m.RegisterStandard();
        if (ok) {
            m.parser.setText(text);
            // onError may already have fired while the text was being set, so parserError is
            // tested before DoCompile starts.
            ok = !m.parserError && m.DoCompile();
        }
    } catch (...) {
        // An exception from registration or a callback must still close the registration gate and
        // drop half-written output. The messages gathered so far stay readable.
        m.inCompile = false;
        m.output.clear();
        throw;
    }
    m.inCompile = false;
    if (!ok) m.output.clear();
    // A run that reports success but wrote no bytes counts as failed, which keeps the result in
    // step with GetOutput.
    return ok && !m.output.empty();
}

// The target is overwritten even when there is nothing to return, so after a failed compile it
// holds an empty string and the result is false.
bool TPSPascalCompiler::GetOutput(std::string& out) const {
    out = impl_->output;
    return !out.empty();
}

bool TPSPascalCompiler::GetDebugOutput(std::string& out) const {
    out = impl_->debugOutput;
    return !out.empty();
}

std::uint32_t TPSPascalCompiler::MsgCount() const {
    return static_cast<std::uint32_t>(impl_->msgs.MessageCount());
}

const TPSPascalCompilerMessage* TPSPascalCompiler::Msg(std::uint32_t index) const {
    return impl_->msgs.Message(index);
}

TPSPascalCompilerMessage* TPSPascalCompiler::Msg(std::uint32_t index) {
    return impl_->msgs.Message(index);
}

// Reports at the parser's current token. Unlike Impl::ErrorAtPos it does not look for an earlier
// error, so a message is added on each call. The code is the numeric value of a
// TPSPascalCompilerErrorType and is cast without a range check.
TPSPascalCompilerMessage* TPSPascalCompiler::MakeError(std::string_view moduleName,
                                                       std::uint8_t code, std::string_view param) {
    auto& p = impl_->parser;
    if (impl_->msgTarget == &impl_->msgs)
        impl_->errorRecorded = true; // the owner's error is the compilation's one error
    return &impl_->msgTarget->MakeError({p.row(), p.col(), p.tokenPos()}, moduleName,
                                        static_cast<TPSPascalCompilerErrorType>(code), param);
}

// Hints and warnings leave errorRecorded alone, so they neither fail the compilation nor suppress
// a later error.
TPSPascalCompilerMessage* TPSPascalCompiler::MakeHint(std::string_view moduleName,
                                                      std::uint8_t code, std::string_view param) {
    auto& p = impl_->parser;
    return &impl_->msgTarget->MakeHint({p.row(), p.col(), p.tokenPos()}, moduleName,
                                       static_cast<TPSPascalCompilerHintType>(code), param);
}

TPSPascalCompilerMessage* TPSPascalCompiler::MakeWarning(std::string_view moduleName,
                                                         std::uint8_t code,
                                                         std::string_view param) {
    auto& p = impl_->parser;
    return &impl_->msgTarget->MakeWarning({p.row(), p.col(), p.tokenPos()}, moduleName,
                                          static_cast<TPSPascalCompilerWarningType>(code), param);
}

// The index in this list is the procedure number that FindProc returns, and entry 0 is the main
// procedure pushed by Reset. The pointers are owned by the compiler and die with the next Reset.
const std::vector<TPSProcedure*>& TPSPascalCompiler::UsedProcs() const {
    return impl_->procs;
}
const std::vector<TPSVar*>& TPSPascalCompiler::Vars() const {
    return impl_->vars;
}
const std::vector<TPSRegProc*>& TPSPascalCompiler::RegProcs() const {
    return impl_->regProcs;
}

TPSType* TPSPascalCompiler::FindType(std::string_view name) {
    return impl_->FindType(name);
}
// Not a pure lookup: a registered function that was not used so far is appended to the used
// procedures, and OnUseRegProc is called. Impl::FindProc compares upper-case names, so the name is
// converted here.
std::int64_t TPSPascalCompiler::FindProc(std::string_view name) {
    return impl_->FindProc(FastUpperCase(name));
}
// The kinds are bits: 1 for types, 2 for procedures, 4 for variables, 8 for constants. A mask of
// 5, for example, checks types and variables.
bool TPSPascalCompiler::IsDuplicate(std::string_view name, std::uint8_t kinds) {
    return impl_->IsDuplicate(FastUpperCase(name), kinds);
}
TPSType* TPSPascalCompiler::GetTypeByCode(TPSBaseType code) {
    return impl_->GetTypeByCode(code);
}
TPSType* TPSPascalCompiler::UseType(TPSType* t) {
    return impl_->UseType(t);
}

// --- Registration -----------------------------------------------------------------------------

void TPSPascalCompiler::Impl::CheckGate() const {
    // What is registered lives only until the Reset that opens the next Compile, so a registration
    // outside a running compilation would be lost and is refused instead.
    if (!inCompile) throw EPSCompilerException(CompilerResourceString("rps_onuseeventonly"));
}

namespace {
std::string Format1(std::string_view id, std::string_view param) {
    return FormatMessageText(CompilerResourceString(id), param);
}
} // namespace

TPSType* TPSPascalCompiler::AddType(std::string_view name, TPSBaseType baseType) {
    Impl& m = *impl_;
    m.CheckGate();
    const std::string up = FastUpperCase(name);
    // Mask 1 compares with type names only, so a constant or function of the same name is no
    // obstacle here. With allowDuplicateRegister a second type is added, and it hides the first
    // because FindType searches from the newest entry back.
    if (!allowDuplicateRegister && m.IsDuplicate(up, 1))
        throw EPSCompilerException(Format1("rps_duplicateident", name));
    TPSType* t = m.NewType(baseType, name);
    m.types.push_back(t);
    return t;
}

// Parses a Pascal type declaration in the middle of a compilation by swapping in a temporary
// parser, then puts the script's parser, message target and error flag back. A declaration that
// cannot be read ends in an exception, not in a message to the script's author.
TPSType* TPSPascalCompiler::AddTypeS(std::string_view name, std::string_view decl) {
    Impl& m = *impl_;
    m.CheckGate();
    const std::string up = FastUpperCase(name);
    if (!allowDuplicateRegister && m.IsDuplicate(up, 1))
        throw EPSCompilerException(Format1("rps_duplicateident", name));
    // Read the text with a fresh tokenizer; its errors are no messages of the script.
    TPSPascalParser saved = std::move(m.parser);
    TPSCompilerMessageList* savedTarget = m.msgTarget;
    const bool savedErr = m.parserError;
    // Errors sent to the scratch list do not set errorRecorded, so a failed declaration does not
    // use up the one error the script may report.
    m.msgTarget = &m.scratchMsgs;
    m.parserError = false;
    m.parser = TPSPascalParser();
    // A new parser has no handlers. Without this one a lexer error in the declaration would not
    // set parserError. The comment handler is left out, so compiler switches inside a declaration
    // have no effect.
    m.parser.onError = saved.onError;
    m.parser.setText(decl);
    TPSType* t = nullptr;
    if (!m.parserError) {
        t = m.ReadType(up, name, false);
        // The type must be followed by the end of the text or a semicolon. Other leftover words
        // mean that only part of the declaration was understood, so the type is refused.
        if (t && m.parser.tokenKind() != TPSPasToken::tokEndOfText &&
            m.parser.tokenKind() != TPSPasToken::tokSemicolon)
            t = nullptr;
    }
    // A type may have been returned although the lexer failed on a token read after it, so the
    // flag is tested once more.
    if (m.parserError) t = nullptr;
    // Restored before the throw below, so a caller that catches the exception, as OpenArrayType
    // does, can go on parsing the script at the same token.
    m.parser = std::move(saved);
    m.msgTarget = savedTarget;
    m.scratchMsgs.Clear();
    m.parserError = savedErr;
    if (!t) throw EPSCompilerException(Format1("rps_unabletoregistertype", name));
    t->exportName = true;
    return t;
}

// Registers a second name through a link object; the existing type is neither copied nor changed.
// The result is the link itself, not the type behind it.
TPSType* TPSPascalCompiler::AddTypeCopy(std::string_view name, TPSType* existing) {
    Impl& m = *impl_;
    m.CheckGate();
    if (!existing) throw EPSCompilerException(CompilerResourceString("rps_invalidtype"));
    const std::string up = FastUpperCase(name);
    if (!allowDuplicateRegister && m.IsDuplicate(up, 1))
        throw EPSCompilerException(Format1("rps_duplicateident", name));
    auto* link = static_cast<TPSTypeLink*>(m.NewType(TPSBaseType::BaseTypeLink, name));
    link->linkTypeNo = existing;
    m.types.push_back(link);
    return link;
}

// An unknown existing name arrives in AddTypeCopy as null and is thrown there as an invalid type.
TPSType* TPSPascalCompiler::AddTypeCopyN(std::string_view name, std::string_view existingName) {
    return AddTypeCopy(name, impl_->FindType(existingName));
}

// Sets only the name and the type; the value is left for the caller to fill in through the
// returned pointer.
TPSConstant* TPSPascalCompiler::AddConstant(std::string_view name, TPSType* type) {
    Impl& m = *impl_;
    m.CheckGate();
    const std::string up = FastUpperCase(name);
    if (!type) throw EPSCompilerException(Format1("rps_unabletoregisterconst", name));
    // Mask 15 is 1 + 2 + 4 + 8, so a constant may not share its name with a type, procedure,
    // variable or other constant. This is stricter than the check for types.
    if (!allowDuplicateRegister && m.IsDuplicate(up, 15))
        throw EPSCompilerException(Format1("rps_duplicateident", name));
    auto c = std::make_unique<TPSConstant>();
    c->orgName = std::string(name);
    c->name = up;
    c->nameHash = MakeHash(up);
    c->value.type = type;
    // The plain pointer stays valid after the move on the next line, since moving a unique_ptr
    // hands over the object without relocating it.
    m.consts.push_back(c.get());
    m.ownConsts.push_back(std::move(c));
    return m.consts.back();
}

TPSConstant* TPSPascalCompiler::AddConstantN(std::string_view name, std::string_view typeName) {
    return AddConstant(name, impl_->FindType(typeName));
}

TPSRegProc* TPSPascalCompiler::AddFunction(std::string_view decl) {
    impl_->CheckGate();
    return impl_->NewRegProc(decl, false, nullptr, true);
}

TPSRegProc* TPSPascalCompiler::AddDeclaredFunction(std::string_view decl) {
    impl_->CheckGate();
    return impl_->NewRegProc(decl, true, nullptr, false);
}

// Null covers both an unknown name and a name that belongs to a type which is no class.
TPSCompileTimeClass* TPSPascalCompiler::FindClass(std::string_view name) {
    TPSType* t = impl_->FindType(name);
    if (t && t->baseType == TPSBaseType::BaseClass) return static_cast<TPSClassType*>(t)->cl;
    return nullptr;
}

TPSCompileTimeClass* TPSPascalCompiler::AddClass(TPSCompileTimeClass* parent,
                                                 std::string_view name) {
    Impl& m = *impl_;
    m.CheckGate();
    // Registering a known class again is no error: the same object comes back with its members
    // kept. Its parent is replaced in any case, also by null, so a repeated call must pass the
    // right parent again.
    if (TPSCompileTimeClass* existing = FindClass(name)) {
        existing->parent = parent;
        return existing;
    }
    const std::string up = FastUpperCase(name);
    // Classes were already handled above, so this can only hit a type of another kind or the
    // reserved name RESULT.
    if (!allowDuplicateRegister && m.IsDuplicate(up, 1))
        throw EPSCompilerException(Format1("rps_duplicateident", name));
    auto* t = static_cast<TPSClassType*>(m.NewType(TPSBaseType::BaseClass, name));
    t->exportName = true;
    auto cl = std::make_unique<TPSCompileTimeClass>();
    // Type and class point at each other with plain pointers. ownTypes owns the type and classes
    // owns the class, and Reset empties both together.
    cl->type = t;
    cl->parent = parent;
    t->cl = cl.get();
    m.types.push_back(t);
    m.classes.push_back(std::move(cl));
    return m.classes.back().get();
}

TPSCompileTimeClass* TPSPascalCompiler::AddClassN(TPSCompileTimeClass* parent,
                                                  std::string_view name) {
    return AddClass(parent, name);
}

// A null class gives false, while a header that cannot be parsed throws, so callers have two kinds
// of failure to handle. The member joins the class only after its header was read completely.
bool TPSPascalCompiler::RegisterMethod(TPSCompileTimeClass* cl, std::string_view decl) {
    Impl& m = *impl_;
    m.CheckGate();
    if (!cl) return false;
    auto mem = std::make_unique<TPSCompileTimeClassMember>();
    std::string orgName;
    bool isCtor = false;
    if (!m.ParseDeclHeader(decl, cl, orgName, mem->decl, true, isCtor))
        throw EPSCompilerException(Format1("rps_unabletoregisterfunction", decl));
    mem->kind = TPSCompileTimeClassMember::Kind::Method;
    mem->orgName = orgName;
    mem->name = FastUpperCase(orgName);
    mem->isConstructor = isCtor;
    cl->members.push_back(std::move(mem));
    return true;
}

// The first word of typeWords is the type of the property, and the words after it are the types of
// its index parameters. For "string Integer Byte" the result is string, param1 is Integer and
// param2 is Byte.
bool TPSPascalCompiler::RegisterProperty(TPSCompileTimeClass* cl, std::string_view name,
                                         std::string_view typeWords, std::uint8_t access) {
    Impl& m = *impl_;
    m.CheckGate();
    if (!cl) return false;
    auto mem = std::make_unique<TPSCompileTimeClassMember>();
    mem->kind = TPSCompileTimeClassMember::Kind::Property;
    mem->orgName = std::string(name);
    mem->name = FastUpperCase(name);
    mem->access = access;
    std::string words(typeWords);
    std::string w = GRFW(words);
    mem->decl.result = m.FindType(w);
    if (!mem->decl.result) return false; // an unknown type drops the property
    // Each GRFW call takes one word off the front of words, which is what ends the loop. An
    // unknown index type drops the whole property, because the member is added only after the
    // loop.
    for (int n = 1; !words.empty(); ++n) {
        w = GRFW(words);
        TPSParameterDecl p;
        p.orgName = "param" + std::to_string(n);
        p.name = FastUpperCase(p.orgName);
        p.type = m.FindType(w);
        if (!p.type) return false;
        mem->decl.params.push_back(std::move(p));
    }
    cl->members.push_back(std::move(mem));
    return true;
}

// Makes no name lookup, unlike AddClass: a second call with the same name adds another interface
// type, and FindType then returns the newer one. The 16 GUID bytes are copied, so the caller's
// array need not outlive the call.
TPSInterface* TPSPascalCompiler::AddInterface(TPSInterface* parent, const std::uint8_t (&guid)[16],
                                              std::string_view name) {
    Impl& m = *impl_;
    m.CheckGate();
    auto* t = static_cast<TPSInterfaceType*>(m.NewType(TPSBaseType::BaseInterface, name));
    auto in = std::make_unique<TPSInterface>();
    in->type = t;
    in->parent = parent;
    std::copy(std::begin(guid), std::end(guid), std::begin(in->guid));
    t->intf = in.get();
    m.types.push_back(t);
    m.interfaces.push_back(std::move(in));
    return m.interfaces.back().get();
}

// --- Impl: messages ----------------------------------------------------------------------------

TPSPascalCompilerMessage* TPSPascalCompiler::Impl::Error(TPSPascalCompilerErrorType code,
                                                         std::string_view param) {
    // The position is counted anew from the whole text. For "a", CR, LF, "bc" the length is 5, the
    // break moves row to 2 and lineStart to 3, and the error lands at position 5, row 2, column 5
    // - 3 + 1 = 3, just behind the last character. An empty text gives row 1, column 1.
    if (code == TPSPascalCompilerErrorType::ecUnexpectedEndOfFile) {
        // Reported at the end of the text.
        const std::string& t = parser.text();
        std::uint32_t row = 1, lineStart = 0;
        for (std::uint32_t i = 0; i < t.size(); ++i) {
            if (t[i] == '\r') {
                // Steps over the LF of a CR LF pair so that the pair counts as one line break; a
                // lone CR or a lone LF counts as one too.
                if (i + 1 < t.size() && t[i + 1] == '\n') ++i;
                ++row;
                lineStart = i + 1;
            } else if (t[i] == '\n') {
                ++row;
                lineStart = i + 1;
            }
        }
        const auto len = static_cast<std::uint32_t>(t.size());
        return ErrorAtPos(len, row, len - lineStart + 1, code, param);
    }
    return ErrorAtPos(parser.tokenPos(), parser.row(), parser.col(), code, param);
}

TPSPascalCompilerMessage* TPSPascalCompiler::Impl::ErrorAt(const TPSValue* at,
                                                           TPSPascalCompilerErrorType code,
                                                           std::string_view param) {
    // Without a value to point at, the error goes to the parser's current token. With one, its
    // stored position is used, since the parser may have moved on by then.
    if (!at) return Error(code, param);
    return ErrorAtPos(at->pos, at->row, at->col, code, param);
}

// While the script's own list is the target, a second error is not stored: the one already
// recorded is returned, and the new code, position and parameter are ignored. The search runs
// backwards and skips hints and warnings.
TPSPascalCompilerMessage* TPSPascalCompiler::Impl::ErrorAtPos(std::uint32_t pos, std::uint32_t row,
                                                              std::uint32_t col,
                                                              TPSPascalCompilerErrorType code,
                                                              std::string_view param) {
    // Exactly one error per compilation: after the first, callers only unwind.
    if (errorRecorded && msgTarget == &msgs)
        for (std::size_t i = msgs.MessageCount(); i-- > 0;)
            if (dynamic_cast<TPSPascalCompilerError*>(msgs.Message(i))) return msgs.Message(i);
    // Errors for scratchMsgs must not set the flag, or a rejected AddTypeS declaration would count
    // as the script's error.
    if (msgTarget == &msgs) errorRecorded = true;
    return &msgTarget->MakeError({row, col, pos}, moduleName, code, param);
}

TPSPascalCompilerMessage* TPSPascalCompiler::Impl::Hint(TPSPascalCompilerHintType code,
                                                        std::string_view param, std::uint32_t pos,
                                                        std::uint32_t row, std::uint32_t col) {
    return &msgTarget->MakeHint({row, col, pos}, moduleName, code, param);
}

TPSPascalCompilerMessage* TPSPascalCompiler::Impl::Warning(TPSPascalCompilerWarningType code,
                                                           std::string_view param,
                                                           std::uint32_t pos, std::uint32_t row,
                                                           std::uint32_t col) {
    return &msgTarget->MakeWarning({row, col, pos}, moduleName, code, param);
}

// Looks at the script's messages only; errors that AddTypeS sent to scratchMsgs do not count.
bool TPSPascalCompiler::Impl::HasError() const {
    return msgs.HasErrors();
}

// --- Impl: reset and the "SYSTEM" unit ------------------------------------------------------

void TPSPascalCompiler::Impl::Reset() {
    output.clear();
    debugOutput.clear();
    msgs.Clear();
    scratchMsgs.Clear();
    msgTarget = &msgs;
    errorRecorded = false;
    nesting = 0;
    castProcNo = InvalidVal;
    parserError = false;
    isUnit = false;
    typeCounter = 0;
    // The lists of plain pointers are emptied before the own lists that hold the objects, so no
    // list refers to a destroyed object in between.
    types.clear();
    regProcs.clear();
    libProcs.clear();
    libConsts.clear();
    procs.clear();
    vars.clear();
    consts.clear();
    ownTypes.clear();
    ownRegProcs.clear();
    ownProcs.clear();
    ownVars.clear();
    ownConsts.clear();
    classes.clear();
    interfaces.clear();
    block = nullptr;
    curProc = nullptr;
    curProcNo = 0;
    stackDepth = 0;
    breakList = continueList = nullptr;
    withCount = tryCount = exceptCount = 0;
    withStack.clear();
    openTries.clear();
    loopTryMark = 0;
    moduleName.clear();
    setTypes.clear();
    unitsDone.clear();
    unitsOpen.clear();
    // Assigning a new parser also drops its handlers, so both have to be set after this line.
    parser = TPSPascalParser();
    // Read from the owner again for each compilation, so a value left over from the previous
    // script does not carry over.
    shortCircuit = owner.booleanShortCircuit;
    parser.onSkippedComment = [this](std::string_view comment) { CompilerSwitch(comment); };
    parser.onError = [this](TPSPascalParser&, TPSParserErrorKind kind) {
        using E = TPSPascalCompilerErrorType;
        // Error kinds without a case of their own are reported as a syntax error.
        E code = E::ecSyntaxError;
        switch (kind) {
        case TPSParserErrorKind::lexComment: code = E::ecCommentError; break;
        case TPSParserErrorKind::lexString: code = E::ecStringError; break;
        case TPSParserErrorKind::lexChar: code = E::ecCharError; break;
        default: break;
        }
        // Records the message at the current token. The flag set after it is what Compile and
        // AddTypeS test, since the handler cannot stop the parser by a return value.
        Error(code);
        parserError = true;
    };

    // procs was just emptied, so the main procedure gets number 0, matching the curProcNo set
    // above. Nothing may be added to procs before it.
    auto main = std::make_unique<TPSInternalProcedure>();
    main->name = "!MAIN";
    main->orgName = "Main Proc";
    main->nameHash = MakeHash(main->name);
    mainProc = main.get();
    procs.push_back(main.get());
    ownProcs.push_back(std::move(main));
}

// Picks the C++ class that belongs to the base type, which is what makes the static_casts on
// baseType elsewhere valid. The new type is owned by ownTypes but not yet findable: the caller has
// to push it to types itself.
TPSType* TPSPascalCompiler::Impl::NewType(TPSBaseType code, std::string_view name) {
    std::unique_ptr<TPSType> t;
    switch (code) {
    case TPSBaseType::BaseRecord: t = std::make_unique<TPSRecordType>(); break;
    case TPSBaseType::BaseArray: t = std::make_unique<TPSArrayType>(); break;
    case TPSBaseType::BaseStaticArray: t = std::make_unique<TPSStaticArrayType>(); break;
    case TPSBaseType::BaseSet: t = std::make_unique<TPSSetType>(); break;
    case TPSBaseType::BaseProcPtr: t = std::make_unique<TPSProceduralType>(); break;
    case TPSBaseType::BaseClass: t = std::make_unique<TPSClassType>(); break;
    case TPSBaseType::BaseInterface: t = std::make_unique<TPSInterfaceType>(); break;
    case TPSBaseType::BaseVariant:
    case TPSBaseType::BaseNotificationVariant: t = std::make_unique<TPSVariantType>(); break;
    case TPSBaseType::BaseEnum: t = std::make_unique<TPSEnumType>(); break;
    case TPSBaseType::BaseExtClass: t = std::make_unique<TPSUndefinedClassType>(); break;
    case TPSBaseType::BaseTypeLink: t = std::make_unique<TPSTypeLink>(); break;
    default: t = std::make_unique<TPSType>(); break;
    }
    t->baseType = code;
    t->writtenName = std::string(name);
    t->name = FastUpperCase(name);
    t->nameHash = MakeHash(t->name);
    ownTypes.push_back(std::move(t));
    return ownTypes.back().get();
}

// Adds one enum element as a constant whose value is its ordinal. There is no duplicate check
// here, so that is up to the caller.
void TPSPascalCompiler::Impl::AddEnumConst(TPSType* type, std::string_view name,
                                           std::int64_t value) {
    auto c = std::make_unique<TPSConstant>();
    c->orgName = std::string(name);
    c->name = FastUpperCase(name);
    c->nameHash = MakeHash(c->name);
    c->value.type = type;
    c->value.i = value;
    consts.push_back(c.get());
    ownConsts.push_back(std::move(c));
}

// --- Impl: lookup --------------------------------------------------------------------------------

TPSType* TPSPascalCompiler::Impl::FindType(std::string_view name) {
    const std::string up = FastUpperCase(name);
    const std::uint32_t h = MakeHash(up);
    // Searches from the newest entry back, so a later declaration hides an earlier one of the same
    // name. The hash rules out most entries before the strings are compared. The hit is passed
    // through PSResolve, so the result need not be the entry that carries the name.
    for (auto it = types.rbegin(); it != types.rend(); ++it)
        if ((*it)->nameHash == h && (*it)->name == up) return PSResolve(*it);
    return nullptr;
}

// Gives a registered function its place among the used procedures and returns that index. The
// entry is in procs before OnUseRegProc runs, so the callback already sees it there.
std::int64_t TPSPascalCompiler::Impl::AddUsedExternal(TPSRegProc* rp) {
    auto ext = std::make_unique<TPSExternalProcedure>();
    ext->regProc = rp;
    procs.push_back(ext.get());
    ownProcs.push_back(std::move(ext));
    if (owner.OnUseRegProc) owner.OnUseRegProc(owner, parser.tokenPos(), rp->name);
    return static_cast<std::int64_t>(procs.size() - 1);
}

// Expects an upper-case name and returns the procedure number, or -1 if there is none. Procedures
// already in use are searched first, newest to oldest, so one declared in the script hides a
// registered function of the same name. Entries marked as library are passed over in this first
// search.
std::int64_t TPSPascalCompiler::Impl::FindProc(std::string_view up) {
    const std::uint32_t h = MakeHash(up);
    for (std::size_t i = procs.size(); i-- > 0;) {
        if (auto* ip = dynamic_cast<TPSInternalProcedure*>(procs[i])) {
            if (ip->nameHash == h && ip->name == up) return static_cast<std::int64_t>(i);
        } else if (auto* ep = static_cast<TPSExternalProcedure*>(procs[i]);
                   ep->regProc->nameHash == h && ep->regProc->name == up && !ep->regProc->library) {
            return static_cast<std::int64_t>(i);
        }
    }
    // Reached when the function is registered but not yet in use. With only the main procedure in
    // procs, the first call returns 1; a second call finds that entry in the loop above and
    // returns 1 again, provided it is not a library entry.
    for (auto it = regProcs.rbegin(); it != regProcs.rend(); ++it)
        if ((*it)->nameHash == h && (*it)->name == up) return AddUsedExternal(*it);
    return -1;
}

// Expects an upper-case name, because only the type check converts it again.
bool TPSPascalCompiler::Impl::IsDuplicate(std::string_view up, std::uint8_t kinds) {
    // Reserved whatever the mask says, even with kinds 0.
    if (up == "RESULT") return true;
    const std::uint32_t h = MakeHash(up);
    if ((kinds & 1) && FindType(up)) return true;
    // Both lists are searched, because a registered function enters procs only on first use.
    // Library entries in procs do not block a name.
    if (kinds & 2) {
        for (TPSProcedure* p : procs) {
            if (auto* ip = dynamic_cast<TPSInternalProcedure*>(p)) {
                if (ip->nameHash == h && ip->name == up) return true;
            } else if (auto* rp = static_cast<TPSExternalProcedure*>(p)->regProc;
                       rp->name == up && !rp->library) {
                return true;
            }
        }
        for (TPSRegProc* rp : regProcs)
            if (rp->nameHash == h && rp->name == up) return true;
    }
    if (kinds & 4)
        for (TPSVar* v : vars)
            if (v->nameHash == h && v->name == up) return true;
    if (kinds & 8)
        for (TPSConstant* c : consts)
            if (c->nameHash == h && c->name == up) return true;
    return false;
}

// Marks a type and the types it is built from as used and gives each a number on first use. A
// second call changes nothing. Null passes through, so a declaration without a result type needs
// no test by the caller.
TPSType* TPSPascalCompiler::Impl::UseType(TPSType* t) {
    t = PSResolve(t);
    if (!t || t->used) return t;
    // Set before the parts are visited: a type that leads back to itself, such as a record holding
    // an array of that record, would otherwise recurse without end.
    t->used = true;
    switch (t->baseType) {
    case TPSBaseType::BaseRecord:
        for (auto& f : static_cast<TPSRecordType*>(t)->fields)
            UseType(f.type);
        break;
    case TPSBaseType::BaseArray:
    case TPSBaseType::BaseStaticArray: UseType(static_cast<TPSArrayType*>(t)->arrayType); break;
    case TPSBaseType::BaseSet: UseType(static_cast<TPSSetType*>(t)->setType); break;
    case TPSBaseType::BaseProcPtr: {
        auto& d = static_cast<TPSProceduralType*>(t)->decl;
        UseType(d.result);
        for (auto& p : d.params)
            UseType(p.type);
        break;
    }
    case TPSBaseType::BaseExtClass: {
        // Written as the class it names, so that class needs its number.
        TPSType* named = FindType(static_cast<TPSUndefinedClassType*>(t)->extClass);
        if (named && named != t) UseType(named);
        break;
    }
    default: break;
    }
    // The number is drawn after the parts have theirs, so they normally come first. Starting at 0,
    // a record with two fields of different, unused simple types gives them 0 and 1 and gets 2
    // itself.
    t->finalTypeNo = static_cast<std::int32_t>(typeCounter++);
    return t;
}

// Returns the shared unnamed type for a base type, already marked as used, and creates it on first
// request. The typeid test accepts plain TPSType objects only, so for a code that NewType turns
// into a derived class, such as an array, each call adds a new type.
TPSType* TPSPascalCompiler::Impl::GetTypeByCode(TPSBaseType code) {
    for (TPSType* t : types)
        if (t->name.empty() && t->baseType == code && typeid(*t) == typeid(TPSType))
            return UseType(t);
    TPSType* t = NewType(code, "");
    types.push_back(t);
    return UseType(t);
}

TPSType* TPSPascalCompiler::Impl::ProcPtrType() {
    return tPointer;
}

TPSType* TPSPascalCompiler::Impl::ArrayOf(TPSType* element) {
    element = PSResolve(element);
    // An existing array type is reused only if its element type is already in use; otherwise each
    // call creates a new one. Names that start with "!" are passed over, since those are the types
    // made by OpenArrayType.
    if (element && element->used)
        for (TPSType* t : types)
            if (t->baseType == TPSBaseType::BaseArray && (t->name.empty() || t->name[0] != '!') &&
                PSResolve(static_cast<TPSArrayType*>(t)->arrayType) == element)
                return t;
    auto* a = static_cast<TPSArrayType*>(NewType(TPSBaseType::BaseArray, ""));
    a->arrayType = element;
    if (curProc || inCompile) a->declPos = parser.tokenPos();
    types.push_back(a);
    return a;
}

// Finds or creates the named array type for an open array parameter, so that parameters with the
// same element type share one type. Null means that the element type has no such form.
TPSType* TPSPascalCompiler::Impl::OpenArrayType(TPSType* element, bool ofConst) {
    std::string name, decl;
    if (ofConst) {
        name = "!OPENARRAYOFCONST";
        decl = "array of ___Pointer";
    } else {
        element = PSResolve(element);
        if (!element) return nullptr;
        // Each entry maps a base type code to the suffix of the internal name and the element name
        // for the declaration. Code 6 gives "!OPENARRAYOFS32" and "array of LongInt". Codes 16 and
        // 27 have the same strings and so share one type.
        static const std::pair<std::uint8_t, std::pair<const char*, const char*>> kNames[] = {
            {1, {"U8", "Byte"}},
            {2, {"S8", "ShortInt"}},
            {3, {"U16", "Word"}},
            {4, {"S16", "SmallInt"}},
            {5, {"U32", "Cardinal"}},
            {6, {"S32", "LongInt"}},
            {7, {"SINGLE", "Single"}},
            {8, {"DOUBLE", "Double"}},
            {9, {"EXTENDED", "Extended"}},
            {10, {"STRING", "string"}},
            {14, {"PCHAR", "PChar"}},
            {16, {"VARIANT", "Variant"}},
            {27, {"VARIANT", "Variant"}},
            {17, {"S64", "Int64"}},
            {18, {"CHAR", "Char"}},
            {19, {"WIDESTRING", "WideString"}},
            {20, {"WIDECHAR", "WideChar"}},
            {25, {"TOBJECT", "TObject"}},
            {28, {"UNICODESTRING", "UnicodeString"}}};
        const auto code = element->Code();
        // Records and enums differ by name rather than by code, so their own name goes into both
        // strings. One without a name cannot be written in a declaration and is refused.
        if (code == 11 || code == 129) {
            if (element->name.empty()) return nullptr;
            name = std::string(code == 11 ? "!OPENARRAYOFRECORD_" : "!OPENARRAYOFENUM_") +
                   element->name;
            decl = "array of " + element->name;
        } else {
            for (const auto& [c, n] : kNames)
                if (c == code) {
                    name = std::string("!OPENARRAYOF") + n.first;
                    decl = std::string("array of ") + n.second;
                }
            if (name.empty()) return nullptr;
        }
    }
    // From the second request on the type is found here; AddTypeS would throw on the duplicate
    // name unless duplicates are allowed.
    if (TPSType* t = FindType(name)) return t;
    // The exception is turned into null, so callers have a single failure result to test.
    try {
        return owner.AddTypeS(name, decl);
    } catch (const EPSCompilerException&) {
        return nullptr;
    }
}

// A number out of range gives null. That also covers the -1 of FindProc, which becomes 4294967295
// as an unsigned 32-bit value. The pointer leads into the procedure or its registration, not into
// procs, so it survives later additions to that list but not a Reset.
const TPSParametersDecl* TPSPascalCompiler::Impl::ProcDecl(std::uint32_t procNo) const {
    if (procNo >= procs.size()) return nullptr;
    if (auto* ip = dynamic_cast<TPSInternalProcedure*>(procs[procNo])) return &ip->decl;
    return &static_cast<TPSExternalProcedure*>(procs[procNo])->regProc->decl;
}

// Gives the name as written, not the upper-case form used for lookup; number 0 gives "Main Proc".
// A number out of range gives an empty string.
std::string TPSPascalCompiler::Impl::ProcOrgName(std::uint32_t procNo) const {
    if (procNo >= procs.size()) return {};
    if (auto* ip = dynamic_cast<TPSInternalProcedure*>(procs[procNo])) return ip->orgName;
    return static_cast<TPSExternalProcedure*>(procs[procNo])->regProc->orgName;
}

} // namespace nelvora
