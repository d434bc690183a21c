// Constants beyond plain literals: standard maths functions of constant arguments folded where
// a constant is expected, and typed constants. A typed constant of a simple type is an ordinary
// constant of that type; an array or record constant is a read-only global variable whose value
// the main routine stores before anything else runs.

#include "uPSCompilerImpl.h"
#include "uPSOpcodes.h"

#include <algorithm>
#include <cfenv>
#include <climits>
#include <cmath>
#include <utility>

namespace nelvora {

using E = TPSPascalCompilerErrorType;
using T = TPSPasToken;
using Impl = TPSPascalCompiler::Impl;

namespace {

// The functions a constant may call, with how many arguments they take.
struct ConstFunction {
    const char* name;
    int args;
};
constexpr ConstFunction kConstFunctions[] = {
    {"PI", 0},    {"SIN", 1},      {"COS", 1},    {"TAN", 1},     {"SQRT", 1},   {"SQR", 1},
    {"ABS", 1},   {"EXP", 1},      {"LN", 1},     {"LOG10", 1},   {"LOG2", 1},   {"LOGN", 2},
    {"POWER", 2}, {"INTPOWER", 2}, {"ARCTAN", 1}, {"ARCTAN2", 2}, {"ARCSIN", 1}, {"ARCCOS", 1},
    {"HYPOT", 2}, {"SINH", 1},     {"COSH", 1},   {"TANH", 1},    {"ROUND", 1},  {"TRUNC", 1},
    {"INT", 1},   {"FRAC", 1},     {"FLOOR", 1},  {"CEIL", 1},    {"MAX", 2},    {"MIN", 2},
    {"ODD", 1},   {"SIGN", 1},     {"LENGTH", 1},
};

} // namespace

// The answer has three states. An empty optional means that the name is no constant function and
// no token was consumed, so the caller can try something else. A null pointer inside the optional
// means that an error was already reported. Otherwise it holds the folded constant.
std::optional<TPSValuePtr> Impl::ParseConstCall(const std::string& up, const TPSValue& at) {
    const ConstFunction* fn = nullptr;
    for (const auto& f : kConstFunctions)
        if (up == f.name) fn = &f;
    if (!fn) return std::nullopt;
    // A routine of the script with that name is the script's own, and no constant.
    const std::uint32_t h = MakeHash(up);
    // The check comes before Next so that backing out leaves the name as the current token. Only
    // script routines (TPSInternalProcedure) shadow the table; registered external ones do not.
    for (TPSProcedure* p : procs)
        if (auto* ip = dynamic_cast<TPSInternalProcedure*>(p);
            ip && ip->nameHash == h && ip->name == up)
            return std::nullopt;
    Next();
    std::vector<TPSConstValue> args;
    if (Is(T::tokOpenRound)) {
        Next();
        while (!Is(T::tokCloseRound)) {
            TPSValuePtr e = ParseExpression();
            if (!e) return TPSValuePtr();
            // Only an argument that has already folded to a data node can be computed now. The
            // result of this method is such a node too, so one folded call can be the argument of
            // another.
            if (e->kind != TPSValueKind::Data) {
                ErrorAt(e.get(), E::ecTypeMismatch);
                return TPSValuePtr();
            }
            args.push_back(static_cast<TPSValueData*>(e.get())->data);
            if (Is(T::tokComma))
                Next();
            else if (!Is(T::tokCloseRound)) {
                Error(E::ecCloseRoundExpected);
                return TPSValuePtr();
            }
        }
        Next();
    }
    // The code below reads args[0] and args[1] without further tests and relies on this count. PI
    // has none and passes with or without empty parentheses.
    if (static_cast<int>(args.size()) != fn->args) {
        ErrorAtPos(at.pos, at.row, at.col, E::ecInvalidNumberOfParameters);
        return TPSValuePtr();
    }
    auto isInt = [&](const TPSConstValue& c) { return IsIntType(PSResolve(c.type)); };
    auto num = [&](const TPSConstValue& c, double& out) {
        TPSType* t = PSResolve(c.type);
        if (IsIntType(t))
            out = static_cast<double>(c.i);
        else if (IsRealType(t))
            out = c.f;
        else
            return false;
        return true;
    };
    TPSValuePtr d = NewConst(tExtended);
    d->pos = at.pos, d->row = at.row, d->col = at.col;
    // r refers into the node that d owns, so filling r in fills in the returned constant. The
    // tExtended type is only a start, which the branches below replace where the result is
    // something else.
    TPSConstValue& r = static_cast<TPSValueData*>(d.get())->data;
    auto intResult = [&](std::int64_t v) {
        // Whole results take LongInt when they fit in 32 bits and Int64 otherwise: SQR(50000) is
        // 2500000000, above 2147483647, so it becomes Int64.
        r.type = v >= INT32_MIN && v <= INT32_MAX ? tLongInt : tInt64;
        r.i = v;
    };
    const std::string_view n = fn->name;
    // LENGTH is settled before the arguments are turned into numbers, because its argument is text
    // and would be refused there. A character counts as 1, and a string counts the stored elements
    // of its narrow or wide form.
    if (n == "LENGTH") {
        TPSType* t = PSResolve(args[0].type);
        const auto c = t ? t->Code() : 0;
        if (c == 18 || c == 20)
            intResult(1);
        else if (c == 10 || c == 14)
            intResult(static_cast<std::int64_t>(args[0].s.size()));
        else if (c == 19 || c == 28)
            intResult(static_cast<std::int64_t>(args[0].ws.size()));
        else {
            ErrorAtPos(at.pos, at.row, at.col, E::ecTypeMismatch);
            return TPSValuePtr();
        }
        return d;
    }
    if (n == "ODD") {
        if (!isInt(args[0])) {
            ErrorAtPos(at.pos, at.row, at.col, E::ecTypeMismatch);
            return TPSValuePtr();
        }
        r.type = tBoolean;
        // Testing the lowest bit also works for negative numbers: -3 & 1 is 1, while -3 % 2 would
        // be -1.
        r.i = (args[0].i & 1) != 0;
        return d;
    }
    // The double copies serve the floating-point branch. A double holds whole numbers exactly only
    // up to 2^53, so the integer branch below goes back to args to keep large Int64 values exact.
    std::vector<double> x(args.size());
    for (std::size_t i = 0; i < args.size(); ++i)
        if (!num(args[i], x[i])) {
            ErrorAtPos(at.pos, at.row, at.col, E::ecTypeMismatch);
            return TPSValuePtr();
        }
    const bool allInt = std::all_of(args.begin(), args.end(), isInt);
    // Integer in, integer out, as the routines do for integers.
    if (allInt && (n == "ABS" || n == "SQR" || n == "MAX" || n == "MIN" || n == "SIGN")) {
        const std::int64_t a = args[0].i;
        std::int64_t square = 0;
        // Two integer cases have no 64-bit answer. The lowest Int64 has no positive counterpart,
        // so its ABS fails, and SQR(4000000000) would be 1.6e19, above the limit of about 9.2e18.
        // The multiplication runs only for SQR and leaves its product in square.
        if ((n == "ABS" && a == INT64_MIN) ||
            (n == "SQR" && __builtin_mul_overflow(a, a, &square))) {
            ErrorAtPos(at.pos, at.row, at.col, E::ecMathError);
            return TPSValuePtr();
        }
        if (n == "ABS")
            intResult(a < 0 ? -a : a);
        else if (n == "SQR")
            intResult(square);
        else if (n == "MAX")
            intResult(std::max(a, args[1].i));
        else if (n == "MIN")
            intResult(std::min(a, args[1].i));
        else
            intResult(a > 0 ? 1 : a < 0 ? -1 : 0);
        return d;
    }
    // The floating-point flags are sticky, so traces of earlier arithmetic must go before the
    // calculation. Otherwise the test after it could blame this function for an older division by
    // zero.
    std::feclearexcept(FE_ALL_EXCEPT);
    double v = 0;
    const double a = x.empty() ? 0 : x[0], b = x.size() > 1 ? x[1] : 0;
    // The names in this chain must match the table, since one without a branch would leave v at 0.
    // LOGN takes the base first: LOGN(2, 8) is ln 8 / ln 2, about 3. FRAC keeps the sign, so
    // FRAC(-2.5) is -0.5.
    if (n == "PI")
        v = 3.141592653589793;
    else if (n == "SIN")
        v = std::sin(a);
    else if (n == "COS")
        v = std::cos(a);
    else if (n == "TAN")
        v = std::tan(a);
    else if (n == "SQRT")
        v = std::sqrt(a);
    else if (n == "SQR")
        v = a * a;
    else if (n == "ABS")
        v = std::fabs(a);
    else if (n == "EXP")
        v = std::exp(a);
    else if (n == "LN")
        v = std::log(a);
    else if (n == "LOG10")
        v = std::log10(a);
    else if (n == "LOG2")
        v = std::log2(a);
    else if (n == "LOGN")
        v = std::log(b) / std::log(a);
    else if (n == "POWER" || n == "INTPOWER")
        v = std::pow(a, b);
    else if (n == "ARCTAN")
        v = std::atan(a);
    else if (n == "ARCTAN2")
        v = std::atan2(a, b);
    else if (n == "ARCSIN")
        v = std::asin(a);
    else if (n == "ARCCOS")
        v = std::acos(a);
    else if (n == "HYPOT")
        v = std::hypot(a, b);
    else if (n == "SINH")
        v = std::sinh(a);
    else if (n == "COSH")
        v = std::cosh(a);
    else if (n == "TANH")
        v = std::tanh(a);
    else if (n == "INT")
        v = std::trunc(a);
    else if (n == "FRAC")
        v = a - std::trunc(a);
    else if (n == "MAX")
        v = std::max(a, b);
    else if (n == "MIN")
        v = std::min(a, b);
    else if (n == "SIGN")
        v = a > 0 ? 1 : a < 0 ? -1 : 0;
    else if (n == "ROUND")
        v = std::nearbyint(a); // ties to even, as the routine rounds
    else if (n == "TRUNC")
        v = std::trunc(a);
    else if (n == "FLOOR")
        v = std::floor(a);
    else if (n == "CEIL")
        v = std::ceil(a);
    // The flags catch errors that a finite result hides. In LOGN(0, 8) the inner ln 0 is minus
    // infinity, and dividing by it gives a finite zero, yet the divide-by-zero flag is set.
    // Underflow is not tested, so EXP(-1000) is accepted as 0.
    if (!std::isfinite(v) || std::fetestexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW)) {
        ErrorAtPos(at.pos, at.row, at.col, E::ecMathError);
        return TPSValuePtr();
    }
    if (n == "ROUND" || n == "TRUNC" || n == "FLOOR" || n == "CEIL") {
        // The upper bound is strict because 2^63 is a double while the largest Int64 is not and
        // would round up to it. The lower bound, -2^63, fits exactly. Converting a value outside
        // this range to an integer is undefined in C++, so the test must precede the cast.
        if (!(v >= -9223372036854775808.0 && v < 9223372036854775808.0)) {
            ErrorAtPos(at.pos, at.row, at.col, E::ecMathError);
            return TPSValuePtr();
        }
        intResult(static_cast<std::int64_t>(v));
        return d;
    }
    if (n == "SIGN") {
        intResult(static_cast<std::int64_t>(v));
        return d;
    }
    // What remains stays real even when the value is whole: SQRT(4) and INT(2.7) both give an
    // Extended 2.
    r.type = tExtended;
    r.f = v;
    return d;
}

