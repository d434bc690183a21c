/*
 * Turns compiler errors, hints and warnings into readable text and collects them in order. A
 * message holds only its code, position, module name and parameter; its wording is looked up each
 * time it is asked for. That lookup goes from code to text identifier, then to a replacement or
 * the built-in text, and last the parameter is put in. The replacements are one table shared by
 * the whole program, so setting or resetting them also changes how messages already in a list
 * read.
 */
#include "uPSCompilerMessages.h"

#include <algorithm>
#include <array>
#include <map>

namespace nelvora {

namespace {

// One row of the built-in table. Both views point at string literals, so they stay valid for the
// whole run and can be handed out without copying.
struct TPSResourceString {
    std::string_view id;
    std::string_view text;
};

// The built-in texts of the "upscompiler" module.
constexpr TPSResourceString kStrings[] = {
    // Error messages, by error code (36 has no text: the parameter is the message).
    {"rps_unknownidentifier", "Unknown identifier '%s'"},
    {"rps_identifierexpected", "Identifier expected"},
    {"rps_commenterror", "Comment error"},
    {"rps_stringerror", "String error"},
    {"rps_charerror", "Char error"},
    {"rps_syntaxerror", "Syntax error"},
    {"rps_eof", "Unexpected end of file"},
    {"rps_semicolonexpected", "Semicolon (';') expected"},
    {"rps_beginexpected", "'BEGIN' expected"},
    {"rps_periodexpected", "period ('.') expected"},
    {"rps_duplicateident", "Duplicate identifier '%s'"},
    {"rps_colonexpected", "colon (':') expected"},
    {"rps_unknowntype", "Unknown type '%s'"},
    {"rps_closeroundexpected", "Closing parenthesis expected"},
    {"rps_typemismatch", "Type mismatch"},
    {"rps_internalerror", "Internal error (%s)"},
    {"rps_assignmentexpected", "Assignment expected"},
    {"rps_thenexpected", "'THEN' expected"},
    {"rps_doexpected", "'DO' expected"},
    {"rps_noresult", "No result"},
    {"rps_openroundexpected", "opening parenthesis ('(')expected"},
    {"rps_commaexpected", "comma (',') expected"},
    {"rps_toexpected", "'TO' expected"},
    {"rps_isexpected", "is ('=') expected"},
    {"rps_ofexpected", "'OF' expected"},
    {"rps_closeblockexpected", "Closing square bracket (']') expected"},
    {"rps_variableexpected", "Variable Expected"},
    {"rps_stringexpected", "String Expected"},
    {"rps_endexpected", "'END' expected"},
    {"rps_unsetlabel", "Label '%s' not set"},
    {"rps_notinloop", "Not in a loop"},
    {"rps_invalidjump", "Invalid jump"},
    {"rps_openblockexpected", "Opening square brackets ('[') expected"},
    {"rps_writeonlyproperty", "Write-only property"},
    {"rps_readonlyproperty", "Read-only property"},
    {"rps_classtypeexpected", "Class type expected"},
    {"rps_dividebyzero", "Divide by Zero"},
    {"rps_matherror", "Math Error"},
    {"rps_unsatisfiedforward", "Unsatisfied Forward %s"},
    {"rps_forwardparametermismatch", "Forward Parameter Mismatch"},
    {"rps_invalidnumberofparameter", "Invalid number of parameters"},
    {"rps_unclosedattributes", "Attributes not closed"},
    // Hints and warnings.
    {"rps_variablenotused", "Variable '%s' never used"},
    {"rps_functionnotused", "Function '%s' never used"},
    {"rps_unknownhint", "Unknown hint"},
    {"rps_calculationalwaysevaluatesto", "Calculation always evaluates to %s"},
    {"rps_isnotneeded", "%s is not needed"},
    {"rps_abstractclass", "Abstract Class Construction"},
    {"rps_unknownwarning", "Unknown warning"},
    // Registration failures (raised as exceptions, never listed as messages).
    {"rps_onuseeventonly", "This function can only be called from within the OnUses event"},
    {"rps_unabletoregisterfunction", "Unable to register function %s"},
    {"rps_unabletoregisterconst", "Unable to register constant %s"},
    {"rps_invalidtype", "Invalid Type"},
    {"rps_unabletoregistertype", "Unable to register type %s"},
    {"rps_unknowninterface", "Unknown interface: %s"},
    // Kind words and fallbacks.
    {"rps_error", "Error"},
    {"rps_unknownerror", "Unknown error"},
};

// Text identifier of each error code; "" for the custom error.
constexpr std::array<std::string_view, 43> kErrorIds{
    "rps_unknownidentifier",
    "rps_identifierexpected",
    "rps_commenterror",
    "rps_stringerror",
    "rps_charerror",
    "rps_syntaxerror",
    "rps_eof",
    "rps_semicolonexpected",
    "rps_beginexpected",
    "rps_periodexpected",
    "rps_duplicateident",
    "rps_colonexpected",
    "rps_unknowntype",
    "rps_closeroundexpected",
    "rps_typemismatch",
    "rps_internalerror",
    "rps_assignmentexpected",
    "rps_thenexpected",
    "rps_doexpected",
    "rps_noresult",
    "rps_openroundexpected",
    "rps_commaexpected",
    "rps_toexpected",
    "rps_isexpected",
    "rps_ofexpected",
    "rps_closeblockexpected",
    "rps_variableexpected",
    "rps_stringexpected",
    "rps_endexpected",
    "rps_unsetlabel",
    "rps_notinloop",
    "rps_invalidjump",
    "rps_openblockexpected",
    "rps_writeonlyproperty",
    "rps_readonlyproperty",
    "rps_classtypeexpected",
    "",
    "rps_dividebyzero",
    "rps_matherror",
    "rps_unsatisfiedforward",
    "rps_forwardparametermismatch",
    "rps_invalidnumberofparameter",
    "rps_unclosedattributes",
};

// Replacements set by a translation. The compiler runs on the main thread only.
std::map<std::string, std::string, std::less<>>& Replacements() {
    // Built on the first call, so it is ready even if another static initializer asks for a text.
    // The transparent comparator lets find() take a string_view without building a std::string for
    // each lookup.
    static std::map<std::string, std::string, std::less<>> map;
    return map;
}

// Linear search by exact, case-sensitive identifier. The result points into the constant table, so
// it never dangles; nullptr means the identifier is not built in.
const TPSResourceString* FindString(std::string_view id) {
    const auto it = std::find_if(std::begin(kStrings), std::end(kStrings),
                                 [&](const TPSResourceString& s) { return s.id == id; });
    return it == std::end(kStrings) ? nullptr : &*it;
}

// Shared last step of the ShortMessageToString methods. A text without "%s" drops the parameter:
// "rps_syntaxerror" gives "Syntax error" whatever param holds.
std::string Render(std::string_view id, std::string_view param) {
    return FormatMessageText(CompilerResourceString(id), param);
}

} // namespace

std::string CompilerResourceString(std::string_view id) {
    const auto& map = Replacements();
    // The replacement has to be tried first, since every key in the map also has a built-in text.
    // An empty replacement counts as set and is returned as "", without falling back to the
    // built-in text.
    if (const auto it = map.find(id); it != map.end()) return it->second;
    const TPSResourceString* s = FindString(id);
    return s ? std::string(s->text) : std::string();
}

bool SetCompilerResourceString(std::string_view id, std::string_view text) {
    // Checking against the built-in table keeps the map's keys a subset of the known identifiers,
    // which lets CompilerResourceString trust any hit in the map.
    if (!FindString(id)) return false;
    // Stores copies, so the caller's buffers may go away afterwards. Setting the same identifier
    // twice keeps the later text.
    Replacements().insert_or_assign(std::string(id), std::string(text));
    return true;
}

void ResetCompilerResourceStrings() {
    Replacements().clear();
}

// The views refer to the static table, not to the replacements, so they outlive a later set or
// reset.
std::vector<std::string_view> CompilerResourceStringIds() {
    std::vector<std::string_view> ids;
    for (const TPSResourceString& s : kStrings)
        ids.push_back(s.id);
    return ids;
}

std::string FormatMessageText(std::string_view text, std::string_view param) {
    std::string out;
    // Enough for a text with one "%s"; with more of them the string simply grows.
    out.reserve(text.size() + param.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The bound check comes before text[i + 1] is read, so a '%' at the very end is copied as
        // it stands, as is one before any other character: "50% of %s" with "x" gives "50% of x".
        if (text[i] == '%' && i + 1 < text.size() && (text[i + 1] == 's' || text[i + 1] == '%')) {
            if (text[i + 1] == 's')
                out.append(param);
            else
                out.push_back('%');
            // Steps over the second character of the pair, so "%%s" gives "%s" and not a
            // parameter. Only text is scanned, never out, so a "%s" inside param is not expanded
            // again.
            ++i;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// Messages ----------------------------------------------------------------------------------

std::string TPSPascalCompilerMessage::MessageToString() const {
    // The two virtual calls supply the kind and the text, so derived classes share this layout. An
    // unknown identifier x at row 3, column 7 of main reads "[Error] main(3:7): Unknown identifier
    // 'x'".
    return "[" + ErrorType() + "] " + moduleName_ + "(" + std::to_string(row_) + ":" +
           std::to_string(col_) + "): " + ShortMessageToString();
}

std::string TPSPascalCompilerError::ErrorType() const {
    return "Error";
}

std::string TPSPascalCompilerError::ShortMessageToString() const {
    const auto code = static_cast<std::uint8_t>(code_);
    // Must come before the table lookup, because slot 36 has no identifier and the parameter would
    // be lost. The parameter is returned unformatted, so '%' signs in it survive.
    if (code_ == TPSPascalCompilerErrorType::ecCustomError) return Param();
    // The enum's underlying type can hold values up to 255 while the table ends at 42; this check
    // keeps a value cast from a number from reading past the end.
    if (code >= kErrorIds.size()) return Render("rps_unknownerror", Param());
    // The code is the index, so kErrorIds must keep the order of the enum: code 37,
    // ecDivideByZero, picks "rps_dividebyzero".
    return Render(kErrorIds[code], Param());
}

std::string TPSPascalCompilerHint::ErrorType() const {
    return "Hint";
}

std::string TPSPascalCompilerHint::ShortMessageToString() const {
    switch (code_) {
    case TPSPascalCompilerHintType::ehVariableNotUsed:
        return Render("rps_variablenotused", Param());
    case TPSPascalCompilerHintType::ehFunctionNotUsed:
        return Render("rps_functionnotused", Param());
    case TPSPascalCompilerHintType::ehCustomHint: return Param();
    }
    // Reached only by a value outside the enumerators, as each case above returns.
    return Render("rps_unknownhint", Param());
}

std::string TPSPascalCompilerWarning::ErrorType() const {
    return "Warning";
}

std::string TPSPascalCompilerWarning::ShortMessageToString() const {
    switch (code_) {
    case TPSPascalCompilerWarningType::ewCalculationAlwaysEvaluatesTo:
        return Render("rps_calculationalwaysevaluatesto", Param());
    case TPSPascalCompilerWarningType::ewIsNotNeeded: return Render("rps_isnotneeded", Param());
    case TPSPascalCompilerWarningType::ewAbstractClass: return Render("rps_abstractclass", Param());
    case TPSPascalCompilerWarningType::ewCustomWarning: return Param();
    }
    // As with hints, a new enumerator without its own case would end up with this text.
    return Render("rps_unknownwarning", Param());
}

// List --------------------------------------------------------------------------------------

namespace {
// Builds a message of type T, gives the list ownership of it and returns it under its concrete
// type.
template <typename T, typename Code>
T& Append(std::vector<std::unique_ptr<TPSPascalCompilerMessage>>& list, const TPSSourcePos& at,
          std::string_view moduleName, Code code, std::string_view param) {
    auto msg = std::make_unique<T>(at, moduleName, code, param);
    // Taken before the move empties msg. The object lives on the heap, so the reference survives
    // growth of the vector and ends when the list is cleared or destroyed.
    T& ref = *msg;
    list.push_back(std::move(msg));
    return ref;
}
} // namespace

TPSPascalCompilerError& TPSCompilerMessageList::MakeError(const TPSSourcePos& at,
                                                          std::string_view moduleName,
                                                          TPSPascalCompilerErrorType code,
                                                          std::string_view param) {
    return Append<TPSPascalCompilerError>(messages_, at, moduleName, code, param);
}

TPSPascalCompilerHint& TPSCompilerMessageList::MakeHint(const TPSSourcePos& at,
                                                        std::string_view moduleName,
                                                        TPSPascalCompilerHintType code,
                                                        std::string_view param) {
    return Append<TPSPascalCompilerHint>(messages_, at, moduleName, code, param);
}

TPSPascalCompilerWarning& TPSCompilerMessageList::MakeWarning(const TPSSourcePos& at,
                                                              std::string_view moduleName,
                                                              TPSPascalCompilerWarningType code,
                                                              std::string_view param) {
    return Append<TPSPascalCompilerWarning>(messages_, at, moduleName, code, param);
}

bool TPSCompilerMessageList::HasErrors() const {
    // Goes by the object's class, not by its ErrorType() word. Hints and warnings do not count,
    // and an empty list gives false.
    return std::any_of(messages_.begin(), messages_.end(), [](const auto& m) {
        return dynamic_cast<const TPSPascalCompilerError*>(m.get()) != nullptr;
    });
}

} // namespace nelvora
