#pragma once
// Readable listings of compiled scripts: header, types, procedures with their decoded bodies,
// variables. Every instruction is decoded through the opcode table, so a new opcode needs no
// change here. Meant for tests and for looking at what the compiler produced.

#include "uPSStream.h"

#include <span>
#include <string>
#include <string_view>

namespace nelvora {

// Lists a whole compiled script. A script the format checks refuse is listed as far as it was
// read, followed by a line naming the error; the listing never reads past the end of data.
std::string DisassembleScript(std::string_view data);

// Lists one procedure body, one instruction a line: "  0005  opAssign  G0, S+1". Operands
// name globals "G<n>", stack-relative slots "S+<n>"/"S-<n>" (offsets from the frame base),
// types "T<n>" and procedures "P<n>" (with the name from `procs` when given). Decoding stops
// at the first bad instruction, with a line naming the error.
std::string DisassembleBody(std::string_view body, std::span<const TPSTypeEntry> types,
                            std::span<const TPSProcEntry> procs = {});

// Name of a format or decoding error ("Unexpected End Of File").
std::string_view FormatErrorName(TPSFormatError e);

} // namespace nelvora
