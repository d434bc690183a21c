// The "SYSTEM" unit: the standard types, hidden and standard routines, TVarType,
// TIFException and the interfaces registered before every compile.

#include "uPSCompilerImpl.h"

#include <span>

namespace nelvora {

namespace {

// One parameter of a placeholder, with its name as written; registerAll derives the upper-cased
// form. A null type stays null in the finished TPSParameterDecl, where it means any type.
struct PlaceholderParam {
    const char* name;
    TPSParameterMode mode;
    const char* type; // nullptr: any type
};

// The hand-built counterpart of a declaration text, for signatures with untyped parameters.
// registerAll turns it into a TPSRegProc directly, without passing through AddFunction.
struct Placeholder {
    const char* name;
    const char* result; // nullptr: procedure
    std::vector<PlaceholderParam> params;
};

// A standard routine: its declaration text, or (decl nullptr) a placeholder whose untyped
// parameters the expression compiler handles itself.
struct StandardRoutine {
    // Decides which half of the entry counts: when it is set, ph is ignored. The default for ph
    // lets a text entry be written with its declaration alone.
    const char* decl;
    Placeholder ph{};
};

using PM = TPSParameterMode;

// Step 3, in registration order.
const StandardRoutine kStandardRoutines[] = {
    {"function IntToStr(I: Int64): string;"},
    {"function StrToInt(S: string): LongInt;"},
    {"function StrToIntDef(S: string; def: LongInt): LongInt;"},
    {"function Copy(S: AnyString; iFrom, iCount: LongInt): AnyString;"},
    {"function Pos(SubStr, S: AnyString): LongInt;"},
    {"procedure Delete(var S: AnyString; iFrom, iCount: LongInt);"},
    {"procedure Insert(S: AnyString; var s2: AnyString; iPos: LongInt);"},
    {nullptr, {"GetArrayLength", "Integer", {{"Arr", PM::pmIn, nullptr}}}},
    {nullptr,
     {"SetArrayLength", nullptr, {{"arr", PM::pmInOut, nullptr}, {"count", PM::pmIn, "LongInt"}}}},
    {"function StrGet(var S: string; I: Integer): Char;"},
    {"function StrGet2(S: string; I: Integer): Char;"},
    {"procedure StrSet(C: Char; I: Integer; var S: string);"},
    {"function WStrGet(var S: AnyString; I: Integer): WideChar;"},
    {"procedure WStrSet(C: AnyString; I: Integer; var S: AnyString);"},
    {"function VarArrayGet(var S: Variant; I: Integer): Variant;"},
    {"procedure VarArraySet(C: Variant; I: Integer; var S: Variant);"},
    {"function AnsiUpperCase(S: string): string;"},
    {"function AnsiLowerCase(S: string): string;"},
    {"function UpperCase(S: AnyString): AnyString;"},
    {"function LowerCase(S: AnyString): AnyString;"},
    {"function Trim(S: AnyString): AnyString;"},
    {nullptr, {"Length", "Integer", {{"S", PM::pmIn, nullptr}}}},
    {nullptr,
     {"SetLength", nullptr, {{"s", PM::pmInOut, nullptr}, {"NewLength", PM::pmIn, "LongInt"}}}},
    {nullptr, {"Low", "Int64", {{"X", PM::pmIn, nullptr}}}},
    {nullptr, {"High", "Int64", {{"X", PM::pmIn, nullptr}}}},
    {nullptr, {"Dec", nullptr, {{"x", PM::pmInOut, nullptr}}}},
    {nullptr, {"Inc", nullptr, {{"x", PM::pmInOut, nullptr}}}},
    {nullptr, {"Include", nullptr, {{"s", PM::pmInOut, nullptr}, {"m", PM::pmIn, nullptr}}}},
    {nullptr, {"Exclude", nullptr, {{"s", PM::pmInOut, nullptr}, {"m", PM::pmIn, nullptr}}}},
    {"function Sin(E: Extended): Extended;"},
    {"function Cos(E: Extended): Extended;"},
    {"function Sqrt(E: Extended): Extended;"},
    {"function Round(E: Extended): LongInt;"},
    {"function Trunc(E: Extended): LongInt;"},
    {"function Int(E: Extended): Extended;"},
    {"function Pi: Extended;"},
    {"function Abs(E: Extended): Extended;"},
    {"function StrToFloat(S: string): Extended;"},
    {"function FloatToStr(E: Extended): string;"},
    {"function PadL(S: AnyString; I: LongInt): AnyString;"},
    {"function PadR(S: AnyString; I: LongInt): AnyString;"},
    {"function PadZ(S: AnyString; I: LongInt): AnyString;"},
    {"function Replicate(C: Char; I: LongInt): string;"},
    {"function StringOfChar(C: Char; I: LongInt): string;"},
};

// Step 4, after TVarType.
const StandardRoutine kVariantRoutines[] = {
    {"function Unassigned: Variant;"},
    {"function VarIsEmpty(const V: Variant): Boolean;"},
    {"function Null: Variant;"},
    {"function VarIsNull(const V: Variant): Boolean;"},
    {"function VarType(const V: Variant): TVarType;"},
};

// Step 5, after TIFException.
const StandardRoutine kExceptionRoutines[] = {
    {"procedure RaiseLastException;"},
    {"procedure RaiseException(Ex: TIFException; Param: string);"},
    {"function ExceptionType: TIFException;"},
    {"function ExceptionParam: string;"},
    {"function ExceptionProc: Cardinal;"},
    {"function ExceptionPos: Cardinal;"},
    {"function ExceptionToString(er: TIFException; Param: string): string;"},
    {"function StrToInt64(S: string): Int64;"},
    {"function Int64ToStr(I: Int64): string;"},
    {"function StrToInt64Def(S: string; def: Int64): Int64;"},
    {nullptr, {"SizeOf", "LongInt", {{"Data", PM::pmIn, nullptr}}}},
};

} // namespace

// Fills the compiler's tables in numbered steps whose order matters, because declarations and
// FindType calls refer to types from earlier steps. A new type therefore has to go ahead of the
// first routine that names it.
bool TPSPascalCompiler::Impl::RegisterStandard() {
    TPSPascalCompiler& c = owner;
    using B = TPSBaseType;
    // The cast relies on AddType creating a TPSEnumType for BaseEnum. The high value is the
    // largest ordinal, and TPSSetType::BitSize reads it: Boolean with 1 gives a set of 2 bits.
    auto enumType = [&](std::string_view name, std::uint32_t high) {
        auto* t = static_cast<TPSEnumType*>(c.AddType(name, B::BaseEnum));
        t->highValue = high;
        return t;
    };
    // 1. Standard types.
    c.AddType("Byte", B::BaseU8);
    TPSType* boolean = enumType("Boolean", 1);
    boolean->exportName = true;
    AddEnumConst(boolean, "False", 0);
    AddEnumConst(boolean, "True", 1);
    // These three names, with BOOLEAN, are the ones IsBooleanType compares against, so renaming
    // one here would turn it into an ordinary enumeration there. False and True are attached to
    // Boolean alone.
    enumType("LongBool", 2147483647);
    enumType("WordBool", 65535);
    enumType("ByteBool", 255);
    c.AddType("Char", B::BaseChar);
    c.AddType("WideChar", B::BaseWideChar);
    c.AddType("WideString", B::BaseWideString);
    c.AddType("UnicodeString", B::BaseUnicodeString);
    c.AddType("AnsiString", B::BaseString);
    c.AddType("string", B::BaseString);
    c.AddType("NativeString", B::BaseString);
    // AnyString has the same base type as string, so the base type code cannot tell them apart.
    // The pointer is kept to give the compiler something to compare with.
    tAnyString = c.AddType("AnyString", B::BaseString);
    tAnyMethod = c.AddType("AnyMethod", B::BaseProcPtr);
    c.AddType("ShortInt", B::BaseS8);
    c.AddType("Word", B::BaseU16);
    c.AddType("SmallInt", B::BaseS16);
    TPSType* longInt = c.AddType("LongInt", B::BaseS32);
    tPointer = UseType(c.AddType("___Pointer", B::BasePointer));
    TPSType* longWord = c.AddType("LongWord", B::BaseU32);
    // Copies are made from the pointers returned above, so LongInt and LongWord have to be
    // registered first.
    c.AddTypeCopy("Integer", longInt);
    c.AddTypeCopy("Cardinal", longWord);
    c.AddType("tbtString", B::BaseString);
    c.AddType("Int64", B::BaseS64);
    c.AddType("Single", B::BaseSingle);
    c.AddType("Double", B::BaseDouble);
    c.AddType("Extended", B::BaseExtended);
    c.AddType("Currency", B::BaseCurrency);
    c.AddType("PChar", B::BasePChar);
    c.AddType("Variant", B::BaseVariant);
    c.AddType("!NotificationVariant", B::BaseNotificationVariant);
    // Runs from the last registered type back to the first, after ___Pointer has already gone
    // through UseType on its own. Types added further down, such as TVariantArray, are not covered
    // by this loop.
    for (auto it = types.rbegin(); it != types.rend(); ++it)
        UseType(*it);
    tBoolean = boolean;
    tLongInt = longInt;
    tLongWord = longWord;
    // Type names are stored upper-cased, hence the spelling here. These lookups have to follow the
    // registrations above, since the cached pointers serve as the compiler's direct references to
    // the standard types.
    tInt64 = FindType("INT64");
    tExtended = FindType("EXTENDED");
    tDouble = FindType("DOUBLE");
    tString = FindType("STRING");
    tChar = FindType("CHAR");
    tWideChar = FindType("WIDECHAR");
    tWideString = FindType("WIDESTRING");
    tUnicodeString = FindType("UNICODESTRING");
    tVariant = FindType("VARIANT");
    tPChar = FindType("PCHAR");
    // AddType sets only the name and base type, so the element type is filled in by hand. That
    // needs tVariant, which is why the array comes after the cached pointers.
    auto* va = static_cast<TPSArrayType*>(c.AddType("TVariantArray", B::BaseArray));
    va->arrayType = tVariant;
    tVariantArray = va;

    // 2. Hidden routines.
    auto renamed = [&](std::string_view decl, std::string_view name) {
        // The text is parsed under an ordinary name, then renamed, because no Pascal identifier
        // can contain an exclamation mark and so no script can spell the final name. Name and hash
        // must change together, or a lookup that compares hashes would miss the routine.
        TPSRegProc* p = c.AddFunction(decl);
        p->name = std::string(name);
        p->nameHash = MakeHash(p->name);
        p->orgName = p->name;
    };
    renamed("function Assigned(I: LongInt): Boolean;", "!ASSIGNED");
    // Both this and the next declaration use _T. The first is renamed before the second is added,
    // so the two do not meet under one name.
    renamed("procedure _T(Name: tbtString; V: Variant);", "!NOTIFICATIONVARIANTSET");
    renamed("function _T(Name: tbtString): Variant;", "!NOTIFICATIONVARIANTGET");

    // 3. Standard routines; the placeholders take arguments of any type.
    auto registerAll = [&](std::span<const StandardRoutine> table) {
        // Handles both kinds of entry in table order: text goes through AddFunction, and a
        // placeholder is assembled field by field below.
        for (const StandardRoutine& r : table) {
            if (r.decl) {
                c.AddFunction(r.decl);
                continue;
            }
            const Placeholder& ph = r.ph;
            auto rp = std::make_unique<TPSRegProc>();
            rp->orgName = ph.name;
            rp->name = FastUpperCase(ph.name);
            // Hashed from the upper-cased name, not from the written one, to agree with the stored
            // name.
            rp->nameHash = MakeHash(rp->name);
            rp->decl.result = ph.result ? FindType(ph.result) : nullptr;
            // Builds the signature bytes, result first and then one per parameter. SetArrayLength
            // has no result, a pmInOut array and a pmIn count, which gives 0, 1, 0; GetArrayLength
            // gives 1, 0.
            rp->importSig.push_back(ph.result ? 1 : 0);
            for (const auto& pp : ph.params) {
                TPSParameterDecl d;
                d.orgName = pp.name;
                d.name = FastUpperCase(pp.name);
                d.mode = pp.mode;
                d.type = pp.type ? FindType(pp.type) : nullptr;
                rp->decl.params.push_back(d);
                rp->importSig.push_back(pp.mode == TPSParameterMode::pmIn ? 0 : 1);
            }
            // The raw pointer must be taken before the move, which leaves rp null. The object
            // itself stays where it is, so the entry in regProcs remains valid as long as
            // ownRegProcs keeps it.
            regProcs.push_back(rp.get());
            ownRegProcs.push_back(std::move(rp));
        }
    };
    registerAll(kStandardRoutines);

    // 4. TVarType with its constants and the variant routines.
    TPSType* varType = c.AddTypeCopy("TVarType", FindType("WORD"));
    static const std::pair<const char*, std::int64_t> kVarConsts[] = {
        {"varEmpty", 0},       {"varNull", 1},      {"varSmallInt", 2},  {"varInteger", 3},
        {"varSingle", 4},      {"varDouble", 5},    {"varCurrency", 6},  {"varDate", 7},
        {"varOleStr", 8},      {"varDispatch", 9},  {"varError", 10},    {"varBoolean", 11},
        {"varVariant", 12},    {"varUnknown", 13},  {"varShortInt", 16}, {"varByte", 17},
        {"varWord", 18},       {"varLongWord", 19}, {"varInt64", 20},    {"varString", 256},
        {"varTypeMask", 4095}, {"varArray", 8192},  {"varByRef", 16384}};
    // The constants are attached to the type that TVarType resolves to, not to a link. Their
    // values are given explicitly because they have gaps, and the last ones act as bits: varArray
    // plus varInteger is 8195, and masking that with varTypeMask, 4095, leaves 3.
    for (const auto& [n, v] : kVarConsts)
        AddEnumConst(PSResolve(varType), n, v);
    registerAll(kVariantRoutines);

    // 5. TIFException and the exception routines.
    c.AddTypeS("TIFException",
               "(ErNoError, erCannotImport, erInvalidType, ErInternalError, erInvalidHeader, "
               "erInvalidOpcode, erInvalidOpcodeParameter, erNoMainProc, erOutOfGlobalVarsRange, "
               "erOutOfProcRange, ErOutOfRange, erOutOfStackRange, ErTypeMismatch, "
               "erUnexpectedEof, erVersionError, ErDivideByZero, ErMathError,erCouldNotCallProc, "
               "erOutofRecordRange, erOutOfMemory, erException, erNullPointerException, "
               "erNullVariantError, erInterfaceNotSupported, erCustomError)");
    // Several of these declarations name TIFException, so the enumeration comes first. Its
    // ordinals follow the order of the list, from ErNoError at 0 to ErDivideByZero at 15, and a
    // name inserted in the middle would shift all later ones.
    registerAll(kExceptionRoutines);

    // 6. Interfaces.
    static const std::uint8_t kIUnknown[16] = {0,    0, 0, 0, 0, 0, 0, 0,
                                               0xC0, 0, 0, 0, 0, 0, 0, 0x46};
    static const std::uint8_t kIDispatch[16] = {0x00, 0x04, 0x02, 0, 0, 0, 0, 0,
                                                0xC0, 0,    0,    0, 0, 0, 0, 0x46};
    auto unnamedSlots = [](TPSInterface* in, std::uint32_t n) {
        // MethodCount is evaluated before the new entry is appended, so it yields the next free
        // slot, inherited methods included. IUnknown gets slots 0 to 2, and IDispatch, built on
        // it, continues with 3 to 6. The empty names keep TPSInterface::Find from returning these
        // entries.
        for (std::uint32_t i = 0; i < n; ++i)
            in->methods.push_back({"", {}, in->MethodCount()});
    };
    TPSInterface* unk = c.AddInterface(nullptr, kIUnknown, "IUnknown");
    unnamedSlots(unk, 3);
    // Registered with the same GUID as IUnknown but without a parent, so its slots start again at
    // 0 and IsDerivedFrom, which compares pointers along the chain, does not relate the two.
    TPSInterface* iintf = c.AddInterface(nullptr, kIUnknown, "IInterface");
    unnamedSlots(iintf, 3);
    TPSInterface* disp = c.AddInterface(unk, kIDispatch, "IDispatch");
    unnamedSlots(disp, 4);
    disp->type->exportName = true;
    // The declaration uses IDispatch as a parameter type, so it has to wait until that interface
    // is registered.
    NewRegProc("function IdispatchInvoke(Self: IDispatch; PropertySet: Boolean; const Name: "
               "string; Par: array of Variant): Variant;",
               true, nullptr, true);

    // 7. The library, kept apart from the registrations (uPSCompilerLibrary.cpp).
    RegisterLibrary();

    // Then the owner's registrations.
    if (owner.OnUses && !owner.OnUses(owner, "SYSTEM")) return false;
    // Also reached when no OnUses callback is set; only a callback that returns false makes
    // registration fail. It runs last, so the owner can build on every standard type and routine.
    return true;
}

} // namespace nelvora