bool Impl::SetConstant(TPSValue* v, TPSSetType* st, TPSConstValue& out) {
    out = TPSConstValue{};
    out.type = st;
    // The bytes start cleared at the full size of the set type, so an empty literal needs no
    // special case and yields a set without members.
    out.set.assign(st->ByteSize(), 0);
    // A constant that already has this set type is copied whole. A literal such as [1, 3] arrives
    // as an array node instead and is built bit by bit below.
    if (v->kind == TPSValueKind::Data && PSResolve(TypeOf(v)) == st) {
        out.set = static_cast<TPSValueData*>(v)->data.set;
        out.set.resize(st->ByteSize());
        return true;
    }
    if (v->kind != TPSValueKind::Array) {
        ErrorAt(v, E::ecTypeMismatch);
        return false;
    }
    TPSType* el = PSResolve(st->setType);
    for (auto& item : static_cast<TPSValueArray*>(v)->items) {
        TPSType* it = TypeOf(item.get());
        const bool fits = it == el || (IsIntType(it) && IsIntType(el)) ||
                          (it && el && it->Code() == 18 && el->Code() == 18);
        // -1 marks an element that is not constant, so the data field is never read from another
        // kind of node. The test below refuses it together with negative and too large values.
        const std::int64_t bit =
            item->kind == TPSValueKind::Data ? static_cast<TPSValueData*>(item.get())->data.i : -1;
        if (item->kind != TPSValueKind::Data || !fits || bit < 0 ||
            static_cast<std::uint64_t>(bit) >= st->BitSize()) {
            ErrorAt(item.get(), E::ecTypeMismatch);
            return false;
        }
        // Element 10 lands in byte 1 as bit 2, mask 4. The bits are combined with OR, so naming an
        // element twice changes nothing.
        out.set[static_cast<std::size_t>(bit / 8)] |= static_cast<std::uint8_t>(1u << (bit % 8));
    }
    return true;
}

