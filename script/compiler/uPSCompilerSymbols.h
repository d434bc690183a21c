#pragma once
// Compile-time symbols: the type classes, routine signatures, registered (host and standard)
// routines, variables, constants and script routines that one compilation knows.

#include "uPSFormat.h"
#include "uPSStream.h"
#include "uPSUtils.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace nelvora {

class TPSType;
class TPSCompileTimeClass;
class TPSInterface;

enum class TPSParameterMode : std::uint8_t { pmIn = 0, pmOut = 1, pmInOut = 2 };

// A typed constant: the value of a constant node, a `const` declaration or an attribute value.
// Integers, characters, enumeration ordinals and Booleans live in `i`; Single, Double and
// Extended in `f`; Currency as ten-thousandths in `i`; 8-bit strings in `s`; 16-bit strings and
// wide characters in `ws`; sets as their bytes in `set`; procedure numbers in `i`.
struct TPSConstValue {
    TPSType* type = nullptr;
    std::int64_t i = 0;
    double f = 0;
    std::string s;
    std::u16string ws;
    std::vector<std::uint8_t> set;
};

struct TPSParameterDecl {
    std::string name;    // upper-cased
    std::string orgName; // as written
    TPSParameterMode mode = TPSParameterMode::pmIn;
    TPSType* type = nullptr; // nullptr: any type (standard routines the compiler handles itself)
    std::uint32_t declPos = 0, declRow = 0, declCol = 0;
    bool hasDefault = false;    // `len: Double = 1.0`: a call may leave the argument out
    TPSConstValue defaultValue; // the value then passed
    bool isConst = false;       // declared `const`: passed like a value parameter
    // A hidden parameter of a nested routine: a variable of an enclosing routine, passed by
    // reference on every call. Hidden parameters follow the written ones.
    bool outer = false;
};

struct TPSParametersDecl {
    TPSType* result = nullptr; // nullptr: a procedure
    std::vector<TPSParameterDecl> params;
    // Same result type and the same parameter modes and types (names are free).
    bool Same(const TPSParametersDecl& o) const;
};

class TPSType {
public:
    TPSType() = default;
    TPSType(const TPSType&) = delete;
    TPSType& operator=(const TPSType&) = delete;
    virtual ~TPSType() = default;

    std::uint32_t nameHash = 0;
    std::string name; // upper-cased; empty for anonymous types
    TPSBaseType baseType = TPSBaseType::BaseReturnAddress;
    std::uint32_t declPos = InvalidVal;
    std::uint32_t declRow = 0, declCol = 0;
    bool used = false;
    bool exportName = false;
    std::string writtenName;
    TPSAttributes attributes;
    std::int32_t finalTypeNo = -1;

    std::uint8_t Code() const { return static_cast<std::uint8_t>(baseType); }
};

struct TPSRecordFieldTypeDef {
    std::string fieldName; // upper-cased
    std::uint32_t fieldHash = 0;
    std::string fieldOrgName;
    TPSType* type = nullptr;
};

class TPSRecordType : public TPSType {
public:
    std::vector<TPSRecordFieldTypeDef> fields;
    // Index of the field, or -1.
    int FindField(std::string_view upperName) const;
};

class TPSArrayType : public TPSType {
public:
    TPSType* arrayType = nullptr; // element type
};

class TPSStaticArrayType : public TPSArrayType {
public:
    std::int32_t startOffset = 0;
    std::int32_t length = 0;
};

class TPSSetType : public TPSType {
public:
    TPSType* setType = nullptr; // an enumeration, Char or Byte
    std::uint32_t BitSize() const;
    std::uint32_t ByteSize() const { return (BitSize() + 7) / 8; }
};

class TPSEnumType : public TPSType {
public:
    std::uint32_t highValue = 0;
};

class TPSProceduralType : public TPSType {
public:
    TPSParametersDecl decl;
};

class TPSClassType : public TPSType {
public:
    TPSCompileTimeClass* cl = nullptr;
};

class TPSUndefinedClassType : public TPSType {
public:
    std::string extClass; // the class name, upper-cased
};

class TPSInterfaceType : public TPSType {
public:
    TPSInterface* intf = nullptr;
};

// Variants: the four operations a late-bound member call needs are answered by the compiler
// (routine `IdispatchInvoke`, type `IDispatch`, `!OPENARRAYOFVARIANT`, `Variant`).
class TPSVariantType : public TPSType {};

class TPSTypeLink : public TPSType {
public:
    TPSType* linkTypeNo = nullptr;
};

// Follows alias links to the final type.
TPSType* PSResolve(TPSType* t);

// A registered routine: standard (from AddFunction) or host (from AddDeclaredFunction).
class TPSRegProc {
public:
    std::string name; // upper-cased
    std::uint32_t nameHash = 0;
    std::string orgName;
    TPSParametersDecl decl;
    std::string importSig; // result byte, then one byte per parameter (1 var/out)
    bool exportName = false;
    // A library routine (Max, Floor, Random, ...): found only after every name the script and
    // the host declare, and never a duplicate of them, so a script's own Max still wins.
    bool library = false;
};

