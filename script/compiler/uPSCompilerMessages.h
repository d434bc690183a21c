#pragma once
// Compiler messages: errors, hints and warnings with their codes, the replaceable texts they
// are rendered from, and the list the compiler collects them in.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace nelvora {

// Replaceable texts ------------------------------------------------------------------------
// Every message text of the compiler is a resource string named rps_..., grouped under the
// module name "upscompiler"; a translation replaces them by identifier without touching code.

inline constexpr std::string_view kCompilerResourceModule = "upscompiler";

// The current text of a resource string (a replacement if one is set, else the built-in
// text); "" for an unknown identifier.
std::string CompilerResourceString(std::string_view id);
// Replaces the text of a known identifier; false (and nothing changed) for an unknown one.
bool SetCompilerResourceString(std::string_view id, std::string_view text);
// Drops every replacement.
void ResetCompilerResourceStrings();
// The built-in identifiers, in table order.
std::vector<std::string_view> CompilerResourceStringIds();
// Replaces "%s" in text by param (the param is inserted as it stands) and "%%" by "%".
std::string FormatMessageText(std::string_view text, std::string_view param);

// Codes ------------------------------------------------------------------------------------

enum class TPSPascalCompilerErrorType : std::uint8_t {
    ecUnknownIdentifier = 0,
    ecIdentifierExpected = 1,
    ecCommentError = 2,
    ecStringError = 3,
    ecCharError = 4,
    ecSyntaxError = 5,
    ecUnexpectedEndOfFile = 6,
    ecSemicolonExpected = 7,
    ecBeginExpected = 8,
    ecPeriodExpected = 9,
    ecDuplicateIdentifier = 10,
    ecColonExpected = 11,
    ecUnknownType = 12,
    ecCloseRoundExpected = 13,
    ecTypeMismatch = 14,
    ecInternalError = 15,
    ecAssignmentExpected = 16,
    ecThenExpected = 17,
    ecDoExpected = 18,
    ecNoResult = 19,
    ecOpenRoundExpected = 20,
    ecCommaExpected = 21,
    ecToExpected = 22,
    ecIsExpected = 23,
    ecOfExpected = 24,
    ecCloseBlockExpected = 25,
    ecVariableExpected = 26,
    ecStringExpected = 27,
    ecEndExpected = 28,
    ecUnSetLabel = 29,
    ecNotInLoop = 30,
    ecInvalidJump = 31,
    ecOpenBlockExpected = 32,
    ecWriteOnlyProperty = 33,
    ecReadOnlyProperty = 34,
    ecClassTypeExpected = 35,
    ecCustomError = 36, // the parameter is the whole text
    ecDivideByZero = 37,
    ecMathError = 38,
    ecUnsatisfiedForward = 39,
    ecForwardParameterMismatch = 40,
    ecInvalidNumberOfParameters = 41,
    ecUnclosedAttributes = 42,
};

enum class TPSPascalCompilerHintType : std::uint8_t {
    ehVariableNotUsed = 0,
    ehFunctionNotUsed = 1,
    ehCustomHint = 2, // the parameter is the whole text
};

enum class TPSPascalCompilerWarningType : std::uint8_t {
    ewCalculationAlwaysEvaluatesTo = 0,
    ewIsNotNeeded = 1,
    ewAbstractClass = 2,
    ewCustomWarning = 3, // the parameter is the whole text
};

// Messages ---------------------------------------------------------------------------------

// A source position: 1-based row, 1-based byte column, 0-based byte offset.
struct TPSSourcePos {
    std::uint32_t row = 0;
    std::uint32_t col = 0;
    std::uint32_t pos = 0;
};

class TPSPascalCompilerMessage {
public:
    virtual ~TPSPascalCompilerMessage() = default;

    // The kind word: "Error", "Hint" or "Warning".
    virtual std::string ErrorType() const = 0;
    // "[Kind] module(row:col): text".
    virtual std::string MessageToString() const;
    // The text alone, with the parameter inserted.
    virtual std::string ShortMessageToString() const = 0;

