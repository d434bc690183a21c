#pragma once
// Arithmetic (opCalc) and comparison (opCompare) on script values. The destination's base type
// selects the arithmetic rule, the left operand's base type the comparison rule; the other
// operand is read through the matching conversion (uPSValues.h).
//
// Failures: TPSRunError with the refusing kind (Type Mismatch, Out of Record Fields Range,
// Invalid Opcode Parameter), EDivByZero/EMathError for arithmetic faults, EConvertError for
// sources a conversion refuses.

#include "uPSArith.h"
#include "uPSOpcodes.h"
#include "uPSTypes.h"
#include "uPSValues.h"

#include <cstdint>
#include <memory>
#include <span>

namespace nelvora::ps {

// What the class tests (calcAs, `is`) need besides the two values.
struct TPSCalcContext {
    std::span<const std::unique_ptr<TPSTypeRec>> types; // the loaded type table
    TPSObjectServices* services = nullptr;
};

// dst := dst op src for an opCalc operation byte (TPSCalcOp); Invalid Opcode Parameter for a
// byte that names no operation. The rules themselves are in uPSArith.h.
void calcValues(std::uint8_t op, void* dst, const TPSTypeRec* dt, const void* src,
                const TPSTypeRec* srcType, const TPSCalcContext& ctx);

// left cmp right for an opCompare comparison byte (TPSCompareOp); Invalid Opcode Parameter for
// a byte that names no comparison.
bool compareValues(std::uint8_t cmp, const void* left, const TPSTypeRec* lt, const void* right,
                   const TPSTypeRec* rt, const TPSCalcContext& ctx);

// Stores a Boolean result: 1 or 0 at the width of base types 1 to 6, or a Boolean variant.
void storeBoolean(void* dst, const TPSTypeRec* dt, bool value);

// In-place operations of opBoolNot, opNegate, opIntNot, opInc and opDec.
void boolNotValue(void* p, const TPSTypeRec* t);
void negateValue(void* p, const TPSTypeRec* t);
void intNotValue(void* p, const TPSTypeRec* t);
void incValue(void* p, const TPSTypeRec* t, int delta);

} // namespace nelvora::ps
