#pragma once
// Runtime type records: what the executor knows about each type of a loaded script. The
// loader creates one record per type-table entry (in table order, each referring only to
// earlier ones); the executor creates a few of its own (return address, variant, array of
// variant). A record fixes the layout of every value of its type.

#include "uPSFormat.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace nelvora::ps {

class TPSStack;
class TPSTypeRec;

// One attribute of a type or procedure: its type name and typed values held in slots.
struct TPSRuntimeAttribute {
    std::string typeName;
    std::uint32_t typeNameHash = 0;
    std::unique_ptr<TPSStack> values; // created on demand by the loader
    TPSRuntimeAttribute();
    ~TPSRuntimeAttribute();
    TPSRuntimeAttribute(TPSRuntimeAttribute&&) noexcept;
    TPSRuntimeAttribute& operator=(TPSRuntimeAttribute&&) noexcept;
};
using TPSRuntimeAttributes = std::vector<TPSRuntimeAttribute>;

class TPSTypeRec {
public:
    explicit TPSTypeRec(TPSBaseType baseType) : baseType_(baseType) {}
    virtual ~TPSTypeRec() = default;
    TPSTypeRec(const TPSTypeRec&) = delete;
    TPSTypeRec& operator=(const TPSTypeRec&) = delete;

    TPSBaseType baseType() const { return baseType_; }
    std::uint8_t baseCode() const { return static_cast<std::uint8_t>(baseType_); }
    // Bytes of the value part of a slot.
    std::uint32_t realSize() const { return realSize_; }
    // Computes realSize from the base type and the subclass data (after the data is set).
    virtual void calcSize();

    std::string exportName; // upper-cased; empty when not exported
    std::uint32_t exportNameHash = 0;
    TPSRuntimeAttributes attributes;

protected:
    std::uint32_t realSize_ = 0;

private:
    TPSBaseType baseType_;
};

class TPSTypeRec_Record : public TPSTypeRec {
public:
    TPSTypeRec_Record() : TPSTypeRec(TPSBaseType::BaseRecord) {}
    void calcSize() override; // also fills fieldOffsets
    std::vector<const TPSTypeRec*> fieldTypes;
    std::vector<std::uint32_t> fieldOffsets;
};

class TPSTypeRec_Array : public TPSTypeRec {
public:
    explicit TPSTypeRec_Array(const TPSTypeRec* elem = nullptr,
                              TPSBaseType bt = TPSBaseType::BaseArray)
        : TPSTypeRec(bt), elementType(elem) {}
    const TPSTypeRec* elementType;
};

class TPSTypeRec_StaticArray : public TPSTypeRec_Array {
public:
    TPSTypeRec_StaticArray(const TPSTypeRec* elem = nullptr, std::uint32_t count = 0,
                           std::int32_t low = 0)
        : TPSTypeRec_Array(elem, TPSBaseType::BaseStaticArray), size(count), startOffset(low) {}
    void calcSize() override;
    std::uint32_t size;       // element count
    std::int32_t startOffset; // declared low bound
};

class TPSTypeRec_Set : public TPSTypeRec {
public:
    explicit TPSTypeRec_Set(std::uint32_t bits = 0)
        : TPSTypeRec(TPSBaseType::BaseSet), bitSize(bits) {}
    void calcSize() override;
    std::uint32_t bitSize;
    std::uint32_t byteSize = 0;
};

class TPSTypeRec_ProcPtr : public TPSTypeRec {
public:
    explicit TPSTypeRec_ProcPtr(std::string modes = {})
        : TPSTypeRec(TPSBaseType::BaseProcPtr), paramModes(std::move(modes)) {}
    std::string paramModes; // result byte, then one byte per parameter (non-zero: var)
};

class TPSTypeRec_Class : public TPSTypeRec {
public:
    explicit TPSTypeRec_Class(std::string name = {})
        : TPSTypeRec(TPSBaseType::BaseClass), className(std::move(name)) {}
    std::string className;
};

class TPSTypeRec_Interface : public TPSTypeRec {
public:
    TPSTypeRec_Interface() : TPSTypeRec(TPSBaseType::BaseInterface) {}
    std::array<std::uint8_t, 16> guid{};
};

// Creates the record class a base type selects (without type-specific data).
std::unique_ptr<TPSTypeRec> makeTypeRec(TPSBaseType bt);

// Reference-counted interfaces held by values of base type 26. Host objects that hand
// interfaces to scripts implement this.
struct IPSUnknown {
    virtual bool queryInterface(const std::array<std::uint8_t, 16>& guid, IPSUnknown*& out) = 0;
    virtual std::uint32_t addRef() = 0;
    virtual std::uint32_t release() = 0;

protected:
    ~IPSUnknown() = default;
};

// Value layouts of the composite slots ------------------------------------------------------

// Base type 13: a reference to a value. The third word says what the reference owns:
//   0  nothing (a variable or a field of one);
//   1  its target, a heap copy it must finalise and free (opSetPointerCopy);
//   otherwise the target lies in a dynamic array's block and the reference keeps that block
//      alive (uPSValues.h): the block's address tagged with kElementRef when the target is a
//      whole element, else the address of a TPSBlockHold.
struct TPSPointerValue {
    void* data;
    const TPSTypeRec* type;
    std::uint64_t owned;
};
static_assert(sizeof(TPSPointerValue) == 24);

// Base type 21: a procedural value.
struct TPSProcPtrValue {
    std::uint64_t procNo; // only the low 32 bits are used
    void* self;
    void* method;
};
static_assert(sizeof(TPSProcPtrValue) == 24);

// Base type 0: the return-address record of a call frame.
class TPSProcRec;
struct TPSReturnAddress {
    TPSProcRec* proc; // nil: the return goes back to the host
    std::uint32_t position;
    std::uint32_t frameBase;
};
static_assert(sizeof(TPSReturnAddress) == 16);

} // namespace nelvora::ps
