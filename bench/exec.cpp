// Executor throughput on tight loops: integer arithmetic, double arithmetic, array indexing and
// string building. Reports instructions per second and the heap allocations the run loop made
// per instruction (operator new is counted; the loop itself must make none).

#include "alloc_counter.h"
#include "uPSOpcodes.h"
#include "uPSRuntime.h"
#include "uPSStream.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

using namespace nelvora;
using namespace nelvora::ps;
using BT = TPSBaseType;
using Op = TPSOpcode;

constexpr std::uint32_t kIterations = 100000;

class Loop {
public:
    std::uint32_t type(BT bt) {
        auto t = makeTypeRec(bt);
        t->calcSize();
        exec.types().push_back(std::move(t));
        return static_cast<std::uint32_t>(exec.types().size() - 1);
    }
    std::uint32_t arrayOf(std::uint32_t elem) {
        auto t = std::make_unique<TPSTypeRec_Array>(exec.types()[elem].get());
        t->calcSize();
        exec.types().push_back(std::move(t));
        return static_cast<std::uint32_t>(exec.types().size() - 1);
    }
    std::uint32_t global(std::uint32_t t) {
        exec.globalVars().pushType(exec.types()[t].get());
        return exec.globalVars().count() - 1;
    }
    template <class T> void constant(std::uint32_t t, T v) {
        EmitConstRefHead(w, t);
        w.Bytes(std::string_view(reinterpret_cast<const char*>(&v), sizeof v));
    }
    void finish() {
        auto p = std::make_unique<TPSInternalProcRec>();
        p->body = w.Data();
        exec.procs().push_back(std::move(p));
        exec.setMainProcNo(0);
        exec.setLoaded();
    }
    // Loop tail: i := i + 1; flag := i < N; jump back to top while flag.
    void loopTail(std::uint32_t i, std::uint32_t s32, std::uint32_t flag, std::size_t top) {
        EmitOpcode(w, Op::opInc);
        EmitVarRef(w, i);
        EmitOpcode(w, Op::opCompare);
        w.U8(static_cast<std::uint8_t>(TPSCompareOp::cmpLess));
        EmitVarRef(w, flag);
        EmitVarRef(w, i);
        constant(s32, static_cast<std::int32_t>(kIterations));
        EmitOpcode(w, Op::opJumpTrue);
        const std::size_t at = w.Size();
        w.U32(0);
        EmitVarRef(w, flag);
        w.PatchU32(at, static_cast<std::uint32_t>(top - w.Size()));
        EmitOpcode(w, Op::opReturn);
    }
    void calc(TPSCalcOp op, std::uint32_t dest) {
        EmitOpcode(w, Op::opCalc);
        w.U8(static_cast<std::uint8_t>(op));
        EmitVarRef(w, dest);
    }

    TPSExec exec;
    TPSByteWriter w;
};

// One loop benchmark: a 32-bit counter i, the body, and the loop tail on a flag. The body adds
// its own types and globals (after i, before the flag) and emits its instructions.
struct LoopCase {
    const char* name;
    std::uint32_t instrPerIteration; // with the loop tail's three
    void (*body)(Loop& l, std::uint32_t s32, std::uint32_t i);
};

const LoopCase kLoops[] = {
    // s := s + i; s := s xor i; loop.
    {"BM_IntegerArithmetic", 5,
     [](Loop& l, std::uint32_t s32, std::uint32_t i) {
         const std::uint32_t s = l.global(s32);
         l.calc(TPSCalcOp::calcAdd, s);
         EmitVarRef(l.w, i);
         l.calc(TPSCalcOp::calcXor, s);
         EmitVarRef(l.w, i);
     }},
    // d := d * 0.999; d := d + i; loop.
    {"BM_DoubleArithmetic", 5,
     [](Loop& l, std::uint32_t, std::uint32_t i) {
         const std::uint32_t dbl = l.type(BT::BaseDouble);
         const std::uint32_t d = l.global(dbl);
         l.calc(TPSCalcOp::calcMul, d);
         l.constant(dbl, 0.999);
         l.calc(TPSCalcOp::calcAdd, d);
         EmitVarRef(l.w, i);
     }},
    // a[i mod 64] := a[i mod 64] + i through an index variable; loop.
    {"BM_ArrayIndexing", 6,
     [](Loop& l, std::uint32_t s32, std::uint32_t i) {
         const std::uint32_t arrT = l.arrayOf(s32);
         const std::uint32_t k = l.global(s32), a = l.global(arrT);
         arraySetLength(*static_cast<void**>(TPSStack::slotData(l.exec.globalVar(a))),
                        l.exec.types()[s32].get(), 64);
         EmitOpcode(l.w, Op::opAssign); // k := i
         EmitVarRef(l.w, k);
         EmitVarRef(l.w, i);
         l.calc(TPSCalcOp::calcAnd, k); // k := k and 63
         l.constant(s32, std::int32_t{63});
         EmitOpcode(l.w, Op::opCalc); // a[k] := a[k] + i
         l.w.U8(0);
         EmitVarIndexRef(l.w, a, k);
         EmitVarRef(l.w, i);
     }},
    // s := s + 'x' (allocates: the string grows), then reset s every 256 rounds.
    {"BM_StringBuilding", 7,
     [](Loop& l, std::uint32_t s32, std::uint32_t i) {
         const std::uint32_t str = l.type(BT::BaseString), chr = l.type(BT::BaseChar);
         const std::uint32_t s = l.global(str), k = l.global(s32);
         l.calc(TPSCalcOp::calcAdd, s);
         l.constant(chr, 'x');
         EmitOpcode(l.w, Op::opAssign); // k := i and 255
         EmitVarRef(l.w, k);
         EmitVarRef(l.w, i);
         l.calc(TPSCalcOp::calcAnd, k);
         l.constant(s32, std::int32_t{255});
         EmitOpcode(l.w, Op::opJumpTrue); // when k = 0: s := ''
         const std::size_t at = l.w.Size();
         l.w.U32(0);
         EmitVarRef(l.w, k);
         const std::size_t from = l.w.Size();
         EmitOpcode(l.w, Op::opAssign);
         EmitVarRef(l.w, s);
         EmitConstRefHead(l.w, str);
         l.w.U32(0);
         l.w.PatchU32(at, static_cast<std::uint32_t>(l.w.Size() - from));
     }},
};

void BM_Loop(benchmark::State& state, const LoopCase* c) {
    Loop l;
    const std::uint32_t s32 = l.type(BT::BaseS32), u8 = l.type(BT::BaseU8);
    const std::uint32_t i = l.global(s32);
    const std::size_t top = l.w.Size();
    c->body(l, s32, i);
    const std::uint32_t flag = l.global(u8);
    l.loopTail(i, s32, flag, top);
    l.finish();

    std::size_t allocs = 0;
    std::uint64_t instructions = 0;
    for (auto _ : state) {
        std::memset(TPSStack::slotData(l.exec.globalVar(i)), 0, 4);
        const std::size_t before = gAllocations.load();
        if (!l.exec.run()) state.SkipWithError(l.exec.exceptionMessage().c_str());
        allocs += gAllocations.load() - before;
        instructions += std::uint64_t{kIterations} * c->instrPerIteration;
    }
    state.counters["instr/s"] =
        benchmark::Counter(static_cast<double>(instructions), benchmark::Counter::kIsRate);
    state.counters["allocs/instr"] =
        static_cast<double>(allocs) / static_cast<double>(instructions);
}

const bool kRegistered = [] {
    for (const auto& c : kLoops)
        benchmark::RegisterBenchmark(c.name, BM_Loop, &c);
    return true;
}();

} // namespace
