#pragma once
// The calculator's failures, as the application's shared exception classes, so that an event
// handler treats them like any other: EAbort (unknown names, missing parentheses) stays silent,
// everything else is an Exception with a message.
//
// Each also keeps its whole message as a std::string: a missing ")" at the end of the text names
// the terminating character 0 in the message, and what() stops at that byte.

#include <string>
#include <utility>

#include "Exceptions.h"

namespace nelvora::calc {

// The full text of a calculator failure, embedded NUL bytes included.
class TCalcMessage {
public:
    const std::string& Message() const noexcept { return message_; }

protected:
    explicit TCalcMessage(std::string message) : message_(std::move(message)) {}
    ~TCalcMessage() = default;

private:
    std::string message_;
};

template <class Base> class TCalcError : public Base, public TCalcMessage {
public:
    explicit TCalcError(const std::string& message) : Base(message), TCalcMessage(message) {}
};

// Unknown names, unknown functions, missing ")", "++" without a name: the silent abort.
using ECalcAbort = TCalcError<nelvora::EAbort>;
// Nothing readable where a value is needed (" is not numeric ").
using ECalcError = TCalcError<nelvora::Exception>;
// A decimal number that the string-to-float conversion rejects.
using ECalcConvertError = TCalcError<nelvora::EConvertError>;

// Floating-point failures, raised where a trapping FPU would have refused the operation.
class EMathError : public TCalcError<nelvora::Exception> {
public:
    using TCalcError::TCalcError;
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
