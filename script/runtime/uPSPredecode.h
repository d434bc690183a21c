#pragma once
// The pre-decoded form of a procedure body, built once per routine before it first runs.
//
// Every instruction becomes a fixed-size record: its operation, its operands resolved as far as
// the loaded tables allow (a global's slot address, a frame offset, a constant built once, an
// element selection), jump targets as record indexes, and the byte offsets of the instruction
// so that errors, the debugger and protected blocks keep speaking in code offsets. The run loop
// works on these records; anything the decoder cannot prove safe (a cut-off operand, a jump
// into the middle of an instruction, a global number out of range, a constant written to) is
// left to the byte interpreter, which reports it exactly as before.

#include "uPSStack.h"
#include "uPSTypes.h"

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace nelvora::ps {

class TPSExec;
struct TPSXStep;
class TPSInternalProcRec;

// A variable: a global's slot (fixed for the life of the loaded script) or a slot relative to
// the frame base.
struct TPSXVar {
    std::byte* slot = nullptr;  // global; nil for a frame slot
    std::uint32_t frameOff = 0; // frame slot: added to the frame base (modulo 2^32)
};

// A value's address and base type.
struct TPSXPlain {
    void* data;
    TPSBaseType type;
};

enum class TPSXRefMode : std::uint8_t { Var, Const, ConstIndex, VarIndex };

// A resolved value reference.
struct TPSXRef {
    TPSXRefMode mode = TPSXRefMode::Var;
    bool indexFixed = false; // see arrayElem
    // A slot of the frame (Var, not a global): the operand most records read, told apart from
    // the others with one test.
    bool frame = false;
    TPSXVar var;                           // Var, or the container of an element
    TPSXVar indexVar;                      // VarIndex
    std::uint32_t index = 0;               // ConstIndex
    void* constData = nullptr;             // Const
    const TPSTypeRec* constType = nullptr; // Const
    // A constant, or a global whose type is no reference: the value's address and base type,
    // which never change while the record form is current.
    // Also a field of a global record or an element of a global static array selected by a
    // constant: those never move either.
    void* fixed = nullptr;
    TPSBaseType fixedType = TPSBaseType::BaseReturnAddress;
    // The type of what `fixed` points at when it is a variable, a field or an element (not a
    // constant): what a reference to it is made of.
    const TPSTypeRec* fixedRec = nullptr;
    // An element of a global dynamic array (ConstIndex, VarIndex): the element type, fixed
    // like `fixed`; indexFixed when the index is a global 32-bit integer.
    const TPSTypeRec* arrayElem = nullptr;
    // A frame slot of a routine whose frame is known at load (TPSFastCode::fixedFrame) that is
    // there, with this base type, whenever the record runs: read without a look at the stack's
    // count or the slot's header.
    bool known = false;
    TPSBaseType knownType = TPSBaseType::BaseReturnAddress;
    std::int32_t knownOff = 0; // the value's offset from the return address's slot
};

// The operations of the record form: the instruction set's, plus the byte interpreter for
// everything else and the end of a body. One list, from which the enum and the run loop's
// dispatch table are both generated, so the two cannot disagree on the order.
//
// The fused operations stand for a run of instructions (TPSXInsn::span of them), the first
// carrying the fused operation and the others keeping their own:
//   CompareJump      opCompare into a slot, then opJumpFalse/opJumpTrue on that slot;
//   ComparePopJump   the same with an opPop (of a slot above the tested one) in between;
//   CompareFlagJump  opPushType of a Boolean, opCompare into it, opSetFlag on it, opPop,
//                    opJumpFlag: an `if` condition, the Boolean never pushed (span 5);
//   MathCall         opPushVar of a result, opCall of a floating-point built-in (sub: its
//                    TPSMathRoutine; target: the procedure number), opPop, opPop (one opPop
//                    for Pi, which takes no argument);
//   FieldOp          opPushType of a reference, opSetPointer of that slot, one opAssign or
//                    opCalc on an element of it, opPop (target: the type, as for opPushType);
//   BoundJump        opPushType of an Integer, an opAssign into it, optionally one opCalc on
//                    it, and a ComparePopJump against it: a for loop's bound, recomputed and
//                    tested each time round (span 5 or 6);
//   PushCalc         opPushType of a number, an opAssign into the new slot and an opCalc on
//                    it: an operand computed into a temporary, such as an argument `n - 1`;
//   PushAssign       opPushType, then the opAssign that follows it (usually into the new slot);
//   CalcPop          opCalc, then opPop;
//   AssignPop        opAssign, then opPop;
//   PopPop           opPop, then opPop (the argument and the result's reference after a call);
//   PushRef          opPushType of a reference, then opSetPointer of the new slot: a variable
//                    passed by reference;
//   IncGoto          opInc, then opGoto (the end of a for loop);
//   ArgCall          a PushCalc or PushAssign of a number (argSpan: its span), optionally an
//                    opPushVar of the result, and an opCall of one of the script's routines:
//                    a call of one argument, its slots and the call frame pushed in one step;
//   Block            a run of assignments, calculations and comparisons of plain values with
//                    the temporaries they need kept outside the stack (TPSXBlock).
// In a routine whose frame is known at load (TPSFrameShape), the typed records, which read
// their operands where they know them to be and of the kinds they know them to have:
//   KnownFlagJump    CompareFlagJump of two numbers (TPSXInsn::kinds: which are Integers;
//                    flagMask: the flag for each order, unordered included);
//   KnownPushCopy    PushAssign of a number (kinds: the TPSXCopy);
//   KnownPushCalc    PushCalc of a number (kinds: the TPSXCopy, the rule, the operand's kind);
//   KnownArgCall     ArgCall whose argument is one of those two;
//   PlainPopPop      PopPop of two slots that own nothing;
//   FixedReturn      opReturn with nothing above the return address, FixedReturnDrop with
//                    slots there that own nothing (constant: how many);
//   KnownAssign      opAssign, KnownCalc opCalc, KnownCalcPop CalcPop (of a slot that owns
//                    nothing), from a readable value into a known slot or one it refers to.
//   PlainPop         opPop of a slot that owns nothing;
//   KnownFlagJumpInt KnownFlagJump of an Integer slot against an Integer constant (constant).
// clang-format off
#define NELVORA_XOPS(X) \
    X(Generic) /* run the instruction's bytes through the byte interpreter */ \
    X(AtEnd) /* the position after the last instruction: "Out Of Range" */ \
    X(Assign) \
    X(Calc) \
    X(Push) \
    X(PushVar) \
    X(Pop) \
    X(Call) \
    X(Goto) \
    X(JumpTrue) \
    X(JumpFalse) \
    X(Return) \
    X(PushType) \
    X(Compare) \
    X(SetFlag) \
    X(JumpFlag) \
    X(Inc) \
    X(Dec) \
    X(PopJump) \
    X(Pop2Jump) \
    X(Nop) \
    X(SetPointer) \
    X(CompareJump) \
    X(ComparePopJump) \
    X(CompareFlagJump) \
    X(MathCall) \
    X(FieldOp) \
    X(BoundJump) \
    X(PushAssign) \
    X(PushCalc) \
    X(CalcPop) \
    X(AssignPop) \
    X(PopPop) \
    X(PushRef) \
    X(IncGoto) \
    X(ArgCall) \
    X(Block) \
    X(KnownFlagJump) \
    X(KnownPushCopy) \
    X(KnownPushCalc) \
    X(KnownArgCall) \
    X(PlainPopPop) \
    X(FixedReturn) \
    X(FixedReturnDrop) \
    X(KnownAssign) \
    X(KnownCalc) \
    X(KnownCalcPop) \
    X(PlainPop) \
    X(KnownFlagJumpInt)
// clang-format on

enum class TPSXOp : std::uint8_t {
#define NELVORA_XOP_ENUM(name) name,
    NELVORA_XOPS(NELVORA_XOP_ENUM)
#undef NELVORA_XOP_ENUM
};

inline constexpr std::uint32_t kXNoIndex = 0xFFFFFFFFu;
// The kinds of a typed record (TPSXInsn::kinds). The low two bits: how its copy into the slot it
// pushes is made (a word as it is, an Integer's 32 bits, an Integer as a Double).
enum class TPSXCopy : std::uint8_t { Word, Int, IntToReal };
inline constexpr std::uint8_t kKnownCopyMask = 3;
inline constexpr std::uint8_t kKnownCalcReal = 4;   // KnownPushCalc: the floating-point rule
inline constexpr std::uint8_t kKnownOperandInt = 8; // the (right) operand is an Integer
inline constexpr std::uint8_t kKnownLeftInt = 16;   // KnownFlagJump: the left one is
inline constexpr std::uint8_t kKnownRef = 32;       // KnownArgCall: the result's slot is known
// The slot of a number or a Boolean: its 8-byte header and one word (TPSXInsn::numberSlot).
inline constexpr std::size_t kNumberSlotBytes = 16;

// The operations that jump (their target is a record index once decoded).
inline bool IsJump(TPSXOp op) {
    switch (op) {
    case TPSXOp::Goto:
    case TPSXOp::JumpTrue:
    case TPSXOp::JumpFalse:
    case TPSXOp::JumpFlag:
    case TPSXOp::PopJump:
    case TPSXOp::Pop2Jump: return true;
    default: return false;
    }
}

struct TPSXInsn;
// Which records a jump lands on (by record index), once jump targets are record indexes.
std::vector<bool> JumpTargets(const std::vector<TPSXInsn>& insns);

struct TPSXInsn {
    TPSXOp op = TPSXOp::Generic;
    std::uint8_t sub = 0;  // opCalc operation, opCompare comparison, opSetFlag invert
    std::uint8_t span = 1; // instructions the record stands for (fused: more than one)
    // FieldOp on a record in a global dynamic array: which operand of its opAssign or opCalc
    // is the field (1: the destination, 2: the source; 0: found when it runs), the field's
    // base type and its offset in the element, all known from the array's element type.
    std::uint8_t fieldSide = 0;
    // ArgCall: the span of the PushCalc or PushAssign it starts with.
    std::uint8_t argSpan = 0;
    // opPushType of a number or a Boolean (base types 1 to 9), whose slot is one word: its size
    // is kNumberSlotBytes.
    bool numberSlot = false;
    // A numberSlot whose value fills the word (a Double, an Int64, a Currency): a copy from a
    // slot of the same type is that slot's word, whatever the type.
    bool wordSlot = false;
    // CompareFlagJump of an Integer frame slot against an Integer constant, and PushCalc that
    // copies an Integer frame slot and adds, subtracts or multiplies an Integer constant: the
    // constant, read at load (the record checks the slot's type each time).
    bool intConstant = false;
    // CompareFlagJump with intConstant: the flag it leaves for each order of the slot against
    // the constant (bit 0 less, bit 1 equal, bit 2 greater), the opSetFlag's inversion included.
    std::uint8_t flagMask = 0;
    std::uint8_t kinds = 0; // a typed record's (kKnown...)
    std::int32_t constant = 0;
    TPSBaseType fieldType = TPSBaseType::BaseReturnAddress;
    std::uint32_t fieldOffset = 0;
    std::uint32_t pos = 0;       // code offset of the opcode byte
    std::uint32_t end = 0;       // code offset after the last operand byte
    std::uint32_t target = 0;    // jump: record index (kXNoIndex: resynchronise from the offset);
                                 // opCall, MathCall: procedure number; opPushType: type index
    std::uint32_t targetPos = 0; // jump: the target's code offset
    const TPSXInsn* jumpTo = nullptr; // jump: the target record (nil: resynchronise)
    std::uint32_t block = 0;          // Block: its index in TPSFastCode::blocks
    // opPushType (and the fused records that start with one): the type, and the size of its
    // slot (TPSStack::slotBytes).
    const TPSTypeRec* pushType = nullptr;
    std::size_t pushBytes = 0;
    // opCall of one of the script's own routines: that routine, and the first record of its
    // form (nil for an empty body), set when the forms of a run are all current.
    TPSInternalProcRec* callee = nullptr;
    const TPSXInsn* calleeEntry = nullptr;
    // In a routine whose frame is known at load: the slots above its return address when the
    // record runs (kXNoIndex elsewhere, and for a record no run reaches).
    std::uint32_t depth = kXNoIndex;
    // A call there of one of the script's routines: the slots below its return address
    // (TPSFastCode::argShapes).
    std::uint32_t argShape = kXNoIndex;
    // The callee's frame is known at load and the caller's shape does not show the arguments it
    // declares: checked when it is entered (TPSExec::enterFixed).
    bool checkEntry = false;
    TPSXRef a, b, c;
};

// One step of a Block: an instruction of the run (a MathCall, or a FieldOp on an element of a
// global array, as one step) with its operands worked out against the block's temporaries.
// The opPop of a temporary needs no step. A Branch (opGoto, opJumpFlag, opJumpTrue,
// opJumpFalse to a record) stands where no temporary is live: taken, it leaves the block, or
// goes round it again when it jumps to the block's head. An opGoto ends the block.
enum class TPSXStepOp : std::uint8_t {
    Push,
    Assign,
    Calc,
    Compare,
    SetFlag,
    Math,
    Inc,
    Branch,
    End
};

// An operand of a step:
//   Fixed  a value at an address that stays put while the record form is current (one of the
//          block's temporaries, a global that holds no reference, a constant), of a known type;
//   Elem   an element of a global dynamic array (or a field of one, at offset) at an index held
//          in a 32-bit integer that stays put (a global, one of the block's temporaries, the
//          instruction's constant);
//   Frame  a slot of the routine's frame (a parameter or a local), or the value a reference in
//          it points at (a var parameter, a function's result): its type is the one it had when
//          the step first ran, checked each time;
//   Other  anything else, read as the record's own operand. One that is an element of a global
//          dynamic array indexed by a frame slot (indexInFrame) becomes an Elem when the step
//          first runs with a 32-bit integer there.
//   The first run also turns Frame into FrameRef for a reference, and an Other element into
//   ElemFrame, so that each typed path reads its operands one way.
enum class TPSXArgKind : std::uint8_t { Fixed, Elem, ElemFrame, Frame, FrameRef, Other };
struct TPSXArg {
    mutable TPSXArgKind kind = TPSXArgKind::Other;
    // Fixed, Elem: the value's base type; Frame: the slot's, once the step has run.
    mutable TPSBaseType type = TPSBaseType::BaseReturnAddress;
    void* data = nullptr;                 // Fixed: the value; Elem: the array variable's value
    const std::uint32_t* index = nullptr; // Elem, unless indexInFrame
    std::uint32_t elemSize = 0;           // Elem
    std::uint32_t offset = 0;             // Elem: of the field within the element
    bool indexInFrame = false;
    // Frame, and Elem with indexInFrame (the index's slot): which of the block's frame slots
    // (TPSXBlock::slotsFirst) it is.
    std::uint8_t frameSlot = 0;
    mutable const TPSTypeRec* seen = nullptr;   // Frame, indexInFrame: the slot's type
    mutable const TPSTypeRec* target = nullptr; // FrameRef: the referenced value's type
    const TPSXRef* ref = nullptr;               // the record's operand
};

// A step runs on its typed path and goes straight on to the next step's, so that each step ends
// with a jump of its own; it answers the step the run stopped at: the End step after the last
// one, a jump taken, or a step that could not run (having changed nothing).
using TPSXStepFn = const TPSXStep* (*)(TPSExec& exec, const TPSXStep* step);

struct TPSXStep {
    // A step with Frame operands starts on a path that looks at their slots once and then
    // chooses the typed path for what it found.
    mutable TPSXStepFn run = nullptr;
    TPSXStepOp op = TPSXStepOp::Push;
    // The record's operation, comparison, invert flag or math routine; Inc: 1 or -1 (as a
    // byte); Branch: the record form's jump operation.
    std::uint8_t sub = 0;
    std::uint8_t temp = 0; // Push: the new temporary (Math reads its argument, the top one, as b)
    std::uint8_t live = 0; // temporaries live before the step
    std::uint8_t done = 0; // instructions of the block run before the step
    // The push of this step's destination, a new temporary, was left to the step, which writes
    // all of it: a block left here zeroes it first, as the push would have.
    bool pushed = false;
    std::uint32_t record = 0; // the record the step stands for
    std::uint32_t target = 0; // Branch: the record jumped to
    TPSXArg a, b, c;
};

// A run of instructions that computes only with plain values: Integers, Int64s, Doubles and
// Booleans in variables and in temporaries it pushes and pops itself, which it keeps in the
// record form's own storage instead of stack slots. It ends with the stack as it began, and
// may leave by a jump or loop back to its head (a whole inner loop). The first step that
// cannot run on its typed path pushes the live temporaries for real and hands over to the
// records from there.
struct TPSXBlock {
    static constexpr std::size_t kMaxTemps = 16;
    static constexpr std::size_t kMaxFrameSlots = 16;
    std::uint32_t base = 0;  // frame offset of the first temporary (0: the block pushes none)
    std::uint32_t first = 0; // its steps: TPSFastCode::steps[first, first + count), the last
                             // one an End
    std::uint32_t count = 0;
    // The frame slots its steps read: TPSFastCode::frameOffs[slotsFirst, + slotsCount). Nothing
    // in a block moves the stack, so each is looked up once when the block starts.
    std::uint32_t slotsFirst = 0;
    std::uint32_t slotsCount = 0;
    TPSXOp head = TPSXOp::PushType; // the first instruction, run alone when the block cannot run
};

struct TPSFastCode {
    std::vector<TPSXInsn> insns; // in code order; the last one is AtEnd
    // Code offset -> its record, nil inside an operand: what a return or a resynchronisation
    // looks up, with one load.
    std::vector<const TPSXInsn*> starts;
    TPSStack consts{0}; // the constants, built once
    // Integer constants as the Doubles they stand for, where a floating-point temporary is
    // combined with one (TPSXRef::fixed points here).
    std::vector<double> realConsts;
    // The built-ins fused into MathCall records: procedure number and TPSMathRoutine, checked
    // again before each run in case a host has bound the routines differently since.
    std::vector<std::pair<std::uint32_t, std::uint8_t>> mathCalls;
    // The routines its calls enter directly (TPSXInsn::callee), checked again before each run
    // in case one has been replaced since.
    std::vector<std::pair<std::uint32_t, const TPSProcRec*>> callees;
    std::vector<TPSXBlock> blocks;
    std::vector<TPSXStep> steps;
    std::vector<std::uint32_t> frameOffs; // the blocks' frame slots, as offsets from the base
    // The blocks' temporaries: a block runs to its end or hands over before another can start.
    mutable std::uint64_t temps[TPSXBlock::kMaxTemps] = {};
    // What it was built against: the body, the type table and the globals.
    const std::string* body = nullptr;
    std::size_t bodySize = 0;
    std::size_t typeCount = 0;
    std::uint32_t globalCount = 0;
    const std::byte* firstGlobal = nullptr;

    // at(0), where a call enters: nil for an empty body.
    const TPSXInsn* entry = nullptr;
    // The frame is known at load (TPSFrameShape): the records' depths and known operands hold
    // in a frame whose slots below the return address have these base types, nearest first.
    bool fixedFrame = false;
    std::vector<TPSBaseType> params;
    std::vector<std::uint32_t> paramBytes; // and the bytes their slots take
    std::vector<std::int32_t> paramStarts; // and where each starts, from the return address's
    // The slots below a call's return address, nearest first (TPSXInsn::argShape): their kinds
    // (BaseReturnAddress: not known at load) and sizes.
    struct ArgShape {
        std::vector<TPSBaseType> kinds;
        std::vector<std::uint32_t> bytes;
    };
    std::vector<ArgShape> argShapes;

    // The record starting at code offset pos, nil when pos is no instruction start.
    const TPSXInsn* at(std::uint32_t pos) const {
        return pos < starts.size() ? starts[pos] : nullptr;
    }
};

// The stack's shape through a routine, where every run of it has the same one: the depth each
// record runs at, and the type of each slot it can see, as a chain of the slots pushed (nodes,
// each with the one below it; a nil type for a slot whose type is the value's it copies).
struct TPSFrameShape {
    struct Node {
        const TPSTypeRec* type;
        std::uint32_t below; // kXNoIndex: the return address
    };
    bool fixed = false;
    std::vector<TPSBaseType> params;       // the slots below the return address, nearest first
    std::vector<std::uint32_t> paramBytes; // and the bytes each takes
    std::vector<std::uint32_t> depth;      // per record; kXNoIndex where no run reaches
    std::vector<std::uint32_t> top;        // per record: the node of its top slot
    std::vector<Node> nodes;
};
// Works out the shape of proc's frame from its records (their operations as read, before any
// are fused); false when some run of it could see another.
bool AnalyseFrame(const TPSExec& exec, const TPSInternalProcRec& proc,
                  const std::vector<TPSXInsn>& insns, TPSFrameShape& shape);
// Gives the records of code, fused and final, the depths and known operands of shape.
void MarkFrame(const TPSFrameShape& shape, TPSFastCode& code);

// Builds the record form of a routine against the executor's loaded tables.
std::shared_ptr<TPSFastCode> Predecode(const TPSExec& exec, const TPSInternalProcRec& proc);
// Finds the blocks of code, once its records and fused forms are complete; typedFrame: code is a
// routine whose frame is known at load, whose typed records run short straight runs of plain
// computation for less than a block's start costs.
void BuildBlocks(const TPSExec& exec, TPSFastCode& code, bool typedFrame);
// The typed path of a step, chosen by its operation and the kinds and types of its operands.
TPSXStepFn StepHandler(const TPSXStep& step);
// True when code was built from this routine's body against the tables as they are now.
bool PredecodeCurrent(const TPSFastCode& code, const TPSExec& exec, const TPSInternalProcRec& proc);

} // namespace nelvora::ps
