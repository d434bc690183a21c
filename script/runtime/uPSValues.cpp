/*
 * Works out how many bytes values of a script type occupy, then creates, copies, converts and
 * destroys the values laid out that way. Slots are raw bytes with no alignment promise, and an
 * all-zero slot is the empty value of its type. finalizeValue and copyValue recurse through
 * records and static arrays, while strings, dynamic arrays and interfaces are shared by reference
 * count. assignValue follows a source reference, picks a conversion by destination type and reads
 * the source through the get functions. calcSize must have run on a type before its values are
 * handled, because strides and clears use realSize.
 */
#include "uPSValues.h"

#include "uPSStream.h"
#include "uPSVariant.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <new>
#include <vector>

namespace nelvora::ps {

using BT = TPSBaseType;

// Type records ------------------------------------------------------------------------------

void TPSTypeRec::calcSize() {
    realSize_ = BaseTypeSlotSize(baseType_);
}

// Packs the fields back to back with no padding: sizes 1, 4 and 1 give offsets 0, 1 and 5 and a
// record of 6 bytes. Field types must already have their own realSize, which creating types in
// table order makes possible.
void TPSTypeRec_Record::calcSize() {
    fieldOffsets.clear();
    // The sum runs in 64 bits so that a total past the 32-bit range is seen by the check after the
    // loop instead of wrapping to a small size.
    std::uint64_t off = 0;
    for (const TPSTypeRec* f : fieldTypes) {
        fieldOffsets.push_back(static_cast<std::uint32_t>(off));
        off += f->realSize();
    }
    if (off > std::numeric_limits<std::uint32_t>::max()) throw std::bad_alloc();
    realSize_ = static_cast<std::uint32_t>(off);
}

// Both factors have 32 bits, so their product always fits in 64. For example, 70000 elements of
// 70000 bytes make 4900000000, which exceeds 4294967295 and throws. Without an element type the
// size is 0.
void TPSTypeRec_StaticArray::calcSize() {
    const std::uint64_t n = std::uint64_t(size) * (elementType ? elementType->realSize() : 0);
    if (n > std::numeric_limits<std::uint32_t>::max()) throw std::bad_alloc();
    realSize_ = static_cast<std::uint32_t>(n);
}

void TPSTypeRec_Set::calcSize() {
    byteSize = SetByteSize(bitSize);
    realSize_ = byteSize;
}

// The result still has realSize 0. The caller fills in the type-specific data first and calls
// calcSize afterwards, since the overrides read that data.
std::unique_ptr<TPSTypeRec> makeTypeRec(TPSBaseType bt) {
    switch (bt) {
    case BT::BaseRecord: return std::make_unique<TPSTypeRec_Record>();
    case BT::BaseArray: return std::make_unique<TPSTypeRec_Array>();
    case BT::BaseStaticArray: return std::make_unique<TPSTypeRec_StaticArray>();
    case BT::BaseSet: return std::make_unique<TPSTypeRec_Set>();
    case BT::BaseProcPtr: return std::make_unique<TPSTypeRec_ProcPtr>();
    case BT::BaseClass: return std::make_unique<TPSTypeRec_Class>();
    case BT::BaseInterface: return std::make_unique<TPSTypeRec_Interface>();
    default: return std::make_unique<TPSTypeRec>(bt);
    }
}

// Dynamic arrays ----------------------------------------------------------------------------

namespace {

// Ends the run with erOutOfMemory when n elements of elemSize bytes pass the size limit of
// script values, before anything of that size is allocated.
void checkArrayLength(std::size_t n, std::size_t elemSize) {
    // Dividing the limit avoids the multiplication, which could wrap: 2^62 elements of 8 bytes
    // would come out as 0 in 64 bits and pass. Elements of size 0 take no room and are accepted in
    // any number.
    if (elemSize == 0 || n <= kMaxValueBytes / elemSize) return;
    // The exact product is needed just for the report, where it is capped at the largest 64-bit
    // value.
    const unsigned __int128 bytes = static_cast<unsigned __int128>(n) * elemSize;
    valueTooLarge("an array", bytes > std::numeric_limits<std::uint64_t>::max()
                                  ? std::numeric_limits<std::uint64_t>::max()
                                  : static_cast<std::uint64_t>(bytes));
}

} // namespace

// Returns a pointer to the first element, with the ArrHeader directly in front of it and a count
// of 1 that belongs to the caller. Zero elements give nil, so an empty array has no block. calloc
// leaves the elements as valid zero values, which lets copyValue and release work on a block that
// is only partly filled.
void* RawArray::alloc(std::size_t n, std::size_t elemSize) {
    if (n == 0) return nullptr;
    checkArrayLength(n, elemSize);
    void* block = std::calloc(1, sizeof(ArrHeader) + n * elemSize);
    if (!block) throw std::bad_alloc();
    auto* h = static_cast<ArrHeader*>(block);
    h->refCount = 1;
    // The header stores the last index, not the length: 3 elements give 2.
    h->highBound = static_cast<std::int64_t>(n) - 1;
    return h + 1;
}

// Drops one reference, and with the last one finalises the elements and frees the block. A null
// elemType skips the finalising, so managed elements need their type passed here.
void RawArray::release(void* p, const TPSTypeRec* elemType) {
    if (!p) return;
    ArrHeader* h = header(p);
    if (--h->refCount != 0) return;
    if (elemType && needsFinalize(elemType->baseType())) {
        const std::size_t es = elemType->realSize();
        auto* b = static_cast<std::byte*>(p);
        for (std::int64_t i = 0; i <= h->highBound; ++i)
            finalizeValue(b + i * es, elemType);
    }
    // The allocation begins at the header, so that address is freed and not p.
    std::free(h);
}

// Resizes the array held in slot, keeping the first min(n, old) elements. A block used by others
// is left as it is, and this slot moves to a new one. elemType must not be null.
void arraySetLength(void*& slot, const TPSTypeRec* elemType, std::size_t n) {
    const std::size_t es = elemType->realSize();
    const auto old = static_cast<std::size_t>(RawArray::length(slot));
    if (n == old) return;
    checkArrayLength(n, es);
    if (n == 0) {
        // The slot is emptied before the release, so it never points at a block whose elements are
        // being torn down.
        void* p = slot;
        slot = nullptr;
        RawArray::release(p, elemType);
        return;
    }
    // With a count of one, no other array value and no counted element reference uses the block,
    // so realloc may move it. A higher count means such a user exists and needs the old address to
    // stay valid.
    if (slot && RawArray::header(slot)->refCount == 1) {
        // Sole owner: resize in place.
        auto* b = static_cast<std::byte*>(slot);
        // realloc would cut the surplus elements off without releasing what they hold.
        // finalizeValue also zeroes them, so if realloc then fails, the old block with its old
        // bound can still be released later without freeing anything twice.
        if (needsFinalize(elemType->baseType()))
            for (std::size_t i = n; i < old; ++i)
                finalizeValue(b + i * es, elemType);
        void* grown = std::realloc(RawArray::header(slot), sizeof(ArrHeader) + n * es);
        if (!grown) throw std::bad_alloc();
        auto* h = static_cast<ArrHeader*>(grown);
        h->highBound = static_cast<std::int64_t>(n) - 1;
        b = reinterpret_cast<std::byte*>(h + 1);
        // realloc leaves the added bytes undefined, and they must be zero before anything assigns
        // to or finalises them. Growing from 2 to 5 elements of 4 bytes clears 12 bytes from
        // offset 8.
        if (n > old) std::memset(b + old * es, 0, (n - old) * es);
        slot = b;
        return;
    }
    // Shared (or empty): a new block with copies of the kept elements.
    void* fresh = RawArray::alloc(n, es);
    auto* dst = static_cast<std::byte*>(fresh);
    const auto* src = static_cast<const std::byte*>(slot);
    // If a copy throws, the slot still holds its old array. The new block can be released whole,
    // because elements not yet reached are zero.
    try {
        for (std::size_t i = 0; i < std::min(n, old); ++i)
            copyValue(dst + i * es, src + i * es, elemType);
    } catch (...) {
        RawArray::release(fresh, elemType);
        throw;
    }
    void* prev = slot;
    slot = fresh;
    RawArray::release(prev, elemType);
}

namespace {

// Holds are made and dropped at every var argument that names an array element (Inc(a[i]) in a
// loop), so released ones are kept for reuse: the run loop allocates nothing once warm. They
// are owned through a pointer value's third word, which no smart pointer can live in.
class THoldPool {
public:
    static constexpr std::size_t kKept = 256;
    // Reserving the full capacity up front means push_back in give does not allocate, which is
    // what lets give be noexcept.
    THoldPool() { free_.reserve(kKept); }
    ~THoldPool() {
        for (TPSBlockHold* h : free_)
            delete h;
    }
    TPSBlockHold* take() {
        if (free_.empty()) return new TPSBlockHold{};
        TPSBlockHold* h = free_.back();
        free_.pop_back();
        return h;
    }
    void give(TPSBlockHold* h) noexcept {
        if (free_.size() < kKept)
            free_.push_back(h);
        else
            delete h;
    }

private:
    std::vector<TPSBlockHold*> free_;
};

// One pool per thread, so taking and giving need no lock. A hold goes to the pool of the thread
// that releases it.
THoldPool& holdPool() {
    thread_local THoldPool pool;
    return pool;
}

} // namespace

// Makes a hold with a count of 1 and takes a reference on the block for it. The result goes into
// the third word of a TPSPointerValue, and releasePointerTarget undoes both. A null block gives 0,
// the value for a reference that owns nothing.
std::uint64_t newBlockHold(void* block, const TPSTypeRec* elemType) {
    if (!block) return 0;
    // take can throw when it has to allocate, so it runs before addRef; otherwise the block would
    // keep a reference that nobody drops.
    TPSBlockHold* h = holdPool().take();
    *h = TPSBlockHold{1, block, elemType};
    RawArray::addRef(block);
    return reinterpret_cast<std::uint64_t>(h);
}

// Gives up what a reference owns, as told by its third word; a plain reference with 0 does
// nothing. It leaves v itself unchanged, so the caller must clear or overwrite the slot, as
// finalizeValue and copyValue do.
void releasePointerTarget(const TPSPointerValue& v) noexcept {
    if (v.owned == 1) {
        if (v.data && v.type) freeHeapValue(v.data, v.type);
    } else if (void* block = elementRefBlock(v.owned)) {
        // The target is a whole element here, so the type of the reference is also the element
        // type that the block needs for finalising.
        RawArray::release(block, v.type);
    } else if (TPSBlockHold* h = blockHold(v.owned)) {
        // Several references can share one hold, and the hold counts as a single reference on the
        // block. Its own elemType is used because the reference may point at just a part of an
        // element and have another type.
        if (--h->refCount != 0) return;
        // The fields are read out before the hold returns to the pool. Releasing the block can
        // finalise further references, which may give back holds of their own, and h must not be
        // touched after give.
        void* block = h->block;
        const TPSTypeRec* elemType = h->elemType;
        holdPool().give(h);
        RawArray::release(block, elemType);
    }
}

// Zero value / finalisation / copy --------------------------------------------------------------

bool needsFinalize(TPSBaseType bt) {
    switch (bt) {
    case BT::BaseString:
    case BT::BasePChar:
    case BT::BaseRecord:
    case BT::BaseArray:
    case BT::BasePointer:
    case BT::BaseVariant:
    case BT::BaseWideString:
    case BT::BaseStaticArray:
    case BT::BaseInterface:
    case BT::BaseUnicodeString: return true;
    default: return false;
    }
}

// Releases what the value owns and then zeroes the slot, so a second call on the same slot does
// nothing. Plain types return early and keep their bytes. A record is cleared whole, its plain
// fields included.
void finalizeValue(void* p, const TPSTypeRec* t) noexcept {
    switch (t->baseType()) {
    case BT::BaseString:
    case BT::BasePChar: RawStr<char>::release(ld<char*>(p)); break;
    case BT::BaseWideString:
    case BT::BaseUnicodeString: RawStr<char16_t>::release(ld<char16_t*>(p)); break;
    case BT::BaseArray:
        RawArray::release(ld<void*>(p), static_cast<const TPSTypeRec_Array*>(t)->elementType);
        break;
    case BT::BaseInterface:
        if (auto* i = ld<IPSUnknown*>(p)) i->release();
        break;
    case BT::BaseVariant: {
        // The slot may be misaligned for TPSVariant, so its bytes are copied to an aligned buffer
        // and the destructor runs there. The memset at the end then wipes the original, leaving no
        // second owner.
        alignas(TPSVariant) unsigned char buf[sizeof(TPSVariant)];
        std::memcpy(buf, p, sizeof buf);
        std::launder(reinterpret_cast<TPSVariant*>(buf))->~TPSVariant();
        break;
    }
    case BT::BasePointer: releasePointerTarget(ld<TPSPointerValue>(p)); break;
    case BT::BaseRecord: {
        auto* r = static_cast<const TPSTypeRec_Record*>(t);
        for (std::size_t i = 0; i < r->fieldTypes.size(); ++i)
            if (needsFinalize(r->fieldTypes[i]->baseType()))
                finalizeValue(static_cast<std::byte*>(p) + r->fieldOffsets[i], r->fieldTypes[i]);
        break;
    }
    case BT::BaseStaticArray: {
        auto* a = static_cast<const TPSTypeRec_StaticArray*>(t);
        if (a->elementType && needsFinalize(a->elementType->baseType())) {
            const std::size_t es = a->elementType->realSize();
            for (std::uint32_t i = 0; i < a->size; ++i)
                finalizeValue(static_cast<std::byte*>(p) + i * es, a->elementType);
        }
        break;
    }
    default: return;
    }
    std::memset(p, 0, t->realSize());
}

// Writes a constant into a slot without releasing what was there, so the slot must hold nothing
// managed. A charWidth of 0 copies count raw bytes, 2 builds a wide string and other values build
// a byte string. For wide strings count is in characters: 3 characters read 6 bytes of data.
void storeConstData(void* slot, std::uint8_t charWidth, const std::uint8_t* data,
                    std::uint32_t count) {
    if (charWidth == 0) {
        if (count) std::memcpy(slot, data, count);
    } else if (charWidth == 2) {
        char16_t* p = RawStr<char16_t>::make(nullptr, count);
        if (p) std::memcpy(p, data, std::size_t{count} * 2); // little-endian host
        st(slot, p);
    } else {
        st(slot, RawStr<char>::make(reinterpret_cast<const char*>(data), count));
    }
}

// Overwrites dst, whose old content is released, so dst must hold a valid or all-zero value. Both
// sides must be of type t; nothing is converted. Strings, arrays and interfaces gain a reference,
// and records and static arrays are copied part by part.
void copyValue(void* dst, const void* src, const TPSTypeRec* t) {
    if (dst == src) return;
    switch (t->baseType()) {
    case BT::BaseString:
    case BT::BasePChar: {
        char* s = ld<char*>(src);
        // The new reference is taken before the old one is dropped. If both slots share a string
        // with no other owner counted, the reverse order could free it before it is stored.
        RawStr<char>::addRef(s);
        RawStr<char>::release(ld<char*>(dst));
        st(dst, s);
        return;
    }
    case BT::BaseWideString:
    case BT::BaseUnicodeString: {
        char16_t* s = ld<char16_t*>(src);
        RawStr<char16_t>::addRef(s);
        RawStr<char16_t>::release(ld<char16_t*>(dst));
        st(dst, s);
        return;
    }
    case BT::BaseArray: {
        // The source slot may lie inside the old block, as when a nested array is assigned one of
        // its own elements. It is therefore read and counted first, and the old block is released
        // only after dst has its new value.
        void* s = ld<void*>(src);
        RawArray::addRef(s);
        void* old = ld<void*>(dst);
        st(dst, s);
        RawArray::release(old, static_cast<const TPSTypeRec_Array*>(t)->elementType);
        return;
    }
    case BT::BaseInterface: {
        auto* s = ld<IPSUnknown*>(src);
        if (s) s->addRef();
        auto* old = ld<IPSUnknown*>(dst);
        st(dst, s);
        if (old) old->release();
        return;
    }
    case BT::BaseVariant: {
        // Assignment works on aligned copies and the result is written back to dst. Neither buffer
        // is destroyed: a's content belongs to dst again, and b's still belongs to src.
        alignas(TPSVariant) unsigned char a[sizeof(TPSVariant)], b[sizeof(TPSVariant)];
        std::memcpy(a, dst, sizeof a);
        std::memcpy(b, src, sizeof b);
        *std::launder(reinterpret_cast<TPSVariant*>(a)) =
            *std::launder(reinterpret_cast<const TPSVariant*>(b));
        std::memcpy(dst, a, sizeof a);
        return;
    }
    case BT::BasePointer: {
        auto v = ld<TPSPointerValue>(src);
        // The share for the copy is taken before dst is finalised, since dst may hold the last
        // other reference to the same block.
        const std::uint64_t hold = shareBlockHold(v.owned);
        finalizeValue(dst, t);
        st(dst, TPSPointerValue{v.data, v.type, hold});
        return;
    }
    case BT::BaseRecord: {
        auto* r = static_cast<const TPSTypeRec_Record*>(t);
        for (std::size_t i = 0; i < r->fieldTypes.size(); ++i)
            copyValue(static_cast<std::byte*>(dst) + r->fieldOffsets[i],
                      static_cast<const std::byte*>(src) + r->fieldOffsets[i], r->fieldTypes[i]);
        return;
    }
    case BT::BaseStaticArray: {
        auto* a = static_cast<const TPSTypeRec_StaticArray*>(t);
        if (!a->elementType) return;
        const std::size_t es = a->elementType->realSize();
        for (std::uint32_t i = 0; i < a->size; ++i)
            copyValue(static_cast<std::byte*>(dst) + i * es,
                      static_cast<const std::byte*>(src) + i * es, a->elementType);
        return;
    }
    default: std::memmove(dst, src, t->realSize());
    }
}

// Returns a heap value that the caller owns and must pass to freeHeapValue with the same type. A
// reference whose third word is 1 is released in that way.
void* newHeapCopy(const void* src, const TPSTypeRec* t) {
    // Zeroed memory is required because copyValue releases the old content of its target. The
    // minimum of 1 byte keeps a type of size 0 from getting a null that would look like a failed
    // allocation.
    void* p = std::calloc(1, std::max<std::size_t>(t->realSize(), 1));
    if (!p) throw std::bad_alloc();
    try {
        copyValue(p, src, t);
    } catch (...) {
        freeHeapValue(p, t);
        throw;
    }
    return p;
}

void freeHeapValue(void* p, const TPSTypeRec* t) noexcept {
    finalizeValue(p, t);
    std::free(p);
}

// Conversions ------------------------------------------------------------------------------

namespace {

// Reads a variant stored at an arbitrary address (a bitwise copy; the original keeps
// ownership, so the copy must not be destroyed).
struct VariantView {
    alignas(TPSVariant) unsigned char buf[sizeof(TPSVariant)];
    explicit VariantView(const void* p) { std::memcpy(buf, p, sizeof buf); }
    const TPSVariant& operator*() const {
        return *std::launder(reinterpret_cast<const TPSVariant*>(buf));
    }
    const TPSVariant* operator->() const { return &**this; }
};

[[noreturn]] void mismatch() {
    throw EConvertError();
}

// Replaces the caller's p and t by the target and its type when they describe a reference. A
// reference to nothing ends in EConvertError, so the code after a call can use both without null
// checks.
void deref(const void*& p, const TPSTypeRec*& t) {
    derefPointer(p, t);
    if (!t || !p) mismatch();
}

// Currency is an integer count of ten-thousandths: 1.23456 scales to 12345.6 and, in the default
// rounding mode, becomes 12346.
std::int64_t doubleToCurrency(double d) {
    fpuClear();
    const double scaled = std::nearbyint(d * 10000.0);
    fpuCheck();
    // The test is written as a negated range so that NaN, which fails both comparisons, throws as
    // well. The upper bound is exclusive because 2^63 itself is exact as a double but does not fit
    // in the result.
    if (!(scaled >= -9.2233720368547758e18 && scaled < 9.2233720368547758e18)) throw EOverflow();
    return static_cast<std::int64_t>(scaled);
}

} // namespace

// Reads an ordinal as 32 bits. Signed values are sign-extended, so an 8-bit -1 gives 4294967295,
// and 64-bit values keep their low half.
std::uint32_t getUInt(const void* p, const TPSTypeRec* t) {
    deref(p, t);
    switch (t->baseType()) {
    case BT::BaseU8:
    case BT::BaseChar: return ld<std::uint8_t>(p);
    case BT::BaseS8: return static_cast<std::uint32_t>(ld<std::int8_t>(p));
    case BT::BaseU16:
    case BT::BaseWideChar: return ld<std::uint16_t>(p);
    case BT::BaseS16: return static_cast<std::uint32_t>(ld<std::int16_t>(p));
    case BT::BaseU32:
    case BT::BaseS32: return ld<std::uint32_t>(p);
    case BT::BaseS64: return static_cast<std::uint32_t>(ld<std::uint64_t>(p));
    case BT::BaseVariant: {
        VariantView v(p);
        // A variant string counts as a character and must be exactly one byte long: "A" gives 65,
        // while "" and "AB" are mismatches.
        if (v->isString()) {
            PSString s = v->toAnsi();
            if (s.size() != 1) mismatch();
            return static_cast<unsigned char>(s[0]);
        }
        return static_cast<std::uint32_t>(v->toInt64());
    }
    default: mismatch();
    }
}

// Variants go straight to toInt64 and so bypass the one-character rule of getUInt. Other types
// take the bits of getUInt, which turns 4294967295 back into -1.
std::int32_t getInt(const void* p, const TPSTypeRec* t) {
    deref(p, t);
    if (t->baseType() == BT::BaseVariant)
        return static_cast<std::int32_t>(VariantView(p)->toInt64());
    return static_cast<std::int32_t>(getUInt(p, t));
}

std::int64_t getInt64(const void* p, const TPSTypeRec* t) {
    deref(p, t);
    switch (t->baseType()) {
    case BT::BaseU8:
    case BT::BaseChar: return ld<std::uint8_t>(p);
    case BT::BaseS8: return ld<std::int8_t>(p);
    case BT::BaseU16:
    case BT::BaseWideChar: return ld<std::uint16_t>(p);
    case BT::BaseS16: return ld<std::int16_t>(p);
    case BT::BaseU32: return ld<std::uint32_t>(p);
    case BT::BaseS32: return ld<std::int32_t>(p);
    case BT::BaseS64: return ld<std::int64_t>(p);
    case BT::BaseVariant: return VariantView(p)->toInt64();
    default: mismatch();
    }
}

// Extended values are stored as 8-byte doubles. Currency is scaled back, so a stored 125000 reads
// as 12.5, and large 64-bit integers can lose low digits.
double getReal(const void* p, const TPSTypeRec* t) {
    deref(p, t);
    switch (t->baseType()) {
    case BT::BaseSingle: return ld<float>(p);
    case BT::BaseDouble:
    case BT::BaseExtended: return ld<double>(p);
    case BT::BaseCurrency: return static_cast<double>(ld<std::int64_t>(p)) / 10000.0;
    case BT::BaseVariant: return VariantView(p)->toDouble();
    case BT::BaseS64: return static_cast<double>(ld<std::int64_t>(p));
    default:
        if (isSmallInt(t->baseType())) return static_cast<double>(getInt64(p, t));
        mismatch();
    }
}

std::int64_t getCurrency(const void* p, const TPSTypeRec* t) {
    deref(p, t);
    switch (t->baseType()) {
    case BT::BaseCurrency: return ld<std::int64_t>(p);
    case BT::BaseSingle:
    case BT::BaseDouble:
    case BT::BaseExtended: return doubleToCurrency(getReal(p, t));
    case BT::BaseVariant: return VariantView(p)->toCurrency();
    case BT::BaseS64:
    default: {
        if (!isSmallInt(t->baseType()) && t->baseType() != BT::BaseS64) mismatch();
        const std::int64_t v = getInt64(p, t);
        // Checked before multiplying, since signed overflow is undefined. The limits come to
        // 922337203685477 on both sides of zero; one more would not fit once multiplied by 10000.
        if (v > std::numeric_limits<std::int64_t>::max() / 10000 ||
            v < std::numeric_limits<std::int64_t>::min() / 10000)
            throw EOverflow();
        return v * 10000;
    }
    }
}

// An unsigned byte is read as a character code, so 65 gives "A" and not "65". Wider integers are
// mismatches here, unlike in getWideString, which also takes 16-bit ones.
PSString getAnsiString(const void* p, const TPSTypeRec* t) {
    deref(p, t);
    switch (t->baseType()) {
    case BT::BaseU8:
    case BT::BaseChar: {
        const char c = ld<char>(p);
        return PSString(std::string_view(&c, 1));
    }
    case BT::BaseString:
    case BT::BasePChar: return PSString::fromRaw(ld<char*>(p));
    case BT::BaseVariant: return VariantView(p)->toAnsi();
    case BT::BaseWideString:
    case BT::BaseUnicodeString: return narrow(PSWideString::fromRaw(ld<char16_t*>(p)).view());
    case BT::BaseWideChar: {
        const char16_t c = ld<char16_t>(p);
        return narrow(std::u16string_view(&c, 1));
    }
    default: mismatch();
    }
}

PSWideString getWideString(const void* p, const TPSTypeRec* t) {
    deref(p, t);
    switch (t->baseType()) {
    case BT::BaseU8:
    case BT::BaseChar: {
        // A single byte is zero-extended directly to the code unit of the same number, whereas
        // whole byte strings go through widen.
        const char16_t c = ld<std::uint8_t>(p);
        return PSWideString(std::u16string_view(&c, 1));
    }
    case BT::BaseU16:
    case BT::BaseWideChar: {
        const char16_t c = ld<char16_t>(p);
        return PSWideString(std::u16string_view(&c, 1));
    }
    case BT::BaseString:
    case BT::BasePChar: return widen(PSString::fromRaw(ld<char*>(p)).view());
    case BT::BaseVariant: return VariantView(p)->toWide();
    case BT::BaseWideString:
    case BT::BaseUnicodeString: return PSWideString::fromRaw(ld<char16_t*>(p));
    default: mismatch();
    }
}

// The variant's type code follows the source type. out is replaced only once the new value is
// complete, so a mismatch deep inside an array leaves it as it was.
void getVariant(const void* p, const TPSTypeRec* t, TPSVariant& out) {
    deref(p, t);
    switch (t->baseType()) {
    case BT::BaseU8:
        // Boolean and byte share a base type, so only the export name tells them apart; an
        // unexported one becomes varByte. TDATETIME is separated from other doubles in the same
        // way below.
        out = t->exportName == "BOOLEAN" ? TPSVariant::fromBool(ld<std::uint8_t>(p) != 0)
                                         : TPSVariant::fromInt(ld<std::uint8_t>(p), varByte);
        return;
    case BT::BaseS8: out = TPSVariant::fromInt(ld<std::int8_t>(p), varShortInt); return;
    case BT::BaseU16: out = TPSVariant::fromInt(ld<std::uint16_t>(p), varWord); return;
    case BT::BaseS16: out = TPSVariant::fromInt(ld<std::int16_t>(p), varSmallint); return;
    case BT::BaseU32: out = TPSVariant::fromInt(ld<std::uint32_t>(p), varLongWord); return;
    case BT::BaseS32: out = TPSVariant::fromInt(ld<std::int32_t>(p), varInteger); return;
    case BT::BaseS64: out = TPSVariant::fromInt(ld<std::int64_t>(p), varInt64); return;
    case BT::BaseSingle: out = TPSVariant::fromDouble(ld<float>(p), varSingle); return;
    case BT::BaseDouble:
    case BT::BaseExtended:
        out = TPSVariant::fromDouble(ld<double>(p),
                                     t->exportName == "TDATETIME" ? varDate : varDouble);
        return;
    case BT::BaseCurrency: out = TPSVariant::fromCurrency(ld<std::int64_t>(p)); return;
    case BT::BaseString:
    case BT::BasePChar:
    case BT::BaseChar: out = TPSVariant::fromString(getAnsiString(p, t)); return;
    case BT::BaseWideString: out = TPSVariant::fromWide(getWideString(p, t), varOleStr); return;
    case BT::BaseUnicodeString:
    case BT::BaseWideChar: out = TPSVariant::fromWide(getWideString(p, t)); return;
    case BT::BaseVariant: out = *VariantView(p); return;
    case BT::BaseArray:
    case BT::BaseStaticArray: {
        auto* a = static_cast<const TPSTypeRec_Array*>(t);
        if (!a->elementType) mismatch();
        const std::byte* data;
        std::size_t n;
        // A dynamic array slot holds a pointer to its elements, while a static array has them in
        // the slot itself. A nil dynamic array gives an empty variant array.
        if (t->baseType() == BT::BaseArray) {
            data = static_cast<const std::byte*>(ld<void*>(p));
            n = static_cast<std::size_t>(RawArray::length(data));
        } else {
            data = static_cast<const std::byte*>(p);
            n = static_cast<const TPSTypeRec_StaticArray*>(t)->size;
        }
        TPSVariant arr = TPSVariant::makeArray(n);
        const std::size_t es = a->elementType->realSize();
        for (std::size_t i = 0; i < n; ++i)
            getVariant(data + i * es, a->elementType, arr.arrayData()[i]);
        out = std::move(arr);
        return;
    }
    default: mismatch();
    }
}

// Assignment ---------------------------------------------------------------------------------

IPSUnknown* TPSObjectServices::objectInterface(void*, const TPSTypeRec_Interface&) {
    return nullptr;
}
bool TPSObjectServices::objectIsA(void*, const TPSTypeRec_Class&) {
    return false;
}

namespace {

// Decides whether elements can be copied without conversion. Managed types must be the very same
// record. Sets, procedural types and classes must be too, since they carry a bit size, parameter
// modes or a class name that may differ.
bool sameElementType(const TPSTypeRec* a, const TPSTypeRec* b) {
    if (a == b) return true;
    if (!a || !b || a->baseType() != b->baseType()) return false;
    // Distinct records of a plain type describe the same values.
    return !needsFinalize(a->baseType()) && a->baseType() != BT::BaseSet &&
           a->baseType() != BT::BaseProcPtr && a->baseType() != BT::BaseClass;
}

// Assigns to a dynamic array from a dynamic array, a static array or a variant array. The first
// shares the source block; the other two fill a new block. dst changes only after all elements
// succeeded, and any failure releases the new block.
TIFException assignArray(void* dst, const TPSTypeRec_Array* dt, const void* src,
                         const TPSTypeRec* st_) {
    const TPSTypeRec* elem = dt->elementType;
    if (!elem) return TIFException::ErTypeMismatch;
    const std::size_t es = elem->realSize();
    if (st_->baseType() == BT::BaseArray &&
        (st_ == dt ||
         sameElementType(static_cast<const TPSTypeRec_Array*>(st_)->elementType, elem))) {
        copyValue(dst, src, dt);
        return TIFException::ErNoError;
    }
    void* fresh = nullptr;
    std::size_t n = 0;
    if (st_->baseType() == BT::BaseStaticArray &&
        sameElementType(static_cast<const TPSTypeRec_StaticArray*>(st_)->elementType, elem)) {
        n = static_cast<const TPSTypeRec_StaticArray*>(st_)->size;
        fresh = RawArray::alloc(n, es);
        try {
            for (std::size_t i = 0; i < n; ++i)
                copyValue(static_cast<std::byte*>(fresh) + i * es,
                          static_cast<const std::byte*>(src) + i * es, elem);
        } catch (...) {
            RawArray::release(fresh, elem);
            throw;
        }
    } else if (st_->baseType() == BT::BaseVariant) {
        VariantView v(src);
        if (!v->isArray()) return TIFException::ErTypeMismatch;
        n = v->arrayLength();
        fresh = RawArray::alloc(n, es);
        // Elements of a variant array have no type record of their own, so a temporary one
        // describes them to assignValue. Its size must be computed like that of any other type.
        TPSTypeRec variantType(BT::BaseVariant);
        variantType.calcSize();
        try {
            for (std::size_t i = 0; i < n; ++i) {
                const TIFException k = assignValue(static_cast<std::byte*>(fresh) + i * es, elem,
                                                   &v->arrayData()[i], &variantType);
                if (k != TIFException::ErNoError) {
                    RawArray::release(fresh, elem);
                    return k;
                }
            }
        } catch (...) {
            RawArray::release(fresh, elem);
            throw;
        }
    } else {
        return TIFException::ErTypeMismatch;
    }
    void* old = ld<void*>(dst);
    st(dst, fresh);
    RawArray::release(old, elem);
    return TIFException::ErNoError;
}

} // namespace

// Converts src to the type of dst. Failure comes in two forms that callers must handle: some
// mismatches are returned as codes, others throw from the get functions. Only the source is
// dereferenced; a dst of pointer type is a mismatch.
TIFException assignValue(void* dst, const TPSTypeRec* dt, const void* src,
                         const TPSTypeRec* srcType, TPSObjectServices* services) {
    const void* s = src;
    const TPSTypeRec* t = srcType;
    deref(s, t);
    const BT sb = t->baseType();
    switch (dt->baseType()) {
    case BT::BaseU8:
    case BT::BaseChar:
    case BT::BaseS8: st(dst, static_cast<std::uint8_t>(getUInt(s, t))); break;
    case BT::BaseU16:
    case BT::BaseWideChar:
    case BT::BaseS16: st(dst, static_cast<std::uint16_t>(getUInt(s, t))); break;
    case BT::BaseU32:
    case BT::BaseS32:
        // Uses getInt64 and not getUInt, so a variant string is not taken as a single character
        // here, though it is for the 8- and 16-bit types above.
        if (isSmallInt(sb) || sb == BT::BaseS64 || sb == BT::BaseChar || sb == BT::BaseWideChar ||
            sb == BT::BaseVariant)
            st(dst, static_cast<std::uint32_t>(getInt64(s, t)));
        else if (sb == BT::BaseClass && dt->baseType() == BT::BaseS32)
            st(dst, static_cast<std::uint32_t>(ld<std::uintptr_t>(s)));
        else
            return TIFException::ErTypeMismatch;
        break;
    case BT::BaseSingle:
    case BT::BaseDouble:
    case BT::BaseExtended: {
        if (!(isSmallInt(sb) || isFloat(sb) || sb == BT::BaseVariant || sb == BT::BaseS64 ||
              sb == BT::BaseCurrency))
            return TIFException::ErTypeMismatch;
        // Both sides store 8 bytes, so the bits are moved unchanged and no floating-point check
        // runs. memmove allows the two slots to be the same.
        if ((sb == BT::BaseDouble || sb == BT::BaseExtended) && dt->baseType() != BT::BaseSingle) {
            std::memmove(dst, s, 8);
            break;
        }
        const double d = getReal(s, t);
        if (dt->baseType() == BT::BaseSingle) {
            // The check brackets the narrowing to float, where a value such as 1e300 is out of
            // range.
            fpuClear();
            const float f = static_cast<float>(d);
            st(dst, f);
            fpuCheck();
        } else {
            st(dst, d);
        }
        break;
    }
    case BT::BaseString:
    case BT::BasePChar: {
        // The new string is finished before the old one is released. This keeps s := s valid and
        // leaves dst intact if the conversion throws. v.release() then hands the reference over to
        // the slot.
        PSString v = getAnsiString(s, t);
        RawStr<char>::release(ld<char*>(dst));
        st(dst, v.release());
        break;
    }
    case BT::BaseWideString:
    case BT::BaseUnicodeString: {
        PSWideString v = getWideString(s, t);
        RawStr<char16_t>::release(ld<char16_t*>(dst));
        st(dst, v.release());
        break;
    }
    case BT::BaseS64: st(dst, getInt64(s, t)); break;
    case BT::BaseCurrency: st(dst, getCurrency(s, t)); break;
    case BT::BaseRecord:
    case BT::BaseStaticArray:
    case BT::BaseSet:
        // Types are compared by identity: two records with equal fields but separate type entries
        // do not match. The same holds for static arrays and sets.
        if (t != dt) return TIFException::ErTypeMismatch;
        copyValue(dst, s, dt);
        break;
    case BT::BaseArray: return assignArray(dst, static_cast<const TPSTypeRec_Array*>(dt), s, t);
    case BT::BaseProcPtr:
        if (sb == BT::BaseProcPtr)
            std::memmove(dst, s, sizeof(TPSProcPtrValue));
        else if (sb == BT::BaseU32)
            st(dst, std::uint64_t{ld<std::uint32_t>(s)});
        else
            return TIFException::ErTypeMismatch;
        break;
    case BT::BaseClass:
        if (sb == BT::BaseClass) {
            std::memmove(dst, s, 8);
        } else if (sb == BT::BaseU32 || sb == BT::BaseS32) {
            // Only the low 32 bits of the reference are replaced.
            std::memmove(dst, s, 4);
        } else {
            return TIFException::ErTypeMismatch;
        }
        break;
    case BT::BaseInterface:
        if (sb == BT::BaseInterface) {
            copyValue(dst, s, dt);
        } else if (sb == BT::BaseClass) {
            void* obj = ld<void*>(s);
            // The returned interface is stored without addRef and is released when the slot is
            // finalised, so objectInterface must return a reference already counted for the
            // caller. A nil object, missing services or an unsupported interface gives
            // erInterfaceNotSupported before dst is touched.
            IPSUnknown* i =
                obj && services
                    ? services->objectInterface(obj, static_cast<const TPSTypeRec_Interface&>(*dt))
                    : nullptr;
            if (!i) return TIFException::erInterfaceNotSupported;
            if (auto* old = ld<IPSUnknown*>(dst)) old->release();
            st(dst, i);
        } else {
            return TIFException::ErTypeMismatch;
        }
        break;
    case BT::BaseVariant: {
        // The value is built in a local first, so a source that is dst itself, or part of it, is
        // read before the old content goes. The move into the aligned copy releases that old
        // content, and the bytes then go back to dst, which owns them again.
        TPSVariant v;
        getVariant(s, t, v);
        alignas(TPSVariant) unsigned char cur[sizeof(TPSVariant)];
        std::memcpy(cur, dst, sizeof cur);
        *std::launder(reinterpret_cast<TPSVariant*>(cur)) = std::move(v);
        std::memcpy(dst, cur, sizeof cur);
        break;
    }
    default: return TIFException::ErTypeMismatch;
    }
    return TIFException::ErNoError;
}

} // namespace nelvora::ps
