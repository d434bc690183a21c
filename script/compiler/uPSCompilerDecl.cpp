// Declarations: the top level of a script, uses clauses, var/const/type/label sections, the
// type grammar, routine declarations and the host declaration texts.

#include "uPSCompilerImpl.h"
#include "uPSOpcodes.h"

namespace nelvora {

using E = TPSPascalCompilerErrorType;
using T = TPSPasToken;
using Impl = TPSPascalCompiler::Impl;

bool Impl::IsIdentStart() const {
    return Is(T::tokIdentifier);
}

// program := [program Ident ;] [uses ...] { declaration } begin statements end .
bool Impl::DoCompile() {
    int state = 0; // 0 start, 1 after program, 2 after unit, 3 declarations, 4 after interface,
                   // 5 interface declarations, 6 after implementation
    auto declState = [&] { state = (state == 4 || state == 5) ? 5 : 3; };
    // Each turn handles one heading or section, and the helpers leave the parser on the token
    // after it. parserError is tested at the top of every turn because Next gives no result to
    // check. Only begin, a bare end and the end of the text lead to finish; the other ways out are
    // errors.
    for (;;) {
        if (parserError) return false;
        switch (Tok()) {
        case T::tokProgram:
        case T::tokUnit: { // program Ident ;  |  unit Ident ;
            const bool unit = Is(T::tokUnit);
            // A heading must be the first thing in the script, since every section moves the state
            // on or returns false. The state it sets, 1 or 2, decides whether interface may
            // follow: only a unit gets 2.
            if (state != 0 || (unit && !owner.allowUnit)) {
                Error(E::ecBeginExpected);
                return false;
            }
            Next();
            if (!Is(T::tokIdentifier)) {
                Error(E::ecIdentifierExpected);
                return false;
            }
            Next();
            if (!Expect(T::tokSemicolon, E::ecSemicolonExpected)) return false;
            isUnit = unit;
            state = unit ? 2 : 1;
            break;
        }
        case T::tokInterface:
            if (state != 2) {
                Error(E::ecBeginExpected);
                return false;
            }
            Next();
            state = 4;
            break;
        case T::tokImplementation:
            // States 4 and 5 are both accepted, so an interface part may be empty or hold
            // declarations. The first declaration after implementation turns state 6 into 3, while
            // one after interface gives 5 and keeps implementation possible.
            if (state != 4 && state != 5) {
                Error(E::ecBeginExpected);
                return false;
            }
            Next();
            state = 6;
            break;
        case T::tokUses:
            // Allowed at the start, after the heading and directly after interface, but not once a
            // declaration has been read or after implementation. The state stays as it is, so a
            // second uses clause may follow the first.
            if (state > 2 && state != 4) {
                Error(E::ecBeginExpected);
                return false;
            }
            if (!ProcessUses()) return false;
            break;
        case T::tokProcedure:
        case T::tokFunction:
        case T::tokOpenBlock:
            // An open block starts an attribute list, where it is not yet known whether a function
            // follows. The flag passed is then false, and ProcessProcedure works it out again
            // after the attributes.
            if (!ProcessProcedure(Is(T::tokFunction))) return false;
            declState();
            break;
        case T::tokVar:
            if (!ProcessVars(true)) return false;
            declState();
            break;
        case T::tokConst:
            if (!ProcessConsts()) return false;
            declState();
            break;
        case T::tokType:
            if (!ProcessTypes()) return false;
            declState();
            break;
        case T::tokLabel:
            if (!ProcessLabels(mainProc)) return false;
            declState();
            break;
        case T::tokBegin: {
            // Routine bodies share curProc, stackDepth and jumpRanges with the main block, so all
            // of them are set afresh here. Jump ranges left from the last routine would hold
            // offsets into that routine's code and spoil the check in ResolveGotos(mainProc).
            curProc = mainProc;
            curProcNo = 0;
            stackDepth = 0;
            jumpRanges.clear();
            if (!ProcessSub(TPSBlockKind::MainBlock)) return false;
            goto finish;
        }
        case T::tokEnd:
            // A unit may close with end and a period without any statements; other scripts may do
            // so only when the host sets allowNoBegin.
            if (!owner.allowNoBegin && !isUnit) {
                Error(E::ecBeginExpected);
                return false;
            }
            Next();
            if (!Expect(T::tokPeriod, E::ecPeriodExpected)) return false;
            // No statement block was compiled on this path, so the return instruction is emitted
            // by hand to give the main routine an end.
            curProc = mainProc;
            EmitOp(TPSOpcode::opReturn);
            goto finish;
        case T::tokEndOfText:
            if (owner.allowNoEnd) {
                curProc = mainProc;
                EmitOp(TPSOpcode::opReturn);
                goto finish;
            }
            Error(E::ecUnexpectedEndOfFile);
            return false;
        default: Error(E::ecBeginExpected); return false;
        }
    }
finish:
    // The final checks run only after the whole text has been read: main's labels first, then
    // forward declarations that never got a body, then the host's export check, then hints.
    // WriteOutput comes last, so nothing is written when one of the checks fails.
    if (!ResolveGotos(mainProc)) return false;
    for (TPSProcedure* p : procs)
        if (auto* ip = dynamic_cast<TPSInternalProcedure*>(p); ip && ip->forwarded) {
            // The error points at the heading that was declared, not at the end of the script
            // where the lack of a body becomes known.
            ErrorAtPos(ip->declPos, ip->declRow, ip->declCol, E::ecUnsatisfiedForward, ip->name);
            return false;
        }
    if (owner.OnExportCheck)
        for (TPSProcedure* p : procs)
            if (auto* ip = dynamic_cast<TPSInternalProcedure*>(p); ip && ip != mainProc) {
                // The text starts with the result type, or 0 for a procedure, and adds one entry
                // per parameter: @ for pmIn, ! for the other modes. With plain types, function
                // F(a: TA; var b: TB): TR gives "TR @TA !TB". A const parameter has mode pmIn and
                // so also gets @.
                std::string d = ip->decl.result ? PSResolve(ip->decl.result)->name : "0";
                for (auto& par : ip->decl.params)
                    d += (par.mode == TPSParameterMode::pmIn ? " @" : " !") +
                         (par.type ? PSResolve(par.type)->name : std::string());
                if (!owner.OnExportCheck(owner, *ip, d)) return false;
            }
    // Global variables are checked here, once everything that could use them has been compiled.
    // Locals are checked at the end of their own routine, in FinishProc.
    for (TPSVar* v : vars)
        if (!v->used)
            Hint(TPSPascalCompilerHintType::ehVariableNotUsed, v->name, v->declPos, v->declRow,
                 v->declCol);
    return WriteOutput();
}

// uses := uses Ident { , Ident } ;
bool Impl::ProcessUses() {
    Next();
    // Names are remembered for this one clause only, so a name repeated in a later uses clause is
    // not caught by this list.
    std::vector<std::string> seen;
    for (;;) {
        if (!Is(T::tokIdentifier)) {
            Error(E::ecIdentifierExpected);
            return false;
        }
        const std::string up = parser.tokenText();
        // SYSTEM counts as used already, so naming it is reported as a duplicate and never reaches
        // OnUses.
        bool dup = up == "SYSTEM";
        for (auto& s : seen)
            dup = dup || s == up;
        if (dup) {
            Error(E::ecDuplicateIdentifier, up);
            return false;
        }
        seen.push_back(up);
        if (owner.OnUses) {
            if (!owner.OnUses(owner, up)) {
                // The callback may have recorded a more exact error of its own. The general one is
                // added only when it has not, so that the first report stands.
                if (!errorRecorded) Error(E::ecUnknownIdentifier, up);
                return false;
            }
        } else {
            Error(E::ecUnknownIdentifier, parser.tokenVerbatim());
            return false;
        }
        Next();
        if (Is(T::tokComma)) {
            Next();
            continue;
        }
        return Expect(T::tokSemicolon, E::ecSemicolonExpected);
    }
}

// idents := Ident { , Ident }     (each new to `taken` and to the names before it)
bool Impl::ReadNameList(std::vector<TPSDeclName>& names,
                        const std::function<bool(const std::string&)>& taken) {
    for (;;) {
        if (!Is(T::tokIdentifier)) {
            Error(E::ecIdentifierExpected);
            return false;
        }
        // The position is stored with the name because the declaration is built later, after the
        // type has been read, when the parser is already further on.
        TPSDeclName n{parser.tokenText(), parser.tokenVerbatim(), parser.tokenPos(), parser.row(),
                      parser.col()};
        // The callback knows what was declared before this list, and the loop below covers the
        // list itself. Without the loop, "a, a: T" would pass, as the caller adds nothing until
        // the whole list has been read.
        bool dup = taken(n.up);
        for (auto& o : names)
            dup = dup || o.up == n.up;
        if (dup) {
            Error(E::ecDuplicateIdentifier, n.org);
            return false;
        }
        names.push_back(std::move(n));
        Next();
        if (!Is(T::tokComma)) return true;
        Next();
    }
}

// sectionname := Ident =     (the name a const or type declaration gives, new to the script)
bool Impl::ReadSectionName(TPSDeclName& n, bool* typed) {
    if (!Is(T::tokIdentifier)) {
        Error(E::ecIdentifierExpected);
        return false;
    }
    n = {parser.tokenText(), parser.tokenVerbatim(), parser.tokenPos(), parser.row(), parser.col()};
    if (IsDuplicate(n.up, 15)) {
        Error(E::ecDuplicateIdentifier, n.org);
        return false;
    }
    Next();
    // A caller that passes typed accepts "Ident : type" as well. In that case the colon is left
    // unread for it to handle; otherwise the equals sign is consumed here and the parser stands on
    // the value or type.
    if (typed) *typed = Is(T::tokColon);
    if (typed && *typed) return true;
    return Expect(T::tokEqual, E::ecIsExpected);
}

// vars := var Ident { , Ident } : type ; { Ident { , Ident } : type ; }
bool Impl::ProcessVars(bool global) {
    Next();
    do {
        std::vector<TPSDeclName> names;
        const bool ok = ReadNameList(names, [&](const std::string& up) {
            // A global name must be new to the whole script. A local one is compared only with
            // RESULT, the routine's own parameters, its earlier variables and its nested routines,
            // so it may hide a global of the same name.
            if (global) return IsDuplicate(up, 15);
            if (up == "RESULT") return true;
            for (auto& p : curProc->decl.params)
                if (p.name == up && !p.outer) return true; // an enclosing one may be hidden
            for (auto& v : curProc->procVars)
                if (v.name == up) return true;
            for (std::uint32_t no : curProc->nested)
                if (static_cast<TPSInternalProcedure*>(procs[no])->localName == up) return true;
            return false;
        });
        if (!ok) return false;
        if (!Expect(T::tokColon, E::ecColonExpected)) return false;
        // The type is read once and shared by all names in the group, so "a, b: array of T" gives
        // both variables the same type object.
        TPSType* type = ReadType("", "", true);
        if (!type) return false;
        if (!Expect(T::tokSemicolon, E::ecSemicolonExpected)) return false;
        for (auto& n : names) {
            TPSVarBase* v;
            if (global) {
                // ownVars owns the variable and vars holds the plain pointer that gives it its
                // index. The OnUseVariable call below relies on this push when it passes
                // vars.size() - 1 as the number of the new variable.
                auto nv = std::make_unique<TPSVar>();
                v = nv.get();
                vars.push_back(nv.get());
                ownVars.push_back(std::move(nv));
            } else {
                // v points at the element just added and is used only within this turn of the
                // loop, before another local can be appended.
                curProc->procVars.emplace_back();
                v = &curProc->procVars.back();
            }
            v->orgName = n.org;
            v->name = n.up;
            v->nameHash = MakeHash(n.up);
            v->type = type;
            v->declPos = n.pos;
            v->declRow = n.row;
            v->declCol = n.col;
            UseType(type);
            if (global && owner.OnUseVariable)
                owner.OnUseVariable(owner, 0, static_cast<std::uint32_t>(vars.size() - 1),
                                    InvalidVal, n.pos);
        }
    } while (Is(T::tokIdentifier));
    return true;
}

// consts := const ( Ident = constexpr | typedconst ) ; { ... }
bool Impl::ProcessConsts() {
    Next();
    do {
        TPSDeclName n;
        bool typed = false;
        if (!ReadSectionName(n, &typed)) return false;
        if (typed) {
            if (!ReadTypedConst(n) || !Expect(T::tokSemicolon, E::ecSemicolonExpected))
                return false;
            // In a do loop, continue goes to the while test, so a typed constant may be followed
            // by another declaration or end the section, just as a plain one.
            continue;
        }
        TPSConstValue v;
        if (!ReadConstExpression(v)) return false;
        if (!Expect(T::tokSemicolon, E::ecSemicolonExpected)) return false;
        // The constant joins consts only after its expression and semicolon have been read. While
        // the expression of A is being read, A is therefore not in the list yet.
        auto c = std::make_unique<TPSConstant>();
        c->orgName = n.org;
        c->name = n.up;
        c->nameHash = MakeHash(n.up);
        c->declPos = n.pos;
        c->declRow = n.row;
        c->declCol = n.col;
        c->value = std::move(v);
        consts.push_back(c.get());
        ownConsts.push_back(std::move(c));
    } while (Is(T::tokIdentifier));
    return true;
}

// types := type Ident = typedecl ; { Ident = typedecl ; }
bool Impl::ProcessTypes() {
    Next();
    do {
        TPSDeclName n;
        if (!ReadSectionName(n)) return false;
        TPSType* t = ReadType(n.up, n.org, true);
        if (!t) return false;
        // ReadType stamps a declared type with the position where its text ended; this moves it to
        // the name. For an alias, t is the new link, so the position of the type it refers to
        // stays untouched.
        t->declPos = n.pos;
        t->declRow = n.row;
        t->declCol = n.col;
        if (!Expect(T::tokSemicolon, E::ecSemicolonExpected)) return false;
    } while (Is(T::tokIdentifier));
    return true;
}

// labels := label Ident { , Ident } ;
bool Impl::ProcessLabels(TPSInternalProcedure* proc) {
    Next();
    for (;;) {
        if (!Is(T::tokIdentifier)) {
            Error(E::ecIdentifierExpected);
            return false;
        }
        const std::string up = parser.tokenText();
        for (auto& l : proc->labels)
            if (l.name == up) {
                Error(E::ecDuplicateIdentifier, parser.tokenVerbatim());
                return false;
            }
        // InvalidVal marks the label as declared but not yet placed in the code. ResolveGotos
        // reports any label that still has this value when the routine ends, even if no goto uses
        // it.
        proc->labels.push_back(
            {InvalidVal, MakeHash(up), up, parser.tokenPos(), parser.row(), parser.col()});
        Next();
        if (Is(T::tokComma)) {
            Next();
            continue;
        }
        if (Is(T::tokSemicolon)) {
            Next();
            return true;
        }
        Error(E::ecCommaExpected);
        return false;
    }
}

// attributes := [ Ident ( args ) { , Ident ( args ) } ]
bool Impl::ProcessAttributes(TPSAttributes&) {
    Next();
    if (!Is(T::tokIdentifier)) {
        Error(E::ecIdentifierExpected);
        return false;
    }
    // The host registers no attribute types, so every attribute name is unknown.
    Error(E::ecUnknownIdentifier, parser.tokenVerbatim());
    return false;
}

// typename := Ident   (a registered or declared type)
TPSType* Impl::ReadTypeName(bool) {
    if (!Is(T::tokIdentifier)) {
        Error(E::ecIdentifierExpected);
        return nullptr;
    }
    TPSType* t = FindType(parser.tokenText());
    if (!t) {
        Error(E::ecUnknownType, parser.tokenVerbatim());
        return nullptr;
    }
    Next();
    return t;
}

// typedecl := typename | ( Ident {, Ident} ) | array of typedecl
//           | array [ constexpr .. constexpr ] of typedecl | set of typename
//           | record { Ident {, Ident} : typedecl ; } end
//           | procedure [params] | function [params] : typename | interface ... end
TPSType* Impl::ReadType(std::string_view name, std::string_view orgName, bool script) {
    // ReadType calls itself for element, field and parameter types. The guard can refuse a further
    // level, and the type then fails instead of recursing deeper.
    NestingGuard guard(*this);
    if (!guard.ok) return nullptr;
    auto declare = [&](TPSType* t) {
        // An empty name means an anonymous type, such as the one in "var a: set of T". It still
        // goes into types, but without a name or hash.
        if (!name.empty()) {
            t->name = std::string(name);
            t->nameHash = MakeHash(t->name);
            t->writtenName = std::string(orgName);
        }
        if (script)
            t->declPos = parser.tokenPos(), t->declRow = parser.row(), t->declCol = parser.col();
        types.push_back(t);
        return t;
    };
    switch (Tok()) {
    case T::tokIdentifier: {
        TPSType* t = ReadTypeName(script);
        // Without a new name the existing type itself is returned. "type A = B" instead creates a
        // link object that carries the name A and points at B, so B keeps its own name.
        if (!t || name.empty()) return t;
        auto* link = static_cast<TPSTypeLink*>(NewType(TPSBaseType::BaseTypeLink, orgName));
        link->linkTypeNo = t;
        return declare(link);
    }
    case T::tokOpenRound: {
        Next();
        std::vector<TPSDeclName> names;
        // Host texts may name values that exist already; only a script must use new names.
        if (!ReadNameList(names,
                          [&](const std::string& up) { return script && IsDuplicate(up, 15); }))
            return nullptr;
        if (!Expect(T::tokCloseRound, E::ecCloseRoundExpected)) return nullptr;
        auto* e = static_cast<TPSEnumType*>(NewType(TPSBaseType::BaseEnum, ""));
        // ReadNameList succeeds only with at least one name, so the subtraction cannot wrap. (Red,
        // Green, Blue) gives highValue 2, and the loop below numbers the constants 0, 1 and 2 in
        // the order written.
        e->highValue = static_cast<std::uint32_t>(names.size() - 1);
        declare(e);
        for (std::size_t i = 0; i < names.size(); ++i)
            AddEnumConst(e, names[i].org, static_cast<std::int64_t>(i));
        return e;
    }
    case T::tokArray: {
        Next();
        if (Is(T::tokOpenBlock)) {
            // [lo..hi {, lo..hi}]: with several ranges, an array of arrays.
            std::vector<std::pair<TPSConstValue, TPSConstValue>> ranges;
            do {
                // Skips the opening bracket on the first turn and the comma between ranges on
                // later ones.
                Next();
                TPSConstValue lo, hi;
                if (!ReadConstExpression(lo)) return nullptr;
                if (!IsIntType(PSResolve(lo.type))) {
                    Error(E::ecTypeMismatch);
                    return nullptr;
                }
                if (!Expect(T::tokTwoDots, E::ecPeriodExpected)) return nullptr;
                if (!ReadConstExpression(hi)) return nullptr;
                if (!IsIntType(PSResolve(hi.type))) {
                    Error(E::ecTypeMismatch);
                    return nullptr;
                }
                ranges.emplace_back(std::move(lo), std::move(hi));
            } while (Is(T::tokComma));
            if (!Expect(T::tokCloseBlock, E::ecCloseBlockExpected)) return nullptr;
            if (!Expect(T::tokOf, E::ecOfExpected)) return nullptr;
            TPSType* el = ReadType("", "", script);
            if (!el) return nullptr;
            // Runs from the last range to the first, as the last is the innermost dimension. For
            // array[0..1, 5..7] of T, k = 1 builds an array of 3 T starting at 5, and k = 0 builds
            // an array of 2 of those starting at 0. Only the outer one gets the declared name.
            for (std::size_t k = ranges.size(); k-- > 0;) {
                const auto& [lo, hi] = ranges[k];
                const std::int64_t len = hi.i - lo.i + 1;
                // Both bounds belong to the range: 5..7 has length 3. The range 1..0 gives 0 and
                // is accepted as an empty array, while 3..1 gives -1 and is refused. The low bound
                // must fit the 32-bit startOffset.
                if (len < 0 || len > 0x1FFFFFFF || lo.i < INT32_MIN || lo.i > INT32_MAX) {
                    Error(E::ecTypeMismatch);
                    return nullptr;
                }
                auto* a =
                    static_cast<TPSStaticArrayType*>(NewType(TPSBaseType::BaseStaticArray, ""));
                a->arrayType = el;
                a->startOffset = static_cast<std::int32_t>(lo.i);
                a->length = static_cast<std::int32_t>(len);
                if (k == 0) return declare(a);
                types.push_back(a); // an inner dimension: anonymous
                el = a;
            }
            return nullptr; // not reached: ranges holds at least one range
        }
        if (!Expect(T::tokOf, E::ecOfExpected)) return nullptr;
        TPSType* el = ReadType("", "", script);
        if (!el) return nullptr;
        if (name.empty()) {
            // ArrayOf may hand back a type that is listed already, so types is searched first to
            // avoid a second entry. A named array skips this and gets a type object of its own.
            TPSType* a = ArrayOf(el);
            if (std::find(types.begin(), types.end(), a) == types.end()) types.push_back(a);
            return a;
        }
        auto* a = static_cast<TPSArrayType*>(NewType(TPSBaseType::BaseArray, ""));
        a->arrayType = el;
        return declare(a);
    }
    case T::tokSet: {
        Next();
        if (!Expect(T::tokOf, E::ecOfExpected)) return nullptr;
        TPSType* el = ReadTypeName(script);
        if (!el) return nullptr;
        // Set elements may only be an enumeration, a char or an unsigned 8-bit value. Wider
        // integer types are a type mismatch.
        if (el->baseType != TPSBaseType::BaseEnum && el->baseType != TPSBaseType::BaseChar &&
            el->baseType != TPSBaseType::BaseU8) {
            Error(E::ecTypeMismatch);
            return nullptr;
        }
        auto* s = static_cast<TPSSetType*>(NewType(TPSBaseType::BaseSet, ""));
        s->setType = el;
        return declare(s);
    }
    case T::tokRecord: {
        Next();
        auto* r = static_cast<TPSRecordType*>(NewType(TPSBaseType::BaseRecord, ""));
        do {
            std::vector<TPSDeclName> names;
            // FindField sees the fields of earlier groups, since r is filled after each group;
            // repeats inside one group are caught by ReadNameList. The loop needs at least one
            // group, and each must end with a semicolon, the last one too.
            if (!ReadNameList(names, [&](const std::string& up) { return r->FindField(up) >= 0; }))
                return nullptr;
            if (!Expect(T::tokColon, E::ecColonExpected)) return nullptr;
            TPSType* ft = ReadType("", "", script);
            if (!ft) return nullptr;
            if (!Expect(T::tokSemicolon, E::ecSemicolonExpected)) return nullptr;
            for (auto& n : names)
                r->fields.push_back({n.up, MakeHash(n.up), n.org, ft});
        } while (!Is(T::tokEnd));
        Next();
        // The record enters types only now, after all its fields have been read, so a failed
        // declaration leaves no half-filled record in the list.
        return declare(r);
    }
    case T::tokInterface: return ReadInterfaceType(script, declare);
    case T::tokProcedure:
    case T::tokFunction: {
        const bool isFunc = Is(T::tokFunction);
        Next();
        auto* p = static_cast<TPSProceduralType*>(NewType(TPSBaseType::BaseProcPtr, ""));
        if (Is(T::tokOpenRound) && !ReadParameters(p->decl, script)) return nullptr;
        if (isFunc) {
            if (!Expect(T::tokColon, E::ecColonExpected)) return nullptr;
            // The result of a procedural type must be a type name. A routine's heading is wider
            // here: ProcessProcedure uses ReadType and also takes a type written out in place.
            p->decl.result = ReadTypeName(script);
            if (!p->decl.result) return nullptr;
        }
        return declare(p);
    }
    default: Error(E::ecIdentifierExpected); return nullptr;
    }
}

// mode := [ const | var | out ]
TPSParameterMode Impl::ReadParamMode() {
    TPSParameterMode mode = TPSParameterMode::pmIn;
    if (Is(T::tokVar))
        mode = TPSParameterMode::pmInOut;
    else if (Is(T::tokOut))
        mode = TPSParameterMode::pmOut;
    else if (!Is(T::tokConst))
        return mode;
    Next();
    return mode;
}

// params := ( mode Ident {, Ident} : typedecl { ; ... } )
bool Impl::ReadParameters(TPSParametersDecl& decl, bool script) {
    Next(); // (
    if (Is(T::tokCloseRound)) {
        Next();
        return true;
    }
    for (;;) {
        // Has to be noted before ReadParamMode, which consumes the word const and returns pmIn,
        // the same as for a parameter without a modifier.
        const bool isConst = Is(T::tokConst);
        const TPSParameterMode mode = ReadParamMode();
        std::vector<TPSDeclName> names;
        const bool ok = ReadNameList(names, [&](const std::string& up) {
            for (auto& p : decl.params)
                if (p.name == up) return true;
            return false;
        });
        if (!ok) return false;
        if (!Expect(T::tokColon, E::ecColonExpected)) return false;
        TPSType* t = ReadType("", "", script);
        if (!t) return false;
        TPSConstValue defaultValue;
        // Only scripts may give default values. In a host declaration text the equals sign is left
        // unread and fails at the check for the closing bracket.
        const bool hasDefault = script && Is(T::tokEqual);
        if (hasDefault && !ReadDefaultValue(mode, names.size(), t, defaultValue)) return false;
        for (auto& n : names) {
            TPSParameterDecl p;
            p.hasDefault = hasDefault;
            p.defaultValue = defaultValue;
            p.name = n.up;
            p.orgName = n.org;
            p.mode = mode;
            p.isConst = isConst;
            p.type = t;
            p.declPos = n.pos;
            p.declRow = n.row;
            p.declCol = n.col;
            decl.params.push_back(std::move(p));
        }
        if (Is(T::tokSemicolon)) {
            Next();
            continue;
        }
        if (!Expect(T::tokCloseRound, E::ecCloseRoundExpected)) return false;
        // Whether the parameters with defaults are placed correctly can be judged only when the
        // list is complete, so this runs after the closing bracket.
        return CheckDefaultsAtEnd(decl);
    }
}

// routine := [attributes] (procedure|function) Ident [params] [: typedecl] ;
//            ( forward ; | external 'text' ; | [export ;] { var ... | label ... | routine }
//              begin ... end ; )
bool Impl::ProcessProcedure(bool isFunction, bool headerOnly, TPSInternalProcedure* parent) {
    TPSAttributes attrs;
    if (Is(T::tokOpenBlock)) {
        if (!ProcessAttributes(attrs)) return false;
        if (!Is(T::tokProcedure) && !Is(T::tokFunction)) {
            Error(E::ecBeginExpected);
            return false;
        }
        isFunction = Is(T::tokFunction);
    }
    Next();
    if (!Is(T::tokIdentifier)) {
        Error(E::ecIdentifierExpected);
        return false;
    }
    const std::string up = parser.tokenText(), org = parser.tokenVerbatim();
    const std::uint32_t pos = parser.tokenPos(), row = parser.row(), col = parser.col();
    TPSInternalProcedure* fwd = nullptr;
    std::uint32_t procNo = 0;
    // Looks for an open forward declaration that this heading may complete. Nested routines skip
    // the search, so a nested routine never completes a global forward.
    for (std::size_t i = 0; i < procs.size() && !parent; ++i)
        if (auto* ip = dynamic_cast<TPSInternalProcedure*>(procs[i]);
            ip && ip->forwarded && ip->name == up) {
            fwd = ip;
            procNo = static_cast<std::uint32_t>(i);
        }
    // A heading that completes a forward must be let through, as its name is in the script
    // already. Once a body has been given, forwarded is false, fwd stays null and a further
    // heading of that name is a duplicate.
    if (parent ? NestedNameTaken(*parent, up) : !fwd && IsDuplicate(up, 15)) {
        Error(E::ecDuplicateIdentifier, org);
        return false;
    }
    Next();
    TPSParametersDecl decl;
    if (fwd && !Is(T::tokOpenRound) && !Is(T::tokColon)) {
        // The completion of a forward or interface heading may leave out its parameters.
        decl = fwd->decl;
    } else {
        if (Is(T::tokOpenRound) && !ReadParameters(decl, true)) return false;
        if (isFunction) {
            if (!Expect(T::tokColon, E::ecColonExpected)) return false;
            decl.result = ReadType("", "", true);
            if (!decl.result) return false;
        }
    }
    if (!Expect(T::tokSemicolon, E::ecSemicolonExpected)) return false;
    TPSInternalProcedure* proc = fwd;
    if (fwd) {
        // The headings must agree before the loop below reads both parameter lists by the same
        // index. If the short form was used, decl is a copy and matches.
        if (!decl.Same(fwd->decl)) {
            Error(E::ecForwardParameterMismatch);
            return false;
        }
        // The body may leave out the default values the forward declaration gave.
        for (std::size_t i = 0; i < decl.params.size(); ++i)
            if (!decl.params[i].hasDefault && fwd->decl.params[i].hasDefault) {
                decl.params[i].hasDefault = true;
                decl.params[i].defaultValue = fwd->decl.params[i].defaultValue;
            }
        // The completing heading replaces the earlier one, so the body sees the parameter names
        // and positions as written there. That is why missing defaults had to be copied over
        // first.
        fwd->decl = std::move(decl);
    } else {
        auto np = std::make_unique<TPSInternalProcedure>();
        proc = np.get();
        // A nested routine is stored under its parent's name plus its own: INNER inside OUTER
        // becomes OUTER.INNER. An identifier holds no period, so this cannot clash with a global
        // routine.
        proc->name = parent ? parent->name + '.' + up : up;
        proc->orgName = parent ? parent->orgName + '.' + org : org;
        proc->nameHash = MakeHash(proc->name);
        proc->decl = std::move(decl);
        proc->declPos = pos;
        proc->declRow = row;
        proc->declCol = col;
        proc->attributes = std::move(attrs);
        // The number is the routine's index in procs, taken just before the push. Adding it before
        // the body is read lets the body refer to its own routine.
        procNo = static_cast<std::uint32_t>(procs.size());
        procs.push_back(proc);
        ownProcs.push_back(std::move(np));
    }
    if (parent && !DeclareNested(*parent, *proc, procNo, up)) return false;
    UseType(proc->decl.result);
    for (auto& p : proc->decl.params)
        UseType(p.type);
    if (headerOnly) {
        if (fwd) {
            Error(E::ecDuplicateIdentifier, org);
            return false;
        }
        // Marks the routine as still lacking a body. If none follows, the check at the end of
        // DoCompile reports it.
        proc->forwarded = true;
        return true;
    }
    if (Is(T::tokForward)) {
        if (fwd) {
            Error(E::ecBeginExpected);
            return false;
        }
        proc->forwarded = true;
        Next();
        return Expect(T::tokSemicolon, E::ecSemicolonExpected);
    }
    if (Is(T::tokExternal)) {
        Next();
        if (!Is(T::tokStringLit)) {
            Error(E::ecStringExpected);
            return false;
        }
        std::string text = parser.tokenText();
        Next();
        // The host decides what the external text means. Without a callback, or when it returns
        // false, the declaration is refused. No body is compiled, so curProc stays as it was.
        if (!owner.OnExternalProc || !owner.OnExternalProc(owner, *proc, text)) {
            Error(E::ecSemicolonExpected);
            return false;
        }
        proc->forwarded = false;
        return Expect(T::tokSemicolon, E::ecSemicolonExpected);
    }
    if (Is(T::tokExport)) {
        Next();
        if (!Expect(T::tokSemicolon, E::ecSemicolonExpected)) return false;
    }
    proc->forwarded = false;
    // Must be set before the sections are read, because ProcessVars(false) adds its variables to
    // curProc.
    curProc = proc;
    curProcNo = procNo;
    for (;;) {
        if (Is(T::tokVar)) {
            if (!ProcessVars(false)) return false;
        } else if (Is(T::tokLabel)) {
            if (!ProcessLabels(proc)) return false;
        } else if (Is(T::tokProcedure) || Is(T::tokFunction)) {
            if (!ProcessNested(*proc, procNo)) return false;
        } else {
            break;
        }
    }
    if (!Is(T::tokBegin)) {
        Error(E::ecBeginExpected);
        return false;
    }
    // Space for the locals is emitted only after all sections have been read, so variables
    // declared after a nested routine are included. Each takes one opPushType with a 32-bit type
    // number, in order of declaration; with two locals the body starts at stackDepth 2.
    stackDepth = 0;
    for (auto& v : proc->procVars) {
        EmitOp(TPSOpcode::opPushType);
        Emit32(static_cast<std::uint32_t>(UseType(v.type)->finalTypeNo));
        ++stackDepth;
    }
    // Nested routines are compiled before this body and may leave their ranges behind. Those
    // offsets belong to other code and must not be checked against the gotos here.
    jumpRanges.clear();
    if (!ProcessSub(TPSBlockKind::ProcBody)) return false;
    return FinishProc(proc);
}

// Closes a compiled body: hints for unused locals and an unused result, then the gotos, then the
// host's callback. The callback runs only if the gotos could be resolved, and it gets the position
// the parser has reached.
bool Impl::FinishProc(TPSInternalProcedure* proc) {
    for (auto& v : proc->procVars)
        if (!v.used)
            Hint(TPSPascalCompilerHintType::ehVariableNotUsed, v.name, v.declPos, v.declRow,
                 v.declCol);
    if (proc->decl.result && !proc->resultUsed)
        Hint(TPSPascalCompilerHintType::ehVariableNotUsed, "Result", proc->declPos, proc->declRow,
             proc->declCol);
    if (!ResolveGotos(proc)) return false;
    if (owner.OnFunctionEnd)
        owner.OnFunctionEnd(owner, *proc, parser.tokenPos(), parser.row(), parser.col());
    // Returns to the main routine, not to an enclosing one, so a caller that goes on with another
    // body must set curProc, curProcNo and stackDepth again.
    curProc = mainProc;
    curProcNo = 0;
    stackDepth = 0;
    return true;
}

// Fills in the jump distances once the routine's code is complete, as a goto may come before its
// label is placed. It needs jumpRanges to be still those of this routine, so it must run before
// the next body clears them.
bool Impl::ResolveGotos(TPSInternalProcedure* proc) {
    for (auto& l : proc->labels)
        if (l.pos == InvalidVal) {
            // Reported where the label is declared: that is what the learner must fix.
            ErrorAtPos(l.declPos, l.declRow, l.declCol, E::ecUnSetLabel, l.name);
            return false;
        }
    for (auto& g : proc->gotos) {
        const std::uint32_t target = proc->labels[g.label].pos;
        for (auto& [from, to] : jumpRanges)
            if ((g.fieldPos >= from && g.fieldPos < to) != (target >= from && target < to)) {
                Error(E::ecInvalidJump);
                return false;
            }
        // The distance counts from the end of the 4-byte field. A field at 100 with target 120
        // gets 16; with target 40 it gets -64, which wraps to 0xFFFFFFC0 and is stored low byte
        // first as C0 FF FF FF.
        const std::uint32_t d = target - (g.fieldPos + 4);
        for (int i = 0; i < 4; ++i)
            proc->data[g.fieldPos + i] = static_cast<char>((d >> (8 * i)) & 0xFF);
    }
    proc->gotos.clear();
    return true;
}

} // namespace nelvora
