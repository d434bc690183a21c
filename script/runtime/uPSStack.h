#pragma once
// Value stacks: the executor's call stack, its global variables and its temporary area.
//
// Every slot is a pointer to its type record (8 bytes) followed by the value (the type's
// realSize). All slots of a stack live in one contiguous buffer that grows in 4096-byte steps
// and is never shrunk while in use, so pushing a slot normally allocates nothing. When the
// buffer moves, pointer slots (base type 13) whose target lay inside the old buffer are moved
// along, so by-reference arguments that point at stack slots stay valid.

#include "uPSTypes.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace nelvora::ps {

class TPSStack {
public:
    static constexpr std::size_t kGrowStep = 4096;

    explicit TPSStack(std::size_t initialCapacity = kGrowStep);
    ~TPSStack();
    TPSStack(const TPSStack&) = delete;
    TPSStack& operator=(const TPSStack&) = delete;

    std::uint32_t count() const { return count_; }
    bool empty() const { return count_ == 0; }
    // The slot's address (type pointer, then value); i must be below count().
    std::byte* item(std::uint32_t i) const { return buf_.get() + offsets_[i]; }
    std::byte* top() const { return item(count() - 1); }
    // What item() reads, for a loop that looks up many slots while nothing is pushed or popped:
    // read once into locals, where stores through the slots' pointers cannot make the compiler
    // read them again.
    struct Items {
        std::byte* buf;
        const std::uint32_t* offsets;
        std::uint32_t count;
        std::byte* item(std::uint32_t i) const { return buf + offsets[i]; }
    };
    Items items() const { return {buf_.get(), offsets_.get(), count_}; }
    static const TPSTypeRec* slotType(const std::byte* slot) {
        const TPSTypeRec* t;
        std::memcpy(&t, slot, sizeof t);
        return t;
    }
    static void* slotData(std::byte* slot) { return slot + 8; }
    static const void* slotData(const std::byte* slot) { return slot + 8; }
    const TPSTypeRec* itemType(std::uint32_t i) const { return slotType(item(i)); }
    void* itemData(std::uint32_t i) const { return slotData(item(i)); }

    // The bytes a slot of type t takes: its 8-byte header and its value, rounded up to whole
    // words. Wider than 32 bits for the largest types, which no push can make room for.
    static std::size_t slotBytes(const TPSTypeRec* t) {
        return (8 + std::size_t{t->realSize()} + 7) & ~std::size_t{7};
    }

    // What pushes and pops change: the length in use and the number of slots. The run loop keeps
    // a copy in registers and hands it to the forms of push and pop that take one, which update
    // it and write it through to the stack, so that the stack is always whole and a push never
    // waits to read back what the last one stored. Code that pushes or pops without it (anything
    // out of line) leaves the copy stale: the loop reads it again with topState() after such
    // code. The copy also holds where the buffer is, which only a push that grows it moves, so
    // that the loop can reach slots whose offsets it knows without reading it back.
    struct Top {
        std::size_t used;
        std::uint32_t count;
        std::byte* buf;
    };
    Top topState() const { return {used_, count_, buf_.get()}; }
    // The offset of slot i in the buffer; i must be below count().
    std::uint32_t offsetOf(std::uint32_t i) const { return offsets_[i]; }
    // The bytes of a reference's slot: its header and a TPSPointerValue.
    static constexpr std::uint32_t kReferenceSlotBytes = 8 + sizeof(TPSPointerValue);

