#pragma once
// The IIR filter engine: a script declares its own filter record
//
//   var d: record  xs,ys:Integer;  y,b,x,a:array of  Extended;end;
//
// and passes its first field by reference ("var v:Integer"); the host reaches the whole record
// from that address and works on it in place. Offsets: xs 0, ys 4, then four dynamic-array
// references of 8 bytes each (y 8, b 16, x 24, a 32), records being packed without padding. The
// arrays use the runtime's own dynamic-array layout, so the host resizes them with the runtime's
// operations and reads their elements directly.
//
// One step computes  s(n) = sum b[i]*s(n-1-i), i < ys  +  sum a[i]*u(n-i), i < xs.
// y[0] is the latest output and x[0] the current input; a feedback coefficient enters with its
// own sign (a resonator with pole radius r needs b[1] = -r*r).

#include "uPSRuntime.h"

#include <cstdint>
#include <stdexcept>

namespace nelvora::host {

// A record whose fields do not describe a usable filter (ys < 1, or arrays shorter than the tap
// counts because the script changed them after IIRinit), or a first argument that is not the xs
// field of a filter record at all. The host call bridge reports it as a runtime exception that
// ends the script.
class EIIRStateError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Sets the record up: xs and ys stored, a and x sized to xs, b and y to ys (kept elements keep
// their values, new ones are 0), x and y cleared, then y[i] := yi[i] for the initial output
// history. yi is the script's open array: its first element and its high bound. Initial values
// beyond ys have no place and are ignored. Negative tap counts raise EIIRStateError.
void IIRinit(std::int32_t* v, std::int32_t xs, std::int32_t ys, const double* yi,
             std::int64_t yiHigh);

// One filter step with input x0; returns the new output. No allocation. A non-finite result
// raises the host's floating-point error (an unstable filter overflowed).
double IIR(std::int32_t* v, double x0);

// One step whose output, truncated toward zero, goes to OutData of the active host; returns what
// OutData returns. Outputs beyond the 32-bit range are passed on as the nearest 32-bit value
// (OutData clamps them to 16 bits anyway).
bool IIROut(std::int32_t* v, double x0);

// True for a record laid out as a filter: two 32-bit Integers, then four dynamic arrays of
// 8-byte floats (Extended or Double); fields after these are the script's own.
bool IsFilterRecord(const ps::TPSTypeRec& type);

// The executor's handler for IIR, IIRinit and IIROut, registered with their code addresses in
// place of the plain host call. The routines reach the whole record from the address of its
// first field, so the first argument must refer to the xs field of a filter record (a global, a
// local, a var parameter or an element of an array); anything else ends the run with an
// EIIRStateError naming the routine, before a byte beside the variable is touched. Then the
// routine is called through the host call bridge as any host routine is.
bool CallFilterRoutine(ps::TPSExec& exec, ps::TPSExternalProcRec& proc, ps::TPSStack& globals,
                       ps::TPSStack& stack);

} // namespace nelvora::host
