#include "uPSReferences.h"

#include "uPSValues.h"

namespace nelvora::ps {

namespace {

using BT = TPSBaseType;

// Offers every type whose value begins at byte `off` of a value of type t.
bool typesAt(const TPSTypeRec* t, std::size_t off, bool (*accept)(const TPSTypeRec&)) {
    while (t && off < t->realSize()) {
        if (off == 0 && accept(*t)) return true;
        if (t->baseType() == BT::BaseRecord) {
            const auto* r = static_cast<const TPSTypeRec_Record*>(t);
            const TPSTypeRec* field = nullptr;
            for (std::size_t i = r->fieldTypes.size(); i-- > 0;) {
                if (r->fieldOffsets[i] <= off && r->fieldTypes[i]->realSize() > 0) {
                    field = r->fieldTypes[i];
                    off -= r->fieldOffsets[i];
                    break;
                }
            }
            t = field;
        } else if (t->baseType() == BT::BaseStaticArray) {
            const auto* a = static_cast<const TPSTypeRec_StaticArray*>(t);
            const std::size_t es = a->elementType ? a->elementType->realSize() : 0;
            if (es == 0) return false;
            off %= es;
            t = a->elementType;
        } else {
            return false;
        }
    }
    return false;
}

// The slot of `stack` whose value holds p, by binary search over the slots (they lie in
// ascending order in one buffer).
bool inStack(const TPSStack& stack, const std::byte* p, bool (*accept)(const TPSTypeRec&)) {
    if (!stack.contains(p)) return false;
    std::uint32_t lo = 0, hi = stack.count();
    while (hi - lo > 1) {
        const std::uint32_t mid = lo + (hi - lo) / 2;
        if (stack.item(mid) <= p)
            lo = mid;
        else
            hi = mid;
    }
    const auto* data = static_cast<const std::byte*>(TPSStack::slotData(stack.item(lo)));
    if (p < data) return false; // the slot's type word
    return typesAt(stack.itemType(lo), static_cast<std::size_t>(p - data), accept);
}

} // namespace

bool referenceStartsValue(const TPSPointerValue& ref, const TPSStack& globals,
                          const TPSStack& stack, bool (*accept)(const TPSTypeRec& type)) {
    const auto* p = static_cast<const std::byte*>(ref.data);
    if (!p) return false;
    if (const TPSHeldBlock h = heldBlock(ref); h.block) {
        const auto* block = static_cast<const std::byte*>(h.block);
        const std::size_t es = h.elemType ? h.elemType->realSize() : 0;
        const auto n = static_cast<std::size_t>(RawArray::length(h.block));
        if (es == 0 || p < block || p >= block + n * es) return false;
        return typesAt(h.elemType, static_cast<std::size_t>(p - block) % es, accept);
    }
    if (ref.owned == 1) return false; // a heap copy of the named value alone
    return inStack(globals, p, accept) || inStack(stack, p, accept);
}

} // namespace nelvora::ps
