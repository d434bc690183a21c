#pragma once
// Script values: dynamic arrays, zero values, finalisation, deep copies, the conversions every
// operation reads values through, and assignment by destination type.
//
// Values live at arbitrary addresses (records are packed, so a double or a string reference
// may sit at an odd offset): everything here reads and writes them through memcpy.

#include "uPSErrors.h"
#include "uPSStrings.h"
#include "uPSTypes.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace nelvora::ps {

class TPSVariant;

template <class T> inline T ld(const void* p) {
    T v;
    std::memcpy(&v, p, sizeof(T));
    return v;
}
template <class T> inline void st(void* p, T v) {
    std::memcpy(p, &v, sizeof(T));
}

// Dynamic arrays. A value is the address of element 0 (nil when empty); a 16-byte header
// stands before it: the reference count and the high bound (element count minus 1), both
// 64-bit. Host code with the same layout may read, write and resize script arrays directly.
struct ArrHeader {
    std::int64_t refCount;
    std::int64_t highBound;
};

namespace RawArray {
inline ArrHeader* header(void* p) {
    return static_cast<ArrHeader*>(p) - 1;
}
inline std::int64_t length(const void* p) {
    return p ? header(const_cast<void*>(p))->highBound + 1 : 0;
}
// A zeroed block of n elements with reference count 1; nil for n = 0.
void* alloc(std::size_t n, std::size_t elemSize);
inline void addRef(void* p) {
    if (p) ++header(p)->refCount;
}
// Releases one reference; on the last, finalises the elements by elemType and frees the block.
void release(void* p, const TPSTypeRec* elemType);
} // namespace RawArray

// Element `index` of the array, record or static array whose value lies at data (type t): moves
// data and t to it, or answers why there is none (out of range, or t has no elements).
[[gnu::always_inline]] inline TIFException selectIn(std::byte*& data, const TPSTypeRec*& t,
                                                    std::uint32_t index) {
    // Dynamic arrays, the loops' common case, before the switch.
    if (t->baseType() == TPSBaseType::BaseArray) {
        const auto* a = static_cast<const TPSTypeRec_Array*>(t);
        auto* arr = ld<std::byte*>(data);
        if (index >= static_cast<std::uint64_t>(RawArray::length(arr)))
            return TIFException::ErOutOfRange;
        data = arr + std::size_t{index} * a->elementType->realSize();
        t = a->elementType;
        return TIFException::ErNoError;
    }
    switch (t->baseType()) {
    case TPSBaseType::BaseRecord: {
        const auto* r = static_cast<const TPSTypeRec_Record*>(t);
        if (index >= r->fieldTypes.size()) return TIFException::ErOutOfRange;
        data += r->fieldOffsets[index];
        t = r->fieldTypes[index];
        return TIFException::ErNoError;
    }
    case TPSBaseType::BaseStaticArray: {
        const auto* a = static_cast<const TPSTypeRec_StaticArray*>(t);
        if (index >= a->size) return TIFException::ErOutOfRange;
        data += std::size_t{index} * a->elementType->realSize();
        t = a->elementType;
        return TIFException::ErNoError;
    }
    default: return TIFException::erInvalidType;
    }
}

// A reference into a dynamic array's block (a var parameter or a `with` on an element) holds one
// reference to the block, so the block outlives the array variable being emptied or resized
// meanwhile: a resize then finds the block shared and copies it, the write through the
// reference lands in the old block, and the old block is freed when the reference goes.
//
// A reference to a whole element (Inc(a[i]), `with p[k]`, the temporary of `p[k].amp`: the loops'
// common case) keeps its block directly: its third word is the block's address tagged with
// kElementRef, and the element type is the reference's own type. Making and dropping one is a
// count on the block, nothing more. A reference to a part of an element (a field, an element of
// a static array in it) needs the element type beside the block: it holds a TPSBlockHold, which
// references copied from one another share.
struct TPSBlockHold {
    std::int64_t refCount;
    void* block;                // element 0 of the block
    const TPSTypeRec* elemType; // finalises the elements when the hold has the last reference
};
// Blocks and holds are heap addresses aligned to at least 8 bytes: bit 1 is free for the tag.
inline constexpr std::uint64_t kElementRef = 2;
// The third word of a TPSPointerValue for a reference to data inside `block` (0 when block is
// nil, i.e. the reference is not into an array).
std::uint64_t newBlockHold(void* block, const TPSTypeRec* elemType);
inline TPSBlockHold* blockHold(std::uint64_t owned) {
    return owned > 1 && !(owned & kElementRef) ? reinterpret_cast<TPSBlockHold*>(owned) : nullptr;
}
inline void* elementRefBlock(std::uint64_t owned) {
    return owned & kElementRef ? reinterpret_cast<void*>(owned & ~kElementRef) : nullptr;
}
// The third word of a new reference to a value of type `target` inside `block` (whose elements
// are of type elemType): the block tagged when the value is a whole element, else a new hold.
inline std::uint64_t holdBlock(void* block, const TPSTypeRec* elemType, const TPSTypeRec* target) {
    if (!block) return 0;
    if (target != elemType) return newBlockHold(block, elemType);
    RawArray::addRef(block);
    return reinterpret_cast<std::uint64_t>(block) | kElementRef;
}
// The block a reference keeps alive and the type of its elements (nil: none).
struct TPSHeldBlock {
    void* block;
    const TPSTypeRec* elemType;
};
inline TPSHeldBlock heldBlock(const TPSPointerValue& v) {
    if (void* b = elementRefBlock(v.owned)) return {b, v.type};
    if (const TPSBlockHold* h = blockHold(v.owned)) return {h->block, h->elemType};
    return {nullptr, nullptr};
}
// The third word for a copy of a reference: one more reference to the same block, directly or
// through the same hold; a copy never owns a heap target (ownership stays with the original).
inline std::uint64_t shareBlockHold(std::uint64_t owned) {
    if (void* b = elementRefBlock(owned)) {
        RawArray::addRef(b);
        return owned;
    }
    if (TPSBlockHold* h = blockHold(owned)) {
        ++h->refCount;
        return owned;
    }
    return 0;
}
// Releases what a pointer value's third word owns: its heap target, its reference to a block or
// its share of a hold.
void releasePointerTarget(const TPSPointerValue& v) noexcept;

