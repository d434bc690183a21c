#include "uIIR.h"

#include "uHostErrors.h"
#include "uHostOutput.h"
#include "uPSBridge.h"
#include "uPSReferences.h"
#include "uPSUtils.h"
#include "uPSValues.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace nelvora::host {
namespace {

// Field offsets of the script's filter record.
constexpr std::size_t kXs = 0, kYs = 4, kY = 8, kB = 16, kX = 24, kA = 32;

const ps::TPSTypeRec* DoubleType() {
    static const ps::TPSTypeRec* type = [] {
        static ps::TPSTypeRec t(TPSBaseType::BaseDouble);
        t.calcSize();
        return &t;
    }();
    return type;
}

// The record may sit at any address (records are packed), so fields are read and written through
// memcpy.
std::int32_t Int(const std::byte* rec, std::size_t off) {
    return ps::ld<std::int32_t>(rec + off);
}
double* Array(const std::byte* rec, std::size_t off) {
    return static_cast<double*>(ps::ld<void*>(rec + off));
}
std::int64_t Length(const std::byte* rec, std::size_t off) {
    return ps::RawArray::length(Array(rec, off));
}

// SetLength on the array field at off, then all elements := 0 when clear is set.
void Resize(std::byte* rec, std::size_t off, std::int32_t n, bool clear) {
    void* slot = ps::ld<void*>(rec + off);
    ps::arraySetLength(slot, DoubleType(), static_cast<std::size_t>(n));
    ps::st<void*>(rec + off, slot);
    if (clear && slot) std::memset(slot, 0, static_cast<std::size_t>(n) * sizeof(double));
}

// The routine's name as the learner writes it, for the error message.
std::string RoutineName(std::string_view upper) {
    for (std::string_view name : {"IIRinit", "IIROut", "IIR"})
        if (FastUpperCase(name) == upper) return std::string(name);
    return std::string(upper);
}

} // namespace

bool IsFilterRecord(const ps::TPSTypeRec& type) {
    using BT = TPSBaseType;
    if (type.baseType() != BT::BaseRecord) return false;
    const auto& r = static_cast<const ps::TPSTypeRec_Record&>(type);
    if (r.fieldTypes.size() < 6) return false;
    for (std::size_t i = 0; i < 6; ++i) {
        const ps::TPSTypeRec* f = r.fieldTypes[i];
        if (i < 2) {
            if (f->baseType() != BT::BaseS32) return false;
            continue;
        }
        if (f->baseType() != BT::BaseArray) return false;
        const ps::TPSTypeRec* e = static_cast<const ps::TPSTypeRec_Array*>(f)->elementType;
        if (!e || (e->baseType() != BT::BaseDouble && e->baseType() != BT::BaseExtended))
            return false;
    }
    return true;
}

namespace {

// The first argument of a filter routine that is not the one the memo accepted: looked up in
// full, remembered when it is a global, refused with the routine's name otherwise.
[[gnu::noinline]] void CheckFilterArgument(ps::TPSExternalProcRec& proc, ps::TPSStack& globals,
                                           ps::TPSStack& stack, std::byte* slot) {
    const auto ref = ps::ld<ps::TPSPointerValue>(ps::TPSStack::slotData(slot));
    if (!ps::referenceStartsValue(ref, globals, stack, &IsFilterRecord))
        throw EIIRStateError(RoutineName(proc.name) +
                             ": the first argument must be the xs field of a filter record "
                             "(record xs, ys: Integer; y, b, x, a: array of Extended; end)");
    if (globals.contains(ref.data)) {
        proc.handlerMemo[0] = ref.data;
        proc.handlerMemo[1] = globals.count() ? globals.item(0) : nullptr;
    }
}

} // namespace