    std::uint32_t Row() const { return row_; }
    std::uint32_t Col() const { return col_; }
    std::uint32_t Pos() const { return pos_; }
    const std::string& ModuleName() const { return moduleName_; }
    const std::string& Param() const { return param_; }

    // The compiler moves a message to a more precise place (an operand) after making it.
    void SetPosition(const TPSSourcePos& at) {
        row_ = at.row;
        col_ = at.col;
        pos_ = at.pos;
    }
    void SetParam(std::string_view param) { param_ = param; }
    // The preprocessor names the file a message belongs to.
    void SetModuleName(std::string_view name) { moduleName_ = name; }

protected:
    TPSPascalCompilerMessage(const TPSSourcePos& at, std::string_view moduleName,
                             std::string_view param)
        : row_(at.row), col_(at.col), moduleName_(moduleName), param_(param), pos_(at.pos) {}

private:
    std::uint32_t row_;
    std::uint32_t col_;
    std::string moduleName_;
    std::string param_;
    std::uint32_t pos_;
};

class TPSPascalCompilerError final : public TPSPascalCompilerMessage {
public:
    TPSPascalCompilerError(const TPSSourcePos& at, std::string_view moduleName,
                           TPSPascalCompilerErrorType code, std::string_view param)
        : TPSPascalCompilerMessage(at, moduleName, param), code_(code) {}
    std::string ErrorType() const override;
    std::string ShortMessageToString() const override;
    TPSPascalCompilerErrorType Code() const { return code_; }

private:
    TPSPascalCompilerErrorType code_;
};

class TPSPascalCompilerHint final : public TPSPascalCompilerMessage {
public:
    TPSPascalCompilerHint(const TPSSourcePos& at, std::string_view moduleName,
                          TPSPascalCompilerHintType code, std::string_view param)
        : TPSPascalCompilerMessage(at, moduleName, param), code_(code) {}
    std::string ErrorType() const override;
    std::string ShortMessageToString() const override;
    TPSPascalCompilerHintType Code() const { return code_; }

private:
    TPSPascalCompilerHintType code_;
};

class TPSPascalCompilerWarning final : public TPSPascalCompilerMessage {
public:
    TPSPascalCompilerWarning(const TPSSourcePos& at, std::string_view moduleName,
                             TPSPascalCompilerWarningType code, std::string_view param)
        : TPSPascalCompilerMessage(at, moduleName, param), code_(code) {}
    std::string ErrorType() const override;
    std::string ShortMessageToString() const override;
    TPSPascalCompilerWarningType Code() const { return code_; }

private:
    TPSPascalCompilerWarningType code_;
};

// The compiler's message list, in insertion order. The compiler's own MakeError(module,
// code, param) passes the current token's position to the Make functions here; each returns
// the new message so the caller can still move it.
class TPSCompilerMessageList {
public:
    TPSPascalCompilerError& MakeError(const TPSSourcePos& at, std::string_view moduleName,
                                      TPSPascalCompilerErrorType code, std::string_view param);
    TPSPascalCompilerHint& MakeHint(const TPSSourcePos& at, std::string_view moduleName,
                                    TPSPascalCompilerHintType code, std::string_view param);
    TPSPascalCompilerWarning& MakeWarning(const TPSSourcePos& at, std::string_view moduleName,
                                          TPSPascalCompilerWarningType code,
                                          std::string_view param);

    std::size_t MessageCount() const { return messages_.size(); }
    // nullptr for an index past the end.
    const TPSPascalCompilerMessage* Message(std::size_t index) const {
        return index < messages_.size() ? messages_[index].get() : nullptr;
    }
    TPSPascalCompilerMessage* Message(std::size_t index) {
        return index < messages_.size() ? messages_[index].get() : nullptr;
    }
    bool HasErrors() const;
    void Clear() { messages_.clear(); }

private:
    std::vector<std::unique_ptr<TPSPascalCompilerMessage>> messages_;
};

} // namespace nelvora
