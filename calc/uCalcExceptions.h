#pragma once
// The calculator's failures. They mirror the classic hierarchy the rest of the program expects:
// every failure is an `Exception`; `EAbort` is the silent one (a menu action that catches it shows
// nothing); conversion and floating-point failures carry the usual texts.
//
// Messages are kept as std::string so that they may hold any byte, a NUL included (a missing ")"
// at the end of the text names the terminating character 0 in the message).

#include <stdexcept>
#include <string>
#include <utility>

namespace nelvora::calc {

class Exception : public std::runtime_error {
public:
    explicit Exception(std::string message)
        : std::runtime_error(message), message_(std::move(message)) {}
    // The whole message, embedded NUL bytes included (what() stops at the first NUL).
    const std::string& Message() const noexcept { return message_; }

private:
    std::string message_;
};

// Silent abort: callers that show errors to the user show nothing for it.
class EAbort : public Exception {
public:
    using Exception::Exception;
};

// A number text that the string-to-number conversion rejects.
class EConvertError : public Exception {
public:
    using Exception::Exception;
};

// Floating-point failures; the calculator raises them where the hardware would trap.
class EMathError : public Exception {
public:
    using Exception::Exception;
};
class EInvalidOp : public EMathError {
public:
    EInvalidOp() : EMathError("Invalid floating point operation") {}
};
class EZeroDivide : public EMathError {
public:
    EZeroDivide() : EMathError("Floating point division by zero") {}
};
class EOverflow : public EMathError {
public:
    EOverflow() : EMathError("Floating point overflow") {}
};

} // namespace nelvora::calc