// A constant value of a simple type, for `const Name: Type = value` and the elements of array
// and record constants.
bool Impl::ReadSimpleTypedValue(TPSType* t, TPSConstValue& out) {
    // The previous flag is kept and put back, before the failure test, so neither an error nor a
    // nested use leaves the parser in constant mode.
    const bool outer = std::exchange(constExpr, true);
    TPSValuePtr v = ParseExpression();
    constExpr = outer;
    if (!v) return false;
    // Sets branch off first because a set literal is an array node, which the data test below
    // would refuse.
    if (t->baseType == TPSBaseType::BaseSet)
        return SetConstant(v.get(), static_cast<TPSSetType*>(t), out);
    if (v->kind != TPSValueKind::Data) {
        ErrorAt(v.get(), E::ecTypeMismatch);
        return false;
    }
    out = static_cast<TPSValueData*>(v.get())->data;
    // Compatible decides whether the type may be assigned at all, and only then does ConvertConst
    // change the value in place. On failure out may already be overwritten, so callers must ignore
    // it.
    if (!Compatible(t, out.type, false) || !ConvertConst(out, t)) {
        ErrorAt(v.get(), E::ecTypeMismatch);
        return false;
    }
    return true;
}

// typedconst := Ident : typedecl = ( value | ( values ) | ( Field : value ; ... ) ) ;
bool Impl::ReadTypedConst(const TPSDeclName& n) {
    Next(); // :
    TPSType* t = ReadType("", "", true);
    if (!t) return false;
    if (!Expect(T::tokEqual, E::ecIsExpected)) return false;
    // The resolved type decides which form of constant this is, while the variable below keeps the
    // type as it was declared.
    TPSType* rt = PSResolve(t);
    const auto code = rt->baseType;
    if (code == TPSBaseType::BaseArray) {
        Error(E::ecCustomError, "A typed constant cannot be a dynamic array; give it bounds, "
                                "as in array[0..2] of Double");
        return false;
    }
    // Sets and other types that are neither arrays nor records are held as a single constant and
    // need no storage or start-up code.
    if (code != TPSBaseType::BaseStaticArray && code != TPSBaseType::BaseRecord) {
        TPSConstValue v;
        if (!ReadSimpleTypedValue(rt, v)) return false;
        auto c = std::make_unique<TPSConstant>();
        c->orgName = n.org;
        c->name = n.up;
        c->nameHash = MakeHash(n.up);
        c->declPos = n.pos;
        c->declRow = n.row;
        c->declCol = n.col;
        c->value = std::move(v);
        c->typed = true;
        // The lookup list takes the plain pointer first, because the move into ownConsts on the
        // next line empties c.
        consts.push_back(c.get());
        ownConsts.push_back(std::move(c));
        return true;
    }
    // Storage of an array or record constant: a global variable nothing may write to.
    auto var = std::make_unique<TPSVar>();
    var->orgName = n.org;
    var->name = n.up;
    var->nameHash = MakeHash(n.up);
    var->type = t;
    var->used = true;
    var->readOnly = true;
    var->declPos = n.pos;
    var->declRow = n.row;
    var->declCol = n.col;
    UseType(t);
    // The number is the list size before the push, which is the index the variable is about to
    // get. From here on it is addressed by this number, since var is empty after the move.
    const auto varNo = static_cast<std::uint32_t>(vars.size());
    vars.push_back(var.get());
    ownVars.push_back(std::move(var));
    if (owner.OnUseVariable) owner.OnUseVariable(owner, 0, varNo, InvalidVal, n.pos);
    // The values are stored at the start of the main routine, before its first statement.
    TPSInternalProcedure* savedProc = curProc;
    // These three values and curProc describe where code is being generated. A constant declared
    // inside a routine still has to store into the main routine, so they are switched over for the
    // read and put back afterwards.
    const std::uint32_t savedNo = curProcNo, savedDepth = stackDepth;
    curProc = mainProc;
    curProcNo = 0;
    stackDepth = 0;
    std::vector<std::uint32_t> path;
    // The result is held instead of returned at once, so the saved state is restored after a
    // failed read as well.
    const bool ok = ReadStructuredValue(varNo, rt, path);
    curProc = savedProc;
    curProcNo = savedNo;
    stackDepth = savedDepth;
    return ok;
}

