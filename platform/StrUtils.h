#pragma once
// Small string helpers with the toolkit's meanings: trimming removes every character below 33,
// letter case folds A-Z only (script text and file names are UTF-8 bytes), and integer texts
// may be decimal or "$" hexadecimal.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nelvora {

std::string_view Trim(std::string_view s);
std::string LowerCase(std::string_view s); // A-Z only
std::string UpperCase(std::string_view s); // a-z only
bool SameText(std::string_view a, std::string_view b);

// Decimal with optional sign, or "$"/"0x" hexadecimal (two's complement up to 32 bits); spaces
// around it are ignored. Empty when the text is not an integer or does not fit 32 bits.
std::optional<std::int32_t> TryStrToInt(std::string_view s);
// Throws EConvertError "'s' is not a valid integer value".
std::int32_t StrToInt(std::string_view s);

std::optional<double> TryStrToFloat(std::string_view s);

} // namespace nelvora
