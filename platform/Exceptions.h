#pragma once
// The exception classes the application layers share. Event handlers let them escape: the Qt
// layer shows every exception that leaves a handler in an error dialog, except EAbort, which is
// the silent way to abandon an action (the calculator uses it for unknown names).

#include <stdexcept>
#include <string>

namespace nelvora {

class Exception : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Abandons the current action without any message.
class EAbort : public Exception {
public:
    EAbort() : Exception("Operation aborted") {}
    using Exception::Exception;
};

// A text that is not a valid number, colour or format.
class EConvertError : public Exception {
public:
    using Exception::Exception;
};

// A file that cannot be opened, read or written.
class EFileError : public Exception {
public:
    using Exception::Exception;
};

} // namespace nelvora