// values := ( value { , value } )   for a static array, one per element
//        |  ( Field : value { ; Field : value } [;] )   for a record
bool Impl::ReadStructuredValue(std::uint32_t varNo, TPSType* t, std::vector<std::uint32_t>& path) {
    // Nested arrays and records recurse through store, one level for each level of the type. The
    // guard refuses to continue when nesting goes too deep.
    NestingGuard guard(*this);
    if (!guard.ok) return false;
    t = PSResolve(t);
    // Handles one element or field whose position the caller has just pushed on path. An array or
    // record goes down another level; a simple value becomes one assignment to the variable,
    // emitted at once. Stores therefore run in the order in which the values are written.
    auto store = [&](TPSType* elType) -> bool {
        elType = PSResolve(elType);
        if (elType->baseType == TPSBaseType::BaseStaticArray ||
            elType->baseType == TPSBaseType::BaseRecord)
            return ReadStructuredValue(varNo, elType, path);
        if (elType->baseType == TPSBaseType::BaseArray) {
            Error(E::ecCustomError, "A typed constant cannot hold a dynamic array");
            return false;
        }
        TPSConstValue c;
        if (!ReadSimpleTypedValue(elType, c)) return false;
        auto dest = std::make_unique<TPSValueGlobalVar>();
        dest->varNo = varNo;
        dest->varType = vars[varNo]->type;
        TPSType* cur = PSResolve(dest->varType);
        // Replays path from the variable's own type and turns each position into a selector with
        // the type found there. In an array of records with fields X and Y, the Y of the second
        // element has the path 1, 1: element 1 of the array, then field 1 of the record.
        for (std::uint32_t k : path) {
            auto sub = std::make_unique<TPSSubNumber>();
            sub->subNo = k;
            sub->type = cur->baseType == TPSBaseType::BaseRecord
                            ? static_cast<TPSRecordType*>(cur)->fields[k].type
                            : static_cast<TPSArrayType*>(cur)->arrayType;
            cur = PSResolve(sub->type);
            dest->recItems.push_back(std::move(sub));
        }
        auto value = std::make_unique<TPSValueData>();
        value->data = std::move(c);
        return EmitInto(value.get(), dest.get());
    };
    if (!Expect(T::tokOpenRound, E::ecOpenRoundExpected)) return false;
    if (t->baseType == TPSBaseType::BaseStaticArray) {
        auto* at = static_cast<TPSStaticArrayType*>(t);
        // Positions count from 0 to length - 1, and each of them must have a value. With three
        // elements, (1, 2) fails on the comma expected before the third.
        for (std::int32_t i = 0; i < at->length; ++i) {
            if (i > 0 && !Expect(T::tokComma, E::ecCommaExpected)) return false;
            // Pushed for the store and popped after it, so path again names the enclosing array
            // when the next element starts. A failure leaves it unpopped, which does no harm
            // because the whole read is given up.
            path.push_back(static_cast<std::uint32_t>(i));
            if (!store(at->arrayType)) return false;
            path.pop_back();
        }
        if (Is(T::tokComma)) {
            Error(E::ecCustomError, "This array constant has more values than the array has "
                                    "elements (" +
                                        std::to_string(at->length) + ")");
            return false;
        }
        // With no elements the loop reads nothing, so a surplus value shows up here without a
        // comma before it and needs its own test.
        if (!Is(T::tokCloseRound) && at->length == 0) {
            Error(E::ecCustomError, "This array constant has more values than the array has "
                                    "elements (0)");
            return false;
        }
        return Expect(T::tokCloseRound, E::ecCloseRoundExpected);
    }
    // Callers pass only static arrays and records, so what is left must be a record. Its fields
    // may come in any order, and one that is left out gets no store.
    auto* rec = static_cast<TPSRecordType*>(t);
    std::vector<bool> seen(rec->fields.size(), false);
    while (!Is(T::tokCloseRound)) {
        if (!Is(T::tokIdentifier)) {
            Error(E::ecIdentifierExpected);
            return false;
        }
        const int f = rec->FindField(parser.tokenText());
        if (f < 0) {
            Error(E::ecUnknownIdentifier, parser.tokenVerbatim());
            return false;
        }
        // A second value for the same field would emit a second store that overwrites the first,
        // so a repeated name is an error.
        if (seen[static_cast<std::size_t>(f)]) {
            Error(E::ecDuplicateIdentifier, parser.tokenVerbatim());
            return false;
        }
        seen[static_cast<std::size_t>(f)] = true;
        Next();
        if (!Expect(T::tokColon, E::ecColonExpected)) return false;
        path.push_back(static_cast<std::uint32_t>(f));
        if (!store(rec->fields[static_cast<std::size_t>(f)].type)) return false;
        path.pop_back();
        // The semicolon separates fields and may also follow the last one, since the loop
        // condition then finds the closing parenthesis.
        if (Is(T::tokSemicolon))
            Next();
        else if (!Is(T::tokCloseRound)) {
            Error(E::ecSemicolonExpected);
            return false;
        }
    }
    Next();
    return true;
}