bool CallFilterRoutine(ps::TPSExec&, ps::TPSExternalProcRec& proc, ps::TPSStack& globals,
                       ps::TPSStack& stack) {
    // The arguments are on top of the stack, the first one pushed last, below the result.
    const std::string_view modes = proc.decl;
    if (modes.size() < 2) return false;
    const std::uint32_t above = modes[0] != 0 ? 1 : 0;
    if (stack.count() < modes.size() - 1 + above) return false;
    std::byte* slot = stack.item(stack.count() - 1 - above);
    if (ps::TPSStack::slotType(slot)->baseType() != TPSBaseType::BasePointer) return false;
    // A lesson steps the same global filter sample after sample. A global's place and type are
    // fixed while the script is loaded, so once accepted it is not looked up again; the memo
    // lives in the routine's record, which goes with the loaded script.
    const void* data = ps::ld<void*>(static_cast<std::byte*>(ps::TPSStack::slotData(slot)) +
                                     offsetof(ps::TPSPointerValue, data));
    const void* globalsBase = globals.count() ? globals.item(0) : nullptr;
    if (!data || data != proc.handlerMemo[0] || globalsBase != proc.handlerMemo[1])
        CheckFilterArgument(proc, globals, stack, slot);
    return ps::CallHostRoutine(proc, stack);
}

void IIRinit(std::int32_t* v, std::int32_t xs, std::int32_t ys, const double* yi,
             std::int64_t yiHigh) {
    if (xs < 0 || ys < 0) throw EIIRStateError("IIRinit: negative number of taps");
    auto* rec = reinterpret_cast<std::byte*>(v);
    // yi is passed by value: take a copy before the arrays change (it may be one of them).
    const std::vector<double> initial(yi, yi + std::max<std::int64_t>(yiHigh + 1, 0));
    ps::st(rec + kXs, xs);
    ps::st(rec + kYs, ys);
    Resize(rec, kA, xs, false);
    Resize(rec, kX, xs, true);
    Resize(rec, kB, ys, false);
    Resize(rec, kY, ys, true);
    double* y = Array(rec, kY);
    const std::size_t n = std::min<std::size_t>(initial.size(), static_cast<std::size_t>(ys));
    std::copy_n(initial.begin(), n, y);
    if (THostOutput* host = ActiveHost()) host->Filters.NoteInit(v, host->CurrentRow());
}

namespace {

// Moves the n values of a delay line one place on (p[0] is then free for the newest). Most
// lesson filters are second order: their one move is a plain copy, not a library call.
void ShiftDelayLine(double* p, std::int32_t n) {
    if (n == 2)
        p[1] = p[0];
    else if (n > 2)
        std::memmove(p + 1, p, static_cast<std::size_t>(n - 1) * sizeof(double));
}

} // namespace

double IIR(std::int32_t* v, double x0) {
    const auto* rec = reinterpret_cast<const std::byte*>(v);
    const std::int32_t xs = Int(rec, kXs);
    const std::int32_t ys = Int(rec, kYs);
    // The script owns the record and may have changed it since IIRinit: never step past an array.
    if (ys < 1) throw EIIRStateError("IIR: the filter has no feedback tap (ys < 1)");
    if (Length(rec, kY) < ys || Length(rec, kB) < ys ||
        (xs > 0 && (Length(rec, kX) < xs || Length(rec, kA) < xs)))
        throw EIIRStateError("IIR: arrays shorter than xs/ys");

    double* y = Array(rec, kY);
    const double* b = Array(rec, kB);
    double acc = 0.0;
    for (std::int32_t i = 0; i < ys; ++i)
        acc += b[i] * y[i];
    ShiftDelayLine(y, ys);
    if (xs > 0) {
        double* x = Array(rec, kX);
        const double* a = Array(rec, kA);
        x[0] = x0;
        for (std::int32_t i = 0; i < xs; ++i)
            acc += a[i] * x[i];
        ShiftDelayLine(x, xs);
    }
    y[0] = acc;
    if (THostOutput* host = ActiveHost())
        host->Filters.NoteStep(v, {Array(rec, kA), static_cast<std::size_t>(xs)},
                               {b, static_cast<std::size_t>(ys)});
    // Sums and products of finite values stay finite unless something overflowed (or was
    // invalid), so one test of the result stands in for the FPU trap.
    if (!std::isfinite(acc)) {
        RaiseFpuFlags(std::fetestexcept(kFpuErrorFlags));
        RaiseFpuFlags(std::isnan(acc) ? FE_INVALID : FE_OVERFLOW);
    }
    return acc;
}

bool IIROut(std::int32_t* v, double x0) {
    const double s = IIR(v, x0);
    THostOutput* host = ActiveHost();
    if (!host) throw std::logic_error("IIROut: no host window");
    const double t = std::clamp(std::trunc(s), -2147483648.0, 2147483647.0);
    return host->OutData(static_cast<std::int32_t>(t));
}

} // namespace nelvora::host
