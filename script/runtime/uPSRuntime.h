#pragma once
// The executor: the virtual machine that runs a loaded script.
//
// `TPSExec` holds the runtime tables of one script (types, procedures, globals), its value
// stack, the protected blocks of the running code and the pending error. The loader fills the
// tables (load), the host registers its routines by name (registerFunctionName) and runs the
// main procedure with `run`. Every runtime failure becomes an error kind raised through
// `raiseError`; a run never throws into the host.

#include "uPSErrors.h"
#include "uPSOpcodes.h"
#include "uPSOperandIO.h"
#include "uPSStack.h"
#include "uPSTypes.h"
#include "uPSValues.h"

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace nelvora::ps {

class TPSExec;
class TPSExternalProcRec;
struct TPSFastCode;
struct TPSXInsn;
struct TPSXRef;
struct TPSXPlain;
struct TPSXVar;
struct TPSXStep;
struct TPSXBlock;

// Run states.
enum class TPSStatus : std::uint8_t { NotLoaded = 0, Loaded = 1, Running = 2, Paused = 3 };

// What opCall calls for a host procedure: false without a raised error makes the executor
// report "Could not call proc". Arguments and result slot are on top of `stack`.
using TPSProcHandler = bool (*)(TPSExec& caller, TPSExternalProcRec& proc, TPSStack& globals,
                                TPSStack& stack);
// Released with a registration when the registrations are cleared.
using TPSReleaseProc = void (*)(void* data1, void* data2);
// An import resolver for external procedures without a name (Part of the loader's binding).
using TPSSpecialProcImport = bool (*)(TPSExec& exec, TPSExternalProcRec& proc, void* data);
// OnInstruction and counter callbacks.
using TPSInstructionProc = void (*)(TPSExec& exec);
using TPSCounterProc = void (*)(TPSExec& exec, void* data);
// Released on clear: resources host-class imports hand to the executor.
using TPSResourceFreeProc = void (*)(TPSExec& exec, void* data);

class TPSProcRec {
public:
    virtual ~TPSProcRec() = default;
    // A field, not a virtual call: every call and return of the run loop asks.
    bool isExternal() const { return external_; }
    TPSRuntimeAttributes attributes;

protected:
    explicit TPSProcRec(bool external) : external_(external) {}

private:
    bool external_;
};

class TPSInternalProcRec final : public TPSProcRec {
public:
    TPSInternalProcRec() : TPSProcRec(false) {}
    std::string body; // owned copy of the bytecode
    std::string exportName;
    std::uint32_t exportNameHash = 0;
    std::string exportDecl;
    // The pre-decoded form of body (uPSPredecode.h), built before a run starts.
    std::shared_ptr<TPSFastCode> fast;
};

class TPSExternalProcRec final : public TPSProcRec {
public:
    TPSExternalProcRec() : TPSProcRec(true) {}
    std::string name;
    std::string decl; // the parameter-mode text for registered host routines
    TPSProcHandler handler = nullptr;
    void* ext1 = nullptr;            // set by the import: for host routines the code address
    void* ext2 = nullptr;            // and the instance
    std::shared_ptr<void> callCache; // the host call bridge's prepared native signature
    // Free for the routine's handler to remember what it worked out on earlier calls; it lives
    // exactly as long as the loaded script.
    const void* handlerMemo[2] = {nullptr, nullptr};
    // The register classes of the host routine's C++ signature when the host registered it with
    // its type (result first, then each argument: v void, i integer, p pointer, d double, f
    // single); empty when unknown. A compiled script states the routine's parameters itself, and
    // a damaged one may state them wrongly: the bridge refuses a call whose arguments do not
    // fit, instead of handing the routine a number where it reads through a pointer.
    std::string nativeShape;
};

struct TPSExportedVar {
    std::string name;
    std::uint32_t nameHash = 0;
    std::uint32_t varNo = 0;
};

struct TPSRegProc {
    std::string name; // upper-cased
    std::uint32_t nameHash = 0;
    TPSProcHandler handler = nullptr;
    void* data1 = nullptr;
    void* data2 = nullptr;
    TPSReleaseProc release = nullptr;
    std::string nativeShape; // see TPSExternalProcRec::nativeShape
};

struct TSpecialProc {
    std::string name;
    std::uint32_t nameHash = 0;
    TPSSpecialProcImport resolver = nullptr;
    void* data = nullptr;
};

// An open protected block (try..finally, try..except, or both).
struct TPSExceptionHandler {
    static constexpr std::int64_t kUnset = -1;
    static constexpr std::int64_t kEntered = -2; // except part already entered
    TPSInternalProcRec* proc = nullptr;          // nil: boundary of a host-initiated run
    std::uint32_t frameBase = 0xFFFFFFFFu;
    std::uint32_t stackSize = 0;
    std::int64_t finallyOffset = kUnset;
    std::int64_t exceptOffset = kUnset;
    std::int64_t finally2Offset = kUnset;
    std::int64_t endOfBlock = kUnset;
    // Where a return that ran this block's finally part continues (0xFFFFFFFF: none). Kept per
    // block so that calls made inside the finally part cannot overwrite it.
    std::uint32_t pendingReturn = 0xFFFFFFFFu;
    // The exception moved into the block when its except part was entered.
    TIFException exceptionKind = TIFException::ErNoError;
    std::string exceptionParam;
    std::exception_ptr exceptionObject;
    std::uint32_t exceptionProcNo = 0xFFFFFFFFu;
    std::uint32_t exceptionPos = 0xFFFFFFFFu;
};

class TPSExec : public TPSObjectServices {
public:
    TPSExec();
    ~TPSExec() override;
    TPSExec(const TPSExec&) = delete;
    TPSExec& operator=(const TPSExec&) = delete;

    // Loading (uPSLoader.cpp) --------------------------------------------------------------
    // Clears the executor and loads a compiled script; true when it now holds the script in
    // state Loaded. On failure the executor is empty and the error kind is pending.
    virtual bool load(std::string_view data);

    // Running -----------------------------------------------------------------------------
    // Runs the main procedure from the start (Loaded) or resumes (Paused); true when the run
    // ended with no pending error.
    bool run();
    virtual void stop();
    virtual void pause();
    // Frees everything loaded; the registrations survive.
    virtual void clear();
    TPSStatus status() const { return status_; }

    // Errors ------------------------------------------------------------------------------
    void raiseError(TIFException kind, std::string_view text = {},
                    std::exception_ptr object = nullptr);
    virtual void dispatchError(std::uint32_t procNo, std::uint32_t position, TIFException kind,
                               std::string text, std::exception_ptr object);
    // Converts an exception caught from host code (a host routine or a value operation) into
    // its error kind and dispatches it.
    void raiseHostException(std::exception_ptr e);
    TIFException exceptionCode() const { return excKind_; }
    const std::string& exceptionString() const { return excText_; }
    std::uint32_t exceptionProcNo() const { return excProcNo_; }
    std::uint32_t exceptionPos() const { return excPos_; }
    const std::exception_ptr& exceptionObject() const { return excObject_; }
    // errorText of the pending kind and text.
    std::string exceptionMessage() const { return errorText(excKind_, excText_); }

    // Per-instruction hooks ---------------------------------------------------------------
    // Called before every instruction when wantsInstructionHook() says so (decided once per
    // run). The base version calls onInstruction.
    virtual void perInstructionHook();
    TPSInstructionProc onInstruction = nullptr;
    // A cheap periodic callback: every `interval` instructions (one decrement each) the run
    // calls fn (for processing window messages and stopping runaway scripts). 0 disables.
    void setInstructionCounter(std::uint32_t interval, TPSCounterProc fn, void* data);

    // Tables (filled by the loader) -------------------------------------------------------
    std::vector<std::unique_ptr<TPSTypeRec>>& types() { return types_; }
    const std::vector<std::unique_ptr<TPSTypeRec>>& types() const { return types_; }
    std::vector<std::unique_ptr<TPSProcRec>>& procs() { return procs_; }
    const std::vector<std::unique_ptr<TPSProcRec>>& procs() const { return procs_; }
    TPSStack& globalVars() { return globals_; }
    TPSStack& valueStack() { return stack_; }
    std::vector<TPSExportedVar>& exportedVars() { return exportedVars_; }
    std::uint32_t mainProcNo() const { return mainProcNo_; }
    // For the loader: the main procedure number, and the state after a successful load.
    void setMainProcNo(std::uint32_t n) { mainProcNo_ = n; }
    void setLoaded() { status_ = TPSStatus::Loaded; }
    std::uint32_t globalCount() const { return globals_.count(); }
    // A global variable's slot, or nil when n is out of range.
    std::byte* globalVar(std::uint32_t n) const {
        return n < globals_.count() ? globals_.item(n) : nullptr;
    }
    // Index of a procedure record (searching from the end), 0xFFFFFFFF when not listed.
    std::uint32_t procIndex(const TPSProcRec* p) const;

    // Executor-owned type records, for host calls that need them.
    const TPSTypeRec* returnAddressType() const { return returnAddressType_.get(); }
    const TPSTypeRec* variantType() const { return variantType_.get(); }
    const TPSTypeRec_Array* variantArrayType() const { return variantArrayType_.get(); }

    // Registrations ------------------------------------------------------------------------
    // Adds a host routine under its upper-cased name; later registrations win.
    void registerFunctionName(std::string_view name, TPSProcHandler handler, void* data1,
                              void* data2, TPSReleaseProc release = nullptr,
                              std::string_view nativeShape = {});
    const TPSRegProc* findRegisteredProc(std::string_view name) const;
    // Releases every registration, then registers the built-in routines again.
    void clearFunctionList();
    void registerSpecialImport(std::string_view name, TPSSpecialProcImport resolver, void* data);
    void clearSpecialImports() { specialImports_.clear(); }
    const std::vector<TSpecialProc>& specialImports() const { return specialImports_; }
    // Binds one external procedure (by name, or through the special imports when the name is
    // empty); true when bound.
    virtual bool importProc(std::string_view name, TPSExternalProcRec& proc);
    void addResource(TPSResourceFreeProc fn, void* data) { resources_.push_back({fn, data}); }

    // Running code, for debuggers ---------------------------------------------------------
    TPSInternalProcRec* currentProc() const { return curProc_; }
    // Position of the instruction about to run (inside the hook) or running.
    std::uint32_t currentPosition() const { return pos_; }
    // Code offset of the opcode of the running instruction: inside a host routine the call
    // that is running it, after a runtime error the failing instruction.
    std::uint32_t instructionPosition() const { return instrPos_; }
    std::uint32_t frameBase() const { return frameBase_; }
    const std::vector<TPSExceptionHandler>& handlers() const { return handlers_; }
    std::vector<TPSExceptionHandler>& handlers() { return handlers_; }

    // Hooks for the host call bridge ------------------------------------------------------
    // Calls a procedural value bound to a host method (procedure number 0) through the host
    // call bridge (uPSBridge.cpp).
    virtual bool callProcPtrMethod(const TPSProcPtrValue& value, const TPSTypeRec_ProcPtr& type);
    // The built-in routines (uPSBuiltins.cpp); called at creation and by clearFunctionList.
    virtual void registerBuiltins();

protected:
    // True when perInstructionHook must run before every instruction.
    virtual bool wantsInstructionHook() const { return onInstruction != nullptr; }

private:
    struct Operand {
        void* data;
        const TPSTypeRec* type;
        bool temp;
        // The dynamic array block data lies in (nil when it is not inside one), for
        // references that must keep the block alive (TPSBlockHold).
        void* block = nullptr;
        const TPSTypeRec* blockElem = nullptr;

        // Reached through the reference pv: the operand lies where pv's target lies.
        void lieWhere(const TPSPointerValue& pv) {
            const TPSHeldBlock h = heldBlock(pv);
            block = h.block;
            blockElem = h.elemType;
        }
    };
    enum class HookMode : std::uint8_t { None, Counter, Full };

    template <HookMode M> void runLoop();
    void step();

    // The run loop over the pre-decoded form (uPSExecFast.cpp); the byte interpreter (step)
    // stands in wherever the form has no record.
    void predecodeAll();
    template <bool Counted> void runFast();
    const TPSXInsn* fastAt();
    // Routines whose frame is known at load (TPSFastCode::fixedFrame). frameFits: the frame
    // just entered holds below its return address the kinds of slots its declaration gives.
    // enterFixed: the frame entered runs on f's records only then; otherwise it is noted as
    // loose and runs on the byte interpreter. resumeFixed: a record of such a routine, about to
    // run at depth in the frame at frameBase with count slots on the stack, finds the frame it was
    // built for (not a loose one, and the stack as deep as the record expects).
    bool frameFits(const TPSFastCode& f) const;
    bool enterFixed(const TPSFastCode& f);
    [[gnu::always_inline]] bool resumeFixed(std::uint32_t depth, std::uint32_t frameBase,
                                            std::uint32_t count) {
        return std::uint64_t{frameBase} + 1 + depth == count &&
               (looseFrames_.empty() || !looseFrame(frameBase));
    }
    bool looseFrame(std::uint32_t frameBase);
    void forgetLooseFrom(std::uint32_t from);
    // Typed records (uPSExecInline.h): a readable operand where it is and of its kind, the word
    // a push copies, and the word a PushCalc computes (false for a result the generic operation
    // must see). fp: the frame's return address slot, from which the offsets of known slots
    // count.
    static TPSXPlain knownPlain(const TPSXRef& r, std::byte* fp);
    static bool knownTarget(const TPSXRef& r, std::byte* fp, TPSXPlain& out);
    static std::uint64_t xknownCopy(const TPSXInsn* ip, std::byte* fp);
    static bool xknownCalc(const TPSXInsn* ip, std::byte* fp, std::uint64_t& value);
    std::byte* xslot(const TPSXVar& v);
    template <bool Held> Operand xref(const TPSXRef& r, bool raw);
    template <bool Held> Operand xelement(const TPSXRef& r);
    // The operand readers below take n, the number of slots on the stack as the caller has it:
    // the run loop keeps it in a register (TPSStack::Top), where reading it from the stack
    // would wait for the push or pop that has just stored it.
    //
    // A plain variable or constant, without the reference bookkeeping of Operand; false for
    // elements and for frame slots out of range.
    bool xplain(std::uint32_t n, const TPSXRef& r, TPSXPlain& out);
    bool xplainElement(const TPSXRef& r, TPSXPlain& out);
    std::byte* xslotOrNull(std::uint32_t n, const TPSXVar& v);
    // The frame slot at frameOff; false when it lies beyond the n slots. Not a pointer that may be
    // nil: callers would test it again, on every frame operand the run loop reads.
    bool xframeSlot(std::uint32_t n, std::uint32_t frameOff, std::byte*& slot);
    // Whether frameOff names the slot the next push makes: a fused record that would push a
    // temporary and write it can keep the value to itself only then.
    [[gnu::always_inline]] bool xpushedNext(std::uint32_t n, std::uint32_t frameOff) const {
        return frameBase_ + frameOff == n;
    }
    bool xelementPlain(std::uint32_t n, const TPSXRef& r, std::byte*& data, const TPSTypeRec*& t);
    bool xplainThrough(std::uint32_t n, const TPSXRef& r, std::uint32_t k, std::byte* target,
                       const TPSTypeRec* tt, TPSXPlain& out);
    bool xfieldOp(std::uint32_t n, const TPSXInsn* ip);
    bool xboundJump(std::uint32_t n, const TPSXInsn* ip, bool& result);
    bool xcompareFlag(std::uint32_t n, const TPSXInsn* ip, bool& result);
    bool xpushCopyValue(std::uint32_t n, const TPSXInsn* ip, std::uint64_t& value);
    bool xpushCalcValue(std::uint32_t n, const TPSXInsn* ip, std::uint64_t& value);
    bool xpushCalcInt(std::uint32_t n, const TPSXInsn* ip, std::uint64_t& value);
    bool xframeInt(std::uint32_t n, std::uint32_t k, std::uint32_t& value);
    bool xcompareFlagInt(std::uint32_t n, const TPSXInsn* ip, bool& flag);
    bool xcond(std::uint32_t n, const TPSXRef& r);
    // The commonest kinds in the run loop itself; false, with nothing changed, for the rest.
    bool xassignFast(std::uint32_t n, const TPSXInsn& in);
    bool xcalcFast(std::uint32_t n, const TPSXInsn& in);
    bool xcompareFast(std::uint32_t n, const TPSXInsn& in, bool& result);
    void xassign(const TPSXInsn& in);
    void xcalc(const TPSXInsn& in);
    bool xcompare(const TPSXInsn& in);
    void xpush(const TPSXInsn& in);
    bool xplainIndex(std::uint32_t n, const TPSXRef& r, std::uint32_t& index);
    bool xarrayElement(std::uint32_t n, const TPSXRef& r, std::byte*& data);
    bool xarrayAt(const TPSXRef& r, std::uint32_t index, std::byte*& data);
    // Blocks (uPSExecBlock.cpp); the steps' typed paths read operands as the loop does.
    friend struct TPSXSteps;
    const TPSXInsn* xblock(const TPSXInsn* ip, std::uint64_t budget, std::uint64_t& done);
    const TPSXInsn* xblockLeave(const TPSFastCode& code, const TPSXBlock& b, const TPSXStep& at);
    void xblockHead(const TPSXInsn& in);
    bool xplainRef(std::uint32_t n, const TPSXRef& r, TPSPointerValue& out);
    void xpushVar(const TPSXInsn& in);
    bool xpushRef(std::uint32_t n, const TPSXInsn* ip);
    void xpushVarHeld(const TPSXInsn& in);
    // The type of the references opPushVar pushes.
    const TPSTypeRec* referenceType() const {
        return pointerType_ ? pointerType_ : ownPointerType_.get();
    }
    bool xmathCall(std::uint32_t n, const TPSXInsn& in);
    bool xincDecFast(std::uint32_t n, const TPSXInsn& in, int delta);
    void xincDec(const TPSXInsn& in, int delta);
    void xsetPointer(const TPSXInsn& in);
    // Calls and returns set only the routine: its bytes are read from it when the byte
    // interpreter needs them, so a call between record forms does not load them.
    void setProc(TPSInternalProcRec* p) { curProc_ = p; }
    const std::uint8_t* code() const {
        return curProc_ ? reinterpret_cast<const std::uint8_t*>(curProc_->body.data()) : nullptr;
    }
    std::uint32_t codeLen() const {
        return curProc_ ? static_cast<std::uint32_t>(curProc_->body.size()) : 0;
    }
    void endRunCleanup();
    void releaseRegistrations();

    // Decoding (uPSExecOps.cpp).
    TPSOperandReader operands() { return {code(), codeLen(), pos_}; }
    // Operand I of opcode O: the instructions read their operands through these, and each read
    // is checked against the opcode's row in uPSOpcodes.def when it is compiled.
    template <TPSOpcode O, std::size_t I> std::uint8_t imm8() {
        static_assert(OperandHasSize(O, I, 1), "operand I of O is no 8-bit immediate");
        return readU8();
    }
    template <TPSOpcode O, std::size_t I> std::uint32_t imm32() {
        static_assert(OperandHasSize(O, I, 4), "operand I of O is no 32-bit immediate");
        return readU32();
    }
    template <TPSOpcode O, std::size_t I> Operand ref(bool raw) {
        static_assert(OperandHasSize(O, I, 0), "operand I of O is no value reference");
        return readRef(raw);
    }
    template <TPSOpcode O, std::size_t I> Operand dest(bool raw) {
        static_assert(OperandHasSize(O, I, 0), "operand I of O is no value reference");
        return readDest(raw);
    }
    std::uint8_t readU8();
    std::uint32_t readU32();
    std::byte* varSlot(std::uint32_t number);
    Operand readRef(bool raw);
    Operand readDest(bool raw);
    void lookThroughContainer(Operand& out);
    std::uint32_t indexValue(std::byte* islot);
    void selectElement(Operand& out, std::uint32_t index);
    void readConst(std::uint32_t typeIndex, Operand& out);
    void jump(std::uint32_t target) { pos_ = target; }

    // Instructions (uPSExecOps.cpp).
    template <TPSOpcode O> void doPush();
    template <TPSOpcode O> void doPushVar();
    // Plain temporaries, the common case, inline; the rest checked and finalised.
    void doPop() {
        if (!stack_.popPlain()) doPopChecked();
    }
    // doPop on the run loop's copy of the stack's top (TPSStack::Top), kept up to date.
    [[gnu::always_inline]] void doPop(TPSStack::Top& top) {
        if (!stack_.popPlain(top)) {
            doPopChecked();
            top = stack_.topState();
        }
    }
    void doPopChecked();
    void doCall(std::uint32_t procNo);
    template <TPSOpcode O> void doCallVar();
    void doReturn();
    // The frame of a call of p: the return address to the current position pushed, p entered
    // at its start. Inline for the run loop, which calls and returns without doCall/doReturn.
    [[gnu::always_inline]] void enterFrame(TPSInternalProcRec* p) {
        TPSStack::Top top = stack_.topState();
        enterFrame(top, p);
    }
    [[gnu::always_inline]] void enterFrame(TPSStack::Top& top, TPSInternalProcRec* p) {
        std::byte* slot =
            stack_.pushUnzeroed(top, returnAddressType_.get(), kReturnAddressSlotBytes);
        enterFrameAt(slot, pos_, top.count, p);
    }
    // The bytes of a return address's slot: its header and a TPSReturnAddress.
    static constexpr std::size_t kReturnAddressSlotBytes = 8 + sizeof(TPSReturnAddress);
    // The frame of a call of p made from code offset `position`, whose return address slot is
    // the top one of the `count` slots on the stack, already pushed with its type: the return
    // address written, and p entered at its start. Field by field into a slot that is not
    // zeroed first: a return address built in memory and copied as one 16-byte word would wait
    // for the stores that built it.
    [[gnu::always_inline]] void enterFrameAt(std::byte* slot, std::uint32_t position,
                                             std::uint32_t count, TPSInternalProcRec* p) {
        auto* ra = static_cast<std::byte*>(TPSStack::slotData(slot));
        st(ra + offsetof(TPSReturnAddress, proc), static_cast<TPSProcRec*>(curProc_));
        st(ra + offsetof(TPSReturnAddress, position), position);
        st(ra + offsetof(TPSReturnAddress, frameBase), frameBase_);
        frameBase_ = count - 1;
        setProc(p);
        pos_ = 0;
    }
    // The return once no protected block is left to run: the frame dropped and the caller's
    // routine, position and frame restored. False when there is no caller to go back to (the
    // frame base is unset, or the host called): the run ends with the status it began with.
    [[gnu::always_inline]] bool leaveFrame() {
        TPSInternalProcRec* caller;
        std::uint32_t position, frameBase;
        TPSStack::Top top = stack_.topState();
        if (!returnAddress(top, caller, position, frameBase)) return false;
        stack_.dropPlainTop(top); // a return address owns nothing
        resumeCaller(caller, position, frameBase);
        return true;
    }
    // leaveFrame's first half: the frame's own slots dropped and the caller read from the return
    // address, which stays on top for the caller to drop (alone or with the call's arguments).
    // False when there is no caller to go back to; the run then ends as leaveFrame says.
    [[gnu::always_inline]] bool returnAddress(TPSStack::Top& top, TPSInternalProcRec*& caller,
                                              std::uint32_t& position, std::uint32_t& frameBase) {
        if (frameBase_ >= top.count) [[unlikely]] { // also the unset frame base
            status_ = entryStatus_;
            return false;
        }
        if (top.count != frameBase_ + 1) {
            stack_.popTo(frameBase_ + 1);
            top = stack_.topState();
        }
        std::byte* slot = stack_.item(top.count - 1);
        if (TPSStack::slotType(slot)->baseType() != TPSBaseType::BaseReturnAddress) [[unlikely]] {
            status_ = entryStatus_;
            return false;
        }
        const auto* ra = static_cast<const std::byte*>(TPSStack::slotData(slot));
        if (const auto* proc = ld<TPSProcRec*>(ra + offsetof(TPSReturnAddress, proc));
            !proc || proc->isExternal()) [[unlikely]] {
            stack_.dropPlainTop(top);
            status_ = entryStatus_;
            return false;
        }
        readReturnAddress(slot, caller, position, frameBase);
        return true;
    }
    // The return address in slot, made by a call from one of the script's routines. Field by
    // field, as enterFrame stored it: a wider load over those separate stores, made a moment
    // ago when the callee was short, could not take its value from them.
    [[gnu::always_inline]] static void readReturnAddress(const std::byte* slot,
                                                         TPSInternalProcRec*& caller,
                                                         std::uint32_t& position,
                                                         std::uint32_t& frameBase) {
        const auto* ra = static_cast<const std::byte*>(TPSStack::slotData(slot));
        caller = static_cast<TPSInternalProcRec*>(
            ld<TPSProcRec*>(ra + offsetof(TPSReturnAddress, proc)));
        position = ld<std::uint32_t>(ra + offsetof(TPSReturnAddress, position));
        frameBase = ld<std::uint32_t>(ra + offsetof(TPSReturnAddress, frameBase));
    }
    // leaveFrame's second half, once the return address is dropped.
    [[gnu::always_inline]] void resumeCaller(TPSInternalProcRec* caller, std::uint32_t position,
                                             std::uint32_t frameBase) {
        setProc(caller);
        pos_ = position;
        frameBase_ = frameBase;
    }
    template <TPSOpcode O> void doCompare();
    template <TPSOpcode O> void doSetPointer();
    // A new reference to s, read raw or looked through (opPushVar, opSetPointer): a reference
    // read raw is taken over with a share of its hold, anything else gets a hold on the array
    // block it lies in. Both executors make references only here.
    static TPSPointerValue referenceTo(const Operand& s) {
        if (s.type->baseType() == TPSBaseType::BasePointer) {
            const auto inner = ld<TPSPointerValue>(s.data);
            return {inner.data, inner.type, shareBlockHold(inner.owned)};
        }
        return {s.data, s.type, holdBlock(s.block, s.blockElem, s.type)};
    }
    template <TPSOpcode O> void doTryEnter();
    template <TPSOpcode O> void doTryLeave();
    void reraise();
    void resume(const TPSExceptionHandler& h);
    template <TPSOpcode O> void jumpCond(bool wantTrue);
    bool condValue(const Operand& c);

    std::vector<std::unique_ptr<TPSTypeRec>> types_;
    std::vector<std::unique_ptr<TPSProcRec>> procs_;
    std::vector<TPSExportedVar> exportedVars_;
    TPSStack globals_{0};
    TPSStack stack_;
    TPSStack temp_;
    std::uint32_t mainProcNo_ = 0xFFFFFFFFu;
    TPSStatus status_ = TPSStatus::NotLoaded;
    TPSStatus entryStatus_ = TPSStatus::NotLoaded;

    TPSInternalProcRec* curProc_ = nullptr;
    std::uint32_t pos_ = 0;                // next byte to decode
    std::uint32_t instrPos_ = 0xFFFFFFFFu; // opcode byte of the running instruction
    std::uint32_t frameBase_ = 0xFFFFFFFFu;
    bool flag_ = false;
    // The running block's frame slots, looked up when it starts (nil: beyond the stack).
    std::byte* xframe_[16] = {};
    std::vector<TPSExceptionHandler> handlers_;
    // The frames of routines with a frame known at load that were entered with other kinds of
    // slots than the routine declares (TPSExec::enterFixed), by frame base, innermost last;
    // those of frames that have ended are dropped when a frame at or below them is looked up.
    std::vector<std::uint32_t> looseFrames_;
    const TPSTypeRec* pointerType_ = nullptr; // first pointer type of the table (opPushVar)
    std::unique_ptr<TPSTypeRec> ownPointerType_;

    // Pending exception.
    std::uint32_t excProcNo_ = 0xFFFFFFFFu;
    std::uint32_t excPos_ = 0xFFFFFFFFu;
    TIFException excKind_ = TIFException::ErNoError;
    std::string excText_;
    std::exception_ptr excObject_;
    std::uint64_t errorSerial_ = 0; // counts dispatched errors (host handlers that raised)

    std::vector<TPSRegProc> regProcs_;
    std::vector<TSpecialProc> specialImports_;
    struct Resource {
        TPSResourceFreeProc fn;
        void* data;
    };
    std::vector<Resource> resources_;

    std::unique_ptr<TPSTypeRec> returnAddressType_;
    std::unique_ptr<TPSTypeRec> variantType_;
    std::unique_ptr<TPSTypeRec_Array> variantArrayType_;

    std::uint32_t counterInterval_ = 0;
    std::uint32_t counter_ = 0;
    TPSCounterProc counterFn_ = nullptr;
    void* counterData_ = nullptr;
};

} // namespace nelvora::ps