// default := = constexpr     (for one value or const parameter)
bool Impl::ReadDefaultValue(TPSParameterMode mode, std::size_t names, TPSType* t,
                            TPSConstValue& out) {
    if (mode != TPSParameterMode::pmIn) {
        Error(E::ecCustomError, "A default value is only allowed for a value or const parameter");
        return false;
    }
    // The value would otherwise apply to a whole list of names, so a group such as a, b: T is
    // refused.
    if (names != 1) {
        Error(E::ecCustomError, "A parameter with a default value must be declared on its own "
                                "('a: T = v', not 'a, b: T = v')");
        return false;
    }
    Next(); // =
    TPSType* rt = PSResolve(t);
    // An untyped parameter has no resolved type. The substitute code only avoids reading through
    // the null pointer, and the !rt test below does the refusing.
    const auto code = rt ? rt->baseType : TPSBaseType::BaseReturnAddress;
    if (!rt || code == TPSBaseType::BaseRecord || code == TPSBaseType::BaseArray ||
        code == TPSBaseType::BaseStaticArray) {
        Error(E::ecCustomError, "A default value needs a parameter of a simple type");
        return false;
    }
    // The value is stored already converted to the parameter's type. CheckParams copies it into
    // the call with that type when the argument is left out.
    return ReadSimpleTypedValue(rt, out);
}

bool Impl::CheckDefaultsAtEnd(const TPSParametersDecl& decl) {
    bool seen = false;
    for (const auto& p : decl.params) {
        // Once one parameter has a default, the following ones must too: in (a; b = 1; c) the
        // error is placed at c. CheckParams depends on this order, because it fills in missing
        // arguments only from the end of the list.
        if (seen && !p.hasDefault) {
            ErrorAtPos(p.declPos, p.declRow, p.declCol, E::ecCustomError,
                       "The parameters after one with a default value need default values too");
            return false;
        }
        seen = seen || p.hasDefault;
    }
    return true;
}

} // namespace nelvora
