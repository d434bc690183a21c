// Host declaration texts: the declaration grammar that AddDeclaredFunction, AddFunction and
// RegisterMethod read, the hidden open-array parameter types and the registered routines.

#include "uPSCompilerImpl.h"

namespace nelvora {

using E = TPSPascalCompilerErrorType;
using T = TPSPasToken;
using Impl = TPSPascalCompiler::Impl;

namespace {
// Turns a declaration written as text by the host into a registered routine. NewRegProc passes the
// text to ParseDeclHeader, which swaps in a temporary parser, reads the header with
// ReadHostParamType for the parameter types, and puts the compiler's own parser back. Syntax
// failures travel up as plain false, and NewRegProc turns them into an exception that quotes the
// text. The finished entry is appended to regProcs, the list later name lookups search.
std::string FormatId(std::string_view id, std::string_view param) {
    return FormatMessageText(CompilerResourceString(id), param);
}
} // namespace

// --- Host declaration texts -----------------------------------------------------------------

// hostparamtype := typename | array of const | array of typename | const
bool Impl::ReadHostParamType(TPSParameterDecl& p, bool full) {
    // A bare const in place of a type succeeds with a null type, so a null type after a true
    // result means an untyped parameter, not a failure. Without full, a plain type name is the one
    // form accepted.
    if (full && Is(T::tokConst)) {
        p.type = nullptr;
        Next();
        return true;
    }
    if (full && Is(T::tokArray)) {
        Next();
        if (!Is(T::tokOf)) return false;
        Next();
        if (Is(T::tokConst)) {
            Next();
            p.type = OpenArrayType(nullptr, true);
            return p.type != nullptr;
        }
        if (!Is(T::tokIdentifier)) return false;
        // The name must be looked up before Next moves on. An unknown element type ends the read
        // with false and no message of its own.
        TPSType* el = FindType(parser.tokenText());
        if (!el) return false;
        Next();
        p.type = OpenArrayType(el, false);
        return p.type != nullptr;
    }
    if (!Is(T::tokIdentifier)) return false;
    p.type = FindType(parser.tokenText());
    if (!p.type) return false;
    Next();
    return true;
}

// hostdecl := (function|procedure|constructor) Ident [ ( group { ; group } ) ] [: typename]
// group := [const|var|out] Ident {, Ident} : hostparamtype
bool Impl::ParseDeclHeader(std::string_view text, TPSCompileTimeClass* cl, std::string& orgName,
                           TPSParametersDecl& decl, bool full, bool& isCtor) {
    // The compiler may be in the middle of a script, so its parser, message target and error flag
    // are set aside. Messages from the host text go to scratchMsgs and never mix with those of the
    // script.
    TPSPascalParser saved = std::move(parser);
    TPSCompilerMessageList* savedTarget = msgTarget;
    const bool savedErr = parserError;
    msgTarget = &scratchMsgs;
    parserError = false;
    parser = TPSPascalParser();
    parser.onError = saved.onError;
    parser.setText(text);

    // The grammar sits in a lambda so that its many early returns all lead to the restoring code
    // below.
    auto body = [&]() -> bool {
        bool isFunc = false;
        isCtor = false;
        if (Is(T::tokFunction))
            isFunc = true;
        else if (Is(T::tokConstructor) && cl)
            isCtor = true;
        else if (!Is(T::tokProcedure))
            return false;
        Next();
        if (!Is(T::tokIdentifier)) return false;
        orgName = parser.tokenVerbatim();
        Next();
        if (Is(T::tokOpenRound)) {
            Next();
            if (Is(T::tokCloseRound)) {
                Next();
            } else {
                for (;;) {
                    const TPSParameterMode mode = ReadParamMode();
                    // Names are stored before their type is known, so the start of the group is
                    // remembered and the type filled in afterwards. For "a, b: T; c: U" the first
                    // group starts at 0 and covers two entries, the second starts at 2.
                    const std::size_t first = decl.params.size();
                    for (;;) {
                        if (!Is(T::tokIdentifier)) return false;
                        TPSParameterDecl p;
                        p.orgName = parser.tokenVerbatim();
                        p.name = parser.tokenText();
                        p.mode = mode;
                        p.declPos = parser.tokenPos();
                        decl.params.push_back(std::move(p));
                        Next();
                        if (!Is(T::tokComma)) break;
                        Next();
                    }
                    if (!Is(T::tokColon)) return false;
                    Next();
                    TPSParameterDecl typed;
                    if (!ReadHostParamType(typed, full)) return false;
                    for (std::size_t i = first; i < decl.params.size(); ++i)
                        decl.params[i].type = typed.type;
                    if (Is(T::tokSemicolon)) {
                        Next();
                        continue;
                    }
                    if (!Is(T::tokCloseRound)) return false;
                    Next();
                    break;
                }
            }
        }
        if (isFunc) {
            if (!Is(T::tokColon)) return false;
            Next();
            if (!Is(T::tokIdentifier)) return false;
            decl.result = FindType(parser.tokenText());
            if (!decl.result) return false;
        } else if (isCtor) {
            // A constructor has no written result; it yields the class itself, and so counts as
            // returning a value in importSig.
            decl.result = cl->type;
        }
        // Text after the header, such as a closing semicolon, is left unread.
        return true;
    };
    // Must be evaluated before parserError gets its old value back: an error raised by the
    // temporary parser fails the declaration even if the grammar was satisfied.
    const bool ok = body() && !parserError;
    parser = std::move(saved);
    msgTarget = savedTarget;
    scratchMsgs.Clear();
    parserError = savedErr;
    return ok;
}

TPSRegProc* Impl::NewRegProc(std::string_view text, bool full, TPSCompileTimeClass* cl,
                             bool isAddFunction) {
    std::string orgName;
    TPSParametersDecl decl;
    bool isCtor = false;
    if (!ParseDeclHeader(text, cl, orgName, decl, full, isCtor))
        throw EPSCompilerException(FormatId("rps_unabletoregisterfunction", text));
    const std::string up = FastUpperCase(orgName);
    // Duplicates are compared by upper-case name, so Foo and FOO clash. AddFunction registrations
    // and owners that allow duplicates skip the test.
    if (!owner.allowDuplicateRegister && !isAddFunction)
        for (TPSRegProc* rp : regProcs)
            if (rp->name == up) throw EPSCompilerException(FormatId("rps_duplicateident", orgName));
    auto rp = std::make_unique<TPSRegProc>();
    rp->orgName = orgName;
    rp->name = up;
    rp->nameHash = MakeHash(up);
    // The first byte tells whether there is a result, then one byte per parameter is 0 for pmIn
    // and 1 for other modes. A function with a pmIn and a pmInOut parameter gives 1, 0, 1. It has
    // to be built before decl is moved away.
    rp->importSig.push_back(decl.result ? 1 : 0);
    for (auto& p : decl.params)
        rp->importSig.push_back(p.mode == TPSParameterMode::pmIn ? 0 : 1);
    rp->decl = std::move(decl);
    // IsStandardPlaceholder takes a routine without this mark for a built-in placeholder, so host
    // routines must set it.
    rp->exportName = true;
    // regProcs holds plain pointers and ownRegProcs owns the objects, so the pointer is taken
    // before the move. Appending matters too, as the lookup there runs from the end and the newest
    // entry of a name wins.
    regProcs.push_back(rp.get());
    ownRegProcs.push_back(std::move(rp));
    return regProcs.back();
}

} // namespace nelvora