    // Pushes a zero-initialised slot of type t and answers its address. Inline: the run loop
    // pushes and pops a slot for most temporaries.
    [[gnu::always_inline]] std::byte* pushType(const TPSTypeRec* t) {
        return pushSized(t, slotBytes(t));
    }
    // pushType with slotBytes(t) worked out beforehand.
    [[gnu::always_inline]] std::byte* pushSized(const TPSTypeRec* t, std::size_t bytes) {
        Top s = topState();
        return pushSized(s, t, bytes);
    }
    [[gnu::always_inline]] std::byte* pushSized(Top& s, const TPSTypeRec* t, std::size_t bytes) {
        std::byte* slot = pushUnzeroed(s, t, bytes);
        // Whole 8-byte words up to the slot's end (the padding is the slot's own): one store for
        // the numbers and Booleans most temporaries are.
        if (bytes == 16) {
            std::memset(slot + 8, 0, 8);
        } else {
            for (std::size_t i = 8; i < bytes; i += 8)
                std::memset(slot + i, 0, 8);
        }
        return slot;
    }
    // Pushes a slot of the reference type t holding ref, written once rather than zeroed
    // first. A ref into this stack follows the buffer when the push moves it, as the reference
    // slots already on it do.
    [[gnu::always_inline]] void pushReference(const TPSTypeRec* t, TPSPointerValue ref) {
        const std::size_t start = used_;
        const std::size_t end = start + kReferenceSlotBytes;
        if (t->realSize() != sizeof ref || end > limit_) [[unlikely]]
            return pushReferenceGrowing(t, ref);
        offsets_[count_++] = static_cast<std::uint32_t>(start);
        used_ = end;
        std::byte* slot = buf_.get() + start;
        std::memcpy(slot, &t, sizeof t);
        storeReference(slot + 8, ref);
    }
    // Writes ref at d field by field: the compiler would otherwise gather ref in memory and copy
    // it as one 16-byte word, a load that has to wait for the separate stores that built it, and
    // a store that a later load of one field cannot take its value from.
    [[gnu::always_inline]] static void storeReference(void* d, const TPSPointerValue& ref) {
        auto* p = static_cast<std::byte*>(d);
        std::memcpy(p + offsetof(TPSPointerValue, data), &ref.data, sizeof ref.data);
        std::memcpy(p + offsetof(TPSPointerValue, type), &ref.type, sizeof ref.type);
        std::memcpy(p + offsetof(TPSPointerValue, owned), &ref.owned, sizeof ref.owned);
    }
    // Drops the top slot, which must hold nothing to finalise (a return address).
    [[gnu::always_inline]] void dropPlainTop(Top& s) {
        s.used = offsets_[--s.count];
        writeBack(s);
    }
    // Drops the top n slots, which the caller knows to hold nothing to finalise.
    [[gnu::always_inline]] void dropPlain(Top& s, std::uint32_t n) {
        s.count -= n;
        s.used = offsets_[s.count];
        writeBack(s);
    }
    // Drops the top slot, which must hold nothing to finalise (a return address), together with
    // the two below it when both own nothing (popPlain2's test): one step for a return and the
    // pops of its call's arguments. False, with nothing changed, when the two do not qualify.
    [[gnu::always_inline]] bool dropPlainTopAnd2(Top& s) { return dropPlain2Under<1>(s); }
    // Pushes a slot of type t, `bytes` long (slotBytes(t)), whose value the caller writes all of:
    // not zeroed first.
    [[gnu::always_inline]] std::byte* pushUnzeroed(Top& s, const TPSTypeRec* t, std::size_t bytes) {
        const std::size_t start = s.used;
        const std::size_t end = start + bytes;
        if (end > limit_) [[unlikely]] {
            std::byte* slot = pushTypeGrowing(t);
            s = topState();
            return slot;
        }
        offsets_[s.count++] = static_cast<std::uint32_t>(start); // room: see offsets_
        s.used = end;
        writeBack(s);
        std::byte* slot = s.buf + start;
        std::memcpy(slot, &t, sizeof t);
        return slot;
    }
    // Pushes N slots of the given sizes and types at once, none zeroed, and answers their
    // addresses; the caller writes each one's value. False, with nothing changed, when they do
    // not fit without growing the buffer: the caller then pushes them one by one. One update of
    // the count and the length for all of them.
    template <std::size_t N>
    [[gnu::always_inline]] bool pushUnzeroedRun(Top& s, const std::uint32_t (&bytes)[N],
                                                const TPSTypeRec* const (&types)[N],
                                                std::byte* (&at)[N]) {
        std::size_t end = s.used;
        for (std::size_t i = 0; i < N; ++i)
            end += bytes[i];
        if (end > limit_) [[unlikely]]
            return false;
        // The buffer and the offsets read once: the headers' stores could be the members'.
        std::uint32_t* offsets = offsets_.get();
        std::size_t off = s.used;
        for (std::size_t i = 0; i < N; ++i) {
            offsets[s.count + i] = static_cast<std::uint32_t>(off); // room: see offsets_
            at[i] = s.buf + off;
            std::memcpy(at[i], &types[i], sizeof types[i]);
            off += bytes[i];
        }
        s.count += static_cast<std::uint32_t>(N);
        s.used = end;
        writeBack(s);
        return true;
    }
    // Finalises and drops the top slot (nothing when empty).
    void pop() {
        if (count_ == 0) return;
        const std::uint32_t off = offsets_[count_ - 1];
        std::byte* slot = buf_.get() + off;
        const TPSTypeRec* t = slotType(slot);
        // Base types below the strings are plain bytes; the others may own memory.
        if (t && t->baseType() >= TPSBaseType::BaseString) finalizeSlot(slot, t);
        --count_;
        used_ = off;
    }
    // Drops the top slot when its value owns nothing and it is no call frame; false, with
    // nothing changed, otherwise (the caller then checks and finalises it the long way). A
    // reference that holds no array block (a var argument, a function's result) owns nothing.
    [[gnu::always_inline]] bool popPlain() {
        Top s = topState();
        return popPlain(s);
    }
    [[gnu::always_inline]] bool popPlain(Top& s) {
        if (s.count == 0) return false;
        const std::uint32_t off = offsets_[s.count - 1];
        if (!ownsNothing(buf_.get() + off)) return false;
        --s.count;
        s.used = off;
        writeBack(s);
        return true;
    }
    // popPlain twice, as one step: both top slots dropped, or neither.
    [[gnu::always_inline]] bool popPlain2(Top& s) { return dropPlain2Under<0>(s); }
    // Pops until at most n slots remain.
    void popTo(std::uint32_t n) {
        while (count() > n)
            pop();
    }
    // Finalises every slot and frees the buffer.
    void clear();

