#pragma once
// A small calculator for numeric statement texts such as "fs=44.1K,bufsize=16384" or "2*fs".
//
// It evaluates in double precision and knows numbers in several notations with unit suffixes
// (0FFh, 101b, $1F, 0x1f, 0b1_01, 44.1K, 50%, 2PI, ...), arithmetic, bit, shift and comparison
// operators. Every name it meets is put to a callback supplied by the caller: to read a value, to
// assign one, to add to one, or to apply a function. Text is read as UTF-8; names may hold
// multi-byte characters, which are always taken whole.
//
// Precedence, lowest first:
//   statements   name "=" expression { ("," | ":" | ";") ... }   (only with a callback)
//   expression   "**" term | "*" term | ("++" | "--") name | ["+" | "-"] term,
//                then one of AND / OR / XOR expression, or { ("&" | "+" | "-" | "|") term }
//   term         comparison { ("*" | "/" | "^") comparison }
//   comparison   shift [ ("==" | "!=" | "<=" | ">=" | "<" | ">") shift ]
//   shift        primary [ ("<<" | ">>" | SHL | SHR) primary | { "^" primary } ]
//   primary      "(" expression ")" | "$"name | number | name ["(" expression ")"]

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "uCalcExceptions.h"

namespace nelvora::calc {

// What the callback is asked to do with a name.
enum class TCalcMode : std::int32_t {
    SetLabel = 0,     // assign Value to the name
    GetLabel = 1,     // put the name's value into Value
    CallFunction = 2, // Name is a function name followed by "(" ("sin("); Value is the argument
                      // and receives the result
    AddToLabel = 3,   // add Value (+1 or -1) to the name
};

// Returns true when the name is known for that mode.
using TCalcCallback = std::function<bool(const std::string& name, double& value, TCalcMode mode)>;

// Options of Evaluate (a bit set).
using TCalcOptions = std::uint32_t;
inline constexpr TCalcOptions calcSingleExpression = 1u << 0; // one expression, no assignments
inline constexpr TCalcOptions calcNoShiftOperators = 1u << 1; // no "<<" and ">>"

// Evaluates text from pos; pos is moved past what was read. The end of text is the end of the
// view or a character 0, whichever comes first. Text after a complete statement is not examined.
// Throws ECalcAbort (an EAbort) for unknown names and missing parentheses, ECalcError (an
// Exception) for text that holds no value, ECalcConvertError (an EConvertError) for a malformed
// decimal number and EMathError for floating-point failures; see uCalcExceptions.h.
// Assignments and additions made before a failure stay made.
double Evaluate(std::string_view text, std::size_t& pos, const TCalcCallback& callback,
                TCalcOptions options = 0);
double Evaluate(std::string_view text, const TCalcCallback& callback, TCalcOptions options = 0);

// The built-in functions, for callbacks to delegate to.
class TMyCalculateFloatSinCosFunc {
public:
    // CallFunction with "sin(", "cos(", "tan(", "exp(", "log(" (base 10) or "ln(" replaces Value
    // by the result; GetLabel with "PI" gives pi. Anything else answers false. Names are matched
    // exactly, in the case shown.
    static bool Calculate(const std::string& name, double& value, TCalcMode mode);
};

} // namespace nelvora::calc