// Sets a dynamic array's element count: kept elements are copied (when shared) or kept, new
// elements are zero and removed ones finalised. The array held in *slot is replaced.
void arraySetLength(void*& slot, const TPSTypeRec* elemType, std::size_t n);

// Zero value / finalisation / copy --------------------------------------------------------------

// True for base types whose values may own memory (strings, records, arrays, pointers,
// variants, static arrays, interfaces).
bool needsFinalize(TPSBaseType bt);
inline void initValue(void* p, const TPSTypeRec* t) {
    std::memset(p, 0, t->realSize());
}
// Releases what the value owns and leaves its zero value behind.
void finalizeValue(void* p, const TPSTypeRec* t) noexcept;
// dst := src for two values of the same type record (deep for records and static arrays,
// reference counted for strings, arrays and interfaces). dst holds a valid value before.
void copyValue(void* dst, const void* src, const TPSTypeRec* t);
// Builds a constant operand's value in a zeroed slot of its type from the data an instruction
// holds (TPSOperandReader::ConstData): `count` bytes copied as they are (a procedure number
// fills the low 4 bytes), or for charWidth 1 or 2 a new string of `count` characters.
void storeConstData(void* slot, std::uint8_t charWidth, const std::uint8_t* data,
                    std::uint32_t count);
// A new heap value of type t holding a copy of src (for owning pointers); free with freeHeapValue.
void* newHeapCopy(const void* src, const TPSTypeRec* t);
void freeHeapValue(void* p, const TPSTypeRec* t) noexcept;

// Conversions ------------------------------------------------------------------------------
// Each reads the value at p of type t; a pointer (13) is first replaced by its target. They
// throw EConvertError("Type Mismatch") for a source they do not accept.
std::uint32_t getUInt(const void* p, const TPSTypeRec* t);
std::int32_t getInt(const void* p, const TPSTypeRec* t);
std::int64_t getInt64(const void* p, const TPSTypeRec* t);
double getReal(const void* p, const TPSTypeRec* t);
std::int64_t getCurrency(const void* p, const TPSTypeRec* t); // ten-thousandths
PSString getAnsiString(const void* p, const TPSTypeRec* t);
PSWideString getWideString(const void* p, const TPSTypeRec* t);
// The value converted into a variant (numbers, strings, Booleans by the type name "BOOLEAN",
// dates by "TDATETIME", dynamic arrays as variant arrays).
void getVariant(const void* p, const TPSTypeRec* t, TPSVariant& out);

// Looks through a pointer: the target's address and type (nil type for a pointer without a
// target type). Non-pointers come back unchanged.
inline void derefPointer(const void*& p, const TPSTypeRec*& t) {
    if (t && t->baseType() == TPSBaseType::BasePointer) {
        auto v = ld<TPSPointerValue>(p);
        p = v.data;
        t = v.type;
    }
}

// True for the integer base types 1 to 6.
inline bool isSmallInt(TPSBaseType bt) {
    auto c = static_cast<std::uint8_t>(bt);
    return c >= 1 && c <= 6;
}
inline bool isSignedInt(TPSBaseType bt) {
    return bt == TPSBaseType::BaseS8 || bt == TPSBaseType::BaseS16 || bt == TPSBaseType::BaseS32 ||
           bt == TPSBaseType::BaseS64;
}
inline bool isFloat(TPSBaseType bt) {
    return bt == TPSBaseType::BaseSingle || bt == TPSBaseType::BaseDouble ||
           bt == TPSBaseType::BaseExtended;
}

// Assignment by destination type ------------------------------------------------------------

// Interface and class services that assignment and the class tests need; the executor
// provides them (the host may override how objects answer).
struct TPSObjectServices {
    virtual ~TPSObjectServices() = default;
    // The interface `guid` of obj, with a new reference, or nil.
    virtual IPSUnknown* objectInterface(void* obj, const TPSTypeRec_Interface& type);
    // True when obj is of class `cls` or a descendant (obj is not nil).
    virtual bool objectIsA(void* obj, const TPSTypeRec_Class& cls);
};

// dst := src converted by dst's base type. Returns kind 0 on success, the refusing kind
// (ErTypeMismatch, erInterfaceNotSupported) otherwise; conversion failures throw.
TIFException assignValue(void* dst, const TPSTypeRec* dt, const void* src,
                         const TPSTypeRec* srcType, TPSObjectServices* services = nullptr);

} // namespace nelvora::ps