    std::size_t length() const { return used_; }
    std::size_t capacity() const { return cap_; }
    // Throws std::length_error("Capacity < Length") below the used length.
    void setCapacity(std::size_t newCap);

    // The buffer's current extent, to re-find addresses taken before a push that may move it.
    struct Extent {
        const std::byte* base;
        std::size_t size;
    };
    Extent extent() const { return {buf_.get(), cap_}; }
    // p moved along with the buffer when it pointed into the extent `before`.
    template <class P> P* rebase(P* p, Extent before) const {
        auto* b = reinterpret_cast<const std::byte*>(p);
        if (b >= before.base && b < before.base + before.size && before.base != buf_.get())
            return reinterpret_cast<P*>(buf_.get() + (b - before.base));
        return p;
    }
    bool contains(const void* p) const {
        auto* b = static_cast<const std::byte*>(p);
        return b >= buf_.get() && b < buf_.get() + used_;
    }

private:
    // The top `Above` slots, which hold nothing to finalise, and the two below them when both
    // own nothing, dropped in one step; false, with nothing changed, otherwise.
    template <std::uint32_t Above> [[gnu::always_inline]] bool dropPlain2Under(Top& s) {
        const std::uint32_t n = s.count;
        if (n < Above + 2) return false;
        const std::uint32_t below = offsets_[n - Above - 2];
        if (!ownsNothing(buf_.get() + offsets_[n - Above - 1]) || !ownsNothing(buf_.get() + below))
            return false;
        s.count = n - Above - 2;
        s.used = below;
        writeBack(s);
        return true;
    }
    [[gnu::always_inline]] void writeBack(const Top& s) {
        count_ = s.count;
        used_ = s.used;
    }
    void grow(std::size_t needed);
    std::byte* pushTypeGrowing(const TPSTypeRec* t);
    void pushReferenceGrowing(const TPSTypeRec* t, TPSPointerValue ref);
    static void finalizeSlot(std::byte* slot, const TPSTypeRec* t) noexcept;

    // A slot popPlain may drop: its value owns nothing and it is no call frame.
    [[gnu::always_inline]] static bool ownsNothing(const std::byte* slot) {
        const TPSTypeRec* t = slotType(slot);
        if (!t) return false;
        // The numbers and Booleans (base types 1 to 9) in one test; the return address (0) and
        // the kinds from the strings on are looked at more closely.
        if (static_cast<std::uint8_t>(t->baseCode() - 1) >=
            static_cast<std::uint8_t>(TPSBaseType::BaseString) - 1) {
            if (t->baseType() != TPSBaseType::BasePointer) return false;
            std::uint64_t owned;
            std::memcpy(&owned, slot + 8 + offsetof(TPSPointerValue, owned), sizeof owned);
            if (owned != 0) return false;
        }
        return true;
    }

    std::unique_ptr<std::byte[]> buf_;
    std::size_t cap_ = 0;
    // The end a push may reach without growing: cap_, but no further than slot offsets can
    // say (they are 32 bits).
    std::size_t limit_ = 0;
    std::size_t used_ = 0;
    // Each slot's offset in buf_, count_ of them. A slot takes at least 8 bytes of buf_, so
    // offsets_ is sized with buf_ to hold cap_ / 8 of them and a push never checks it.
    std::unique_ptr<std::uint32_t[]> offsets_;
    std::uint32_t count_ = 0;
};

} // namespace nelvora::ps
