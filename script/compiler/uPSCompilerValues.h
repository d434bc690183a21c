#pragma once
// Expression tree nodes of the expression compiler. A parsed expression is a tree of these;
// constant parts are folded after parsing and the rest is emitted into a destination.

#include "uPSCompilerSymbols.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace nelvora {

enum class TPSValueKind : std::uint8_t {
    GlobalVar,
    LocalVar,
    ParamVar,
    AllocatedStackVar,
    Data,
    Replace,
    UnOp,
    BinOp,
    Nil,
    ProcPtr,
    ProcNo,
    ProcVal,
    Array,
};

// Operator codes of TPSBinValueOp; 0..11 are opCalc operations, 12..19 comparisons.
enum class TPSBinOperatorType : std::uint8_t {
    calcAdd = 0,
    calcSub = 1,
    calcMul = 2,
    calcDiv = 3,
    calcMod = 4,
    calcShl = 5,
    calcShr = 6,
    calcAnd = 7,
    calcOr = 8,
    calcXor = 9,
    calcAs = 10,
    calcIntDiv = 11,
    cmpGreaterEqual = 12,
    cmpLessEqual = 13,
    cmpGreater = 14,
    cmpLess = 15,
    cmpEqual = 16,
    cmpNotEqual = 17,
    cmpIs = 18,
    cmpIn = 19,
};

enum class TPSUnOperatorType : std::uint8_t { otNot = 0, otMinus = 1, otCast = 2 };

class TPSValue {
public:
    explicit TPSValue(TPSValueKind k) : kind(k) {}
    TPSValue(const TPSValue&) = delete;
    TPSValue& operator=(const TPSValue&) = delete;
    virtual ~TPSValue() = default;
    TPSValueKind kind;
    std::uint32_t pos = 0, row = 0, col = 0;
    bool IsVar() const { return kind <= TPSValueKind::AllocatedStackVar; }
};
using TPSValuePtr = std::unique_ptr<TPSValue>;

class TPSSubItem {
public:
    virtual ~TPSSubItem() = default;
    TPSType* type = nullptr; // the type the selector yields
};
class TPSSubNumber : public TPSSubItem {
public:
    std::uint32_t subNo = 0; // field number or constant element index
};
class TPSSubValue : public TPSSubItem {
public:
    TPSValuePtr subNo; // the index expression
};

class TPSValueVar : public TPSValue {
public:
    using TPSValue::TPSValue;
    std::uint32_t varNo = 0;    // operand number: global n, 0x60000001 + i, 0x5FFFFFFF - k
    TPSType* varType = nullptr; // type of the variable itself
    std::vector<std::unique_ptr<TPSSubItem>> recItems;
    bool readOnly = false;   // a typed constant: it may be read, never written
    bool constParam = false; // an enclosing routine's const parameter: read-only here too
    TPSType* Type() const { return recItems.empty() ? varType : recItems.back()->type; }
};
class TPSValueGlobalVar : public TPSValueVar {
public:
    TPSValueGlobalVar() : TPSValueVar(TPSValueKind::GlobalVar) {}
};
class TPSValueLocalVar : public TPSValueVar {
public:
    TPSValueLocalVar() : TPSValueVar(TPSValueKind::LocalVar) {}
};
class TPSValueParamVar : public TPSValueVar {
public:
    TPSValueParamVar() : TPSValueVar(TPSValueKind::ParamVar) {}
};
class TPSValueAllocatedStackVar : public TPSValueVar {
public:
    TPSValueAllocatedStackVar() : TPSValueVar(TPSValueKind::AllocatedStackVar) {}
};

class TPSValueData : public TPSValue {
public:
    TPSValueData() : TPSValue(TPSValueKind::Data) {}
    TPSConstValue data;
    // A type used as a value (the right operand of `is` and `as`): the type it names; the
    // constant is then that type's number, of type BaseTypeRef.
    TPSType* typeRef = nullptr;
    bool typedConst = false; // the value of a typed constant, named by the script
};

class TPSUnValueOp : public TPSValue {
public:
    TPSUnValueOp() : TPSValue(TPSValueKind::UnOp) {}
    TPSValuePtr val;
    TPSUnOperatorType op = TPSUnOperatorType::otNot;
    TPSType* type = nullptr;
};

class TPSBinValueOp : public TPSValue {
public:
    TPSBinValueOp() : TPSValue(TPSValueKind::BinOp) {}
    TPSValuePtr left, right;
    TPSBinOperatorType op = TPSBinOperatorType::calcAdd;
    TPSType* type = nullptr;
};

class TPSValueNil : public TPSValue {
public:
    TPSValueNil() : TPSValue(TPSValueKind::Nil) {}
};

class TPSValueProcPtr : public TPSValue {
public:
    TPSValueProcPtr() : TPSValue(TPSValueKind::ProcPtr) {}
    std::uint32_t procNo = 0;
};

struct TPSParameter {
    TPSValuePtr val;
    TPSType* expectedType = nullptr;
    TPSParameterMode mode = TPSParameterMode::pmIn;
};

class TPSValueProc : public TPSValue {
public:
    using TPSValue::TPSValue;
    std::vector<TPSParameter> params;
    TPSType* resultType = nullptr;
};
class TPSValueProcNo : public TPSValueProc {
public:
    TPSValueProcNo() : TPSValueProc(TPSValueKind::ProcNo) {}
    std::uint32_t procNo = 0;
};
class TPSValueProcVal : public TPSValueProc {
public:
    TPSValueProcVal() : TPSValueProc(TPSValueKind::ProcVal) {}
    TPSValuePtr procVal;
};

// A value that is not a variable but is read through selectors (`F(x).a`, `F(x).b[i]`):
// when emitted, `replaced` is stored into a pushed temporary, and `replacing`, which carries
// the selectors, is pointed at that temporary and read instead.
class TPSValueReplace : public TPSValue {
public:
    TPSValueReplace() : TPSValue(TPSValueKind::Replace) {}
    TPSValuePtr replaced;
    std::unique_ptr<TPSValueVar> replacing; // varNo is set when the temporary is pushed
};

class TPSValueArray : public TPSValue {
public:
    TPSValueArray() : TPSValue(TPSValueKind::Array) {}
    std::vector<TPSValuePtr> items;
    // Upper bounds of `lo..hi` items (nil for a single value), parallel to items; only a set
    // constructor takes ranges.
    std::vector<TPSValuePtr> highs;
    // The set type the list stands for where a set was wanted (nil: an array of variants).
    TPSType* setType = nullptr;
    bool HasRange() const {
        for (auto& h : highs)
            if (h) return true;
        return false;
    }
};

} // namespace nelvora
