// The library routines (Max, Floor, FormatFloat, Random, ...) and their constants (ffFixed,
// rfReplaceAll). They are kept apart from the other registrations and looked up last, after
// every name of the script and the host, and they are no duplicates of anything: a script that
// declares its own Max, Random or ffFixed keeps its own, as it did before they existed.

#include "uPSCompilerImpl.h"

namespace nelvora {

using E = TPSPascalCompilerErrorType;
using T = TPSPasToken;
using Impl = TPSPascalCompiler::Impl;

namespace {

// Declaration texts; a name that begins with "!" is an overload the compiler picks by the
// arguments (the text's own name is then replaced).
struct LibraryRoutine {
    const char* name; // nullptr: the declared name
    const char* decl;
};
// Entries named with "!" are written in upper case because ParseLibrary builds those names from
// the upper-case identifier: "!" + "MAX" + "INT64" has to match "!MAXINT64" exactly. The M in
// their texts is only there to make the declaration parse.
const LibraryRoutine kLibrary[] = {
    {nullptr, "function Max(A, B: Extended): Extended;"},
    {nullptr, "function Min(A, B: Extended): Extended;"},
    {"!MAXINT", "function M(A, B: LongInt): LongInt;"},
    {"!MININT", "function M(A, B: LongInt): LongInt;"},
    {"!MAXINT64", "function M(A, B: Int64): Int64;"},
    {"!MININT64", "function M(A, B: Int64): Int64;"},
    {nullptr, "function Floor(X: Extended): LongInt;"},
    {nullptr, "function Ceil(X: Extended): LongInt;"},
    {nullptr, "function Sign(X: Extended): LongInt;"},
    {nullptr, "function Odd(X: Int64): Boolean;"},
    {nullptr, "function Sinh(X: Extended): Extended;"},
    {nullptr, "function Cosh(X: Extended): Extended;"},
    {nullptr, "function Tanh(X: Extended): Extended;"},
    {nullptr, "function Log2(X: Extended): Extended;"},
    {nullptr, "function IntToHex(Value: LongInt; Digits: LongInt): string;"},
    {"!INTTOHEX64", "function M(Value: Int64; Digits: LongInt): string;"},
    {nullptr, "function FloatToStrF(Value: Extended; Format: Byte; Precision, Digits: LongInt): "
              "string;"},
    {nullptr, "function FormatFloat(const Format: string; Value: Extended): string;"},
    {nullptr, "function TrimLeft(const S: string): string;"},
    {nullptr, "function TrimRight(const S: string): string;"},
    {nullptr, "function SameText(const S1, S2: string): Boolean;"},
    {nullptr, "function CompareStr(const S1, S2: string): LongInt;"},
    {nullptr, "function CompareText(const S1, S2: string): LongInt;"},
    {nullptr, "function StringReplace(const S, OldPattern, NewPattern: string; Flags: Byte): "
              "string;"},
    {nullptr, "function BoolToStr(B: Boolean; UseBoolStrs: Boolean): string;"},
    {nullptr, "function StrToFloatDef(const S: string; Default: Extended): Extended;"},
    {nullptr, "function UpCase(C: Char): Char;"},
    {nullptr, "function Random: Extended;"},
    {"!RANDOMINT", "function M(Range: LongInt): LongInt;"},
    {nullptr, "procedure Randomize;"},
    {"!GETRANDSEED", "function M: LongInt;"},
    {"!SETRANDSEED", "procedure M(Seed: LongInt);"},
};

} // namespace

// Parses each table entry with NewRegProc, moves the result from regProcs to libProcs, then builds
// the enumeration and set types that the texts cannot name and puts them into the affected
// parameters. tBoolean has to be set before this runs, since the default of BoolToStr takes its
// type from it.
void Impl::RegisterLibrary() {
    for (const LibraryRoutine& r : kLibrary) {
        TPSRegProc* rp = NewRegProc(r.decl, false, nullptr, true);
        // Relies on NewRegProc having appended this entry last; anything else appended after it
        // would be removed instead.
        regProcs.pop_back(); // kept apart, see above
        if (r.name) {
            rp->name = r.name;
            // The hash has to follow the name, or it would still belong to the M of the text.
            rp->nameHash = MakeHash(rp->name);
            rp->orgName = rp->name;
        }
        rp->library = true;
        libProcs.push_back(rp);
    }
    // Enumerations of their own, nameless so that no script type can collide with them.
    auto enumeration = [&](std::initializer_list<const char*> names) {
        auto* e = static_cast<TPSEnumType*>(NewType(TPSBaseType::BaseEnum, ""));
        // Ordinals start at 0, so five names give a highValue of 4, and ffFixed, the third, gets
        // the value 2.
        e->highValue = static_cast<std::uint32_t>(names.size() - 1);
        std::int64_t v = 0;
        for (const char* n : names) {
            auto c = std::make_unique<TPSConstant>();
            c->orgName = n;
            c->name = FastUpperCase(n);
            c->nameHash = MakeHash(c->name);
            c->value.type = e;
            c->value.i = v++;
            // The raw pointer is taken before the move; ownConsts owns the constant and libConsts
            // only refers to it.
            libConsts.push_back(c.get());
            ownConsts.push_back(std::move(c));
        }
        return e;
    };
    TPSType* floatFormat =
        enumeration({"ffGeneral", "ffExponent", "ffFixed", "ffNumber", "ffCurrency"});
    auto* replaceFlags = static_cast<TPSSetType*>(NewType(TPSBaseType::BaseSet, ""));
    replaceFlags->setType = enumeration({"rfReplaceAll", "rfIgnoreCase"});
    // The texts declare these parameters as Byte, and the real types replace that here. Indexes
    // count single names, not groups: S, OldPattern and NewPattern are 0 to 2, so Flags is 3.
    // Reordering parameters in a text means changing the index here.
    for (TPSRegProc* rp : libProcs) {
        if (rp->name == "FLOATTOSTRF") rp->decl.params[1].type = floatFormat;
        if (rp->name == "STRINGREPLACE") rp->decl.params[3].type = replaceFlags;
        if (rp->name == "BOOLTOSTR") {
            rp->decl.params[1].hasDefault = true;
            rp->decl.params[1].defaultValue.type = tBoolean;
        }
    }
}

// Exact match on the upper-case name, overload entries included; nullptr when there is none.
TPSRegProc* Impl::LibraryProc(std::string_view up) {
    for (TPSRegProc* rp : libProcs)
        if (rp->name == up) return rp;
    return nullptr;
}

// Has three outcomes: nullopt with nothing read when the name is not a library one, an engaged but
// null pointer after an error, and otherwise the finished node. Callers must test the optional and
// the pointer separately.
std::optional<TPSValuePtr> Impl::ParseLibrary(const std::string& up, const TPSValue& at,
                                              bool wantVar) {
    const std::uint32_t h = MakeHash(up);
    for (TPSConstant* c : libConsts)
        if (c->nameHash == h && c->name == up) {
            TPSValuePtr d = NewConst(c->value.type);
            static_cast<TPSValueData*>(d.get())->data = c->value;
            Next();
            return d;
        }
    const bool overloaded = up == "MAX" || up == "MIN" || up == "RANDOM" || up == "INTTOHEX";
    // RANDSEED has no table entry under its own name, so it has to be let through here.
    if (up != "RANDSEED" && !LibraryProc(up)) return std::nullopt;
    Next();
    std::vector<TPSValuePtr> args;
    TPSRegProc* rp = nullptr;
    if (up == "RANDSEED") {
        // A variable of the generator: written through !SETRANDSEED, read through !GETRANDSEED.
        if (wantVar && Is(T::tokAssignment)) {
            // An assignment becomes a call of the setter with the right-hand side as its only
            // argument.
            Next();
            TPSValuePtr v = ParseExpression();
            if (!v) return TPSValuePtr();
            args.push_back(std::move(v));
            rp = LibraryProc("!SETRANDSEED");
        } else {
            rp = LibraryProc("!GETRANDSEED");
        }
    } else {
        // Arguments are read before the routine is settled, because the overload depends on their
        // number and types.
        if (!ReadArgs(args)) return TPSValuePtr();
        rp = LibraryProc(up);
        if (overloaded) {
            auto code = [&](std::size_t i) {
                TPSType* t = i < args.size() ? TypeOf(args[i].get()) : nullptr;
                return t ? t->Code() : 0;
            };
            // For Max and Min one wide argument is enough to pick the INT64 form, while IntToHex
            // looks at its first argument alone. A missing argument has code 0 and so never counts
            // as wide.
            auto wide = [&](std::size_t i) { return code(i) == 17 || code(i) == 5; };
            // Max(1, 2) takes an integer form, but Max(1, 2.5) keeps the Extended one found by
            // name. A wrong argument count also keeps that one, and CheckParams then checks
            // against its declaration.
            if ((up == "MAX" || up == "MIN") && args.size() == 2 &&
                IsIntType(TypeOf(args[0].get())) && IsIntType(TypeOf(args[1].get())))
                rp = LibraryProc("!" + up + (wide(0) || wide(1) ? "INT64" : "INT"));
            else if (up == "RANDOM" && !args.empty())
                rp = LibraryProc("!RANDOMINT");
            else if (up == "INTTOHEX" && wide(0))
                rp = LibraryProc("!INTTOHEX64");
        }
    }
    // Looks for an entry an earlier call already added for this routine, so that repeated calls
    // share one procedure number; only without one is a new external added.
    std::int64_t procNo = -1;
    for (std::size_t i = 0; i < procs.size(); ++i)
        if (auto* ep = dynamic_cast<TPSExternalProcedure*>(procs[i]); ep && ep->regProc == rp)
            procNo = static_cast<std::int64_t>(i);
    if (procNo < 0) procNo = AddUsedExternal(rp);
    auto call = std::make_unique<TPSValueProcNo>();
    call->pos = at.pos, call->row = at.row, call->col = at.col;
    call->procNo = static_cast<std::uint32_t>(procNo);
    // Moves the arguments away, so the overload choice above has to be complete by now.
    if (!CheckParams(*call, std::move(args), rp->decl, at)) return TPSValuePtr();
    call->resultType = rp->decl.result;
    TPSValuePtr v = std::move(call);
    // Selectors may replace the node, for instance when a call's result must first go into a
    // temporary, so v is returned and not the call itself.
    if (!ParseSelectors(v, wantVar)) return TPSValuePtr();
    return v;
}

} // namespace nelvora
