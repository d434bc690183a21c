/*
 * Holds the slow paths of the value stack: moving the buffer, pushing when it is full, finalising
 * slots that may own memory, and teardown. The inline pushes come here when a slot would end past
 * limit_, or when a reference type's size is not that of a pointer value. A move copies the slots
 * and redirects pointer slots into the new buffer, so a raw slot address kept across a growing
 * push is stale and must be looked up again or rebased.
 */
#include "uPSStack.h"

#include "uPSErrors.h"
#include "uPSValues.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace nelvora::ps {

TPSRuntimeAttribute::TPSRuntimeAttribute() = default;
TPSRuntimeAttribute::~TPSRuntimeAttribute() = default;
TPSRuntimeAttribute::TPSRuntimeAttribute(TPSRuntimeAttribute&&) noexcept = default;
TPSRuntimeAttribute& TPSRuntimeAttribute::operator=(TPSRuntimeAttribute&&) noexcept = default;

TPSStack::TPSStack(std::size_t initialCapacity) {
    if (initialCapacity) setCapacity(initialCapacity);
}

TPSStack::~TPSStack() {
    clear();
}

void TPSStack::setCapacity(std::size_t newCap) {
    if (newCap < used_) throw std::length_error(std::string(rps::CapacityLength));
    if (newCap == cap_) return;
    auto fresh = std::make_unique<std::byte[]>(newCap);
    // Room for the most slots the buffer can hold; only the used part is written.
    auto offsets = std::make_unique_for_overwrite<std::uint32_t[]>(newCap / 8);
    if (count_) std::memcpy(offsets.get(), offsets_.get(), count_ * sizeof(std::uint32_t));
    const std::byte* oldBase = buf_.get();
    if (used_) std::memcpy(fresh.get(), oldBase, used_);
    // Pointer slots that refer into this buffer follow it.
    for (std::uint32_t i = 0; i < count_; ++i) {
        std::byte* slot = fresh.get() + offsets[i];
        const TPSTypeRec* t = slotType(slot);
        if (!t || t->baseType() != TPSBaseType::BasePointer) continue;
        auto v = ld<TPSPointerValue>(slotData(slot));
        auto* target = static_cast<std::byte*>(v.data);
        if (target >= oldBase && target < oldBase + cap_) {
            // The old buffer lives until buf_ is replaced after the loop, so the distance can
            // still be taken: a target 24 bytes in stays 24 bytes in.
            v.data = fresh.get() + (target - oldBase);
            st(slotData(slot), v);
        }
    }
    buf_ = std::move(fresh);
    offsets_ = std::move(offsets);
    cap_ = newCap;
    limit_ = std::min<std::size_t>(cap_, 0xFFFFFFFFu);
}

void TPSStack::grow(std::size_t needed) {
    // Leaves more than one step spare: needed 5000 gives (1 + 2) * 4096 = 12288.
    setCapacity((needed / kGrowStep + 2) * kGrowStep);
}

std::byte* TPSStack::pushTypeGrowing(const TPSTypeRec* t) {
    const std::size_t start = used_;
    const std::size_t end = start + slotBytes(t);
    // Thrown before anything changes, so the stack stays as it was.
    if (end > 0xFFFFFFFFu) throw std::bad_alloc();
    if (end > cap_) grow(end);
    offsets_[count_++] = static_cast<std::uint32_t>(start);
    used_ = end;
    std::byte* slot = buf_.get() + start;
    std::memcpy(slot, &t, sizeof t);
    std::memset(slot + 8, 0, end - start - 8);
    return slot;
}

void TPSStack::pushReferenceGrowing(const TPSTypeRec* t, TPSPointerValue ref) {
    // setCapacity redirects only references already in slots. ref is still a parameter, so it is
    // rebased here from the extent taken before the push.
    const Extent before = extent();
    std::byte* slot = pushType(t);
    ref.data = rebase(ref.data, before);
    st(slotData(slot), ref);
}

void TPSStack::finalizeSlot(std::byte* slot, const TPSTypeRec* t) noexcept {
    // By-reference arguments and element references are pointer slots: most own nothing, the
    // rest a reference to an array block. Both kept short.
    if (t->baseType() == TPSBaseType::BasePointer) {
        const auto v = ld<TPSPointerValue>(slotData(slot));
        if (v.owned != 0) releasePointerTarget(v);
        return;
    }
    if (needsFinalize(t->baseType())) finalizeValue(slotData(slot), t);
}

void TPSStack::clear() {
    // Runs before the buffer is freed, since pop() reads each slot's type and value from it.
    while (count_ != 0)
        pop();
    buf_.reset();
    offsets_.reset();
    cap_ = 0;
    limit_ = 0;
    used_ = 0;
}

} // namespace nelvora::ps
