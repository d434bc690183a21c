#pragma once
// The compiled script format shared by the compiler's output writer and the executor's loader:
// base type codes, header constants, entry flag bits and the operand number ranges.
// Everything here is a fixed number written into compiled scripts; never renumber.

#include <cstdint>
#include <string_view>

namespace nelvora {

// One byte that classifies every script type. Codes 0..28 appear in compiled scripts and
// select the runtime value layouts; 129..131 and 255 exist only inside the compiler.
enum class TPSBaseType : std::uint8_t {
    BaseReturnAddress = 0,    // call frame record; created by the executor only, never in a file
    BaseU8 = 1,               // Byte; also Boolean and small enumerations
    BaseS8 = 2,               // ShortInt
    BaseU16 = 3,              // Word
    BaseS16 = 4,              // SmallInt
    BaseU32 = 5,              // LongWord, Cardinal
    BaseS32 = 6,              // LongInt, Integer
    BaseSingle = 7,           // IEEE single
    BaseDouble = 8,           // IEEE double
    BaseExtended = 9,         // Extended: the same 8-byte double as BaseDouble on this target
    BaseString = 10,          // reference to a reference-counted 8-bit string
    BaseRecord = 11,          // fields packed with no padding
    BaseArray = 12,           // reference to a dynamic array
    BasePointer = 13,         // data address, target type, ownership flag
    BasePChar = 14,           // held as an 8-bit string
    BaseResourcePointer = 15, // rejected by the loader
    BaseVariant = 16,         // variant
    BaseS64 = 17,             // Int64
    BaseChar = 18,            // 8-bit character
    BaseWideString = 19,      // reference to a 16-bit string
    BaseWideChar = 20,        // 16-bit character
    BaseProcPtr = 21,         // procedure number, object pointer, method address
    BaseStaticArray = 22,     // elements stored inline
    BaseSet = 23,             // bit set stored inline
    BaseCurrency = 24,        // signed 64-bit count of ten-thousandths
    BaseClass = 25,           // object reference
    BaseInterface = 26,       // interface reference
    BaseNotificationVariant = 27, // rejected by the loader
    BaseUnicodeString = 28,       // reference to a 16-bit string

    // Compile-time only; never written out.
    BaseEnum = 129,     // enumeration (also the Boolean family)
    BaseTypeRef = 130,  // a type used as a value
    BaseExtClass = 131, // class named but not yet defined
    BaseTypeLink = 255, // alias of another type
};

inline constexpr std::uint8_t kLastFileBaseType = 28;

// Name of a base type code ("BaseU8"), or "" for a code without a name.
std::string_view BaseTypeName(TPSBaseType t);
// Runtime slot size in bytes. Records, static arrays and sets depend on their type data:
// this answers 0 for them (see uPSStream.h, TypeSlotSize, for the full computation), and 0
// for codes without a runtime layout (15, 27, compile-time codes).
std::uint32_t BaseTypeSlotSize(TPSBaseType t);
// True for codes the loader accepts in a type entry (1..28 except 15 and 27).
bool IsLoadableBaseType(std::uint8_t code);
// True when the slot size is fixed by the code alone.
bool HasFixedSlotSize(TPSBaseType t);

// Header ---------------------------------------------------------------------------------
inline constexpr char PSMagic[4] = {'K', 'E', 'L', 'B'};
inline constexpr std::uint32_t PSCurrentFormatVersion = 23;
inline constexpr std::uint32_t PSLowestFormatVersion = 12;
inline constexpr std::uint32_t PSAttributesSinceVersion = 21; // types carry attribute blocks
inline constexpr std::uint32_t PSHeaderSize = 28;
inline constexpr std::uint32_t InvalidVal = 0xFFFFFFFFu; // "none": no main proc, unset position

// Limits the loader enforces.
inline constexpr std::uint32_t PSMaxExportNameLen = 0x40000000u;
inline constexpr std::uint32_t PSMaxShortTextLen = 255; // class names, parameter-mode texts
inline constexpr std::uint32_t PSMaxStaticArrayCount = 0x1FFFFFFFu;
inline constexpr std::uint32_t PSMaxSetBits = 256;

// Flag bits ------------------------------------------------------------------------------
inline constexpr std::uint8_t typeExported = 0x80;      // type byte: export name follows
inline constexpr std::uint8_t typeBaseMask = 0x7F;      // type byte: the base type code
inline constexpr std::uint8_t procExternal = 0x01;      // host procedure
inline constexpr std::uint8_t procHasDecl = 0x02;       // declaration (and name) follows
inline constexpr std::uint8_t procHasAttributes = 0x04; // attribute block ends the entry
inline constexpr std::uint8_t varExported = 0x01;       // export name follows

// Variable numbers in value references -----------------------------------------------------
// Below stackRelativeBase: a global variable. At or above: frame base + (n - stackFrameOrigin),
// modulo 2^32, in the value stack. stackFrameOrigin names the return-address slot itself.
inline constexpr std::uint32_t stackRelativeBase = 0x40000000u;
inline constexpr std::uint32_t stackFrameOrigin = 0x60000000u;

// Error kinds the format and instruction decoding checks produce; the numbers equal the executor's
// TIFException kinds so the loader can pass them on unchanged.
enum class TPSFormatError : std::uint8_t {
    None = 0,
    CannotImport = 1,
    InvalidType = 2,
    InvalidHeader = 4,
    InvalidOpcode = 5,
    InvalidOpcodeParameter = 6,
    NoMainProc = 7,
    OutOfRange = 10,
    TypeMismatch = 12,
    UnexpectedEof = 13,
};

} // namespace nelvora
