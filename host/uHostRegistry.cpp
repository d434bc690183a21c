/*
 * Binds the routines a script can call to native code. Thin wrappers adapt the script-side
 * arguments and pass the call on to the filter engine or to the THostOutput object, while the math
 * functions and the formatter go into the table directly. HostRoutines pairs each wrapper with its
 * declaration text, and RegisterHostFunctions walks that table to pass every entry to the
 * registrar. Plain wrappers that need the window find it through ActiveHost, whereas method
 * wrappers receive it as self.
 */
#include "uHostRegistry.h"

#include "uCalcExceptions.h"
#include "uHostMath.h"
#include "uHostOutput.h"
#include "uIIR.h"
#include "uPSBridge.h"
#include "uPSStrings.h"

#include <stdexcept>
#include <string>

namespace nelvora::host {
namespace {

// --- plain routines ---

double HostIIR(std::int32_t* v, double x0) {
    return IIR(v, x0);
}
void HostIIRinit(std::int32_t* v, std::int32_t xs, std::int32_t ys, const double* yi,
                 std::int64_t yiHigh) {
    // yiHigh is the last index, not a count: three start values arrive as 2 and an empty array as
    // -1, which IIRinit turns into zero values to copy.
    IIRinit(v, xs, ys, yi, yiHigh);
}
std::int32_t HostGetSampleRate() {
    THostOutput* host = ActiveHost();
    // A plain routine gets no instance, so the window has to be set with SetActiveHost before a
    // script calls this.
    if (!host) throw std::logic_error("GetSampleRate: no host window");
    return host->GetSampleRate();
}
bool HostIIROut(std::int32_t* v, double x0) {
    // The filter result is truncated toward zero before it goes to OutData, so 2.9 is output as 2
    // and -2.9 as -2.
    return IIROut(v, x0);
}

// --- methods of the main window ---

bool HostOutData(THostOutput* self, std::int32_t y) {
    return self->OutData(y);
}
bool HostIsStop(THostOutput* self) {
    return self->isStop();
}
void HostMsg(THostOutput* self, const ps::PSString& msg) {
    self->Msg(std::string(msg.view()));
}
void HostSetMode(THostOutput* self, std::int32_t rate, std::int32_t bufSize) {
    self->SetMode(rate, bufSize);
}
double HostCmd(THostOutput* self, const ps::PSString& md) {
    try {
        return self->cmd(md.view());
    } catch (const calc::EMathError&) {
        throw; // the bridge reports these as the script's math errors
    } catch (const calc::TCalcMessage& e) {
        // what() would end the message at an embedded character 0 (a missing ")" at the end
        // of the text names that character); the run error carries the whole text.
        throw ps::TPSRunError{ps::TIFException::erException, e.Message()};
    }
}

// The cast drops the signature, so the compiler can't check a routine against its declaration
// text. Change both together, or the executor passes arguments the function doesn't expect.
template <class R, class... A> void* Code(R (*fn)(A...)) {
    return reinterpret_cast<void*>(fn);
}

constexpr auto P = THostRoutineKind::Plain;
constexpr auto M = THostRoutineKind::Method;

} // namespace

std::span<const THostRoutine> HostRoutines() {
    // Built on the first call and kept until the program ends, so the returned span stays valid.
    // Entries that name no handler get a null one.
    static const THostRoutine routines[] = {
        {"function IIR(var v:Integer;x0:Extended):Extended; ", Code(HostIIR), P,
         &CallFilterRoutine},
        {"procedure IIRinit(var v:Integer; xs, ys: Integer; yi: array of Extended); ",
         Code(HostIIRinit), P, &CallFilterRoutine},
        {"function GetSampleRate():Integer;", Code(HostGetSampleRate), P},
        {"function IIROut(var v:Integer;x0:Extended): Boolean;", Code(HostIIROut), P,
         &CallFilterRoutine},
        {"function Exp(E:Extended ): Extended;", Code(Exp), P},
        {"function Sqr(E:Extended): Extended;", Code(Sqr), P},
        {"function ArcTan(E:Extended): Extended;", Code(ArcTan), P},
        {"function Ln(E:Extended): Extended;", Code(Ln), P},
        {"function Frac(E: Extended): Extended;", Code(Frac), P},
        {"function Log10(x :Extended) : Extended;", Code(Log10), P},
        {"function Log2(x :Extended) : Extended;", Code(Log2), P},
        {"function LogN(n,x :Extended) : Extended;", Code(LogN), P},
        {"function Hypot(x,y :Extended) : Extended;", Code(Hypot), P},
        {"function IntPower(base :Extended;const exponent : Integer) : Extended;", Code(IntPower),
         P},
        {"function Power(base,exponent :Extended) : Extended;", Code(Power), P},
        {"function Tan(x : Extended) : Extended;", Code(Tan), P},
        {"function Cotan(x : Extended) : Extended;", Code(Cotan), P},
        {"function ArcCos(x : Extended) : Extended;", Code(ArcCos), P},
        {"function ArcSin(x : Extended) : Extended;", Code(ArcSin), P},
        {"function ArcTan2(y,x : Extended) : Extended;", Code(ArcTan2), P},
        {"function Format (Const Fmt:String; const Args:Array of const):String;",
         Code(ps::HostFormat), P},
        {"function OutData( y: Integer):boolean;   ", Code(HostOutData), M},
        {"function  isStop():boolean ", Code(HostIsStop), M},
        {"procedure Msg(const msg: string); ", Code(HostMsg), M},
        {"procedure SetMode(rate,bufSize: Integer);", Code(HostSetMode), M},
        {"function cmd(const md: String): Extended;", Code(HostCmd), M},
    };
    return routines;
}

void RegisterHostFunctions(const THostRegistrar& registrar, THostOutput& host) {
    for (const THostRoutine& r : HostRoutines()) {
        // The handler is tested before the kind, and that path passes no instance. A Method entry
        // given a handler would therefore lose its self argument.
        if (r.handler)
            registrar.addHostFunctionWithHandler(r.code, r.declaration, r.handler);
        else if (r.kind == THostRoutineKind::Plain)
            registrar.addHostFunction(r.code, r.declaration);
        else
            registrar.addHostMethod(&host, r.code, r.declaration);
    }
}

} // namespace nelvora::host
