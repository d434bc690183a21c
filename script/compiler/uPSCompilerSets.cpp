// Set constructors: bracketed lists that stand for sets, with ranges (`['a'..'z']`,
// `[1..3, 7]`) and elements computed at run time (`s + [x]`). A list of constants is a set
// constant; any other list is built in a temporary, its variable elements added by Include.

#include "uPSCompilerImpl.h"
#include "uPSOpcodes.h"

namespace nelvora {

using E = TPSPascalCompilerErrorType;
using Op = TPSBinOperatorType;
using Impl = TPSPascalCompiler::Impl;

namespace {

bool IsCharType(const TPSType* t) {
    return t && (t->baseType == TPSBaseType::BaseChar || t->baseType == TPSBaseType::BaseWideChar);
}

// Whether a value of type t can be an element of a set of el.
bool ElementFits(const TPSType* el, const TPSType* t) {
    // Both types must already be resolved, since they are compared by pointer. Integer types of
    // different sizes mix freely here, and a set of BaseChar also takes wide characters; whether a
    // constant's value lies within the set is checked later, in ListToSet.
    return t == el || (IsIntType(t) && IsIntType(el)) ||
           (el->baseType == TPSBaseType::BaseChar && IsCharType(t));
}

} // namespace

TPSType* Impl::SetOf(TPSType* element) {
    // The element type is resolved before the lookup, so that an alias finds the same entry as the
    // type it names. Handing back one set type per element type matters because EmitSetInto
    // compares set types by pointer.
    element = PSResolve(element);
    for (auto& [el, st] : setTypes)
        if (el == element) return st;
    auto* s = static_cast<TPSSetType*>(NewType(TPSBaseType::BaseSet, ""));
    s->setType = element;
    types.push_back(s);
    setTypes.emplace_back(element, s);
    return s;
}

bool Impl::SetOperands(TPSValuePtr& l, TPSValuePtr& r, Op op) {
    // A list that still has to be typed is told apart from a real set operand by its node kind,
    // and setType returns null for it. Thus a list can take its type from the other operand but
    // never lend one.
    auto isList = [](const TPSValuePtr& v) { return v && v->kind == TPSValueKind::Array; };
    auto setType = [&](const TPSValuePtr& v) -> TPSSetType* {
        TPSType* t = PSResolve(TypeOf(v.get()));
        return t && t->baseType == TPSBaseType::BaseSet && !isList(v) ? static_cast<TPSSetType*>(t)
                                                                      : nullptr;
    };
    switch (op) {
    case Op::calcAdd:
    case Op::calcSub:
    case Op::calcMul:
    case Op::cmpEqual:
    case Op::cmpNotEqual:
    case Op::cmpLessEqual:
    case Op::cmpGreaterEqual:
        // The list takes the set type of the other side. When both sides are lists, or neither is
        // a set, both operands are left as they are and the call still succeeds.
        if (isList(l) && setType(r)) return ListToSet(l, setType(r));
        if (isList(r) && setType(l)) return ListToSet(r, setType(l));
        return true;
    case Op::cmpIn: {
        // A list without ranges stays an array of variants, as it always was; with ranges it
        // is a set of the element's type.
        if (!isList(r) || !static_cast<TPSValueArray*>(r.get())->HasRange()) return true;
        TPSType* lt = PSResolve(TypeOf(l.get()));
        if (!lt || !(IsIntType(lt) || lt->baseType == TPSBaseType::BaseChar ||
                     lt->baseType == TPSBaseType::BaseEnum)) {
            ErrorAt(l.get(), E::ecTypeMismatch);
            return false;
        }
        if (IsIntType(lt)) {
            // An integer may lie beyond any set, which `in` on a set refuses at run time: its
            // ranges are spelt out into the list of values instead.
            auto* arr = static_cast<TPSValueArray*>(r.get());
            // The list is rebuilt in source order: single values are moved over, and each range is
            // replaced by one constant per value. For example, `n in [1..3, 7]` becomes a list of
            // 1, 2, 3 and 7.
            std::vector<TPSValuePtr> items;
            for (std::size_t i = 0; i < arr->items.size(); ++i) {
                if (!Fold(arr->items[i]) || (arr->highs[i] && !Fold(arr->highs[i]))) return false;
                if (!arr->highs[i]) {
                    items.push_back(std::move(arr->items[i]));
                    continue;
                }
                TPSValue* lo = arr->items[i].get();
                TPSValue* hi = arr->highs[i].get();
                if (lo->kind != TPSValueKind::Data || hi->kind != TPSValueKind::Data ||
                    !IsIntType(TypeOf(lo)) || !IsIntType(TypeOf(hi))) {
                    ErrorAt(lo, E::ecCustomError,
                            "A range in a set constructor needs constant bounds");
                    return false;
                }
                const std::int64_t a = static_cast<TPSValueData*>(lo)->data.i;
                const std::int64_t b = static_cast<TPSValueData*>(hi)->data.i;
                // The difference is one less than the number of values, so 0..255 passes with 255
                // and 0..256 is refused. The second test also limits how long the whole list may
                // grow through its ranges.
                if (b - a >= 256 || items.size() + (b - a) > 1024) {
                    ErrorAt(lo, E::ecCustomError,
                            "A range in a set constructor spans at most 256 values");
                    return false;
                }
                for (std::int64_t n = a; n <= b; ++n) {
                    // Each value gets a constant node of its own, typed like the low bound and
                    // carrying its position, so that a later error points at the range in the
                    // source.
                    TPSValuePtr e = NewConst(TypeOf(lo));
                    static_cast<TPSValueData*>(e.get())->data.i = n;
                    e->pos = lo->pos, e->row = lo->row, e->col = lo->col;
                    items.push_back(std::move(e));
                }
            }
            arr->items = std::move(items);
            // The bounds have been spelt out, but highs must keep one slot per item because
            // ListToSet and EmitSetInto index both vectors together. The new slots are null,
            // meaning a single value.
            arr->highs.clear();
            arr->highs.resize(arr->items.size());
            return true;
        }
        return ListToSet(r, static_cast<TPSSetType*>(SetOf(lt)));
    }
    default: return true;
    }
}

bool Impl::ListToSet(TPSValuePtr& v, TPSSetType* st) {
    auto* arr = static_cast<TPSValueArray*>(v.get());
    TPSType* el = PSResolve(st->setType);
    TPSConstValue c;
    c.type = st;
    c.set.assign(st->ByteSize(), 0);
    // Stays true for an empty list, so `[]` becomes a set constant with no bits set.
    bool allConst = true;
    for (std::size_t i = 0; i < arr->items.size(); ++i) {
        if (!Fold(arr->items[i]) || (arr->highs[i] && !Fold(arr->highs[i]))) return false;
        TPSValue* lo = arr->items[i].get();
        // A single value is handled as a range whose two ends are the same node, so the checks and
        // the bit loop below serve both forms.
        TPSValue* hi = arr->highs[i] ? arr->highs[i].get() : lo;
        for (TPSValue* e : {lo, hi}) {
            TPSType* t = PSResolve(TypeOf(e));
            if (!t || !ElementFits(el, t)) {
                ErrorAt(e, t ? E::ecTypeMismatch : E::ecNoResult);
                return false;
            }
        }
        // A computed element is left in the list for EmitSetInto to add at run time. That works
        // for one value only, so a range with a computed bound is refused.
        if (lo->kind != TPSValueKind::Data || hi->kind != TPSValueKind::Data) {
            if (arr->highs[i]) {
                ErrorAt(lo, E::ecCustomError, "A range in a set constructor needs constant bounds");
                return false;
            }
            allConst = false;
            continue;
        }
        const std::int64_t a = static_cast<TPSValueData*>(lo)->data.i;
        const std::int64_t b = static_cast<TPSValueData*>(hi)->data.i;
        // Both ends are checked before any bit is set, because n indexes c.set directly and a
        // value outside the set would write beyond the vector. With a BitSize of 256 the accepted
        // values are 0 to 255.
        for (TPSValue* e : {lo, hi}) {
            const std::int64_t n = static_cast<TPSValueData*>(e)->data.i;
            if (n < 0 || static_cast<std::uint64_t>(n) >= st->BitSize()) {
                ErrorAt(e, E::ecTypeMismatch);
                return false;
            }
        }
        // Element n is bit n % 8 of byte n / 8: 10 sets bit 2 of byte 1, which adds 4 to that
        // byte. Repeated or overlapping elements set the same bit again, and a range whose low end
        // exceeds its high end adds nothing.
        for (std::int64_t n = a; n <= b; ++n)
            c.set[n / 8] |= static_cast<std::uint8_t>(1u << (n % 8));
    }
    if (!allConst) {
        // The node stays a list, but setType now records that its elements have been checked
        // against st. EmitSetInto relies on that mark and does not repeat the checks; the bits
        // gathered in c are dropped and gathered again there.
        arr->setType = st;
        return true;
    }
    TPSValuePtr d = NewConst(st);
    static_cast<TPSValueData*>(d.get())->data = std::move(c);
    // The position has to be copied before the next line, which destroys the old list node; arr
    // must not be used after that.
    d->pos = v->pos, d->row = v->row, d->col = v->col;
    v = std::move(d);
    return true;
}

// The set is built in a temporary: its constant elements first, then Include for each
// computed one (which stops the run with a range error for a value the set cannot hold).
bool Impl::EmitSetInto(TPSValueArray* arr, TPSValueVar* dest) {
    auto* st = static_cast<TPSSetType*>(PSResolve(dest->Type()));
    if (!arr->setType) {
        // Typed by its target only now (s := [x, 1..3]).
        TPSValuePtr self = std::make_unique<TPSValueArray>();
        // ListToSet may replace the node it is given, so it needs an owning pointer, while arr is
        // only borrowed here. The elements move into a node owned by this call and arr is left
        // empty.
        auto* a = static_cast<TPSValueArray*>(self.get());
        a->items = std::move(arr->items);
        a->highs = std::move(arr->highs);
        a->pos = arr->pos, a->row = arr->row, a->col = arr->col;
        if (!ListToSet(self, st)) return false;
        if (self->kind == TPSValueKind::Data) return EmitInto(self.get(), dest);
        // ListToSet has set setType to st on this node, so the nested call passes both type tests
        // and goes no deeper.
        return EmitSetInto(static_cast<TPSValueArray*>(self.get()), dest);
    }
    if (arr->setType != st) {
        ErrorAt(arr, E::ecTypeMismatch);
        return false;
    }
    const std::uint32_t mark = stackDepth;
    // Building in a temporary leaves dest untouched until the set is complete, so in `s := [x,
    // f(s)]` the call still reads the old value of s.
    auto tmp = TempNode(st);
    TPSConstValue c;
    c.type = st;
    c.set.assign(st->ByteSize(), 0);
    const std::int64_t include = FindProc("INCLUDE");
    for (std::size_t i = 0; i < arr->items.size(); ++i) {
        TPSValue* lo = arr->items[i].get();
        // These constants were checked against the set's size when ListToSet set setType, so they
        // can index c.set without another test. Computed elements are skipped in this pass.
        if (lo->kind == TPSValueKind::Data) {
            TPSValue* hi = arr->highs[i] ? arr->highs[i].get() : lo;
            for (std::int64_t n = static_cast<TPSValueData*>(lo)->data.i;
                 n <= static_cast<TPSValueData*>(hi)->data.i; ++n)
                c.set[n / 8] |= static_cast<std::uint8_t>(1u << (n % 8));
        }
    }
    std::string cs;
    if (!WriteConst(c, cs)) return false;
    EmitOp(TPSOpcode::opAssign);
    {
        std::string d;
        if (!WriteVarOperand(tmp.get(), d)) return false;
        EmitBytes(d);
    }
    EmitBytes(cs);
    // Each computed element becomes a call of INCLUDE with the temporary as its first argument.
    // The calls follow the assignment of the constant part, which would otherwise wipe out what
    // they added.
    for (auto& item : arr->items) {
        if (item->kind == TPSValueKind::Data) continue;
        auto call = std::make_unique<TPSValueProcNo>();
        call->pos = item->pos, call->row = item->row, call->col = item->col;
        call->procNo = static_cast<std::uint32_t>(include);
        // The argument list takes ownership of its nodes, so every call gets a new node for the
        // same stack slot. The element is moved out of arr as well, which means a list can be
        // emitted only once.
        auto target = std::make_unique<TPSValueAllocatedStackVar>();
        target->varNo = tmp->varNo;
        target->varType = st;
        std::vector<TPSValuePtr> args;
        args.push_back(std::move(target));
        args.push_back(std::move(item));
        if (!CheckParams(*call, std::move(args), *ProcDecl(call->procNo), *call) ||
            !EmitCall(call.get(), nullptr))
            return false;
    }
    if (!EmitInto(tmp.get(), dest)) return false;
    PopTo(mark);
    return true;
}

} // namespace nelvora
