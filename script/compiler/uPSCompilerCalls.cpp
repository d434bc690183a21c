// Calls: argument lists and their checking, the string index routines, the built-in pseudo
// routines and the members of host classes.

#include "uPSCompilerImpl.h"

namespace nelvora {

using E = TPSPascalCompilerErrorType;
using T = TPSPasToken;
using Op = TPSBinOperatorType;
using Impl = TPSPascalCompiler::Impl;

// builtin := succ ( expression ) | pred ( expression ) | assigned ( expression )
TPSValuePtr Impl::ParseBuiltin(const std::string& up, const TPSValue& at) {
    // The name itself is still the current token here. The caller passes it upper-cased in up, and
    // the tests below treat whatever is neither ASSIGNED nor SUCC as PRED.
    Next();
    if (!Expect(T::tokOpenRound, E::ecOpenRoundExpected)) return nullptr;
    TPSValuePtr v = ParseRelation();
    if (!v) return nullptr;
    if (!Expect(T::tokCloseRound, E::ecCloseRoundExpected)) return nullptr;
    TPSType* t = TypeOf(v.get());
    if (up == "ASSIGNED") {
        const auto c = t ? t->Code() : 0;
        if (c != 25 && c != 26 && c != 14 && c != 10) {
            ErrorAt(v.get(), E::ecTypeMismatch);
            return nullptr;
        }
        // FindProc appends the routine to the used list on first need and answers its index there.
        // The single parameter is filled in directly instead of through CheckParams, and it
        // expects the argument's own type, so no conversion is asked for.
        const std::int64_t no = FindProc("!ASSIGNED");
        auto call = std::make_unique<TPSValueProcNo>();
        call->pos = at.pos, call->row = at.row, call->col = at.col;
        call->procNo = static_cast<std::uint32_t>(no);
        call->resultType = tBoolean;
        TPSParameter p;
        p.expectedType = t;
        p.val = std::move(v);
        call->params.push_back(std::move(p));
        return call;
    }
    if (!IsOrdinalType(t)) {
        ErrorAt(v.get(), E::ecTypeMismatch);
        return nullptr;
    }
    // The runtime has no arithmetic on characters: a character steps through its code.
    auto cast = [&](TPSType* to, TPSValuePtr x) {
        auto u = std::make_unique<TPSUnValueOp>();
        u->pos = at.pos, u->row = at.row, u->col = at.col;
        u->op = TPSUnOperatorType::otCast;
        u->type = to;
        u->val = std::move(x);
        return u;
    };
    // Succ('A') becomes cast(Char, cast(LongInt, 'A') + 1): the code 65 steps to 66, and the outer
    // cast turns it back into 'B'. Both casts are needed, the inner one for the arithmetic and the
    // outer one so that the expression keeps the character type it started with.
    const bool isChar = t->Code() == 18 || t->Code() == 20;
    if (isChar) v = cast(tLongInt, std::move(v));
    TPSValuePtr one = NewConst(tLongInt);
    static_cast<TPSValueData*>(one.get())->data.i = 1;
    auto b = std::make_unique<TPSBinValueOp>();
    b->pos = at.pos, b->row = at.row, b->col = at.col;
    b->op = up == "SUCC" ? Op::calcAdd : Op::calcSub;
    // For ordinals other than characters the result keeps the operand's type, so Succ of an
    // enumeration value is still of that enumeration although the added 1 is a LongInt.
    b->type = isChar ? tLongInt : t;
    b->left = std::move(v);
    b->right = std::move(one);
    if (isChar) return cast(t, std::move(b));
    return b;
}

std::uint32_t Impl::ClassEntry(TPSCompileTimeClass* cl, TPSCompileTimeClassMember& m, bool write) {
    // A reference into the member, so the assignment near the end records the index there and the
    // next use returns at once. Reading and writing a property have separate slots because they
    // become two different entries.
    std::uint32_t& no = write ? m.writeProcNo : m.procNo;
    if (no != InvalidVal) return no;
    // The class that declares the member names the entry.
    TPSCompileTimeClass* owner = cl;
    // Members are compared by address, so a method found through a descendant is still named after
    // the ancestor that holds it. Calls through either class then share one entry and one
    // signature text.
    for (TPSCompileTimeClass* c = cl; c; c = c->parent)
        for (auto& mm : c->members)
            if (mm.get() == &m) owner = c;
    auto rp = std::make_unique<TPSRegProc>();
    // A method's text is "class:Owner|Name|", a zero byte, a byte telling whether there is a
    // result, and one byte per declared parameter: 0 for pmIn, 1 for other modes. A function with
    // one pmIn and one pmInOut parameter ends in the bytes 0 1 0 1. The hidden object argument
    // gets no byte.
    std::string text = "class:" + owner->type->name + "|" + m.name;
    if (m.kind == TPSCompileTimeClassMember::Kind::Method) {
        text += '|';
        text.push_back('\0');
        text.push_back(m.decl.result ? '\1' : '\0');
        for (auto& p : m.decl.params)
            text.push_back(p.mode == TPSParameterMode::pmIn ? '\0' : '\1');
    } else {
        // A property's text ends in "|" for reading and "@|" for writing, followed by the number
        // of index parameters plus one as four bytes, lowest first. A property with one index
        // therefore ends in 2 0 0 0. The bytes are binary, so the text can hold embedded zeros and
        // must be handled by length.
        text += write ? "@|" : "|";
        const auto count = static_cast<std::uint32_t>(m.decl.params.size() + 1);
        for (int i = 0; i < 4; ++i)
            text.push_back(static_cast<char>((count >> (8 * i)) & 0xFF));
    }
    rp->importSig = std::move(text);
    // The plain pointer is taken before the move, which empties rp. ownRegProcs keeps the object
    // alive for the used list that refers to it.
    TPSRegProc* raw = rp.get();
    ownRegProcs.push_back(std::move(rp));
    no = static_cast<std::uint32_t>(AddUsedExternal(raw));
    return no;
}

// member := . Ident [ ( args ) | [ args ] ] [ := expression ]
TPSValuePtr Impl::ParseClassMember(TPSClassType* cls, TPSValuePtr self, bool assignFollows,
                                   const TPSValue& at) {
    Next(); // .
    if (!Is(T::tokIdentifier)) {
        Error(E::ecIdentifierExpected);
        return nullptr;
    }
    TPSCompileTimeClassMember* m = cls->cl ? cls->cl->Find(parser.tokenText()) : nullptr;
    if (!m) {
        Error(E::ecUnknownIdentifier, parser.tokenVerbatim());
        return nullptr;
    }
    // A null self means that the member was named on the class and not on an object. Without an
    // object there is nothing to read a property from, so only methods pass.
    if (!self && m->kind != TPSCompileTimeClassMember::Kind::Method) {
        Error(E::ecClassTypeExpected);
        return nullptr;
    }
    Next();
    // The hidden first argument: the object, or for a call on the class its type number.
    TPSParametersDecl decl;
    TPSParameterDecl first;
    first.name = "SELF";
    first.type = self ? static_cast<TPSType*>(cls) : tLongWord;
    // decl is a widened copy of the member's declaration with SELF in front. args is built in the
    // same order, so CheckParams can match the two lists by position and treats the object like an
    // ordinary argument.
    decl.params.push_back(first);
    std::vector<TPSValuePtr> args;
    if (self) {
        // self is null after this move, so whether there was an object must be decided before this
        // point.
        args.push_back(std::move(self));
    } else {
        TPSValuePtr no = NewConst(tLongWord);
        static_cast<TPSValueData*>(no.get())->data.i = UseType(cls)->finalTypeNo;
        args.push_back(std::move(no));
    }
    for (auto& p : m->decl.params)
        decl.params.push_back(p);
    auto call = std::make_unique<TPSValueProcNo>();
    call->pos = at.pos, call->row = at.row, call->col = at.col;
    if (m->kind == TPSCompileTimeClassMember::Kind::Method) {
        if (m->isConstructor && cls->cl->isAbstract)
            Warning(TPSPascalCompilerWarningType::ewAbstractClass, "", at.pos, at.row, at.col);
        if (!ReadArgs(args)) return nullptr;
        // A constructor answers the class it was called on, not the class that declares it: an
        // inherited constructor called on a descendant yields the descendant's type.
        decl.result = m->isConstructor ? static_cast<TPSType*>(cls) : m->decl.result;
        if (!CheckParams(*call, std::move(args), decl, at)) return nullptr;
        call->resultType = decl.result;
        // The entry is requested only after the arguments have passed, so a refused call adds
        // nothing to the used routines.
        call->procNo = ClassEntry(cls->cl, *m, false);
        return call;
    }
    // A property, with its index arguments in brackets.
    if (!m->decl.params.empty()) {
        // At least one index is read once the member declares index parameters. How many were
        // given is not compared here; CheckParams does that against the widened declaration.
        if (!Expect(T::tokOpenBlock, E::ecOpenBlockExpected)) return nullptr;
        for (;;) {
            TPSValuePtr e = ParseExpression();
            if (!e) return nullptr;
            args.push_back(std::move(e));
            if (!Is(T::tokComma)) break;
            Next();
        }
        if (!Expect(T::tokCloseBlock, E::ecCloseBlockExpected)) return nullptr;
    }
    // With assignFollows false the := is left unread for the caller and the property is treated as
    // a read.
    if (assignFollows && Is(T::tokAssignment)) {
        if (m->access == 1) {
            Error(E::ecReadOnlyProperty);
            return nullptr;
        }
        Next();
        TPSValuePtr val = ParseExpression();
        if (!val) return nullptr;
        TPSParameterDecl vp;
        vp.name = "VALUE";
        vp.type = m->decl.result;
        // The new value comes last, after the indexes: Obj.P[i] := v passes SELF, i, VALUE.
        // decl.result stays empty, so the write is a call that yields nothing.
        decl.params.push_back(vp);
        args.push_back(std::move(val));
        if (!CheckParams(*call, std::move(args), decl, at)) return nullptr;
        call->procNo = ClassEntry(cls->cl, *m, true);
        return call;
    }
    if (m->access == 2) {
        Error(E::ecWriteOnlyProperty);
        return nullptr;
    }
    decl.result = m->decl.result;
    if (!CheckParams(*call, std::move(args), decl, at)) return nullptr;
    call->resultType = decl.result;
    call->procNo = ClassEntry(cls->cl, *m, false);
    return call;
}

// s[i] reads through StrGet/WStrGet/VarArrayGet; s[i] := c becomes StrSet/WStrSet/VarArraySet.
TPSValuePtr Impl::ParseStringIndex(TPSValuePtr base, TPSValuePtr index, bool assignFollows,
                                   const TPSValue& at) {
    TPSType* t = TypeOf(base.get());
    const bool variant = IsVariantType(t);
    const bool wide = t->Code() == 19 || t->Code() == 28;
    auto call = std::make_unique<TPSValueProcNo>();
    // The call takes the position of the string expression, so later messages point at the start
    // of s[i] and not at the bracket.
    call->pos = base->pos, call->row = base->row, call->col = base->col;
    auto param = [](TPSValuePtr v, TPSType* type, TPSParameterMode mode) {
        TPSParameter p;
        p.val = std::move(v);
        p.expectedType = type;
        p.mode = mode;
        return p;
    };
    if (assignFollows && Is(T::tokAssignment)) {
        // The routine changes the string in place, so the base must be something with storage. A
        // function result or a literal is refused before the right-hand side is read.
        if (!base->IsVar()) {
            ErrorAt(base.get(), E::ecVariableExpected);
            return nullptr;
        }
        Next();
        TPSValuePtr val = ParseExpression();
        if (!val) return nullptr;
        TPSType* vt = TypeOf(val.get());
        // A string element takes only a character, narrow or wide. For a variant the type of the
        // value is not examined here.
        if (!variant && !(vt && (vt->Code() == 18 || vt->Code() == 20))) {
            ErrorAt(val.get(), E::ecTypeMismatch);
            return nullptr;
        }
        const char* name = variant ? "VARARRAYSET" : wide ? "WSTRSET" : "STRSET";
        call->procNo = static_cast<std::uint32_t>(FindProc(name));
        TPSType* ct = variant ? tVariant : wide ? t : tChar;
        // The order is value, index, string, which differs from the order in the source. The
        // string goes last as pmInOut so that the routine can write back into it.
        call->params.push_back(param(std::move(val), ct, TPSParameterMode::pmIn));
        call->params.push_back(param(std::move(index), tLongInt, TPSParameterMode::pmIn));
        call->params.push_back(param(std::move(base), t, TPSParameterMode::pmInOut));
        (void)at;
        return call;
    }
    bool byRef = base->IsVar();
    if ((variant || wide) && !byRef) {
        // WStrGet and VarArrayGet read through a reference: a call's result is read from the
        // temporary it is stored into.
        if (!SelectorBase(base)) {
            ErrorAt(base.get(), E::ecVariableExpected);
            return nullptr;
        }
        byRef = true;
    }
    // A narrow string that is no variable, such as 'abc'[2], uses STRGET2, which takes the string
    // by value. The other three routines take a reference, which is why byRef also selects the
    // parameter type and mode below.
    const char* name = variant ? "VARARRAYGET" : wide ? "WSTRGET" : byRef ? "STRGET" : "STRGET2";
    call->procNo = static_cast<std::uint32_t>(FindProc(name));
    call->resultType = variant ? tVariant : wide ? tWideChar : tChar;
    call->params.push_back(param(std::move(base), byRef ? t : tString,
                                 byRef ? TPSParameterMode::pmInOut : TPSParameterMode::pmIn));
    call->params.push_back(param(std::move(index), tLongInt, TPSParameterMode::pmIn));
    return call;
}

// args := [ ( [ expression { , expression } ] ) ]
bool Impl::ReadArgs(std::vector<TPSValuePtr>& args) {
    // No parenthesis is success with nothing added, so F and F() read alike. Arguments are
    // appended after what the caller already put in, such as the object of a method call.
    if (!Is(T::tokOpenRound)) return true;
    Next();
    if (Is(T::tokCloseRound)) {
        Next();
        return true;
    }
    for (;;) {
        TPSValuePtr e = ParseExpression();
        if (!e) return false;
        args.push_back(std::move(e));
        if (Is(T::tokComma)) {
            Next();
            continue;
        }
        if (Is(T::tokCloseRound)) {
            Next();
            return true;
        }
        Error(E::ecCommaExpected);
        return false;
    }
}

TPSValuePtr Impl::ParseCall(std::uint32_t procNo, const TPSValue& at, TPSValuePtr) {
    const TPSParametersDecl* decl = ProcDecl(procNo);
    std::vector<TPSValuePtr> args;
    if (!ReadArgs(args)) return nullptr;
    auto call = std::make_unique<TPSValueProcNo>();
    call->pos = at.pos, call->row = at.row, call->col = at.col;
    call->procNo = procNo;
    // Copy: reading the arguments may have appended routines and moved the list.
    const TPSParametersDecl d = *ProcDecl(procNo);
    (void)decl;
    if (!CheckParams(*call, std::move(args), d, at)) return nullptr;
    call->resultType = d.result;
    // An any-string result takes its real type from the first any-string parameter, using the type
    // CheckParams settled for it. Passing a Char there gives tString, so the call is a tString
    // too. call->params and d.params run in the same order, so one index serves both.
    if (d.result && PSResolve(d.result) == tAnyString)
        for (std::size_t i = 0; i < d.params.size(); ++i)
            if (PSResolve(d.params[i].type) == tAnyString) {
                call->resultType = call->params[i].expectedType;
                break;
            }
    return call;
}

bool Impl::CheckParams(TPSValueProc& call, std::vector<TPSValuePtr> args,
                       const TPSParametersDecl& decl, const TPSValue& at) {
    // Arguments left out at the end take the parameters' default values.
    std::size_t given = args.size();
    // given moves past consecutive defaults, and they are filled in only if it reaches the end.
    // For (a; b = 2; c = 3) one argument moves it from 1 to 3 and two values are added. With no
    // argument it stays at 0 because a has no default, and the count test below reports the error.
    while (given < decl.params.size() && decl.params[given].hasDefault)
        ++given;
    if (given == decl.params.size())
        for (std::size_t i = args.size(); i < given; ++i) {
            TPSValuePtr d = NewConst(decl.params[i].defaultValue.type);
            // A filled-in default has no text of its own at the call, so it carries the call's
            // position for later messages.
            d->pos = at.pos, d->row = at.row, d->col = at.col;
            static_cast<TPSValueData*>(d.get())->data = decl.params[i].defaultValue;
            args.push_back(std::move(d));
        }
    if (args.size() != decl.params.size()) {
        ErrorAt(&at, E::ecInvalidNumberOfParameters);
        return false;
    }
    for (std::size_t i = 0; i < args.size(); ++i) {
        const TPSParameterDecl& pd = decl.params[i];
        TPSValuePtr& a = args[i];
        TPSType* pt = PSResolve(pd.type);
        TPSType* argType = TypeOf(a.get());
        TPSParameter p;
        p.mode = pd.mode;
        // A missing type means a call without a result was used as a value. Nil has no type either
        // but is a legitimate argument, so it goes on to the checks below.
        if (!argType && a->kind != TPSValueKind::Nil) {
            ErrorAt(a.get(), E::ecNoResult);
            return false;
        }
        if (pd.mode != TPSParameterMode::pmIn) {
            if (!CheckWritable(a.get())) return false;
            if (!a->IsVar()) {
                ErrorAt(a.get(), E::ecVariableExpected);
                return false;
            }
            // The routine may write through the reference, so the type must be identical and not
            // merely convertible: a Byte variable cannot stand in for a LongInt one. Dynamic
            // arrays are the exception and match when their element types resolve to the same
            // type. Untyped and any-string parameters accept what they get.
            if (pt && pt != tAnyString && pt != argType) {
                const bool arraysMatch =
                    pt->baseType == TPSBaseType::BaseArray &&
                    argType->baseType == TPSBaseType::BaseArray &&
                    PSResolve(static_cast<TPSArrayType*>(pt)->arrayType) ==
                        PSResolve(static_cast<TPSArrayType*>(argType)->arrayType);
                if (!arraysMatch) {
                    ErrorAt(a.get(), E::ecTypeMismatch);
                    return false;
                }
            }
            p.expectedType = (!pt || pt == tAnyString) ? argType : pt;
        } else if (!pt || pt == tAnyString) {
            // An array literal or nil has no type to hand to a parameter that names none, so both
            // are refused.
            if (a->kind == TPSValueKind::Array || a->kind == TPSValueKind::Nil) {
                ErrorAt(a.get(), E::ecTypeMismatch);
                return false;
            }
            TPSType* t = argType;
            // Characters are widened to a string of their kind, so the routine receives a string
            // where it declared any string.
            if (t->Code() == 18)
                t = tString;
            else if (t->Code() == 20)
                t = tUnicodeString;
            p.expectedType = t;
        } else {
            // A bracketed literal is judged by the kind of parameter alone: array, set or variant.
            // Its elements are not compared with the element type here.
            if (a->kind == TPSValueKind::Array) {
                if (pt->baseType != TPSBaseType::BaseArray &&
                    pt->baseType != TPSBaseType::BaseSet && !IsVariantType(pt)) {
                    ErrorAt(a.get(), E::ecTypeMismatch);
                    return false;
                }
            } else if (!Compatible(pt, argType, false)) {
                ErrorAt(a.get(), E::ecTypeMismatch);
                return false;
            }
            p.expectedType = pt;
        }
        UseType(p.expectedType);
        // The argument moves into the call as soon as it passes. A failure at a later argument
        // leaves the call half filled, and callers must drop it when this answers false.
        p.val = std::move(a);
        call.params.push_back(std::move(p));
    }
    return true;
}

} // namespace nelvora
