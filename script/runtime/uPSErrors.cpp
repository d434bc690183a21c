/*
 * Words the runtime errors and turns floating-point status flags into exceptions. errorText picks
 * the message for an error kind and formatOne puts the parameter in; valueTooLarge builds such a
 * parameter with megabytes and hands it to runError. Floating-point errors stay as flags until
 * fpuCheck looks at them, so fpuClear belongs before a calculation and fpuCheck after it. On
 * x86-64 only fpuRaise of the floating-point functions is defined here.
 */
#include "uPSErrors.h"

#include <cfenv>

namespace nelvora::ps {

namespace {

// "%s" replaced by the parameter, as a printf-style format with one string argument would.
std::string formatOne(std::string_view fmt, std::string_view param) {
    std::string out;
    // Only fmt is scanned, so a percent sign inside the parameter is copied unchanged. "%s: 5%%"
    // with "x" gives "x: 5%"; a percent sign before another character or at the end stays as it
    // is.
    for (std::size_t i = 0; i < fmt.size(); ++i) {
        if (fmt[i] == '%' && i + 1 < fmt.size()) {
            if (fmt[i + 1] == 's') {
                out.append(param);
                ++i;
                continue;
            }
            if (fmt[i + 1] == '%') {
                out.push_back('%');
                ++i;
                continue;
            }
        }
        out.push_back(fmt[i]);
    }
    return out;
}

} // namespace

std::string errorText(TIFException kind, std::string_view param) {
    using K = TIFException;
    switch (kind) {
    case K::ErNoError: return std::string(rps::NoError);
    case K::erCannotImport: {
        // The name ends at the first control byte: "Abc", a byte 2 and more text give "Abc". The
        // unsigned cast keeps bytes from 128 up, which could otherwise compare as negative.
        std::size_t cut = 0;
        while (cut < param.size() && static_cast<unsigned char>(param[cut]) >= 32)
            ++cut;
        return formatOne(rps::CannotImport, param.substr(0, cut));
    }
    case K::erInvalidType: return std::string(rps::InvalidType);
    case K::ErInternalError: return std::string(rps::InternalError);
    case K::erInvalidHeader: return std::string(rps::InvalidHeader);
    case K::erInvalidOpcode: return std::string(rps::InvalidOpcode);
    case K::erInvalidOpcodeParameter: return std::string(rps::InvalidOpcodeParameter);
    case K::erNoMainProc: return std::string(rps::NoMainProc);
    case K::erOutOfGlobalVarsRange: return std::string(rps::OutOfGlobalVarsRange);
    case K::erOutOfProcRange: return std::string(rps::OutOfProcRange);
    case K::ErOutOfRange: return std::string(rps::OutOfRange);
    case K::erOutOfStackRange: return std::string(rps::OutOfStackRange);
    case K::ErTypeMismatch: return std::string(rps::TypeMismatch);
    case K::erUnexpectedEof: return std::string(rps::UnexpectedEof);
    case K::erVersionError: return std::string(rps::VersionError);
    case K::ErDivideByZero: return std::string(rps::DivideByZero);
    case K::ErMathError: return std::string(rps::MathError);
    case K::erCouldNotCallProc:
        if (param.empty()) return std::string(rps::CouldNotCallProc);
        return std::string(rps::CouldNotCallProc) + " (" + std::string(param) + ")";
    case K::erOutofRecordRange: return std::string(rps::OutofRecordRange);
    case K::erOutOfMemory:
        // The size limit of script values names what was asked for.
        if (param.empty()) return std::string(rps::OutOfMemory);
        return std::string(rps::OutOfMemory) + ": " + std::string(param);
    case K::erException: return formatOne(rps::Exception, param);
    case K::erNullPointerException: return std::string(rps::NullPointerException);
    case K::erNullVariantError: return std::string(rps::NullVariantError);
    case K::erInterfaceNotSupported: return std::string(rps::InterfaceNotSupported);
    case K::erCustomError: return std::string(param);
    }
    return std::string(rps::UnknownError);
}

std::string megabytes(std::uint64_t bytes, std::uint64_t limit) {
    const auto mb = [](std::uint64_t b) { return (b + 500'000) / 1'000'000; };
    // A size just over the limit can round to the same number: 100,000,001 and 100,000,000 both
    // give 100, so the text becomes "more than 100 MB". The inner call passes the limit as both
    // arguments, so it goes no deeper.
    if (bytes > limit && mb(bytes) <= mb(limit)) return "more than " + megabytes(limit, limit);
    return std::to_string(mb(bytes)) + " MB";
}

void valueTooLarge(std::string_view what, std::uint64_t bytes) {
    runError(TIFException::erOutOfMemory, std::string(what) + " of " + megabytes(bytes) +
                                              " was asked for; the limit is " +
                                              megabytes(kMaxValueBytes));
}

#if defined(__x86_64__)
void fpuRaise(unsigned flags) {
    // Reset before throwing, or the next check would report the same error again. If several flags
    // are set, zero divide wins over invalid operation, and that over overflow.
    fpuReset();
    if (flags & 4) throw EZeroDivide();
    if (flags & 1) throw EInvalidOp();
    throw EOverflow();
}
#else
void fpuRaise(unsigned flags) {
    fpuReset();
    if (flags & FE_DIVBYZERO) throw EZeroDivide();
    if (flags & FE_INVALID) throw EInvalidOp();
    // fpuCheck calls this only with at least one of its three flags set, so overflow is what
    // remains.
    throw EOverflow();
}

void fpuReset() noexcept {
    std::feclearexcept(FE_DIVBYZERO | FE_INVALID | FE_OVERFLOW);
}

void fpuClear() noexcept {
    fpuReset();
}

void fpuCheck() {
    const int raised = std::fetestexcept(FE_DIVBYZERO | FE_INVALID | FE_OVERFLOW);
    if (raised) fpuRaise(static_cast<unsigned>(raised));
}
#endif

} // namespace nelvora::ps
