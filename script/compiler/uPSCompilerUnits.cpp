// Units named in `uses`: the owner's uses notification finds a unit's text and hands it to
// CompileUnit, which reads it with the same symbol tables as the script, so the unit's types,
// constants, variables and routines are the script's to use from then on.

#include "uPSCompilerImpl.h"

#include <algorithm>

namespace nelvora {

using E = TPSPascalCompilerErrorType;
using T = TPSPasToken;
using Impl = TPSPascalCompiler::Impl;

bool TPSPascalCompiler::CompileUnit(std::string_view unitName, std::string_view text,
                                    std::string_view fileName) {
    Impl& m = *impl_;
    if (!m.inCompile) return false;
    const std::string name = FastUpperCase(unitName);
    auto has = [&](const std::vector<std::string>& list) {
        return std::find(list.begin(), list.end(), name) != list.end();
    };
    if (has(m.unitsDone)) return true;
    if (has(m.unitsOpen)) {
        m.Error(E::ecCustomError, "Unit " + std::string(unitName) + " uses itself");
        return false;
    }
    // The script's place is kept while the unit is read: the tokenizer with its text, the
    // routine being compiled and its stack, the module messages name.
    TPSPascalParser savedParser = m.parser;
    const std::string savedModule = m.moduleName;
    TPSInternalProcedure* const savedProc = m.curProc;
    const std::uint32_t savedProcNo = m.curProcNo, savedDepth = m.stackDepth;
    const std::size_t firstVar = m.vars.size();
    m.unitsOpen.push_back(name);
    m.moduleName = std::string(fileName);
    m.parser.setText(text);
    const bool ok = !m.parserError && m.ProcessUnit(name);
    m.unitsOpen.pop_back();
    m.moduleName = savedModule;
    m.parser = std::move(savedParser);
    m.curProc = savedProc;
    m.curProcNo = savedProcNo;
    m.stackDepth = savedDepth;
    if (!ok) return false;
    // A unit's variables are there for the scripts that use it: an unused one is no slip of
    // the script's (and its position belongs to the unit's text).
    for (std::size_t i = firstVar; i < m.vars.size(); ++i)
        m.vars[i]->used = true;
    m.unitsDone.push_back(name);
    return true;
}

// unit := unit Ident ; interface [uses] { declaration | routine heading }
//         implementation [uses] { declaration | routine } end .
bool Impl::ProcessUnit(std::string_view unitName) {
    if (!Is(T::tokUnit)) {
        Error(E::ecCustomError, "A unit begins with 'unit " + std::string(unitName) + ";'");
        return false;
    }
    Next();
    if (!Is(T::tokIdentifier)) {
        Error(E::ecIdentifierExpected);
        return false;
    }
    if (parser.tokenText() != unitName) {
        Error(E::ecCustomError, "Unit name " + parser.tokenVerbatim() + " does not match " +
                                    std::string(unitName) + " in the uses clause");
        return false;
    }
    Next();
    if (!Expect(T::tokSemicolon, E::ecSemicolonExpected)) return false;
    if (!Is(T::tokInterface)) {
        Error(E::ecCustomError, "'INTERFACE' expected");
        return false;
    }
    Next();
    const std::size_t firstProc = procs.size();
    bool implementation = false, usesAllowed = true;
    for (;;) {
        if (parserError) return false;
        const bool atStart = usesAllowed;
        usesAllowed = false;
        switch (Tok()) {
        case T::tokUses:
            if (!atStart) {
                Error(E::ecCustomError, "A uses clause stands first in a unit's part");
                return false;
            }
            if (!ProcessUses()) return false;
            break;
        case T::tokProcedure:
        case T::tokFunction:
            if (!ProcessProcedure(Is(T::tokFunction), !implementation)) return false;
            break;
        case T::tokVar:
            if (!ProcessVars(true)) return false;
            break;
        case T::tokConst:
            if (!ProcessConsts()) return false;
            break;
        case T::tokType:
            if (!ProcessTypes()) return false;
            break;
        case T::tokImplementation:
            if (implementation) {
                Error(E::ecDuplicateIdentifier, "IMPLEMENTATION");
                return false;
            }
            Next();
            implementation = usesAllowed = true;
            break;
        case T::tokBegin:
        case T::tokInitialization:
            Error(E::ecCustomError, "Initialization parts of units are not supported");
            return false;
        case T::tokEnd:
            if (!implementation) {
                Error(E::ecCustomError, "'IMPLEMENTATION' expected");
                return false;
            }
            Next();
            if (!Expect(T::tokPeriod, E::ecPeriodExpected)) return false;
            for (std::size_t i = firstProc; i < procs.size(); ++i)
                if (auto* ip = dynamic_cast<TPSInternalProcedure*>(procs[i]); ip && ip->forwarded) {
                    ErrorAtPos(ip->declPos, ip->declRow, ip->declCol, E::ecUnsatisfiedForward,
                               ip->name);
                    return false;
                }
            return true;
        case T::tokEndOfText: Error(E::ecUnexpectedEndOfFile); return false;
        default:
            Error(implementation ? E::ecEndExpected : E::ecCustomError,
                  implementation ? "" : "'IMPLEMENTATION' expected");
            return false;
        }
    }
}

} // namespace nelvora
