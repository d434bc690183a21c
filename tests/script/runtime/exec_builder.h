/*
 * Tests compose a script body as a chain of Code calls that append bytes to one writer, while
 * references are closures that write themselves only when a body takes them. Jumps and protected
 * blocks name labels that may come later, so their distances are filled in when the fixture turns
 * the Code into a procedure. Types, globals and procedures are addressed by their index in the
 * executor's tables, so what a body refers to is normally added before the body that embeds its
 * number. Setting the main procedure also marks the executor loaded; a test then runs it and reads
 * results from the globals.
 */
#pragma once
// Builds executor tables directly (without the loader): types, globals and procedure bodies
// written with the engine's own byte writer, with labels for jumps and protected blocks.

#include "uPSOpcodes.h"
#include "uPSRuntime.h"
#include "uPSStream.h"
#include "uPSVariant.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace nelvora::ps::test {

using BT = TPSBaseType;
using Op = TPSOpcode;
using K = TIFException;

// A value reference: how to write it into a body.
struct Ref {
    std::function<void(TPSByteWriter&)> emit;
};

inline Ref Var(std::uint32_t n) {
    return {[n](TPSByteWriter& w) { EmitVarRef(w, n); }};
}
// Stack-relative: 0 is the return address, 1 the first local, -1 the last value pushed
// before the call. In the main procedure local k is stack slot k-1.
inline Ref Loc(std::int32_t k) {
    // The cast makes negative k wrap: -1 becomes 0xFFFFFFFF, and the unsigned sum is
    // stackFrameOrigin - 1.
    return Var(stackFrameOrigin + static_cast<std::uint32_t>(k));
}
inline Ref Elem(std::uint32_t container, std::uint32_t index) {
    return {[=](TPSByteWriter& w) { EmitConstIndexRef(w, container, index); }};
}
inline Ref ElemVar(std::uint32_t container, std::uint32_t indexVar) {
    return {[=](TPSByteWriter& w) { EmitVarIndexRef(w, container, indexVar); }};
}
// A constant of type typeIndex with raw data bytes (numbers little-endian).
inline Ref Const(std::uint32_t typeIndex, std::string data) {
    // No length is written here, so the data must have just the size the type implies; Str adds
    // its own length.
    return {[=](TPSByteWriter& w) {
        EmitConstRefHead(w, typeIndex);
        w.Bytes(data);
    }};
}
template <class T> std::string bytesOf(T v) {
    std::string s(sizeof(T), '\0');
    std::memcpy(s.data(), &v, sizeof(T));
    return s;
}
// The width comes from T, not from the type record: a byte constant needs std::uint8_t{0}, since a
// plain 0 would emit four bytes and shift what follows.
template <class T> Ref Num(std::uint32_t typeIndex, T v) {
    return Const(typeIndex, bytesOf(v));
}
// Four length bytes come before the text: "abc" gives 03 00 00 00 61 62 63.
inline Ref Str(std::uint32_t typeIndex, std::string_view s) {
    return Const(typeIndex, bytesOf(static_cast<std::uint32_t>(s.size())) + std::string(s));
}

// A procedure body with labels.
class Code {
public:
    Code& op(Op o) {
        EmitOpcode(w_, o);
        return *this;
    }
    Code& ref(const Ref& r) {
        r.emit(w_);
        return *this;
    }
    Code& u8(std::uint8_t v) {
        w_.U8(v);
        return *this;
    }
    Code& u32(std::uint32_t v) {
        w_.U32(v);
        return *this;
    }
    Code& assign(const Ref& d, const Ref& s) { return op(Op::opAssign).ref(d).ref(s); }
    Code& calc(TPSCalcOp c, const Ref& d, const Ref& s) {
        return op(Op::opCalc).u8(static_cast<std::uint8_t>(c)).ref(d).ref(s);
    }
    Code& compare(TPSCompareOp c, const Ref& d, const Ref& l, const Ref& r) {
        return op(Op::opCompare).u8(static_cast<std::uint8_t>(c)).ref(d).ref(l).ref(r);
    }
    Code& push(const Ref& s) { return op(Op::opPush).ref(s); }
    Code& pushVar(const Ref& s) { return op(Op::opPushVar).ref(s); }
    Code& pushType(std::uint32_t t) { return op(Op::opPushType).u32(t); }
    Code& pop() { return op(Op::opPop); }
    Code& call(std::uint32_t p) { return op(Op::opCall).u32(p); }
    Code& ret() { return op(Op::opReturn); }
    Code& inPlace(Op o, const Ref& v) { return op(o).ref(v); }
    // Writes 0 as a placeholder; the distance counts from the end of the operand, so 0 means the
    // next instruction.
    Code& jump(Op o, const std::string& label) {
        op(o);
        const std::size_t at = w_.Size();
        w_.U32(0);
        patches_.push_back({at, w_.Size(), label});
        return *this;
    }
    // opJumpTrue / opJumpFalse: the distance counts from after the condition.
    Code& jumpIf(Op o, const std::string& label, const Ref& cond) {
        op(o);
        const std::size_t at = w_.Size();
        w_.U32(0);
        cond.emit(w_);
        patches_.push_back({at, w_.Size(), label});
        return *this;
    }
    // Empty label: position not set.
    Code& tryEnter(const std::string& fin, const std::string& exc, const std::string& fin2,
                   const std::string& end) {
        op(Op::opTryEnter);
        const std::size_t at = w_.Size();
        for (int i = 0; i < 4; ++i)
            w_.U32(0xFFFFFFFFu);
        const std::string names[4] = {fin, exc, fin2, end};
        // Each position is relative to the end of the four fields, at + 16; an empty name keeps
        // 0xFFFFFFFF.
        for (int i = 0; i < 4; ++i)
            if (!names[i].empty()) patches_.push_back({at + 4 * i, at + 16, names[i]});
        return *this;
    }
    // Kinds as the tests use them: 0 ends the protected part, 1 the finally part, 2 the except
    // part.
    Code& tryLeave(std::uint8_t kind) { return op(Op::opTryLeave).u8(kind); }
    Code& label(const std::string& name) {
        labels_[name] = w_.Size();
        return *this;
    }
    std::size_t size() const { return w_.Size(); }