struct TPSCompileTimeClassMember {
    enum class Kind : std::uint8_t { Method, Property };
    Kind kind = Kind::Method;
    std::string name; // upper-cased
    std::string orgName;
    TPSParametersDecl decl; // method signature, or property type + index params
    bool isConstructor = false;
    std::uint8_t access = 0;                // property: 0 read/write, 1 read only, 2 write only
    std::uint32_t procNo = InvalidVal;      // method entry, or property read entry
    std::uint32_t writeProcNo = InvalidVal; // property write entry
};

class TPSCompileTimeClass {
public:
    TPSClassType* type = nullptr;
    TPSCompileTimeClass* parent = nullptr;
    std::vector<std::unique_ptr<TPSCompileTimeClassMember>> members;
    bool isAbstract = false;
    // Member lookup through the parent chain; nullptr when absent.
    TPSCompileTimeClassMember* Find(std::string_view upperName);
    bool IsDerivedFrom(const TPSCompileTimeClass* other) const;
};

struct TPSInterfaceMethod {
    std::string name; // upper-cased; empty for the unnamed slots of IUnknown and IDispatch
    TPSParametersDecl decl;
    std::uint32_t slot = 0;
    std::uint8_t convention = 0;       // 0 register, 1 pascal, 2 cdecl, 3 stdcall, 4 safecall
    std::uint32_t procNo = InvalidVal; // the "intf:." entry, once a call needs it
};

class TPSInterface {
public:
    TPSInterfaceType* type = nullptr;
    TPSInterface* parent = nullptr;
    std::uint8_t guid[16] = {};
    std::vector<TPSInterfaceMethod> methods;
    std::uint32_t MethodCount() const;
    bool IsDerivedFrom(const TPSInterface* other) const;
    // A named method, through the parent chain; nullptr when absent.
    TPSInterfaceMethod* Find(std::string_view upperName);
};

struct TPSVarBase {
    std::uint32_t nameHash = 0;
    std::string orgName;
    std::string name; // upper-cased
    TPSType* type = nullptr;
    bool used = false;
    std::uint32_t declRow = 0, declPos = 0, declCol = 0;
};
struct TPSVar : TPSVarBase {
    bool readOnly = false; // the storage of a structured typed constant
};
struct TPSProcVar : TPSVarBase {};

struct TPSConstant {
    std::string orgName;
    std::uint32_t nameHash = 0;
    std::string name;
    std::uint32_t declRow = 0, declPos = 0, declCol = 0;
    TPSConstValue value;
    bool typed = false; // declared `Name: Type = value`
};

struct TPSLabel {
    std::uint32_t pos = InvalidVal; // code position, InvalidVal until placed
    std::uint32_t nameHash = 0;
    std::string name;
    std::uint32_t declPos = 0, declRow = 0, declCol = 0; // where the label section names it
};

struct TPSPendingGoto {
    std::uint32_t fieldPos = 0; // position of the 4-byte jump field
    std::size_t label = 0;      // index in the label list
};

class TPSInternalProcedure;

// The variable of an enclosing routine that a hidden parameter of a nested routine refers to:
// the routine whose frame holds it and its operand number there.
struct TPSOuterVar {
    TPSInternalProcedure* owner = nullptr;
    std::uint32_t varNo = 0;
    bool operator==(const TPSOuterVar&) const = default;
};

class TPSProcedure {
public:
    virtual ~TPSProcedure() = default;
    TPSAttributes attributes;
};

// A routine written in the script (the main block is one too, named "!MAIN").
class TPSInternalProcedure : public TPSProcedure {
public:
    std::uint32_t nameHash = 0;
    std::string name;
    std::string orgName;
    TPSParametersDecl decl;
    std::vector<TPSProcVar> procVars;
    std::string data; // the emitted code
    std::vector<TPSLabel> labels;
    std::vector<TPSPendingGoto> gotos;
    bool forwarded = false;
    bool resultUsed = false;
    std::uint32_t declRow = 0, declPos = 0, declCol = 0;
    std::size_t outputDeclPosition = 0; // where its entry starts in the output
    // A routine declared inside another: the routine around it and its name there (its own
    // name joins the names of its enclosing routines with dots, which no identifier can
    // spell). `outer` pairs with its hidden parameters, nearest enclosing routine first.
    TPSInternalProcedure* parent = nullptr;
    std::string localName;
    std::vector<TPSOuterVar> outer;
    std::vector<std::uint32_t> nested; // the routines declared inside it, in order
    std::size_t WrittenParams() const { return decl.params.size() - outer.size(); }
};

class TPSExternalProcedure : public TPSProcedure {
public:
    TPSRegProc* regProc = nullptr;
};

// Type classes used by the expression compiler, on resolved types.
bool IsIntType(const TPSType* t);  // 1..6, 17
bool IsRealType(const TPSType* t); // 7, 8, 9, 24
inline bool IsNumericType(const TPSType* t) {
    return IsIntType(t) || IsRealType(t);
}
bool IsVariantType(const TPSType* t); // 16, 27
bool IsStringLike(const TPSType* t);  // 10, 18, 19, 20, 28
bool IsBooleanType(const TPSType* t); // the enumeration named BOOLEAN (or one of its family)
bool IsOrdinalType(const TPSType* t); // integers, Char, WideChar, enumerations
bool IsSignedType(const TPSType* t);

} // namespace nelvora
