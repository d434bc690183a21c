/*
 * Runs a loaded script and turns its failures into script errors. run() starts or resumes the main
 * procedure and hands over to one of three loops; status_ is the shared signal by which hooks,
 * stop(), pause() and errors end a run. A C++ exception leaving an instruction in runLoop goes
 * through raiseHostException to dispatchError, which either moves the position into an open
 * protected block or leaves the run Paused with the error pending. Host routines are registered by
 * name and bound to external procedures by importProc. clear() drops the script but keeps those
 * registrations for the next one.
 */
#include "uPSRuntime.h"

#include "uPSBridge.h"
#include "uPSUtils.h"

#include <new>

namespace nelvora::ps {

using BT = TPSBaseType;

TPSExec::TPSExec() {
    returnAddressType_ = std::make_unique<TPSTypeRec>(BT::BaseReturnAddress);
    returnAddressType_->calcSize();
    variantType_ = std::make_unique<TPSTypeRec>(BT::BaseVariant);
    variantType_->calcSize();
    variantArrayType_ = std::make_unique<TPSTypeRec_Array>(variantType_.get());
    variantArrayType_->calcSize();
    ownPointerType_ = std::make_unique<TPSTypeRec>(BT::BasePointer);
    ownPointerType_->calcSize();
    // The built-in routines and the interface-method import are always there.
    registerBuiltins();
    registerSpecialImport("intf", &ImportInterfaceMethod, nullptr);
}

// Resources are freed while the registrations still exist. Inside a destructor the virtual call
// reaches TPSExec::clear, not an override in a derived class.
TPSExec::~TPSExec() {
    clear();
    releaseRegistrations();
}

// Lifecycle -------------------------------------------------------------------------------------

void TPSExec::clear() {
    handlers_.clear();
    // Newest first, and before the stacks, globals and types go, so a free function still finds
    // the script's tables in place.
    for (auto it = resources_.rbegin(); it != resources_.rend(); ++it)
        it->fn(*this, it->data);
    resources_.clear();
    exportedVars_.clear();
    // Stack slots and globals refer to their type records, so they must be emptied before types_
    // is.
    stack_.popTo(0);
    temp_.popTo(0);
    globals_.clear();
    procs_.clear();
    // Newest first: a type's attribute values may be of any earlier type.
    while (!types_.empty())
        types_.pop_back();
    // It may point into types_, just emptied; nil makes referenceType() fall back to the
    // executor's own pointer type.
    pointerType_ = nullptr;
    curProc_ = nullptr;
    pos_ = 0;
    instrPos_ = 0xFFFFFFFFu; // errors raised while loading have no position
    mainProcNo_ = 0xFFFFFFFFu;
    frameBase_ = 0xFFFFFFFFu;
    status_ = TPSStatus::NotLoaded;
}

// A running script only gets its status changed: the loop is still using the stack, and run()
// cleans up once it returns. A paused script has no loop to do that, so the cleanup happens here.
void TPSExec::stop() {
    if (status_ == TPSStatus::Running) {
        status_ = TPSStatus::Loaded;
    } else if (status_ == TPSStatus::Paused) {
        status_ = TPSStatus::Loaded;
        endRunCleanup();
    }
}

void TPSExec::pause() {
    if (status_ == TPSStatus::Running) status_ = TPSStatus::Paused;
}

// Drops the stacks, protected blocks and frame records of a finished run. Globals keep their
// values, so the next run of the same script sees them.
void TPSExec::endRunCleanup() {
    stack_.popTo(0);
    temp_.popTo(0);
    handlers_.clear();
    looseFrames_.clear();
    frameBase_ = 0xFFFFFFFFu;
}

std::uint32_t TPSExec::procIndex(const TPSProcRec* p) const {
    for (std::size_t i = procs_.size(); i-- > 0;)
        if (procs_[i].get() == p) return static_cast<std::uint32_t>(i);
    return 0xFFFFFFFFu;
}

// Errors ---------------------------------------------------------------------------------------

void TPSExec::raiseError(TIFException kind, std::string_view text, std::exception_ptr object) {
    dispatchError(procIndex(curProc_), instrPos_, kind, std::string(text), std::move(object));
}

// Records the error, then unwinds the protected blocks from the innermost outwards until one has a
// part left to run. Each part is marked used before it starts, so an error inside it moves on.
// With exceptOffset 40 and finally2Offset 60, the first error jumps to 40, an error inside that
// part jumps to 60, and one inside that drops the block and tries the next outer one.
void TPSExec::dispatchError(std::uint32_t procNo, std::uint32_t position, TIFException kind,
                            std::string text, std::exception_ptr object) {
    excProcNo_ = procNo;
    excPos_ = position;
    excKind_ = kind;
    excText_ = std::move(text);
    excObject_ = std::move(object);
    // ErNoError only clears the pending error, as run() does at its start; no block is unwound.
    if (kind == TIFException::ErNoError) return;
    ++errorSerial_;
    while (!handlers_.empty()) {
        TPSExceptionHandler& h = handlers_.back();
        stack_.popTo(h.stackSize);
        // The boundary of a run started by the host: script blocks outside it must not take the
        // error, so unwinding stops here with the error still pending.
        if (!h.proc) {
            handlers_.pop_back();
            frameBase_ = 0xFFFFFFFFu;
            status_ = TPSStatus::Paused;
            return;
        }
        setProc(h.proc);
        frameBase_ = h.frameBase;
        // A finally part does not consume the error: excKind_ stays set while it runs.
        if (h.finallyOffset >= 0) {
            pos_ = static_cast<std::uint32_t>(h.finallyOffset);
            h.finallyOffset = TPSExceptionHandler::kUnset;
            return;
        }
        // Both kUnset (-1) and kEntered (-2) fail this test. Entering the except part moves the
        // error into the block and clears the pending one, so a run that handled it can still end
        // in success.
        if (h.exceptOffset >= 0) {
            pos_ = static_cast<std::uint32_t>(h.exceptOffset);
            h.exceptOffset = TPSExceptionHandler::kEntered;
            h.exceptionKind = excKind_;
            h.exceptionParam = std::move(excText_);
            h.exceptionObject = std::move(excObject_);
            h.exceptionProcNo = excProcNo_;
            h.exceptionPos = excPos_;
            excKind_ = TIFException::ErNoError;
            excText_.clear();
            excObject_ = nullptr;
            return;
        }
        if (h.finally2Offset >= 0) {
            pos_ = static_cast<std::uint32_t>(h.finally2Offset);
            h.finally2Offset = TPSExceptionHandler::kUnset;
            return;
        }
        handlers_.pop_back();
    }
    if (status_ == TPSStatus::Running) {
        // Nobody took the error: hold the run at the failing instruction (its operands may be
        // half decoded), so the position reads where the error happened.
        if (position == instrPos_ && curProc_ && procNo == procIndex(curProc_)) pos_ = instrPos_;
        status_ = TPSStatus::Paused;
    } else if (status_ != TPSStatus::NotLoaded) {
        // NotLoaded is left alone: a failed load must not look like a paused run that could be
        // resumed.
        status_ = TPSStatus::Paused;
    }
}

// Rethrows to sort the exception by type. The order of the handlers matters: std::bad_alloc
// derives from std::exception and would otherwise be reported as erException.
void TPSExec::raiseHostException(std::exception_ptr e) {
    try {
        std::rethrow_exception(e);
    } catch (const TPSRunError& r) {
        raiseError(r.kind, r.text);
    } catch (const EPSException& x) {
        // An EPSException that names a procedure keeps its own location; otherwise the running
        // instruction is blamed.
        const std::uint32_t procNo = x.procNo != 0xFFFFFFFFu ? x.procNo : procIndex(curProc_);
        const std::uint32_t pos = x.procNo != 0xFFFFFFFFu ? x.position : instrPos_;
        dispatchError(procNo, pos, TIFException::erCustomError, x.what(), e);
    } catch (const EDivByZero& x) {
        raiseError(TIFException::ErDivideByZero, x.what(), e);
    } catch (const EMathError& x) {
        raiseError(TIFException::ErMathError, x.what(), e);
    } catch (const std::bad_alloc&) {
        raiseError(TIFException::erOutOfMemory, {}, e);
    } catch (const std::exception& x) {
        raiseError(TIFException::erException, x.what(), e);
    } catch (...) {
        raiseError(TIFException::erException, {}, e);
    }
}

// Registrations -------------------------------------------------------------------------------

void TPSExec::registerFunctionName(std::string_view name, TPSProcHandler handler, void* data1,
                                   void* data2, TPSReleaseProc release,
                                   std::string_view nativeShape) {
    TPSRegProc r;
    r.name = FastUpperCase(name.substr(0, 255));
    r.nameHash = MakeHash(r.name);
    r.handler = handler;
    r.data1 = data1;
    r.data2 = data2;
    r.release = release;
    r.nativeShape = nativeShape;
    regProcs_.push_back(std::move(r));
}

// The comparison is exact and stored names are upper-cased, so the caller must pass an upper-cased
// name. Searching from the end lets the latest registration win. The result points into regProcs_
// and may dangle after another registration.
const TPSRegProc* TPSExec::findRegisteredProc(std::string_view name) const {
    const std::uint32_t h = MakeHash(name);
    for (auto it = regProcs_.rbegin(); it != regProcs_.rend(); ++it)
        if (it->nameHash == h && it->name == name) return &*it;
    return nullptr;
}

void TPSExec::releaseRegistrations() {
    for (auto& r : regProcs_)
        if (r.release) r.release(r.data1, r.data2);
    regProcs_.clear();
}

void TPSExec::clearFunctionList() {
    releaseRegistrations();
    registerBuiltins();
}

void TPSExec::registerSpecialImport(std::string_view name, TPSSpecialProcImport resolver,
                                    void* data) {
    TSpecialProc s;
    s.name = FastUpperCase(name);
    s.nameHash = MakeHash(s.name);
    s.resolver = resolver;
    s.data = data;
    specialImports_.push_back(std::move(s));
}

// A named procedure is looked up among the registrations only. Without a name, the text of decl
// before the first colon selects the resolver: "intf:x" gives the key INTF. Without a colon the
// key is empty.
bool TPSExec::importProc(std::string_view name, TPSExternalProcRec& proc) {
    if (!name.empty()) {
        const TPSRegProc* r = findRegisteredProc(name);
        if (!r) return false;
        proc.handler = r->handler;
        proc.ext1 = r->data1;
        proc.ext2 = r->data2;
        proc.nativeShape = r->nativeShape;
        return true;
    }
    const std::string_view decl = proc.decl;
    const std::size_t colon = decl.find(':');
    const std::string key =
        FastUpperCase(colon == std::string_view::npos ? std::string_view{} : decl.substr(0, colon));
    const std::uint32_t h = MakeHash(key);
    for (std::size_t i = specialImports_.size(); i-- > 0;) {
        const TSpecialProc& s = specialImports_[i];
        // A resolver registered with an empty name is tried for any key; one that returns false
        // passes the procedure on to earlier ones.
        if (!s.name.empty() && (s.nameHash != h || s.name != key)) continue;
        if (s.resolver(*this, proc, s.data)) return true;
    }
    return false;
}

void TPSExec::perInstructionHook() {
    if (onInstruction) onInstruction(*this);
}

void TPSExec::setInstructionCounter(std::uint32_t interval, TPSCounterProc fn, void* data) {
    // Without a callback the interval is forced to 0, so counterFn_ is not called while nil.
    counterInterval_ = fn ? interval : 0;
    counterFn_ = fn;
    counterData_ = data;
    counter_ = counterInterval_;
}

// Running ----------------------------------------------------------------------------------------

bool TPSExec::run() {
    const TPSStatus entry = status_;
    // Only a fresh start discards protected blocks; a resumed run still needs its own.
    if (entry == TPSStatus::Loaded) handlers_.clear();
    dispatchError(0xFFFFFFFFu, 0xFFFFFFFFu, TIFException::ErNoError, {}, nullptr);
    if (entry == TPSStatus::Loaded) {
        if (mainProcNo_ == 0xFFFFFFFFu || mainProcNo_ >= procs_.size()) return false;
        status_ = TPSStatus::Running;
        TPSProcRec* main = procs_[mainProcNo_].get();
        if (main->isExternal()) {
            setProc(nullptr);
            raiseError(TIFException::erNoMainProc);
            // raiseError has just set the status to Paused; Loaded makes the next run() start over
            // instead of resuming.
            status_ = TPSStatus::Loaded;
            return false;
        }
        // The first pointer type of the table carries opPushVar's slots.
        pointerType_ = ownPointerType_.get();
        for (const auto& t : types_)
            if (t->baseType() == BT::BasePointer) {
                pointerType_ = t.get();
                break;
            }
        // The record form is built against the tables as they are now (a host may have
        // changed them since the last run; unchanged routines keep theirs).
        predecodeAll();
        setProc(static_cast<TPSInternalProcRec*>(main));
        frameBase_ = 0xFFFFFFFFu;
        pos_ = 0;
    } else if (entry == TPSStatus::Paused) {
        status_ = TPSStatus::Running;
    } else {
        return false;
    }
    // The status returnAddress() restores when there is no caller left. For a fresh run that is
    // Loaded, which triggers the cleanup below.
    entryStatus_ = entry;
    fpuReset();
    counter_ = counterInterval_;
    // A hook before every instruction needs the byte interpreter's instruction boundaries;
    // otherwise the pre-decoded form runs.
    if (wantsInstructionHook())
        runLoop<HookMode::Full>();
    else if (counterInterval_)
        runFast<true>();
    else
        runFast<false>();
    // A paused run keeps its stack and blocks, which resuming needs.
    if (status_ == TPSStatus::Loaded) endRunCleanup();
    // Only a pending error counts as failure, so a run ended by pause() also returns true.
    return excKind_ == TIFException::ErNoError;
}

// The inner loop runs instructions inside one try; after an exception the outer loop enters it
// again at the position dispatchError chose.
template <TPSExec::HookMode M> void TPSExec::runLoop() {
    while (status_ == TPSStatus::Running) {
        try {
            while (status_ == TPSStatus::Running) {
                if constexpr (M == HookMode::Full) {
                    perInstructionHook();
                    // The hook may have stopped or paused the run; without this test one more
                    // instruction would execute.
                    if (status_ != TPSStatus::Running) break;
                }
                if constexpr (M != HookMode::None) {
                    // With an interval of 3 the callback comes before the 3rd, 6th and 9th
                    // instruction.
                    if (counterInterval_ && --counter_ == 0) {
                        counter_ = counterInterval_;
                        counterFn_(*this, counterData_);
                        if (status_ != TPSStatus::Running) break;
                    }
                }
                step();
            }
        } catch (...) {
            const std::exception_ptr e = std::current_exception();
            // The abandoned instruction may have left temporaries behind.
            temp_.popTo(0);
            raiseHostException(e);
            // No blocks left, or a status other than Running, means nothing in the script took the
            // error.
            if (handlers_.empty() || status_ != TPSStatus::Running) break;
        }
    }
}

template void TPSExec::runLoop<TPSExec::HookMode::Full>();

} // namespace nelvora::ps