    std::string finish() {
        // A label behind the jump makes the subtraction wrap, and the cast keeps the low 32 bits:
        // label 0 with end 20 gives 0xFFFFFFEC, which is -20. An undefined name fails the test and
        // leaves its placeholder.
        for (const auto& p : patches_) {
            auto it = labels_.find(p.label);
            EXPECT_NE(it, labels_.end()) << "label " << p.label;
            if (it == labels_.end()) continue;
            w_.PatchU32(p.at, static_cast<std::uint32_t>(it->second - p.end));
        }
        return w_.Data();
    }

private:
    struct Patch {
        std::size_t at, end;
        std::string label;
    };
    TPSByteWriter w_;
    std::vector<Patch> patches_;
    std::map<std::string, std::size_t> labels_;
};

// An executor with tables filled by hand.
class ExecFixture : public ::testing::Test {
protected:
    TPSExec exec;

    std::uint32_t addType(std::unique_ptr<TPSTypeRec> t) {
        // calcSize runs before the record joins the table. Composite types point at element
        // records already there, so add those first.
        t->calcSize();
        exec.types().push_back(std::move(t));
        return static_cast<std::uint32_t>(exec.types().size() - 1);
    }
    std::uint32_t type(BT bt) { return addType(makeTypeRec(bt)); }
    const TPSTypeRec* typeRec(std::uint32_t i) { return exec.types()[i].get(); }
    std::uint32_t arrayOf(std::uint32_t elem) {
        return addType(std::make_unique<TPSTypeRec_Array>(typeRec(elem)));
    }
    std::uint32_t staticArrayOf(std::uint32_t elem, std::uint32_t n, std::int32_t low = 0) {
        return addType(std::make_unique<TPSTypeRec_StaticArray>(typeRec(elem), n, low));
    }
    std::uint32_t setOf(std::uint32_t bits) {
        return addType(std::make_unique<TPSTypeRec_Set>(bits));
    }
    std::uint32_t record(std::initializer_list<std::uint32_t> fields) {
        auto r = std::make_unique<TPSTypeRec_Record>();
        for (auto f : fields)
            r->fieldTypes.push_back(typeRec(f));
        return addType(std::move(r));
    }
    std::uint32_t global(std::uint32_t t) {
        exec.globalVars().pushType(typeRec(t));
        return exec.globalVars().count() - 1;
    }
    // Resolves the labels, so they must all be set before this call. The number returned is what
    // call() embeds.
    std::uint32_t proc(Code& c) {
        auto p = std::make_unique<TPSInternalProcRec>();
        p->body = c.finish();
        exec.procs().push_back(std::move(p));
        return static_cast<std::uint32_t>(exec.procs().size() - 1);
    }
    std::uint32_t hostProc(TPSProcHandler h, void* data1 = nullptr, std::string decl = {}) {
        auto p = std::make_unique<TPSExternalProcRec>();
        p->handler = h;
        // data1 reaches the handler as p.ext1; hostThrows reads a small integer from it.
        p->ext1 = data1;
        p->decl = std::move(decl);
        exec.procs().push_back(std::move(p));
        return static_cast<std::uint32_t>(exec.procs().size() - 1);
    }
    // Makes c the main procedure and marks the executor loaded.
    std::uint32_t setMain(Code& c) {
        // Earlier procedures stay, so numbers already built into c remain valid.
        const std::uint32_t n = proc(c);
        exec.setMainProcNo(n);
        exec.setLoaded();
        return n;
    }

    // Drops every procedure and makes c the only one, as main.
    std::uint32_t replaceMain(Code& c) {
        // Numbers returned by proc or hostProc before this no longer hold; types and globals are
        // kept.
        exec.procs().clear();
        return setMain(c);
    }

    void* gdata(std::uint32_t n) { return TPSStack::slotData(exec.globalVar(n)); }
    template <class T> T gv(std::uint32_t n) { return ld<T>(gdata(n)); }
    std::string gstr(std::uint32_t n) {
        return std::string(PSString::fromRaw(ld<char*>(gdata(n))).view());
    }
};

} // namespace nelvora::ps::test
