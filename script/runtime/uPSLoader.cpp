// The loader: TPSExec::load turns a compiled script into the executor's runtime tables and
// binds every host procedure to a registered routine.
//
// The byte layout and its checks live in uPSStream (shared with the compiler's writer); this
// file only builds runtime records from the checked entries, in stream order, so that the first
// violation is the one reported. Every count comes from untrusted bytes: tables grow one entry
// at a time as entries are actually read, and the memory the globals take is capped before it
// is allocated.

#include "uPSRuntime.h"
#include "uPSStream.h"
#include "uPSUtils.h"

#include <new>

namespace nelvora::ps {

namespace {

using BT = TPSBaseType;
using K = TIFException;

// The most the global variables of one script may occupy together. A static array type may
// claim up to 0x1FFFFFFF elements, and a short stream may declare many variables of it; without
// a cap a few hundred bytes could ask for terabytes.
constexpr std::uint64_t kMaxGlobalBytes = kMaxValueBytes;

K kindOf(TPSFormatError e) {
    return static_cast<K>(static_cast<std::uint8_t>(e));
}

// "Cannot Import %s" names the routine, or its import text when it has no name, cut at the
// first control byte (import texts carry binary signature bytes after the readable part).
std::string importErrorName(const TPSExternalProcRec& p) {
    std::string_view s = p.name.empty() ? std::string_view(p.decl) : std::string_view(p.name);
    for (std::size_t i = 0; i < s.size(); ++i)
        if (static_cast<unsigned char>(s[i]) < 32) return std::string(s.substr(0, i));
    return std::string(s);
}

// Stores one attribute value's bytes (as uPSStream decoded them) into a zeroed slot of type t.
void storeAttributeValue(void* slot, const TPSTypeRec* t, const std::string& data) {
    switch (t->baseType()) {
    case BT::BaseString:
    case BT::BasePChar: st(slot, PSString(std::string_view(data)).release()); break;
    case BT::BaseWideString:
    case BT::BaseUnicodeString: {
        std::u16string w(data.size() / 2, u'\0');
        std::memcpy(w.data(), data.data(), w.size() * 2);
        st(slot, PSWideString(std::u16string_view(w)).release());
        break;
    }
    case BT::BaseProcPtr: {
        TPSProcPtrValue v{};
        std::uint32_t n = 0;
        std::memcpy(&n, data.data(), std::min<std::size_t>(4, data.size()));
        v.procNo = n;
        st(slot, v);
        break;
    }
    default:
        std::memcpy(slot, data.data(), std::min<std::size_t>(t->realSize(), data.size()));
        break;
    }
}

void buildAttributes(const TPSAttributes& in, const std::vector<std::unique_ptr<TPSTypeRec>>& types,
                     TPSRuntimeAttributes& out) {
    for (const TPSAttribute& a : in) {
        TPSRuntimeAttribute ra;
        ra.typeName = a.typeName;
        ra.typeNameHash = MakeHash(a.typeName);
        if (!a.values.empty()) {
            ra.values = std::make_unique<TPSStack>(256);
            for (const TPSAttributeValue& v : a.values) {
                const TPSTypeRec* t = types[v.typeIndex].get();
                std::byte* slot = ra.values->pushType(t);
                storeAttributeValue(TPSStack::slotData(slot), t, v.data);
            }
        }
        out.push_back(std::move(ra));
    }
}

// The runtime record of one checked type entry; `types` are the records loaded before it.
std::unique_ptr<TPSTypeRec> buildType(const TPSTypeEntry& e,
                                      const std::vector<std::unique_ptr<TPSTypeRec>>& types) {
    std::unique_ptr<TPSTypeRec> rec = makeTypeRec(e.baseType);
    switch (e.baseType) {
    case BT::BaseRecord: {
        auto& r = static_cast<TPSTypeRec_Record&>(*rec);
        for (std::uint32_t f : e.fieldTypes)
            r.fieldTypes.push_back(types[f].get());
        break;
    }
    case BT::BaseArray:
        static_cast<TPSTypeRec_Array&>(*rec).elementType = types[e.elementType].get();
        break;
    case BT::BaseStaticArray: {
        auto& a = static_cast<TPSTypeRec_StaticArray&>(*rec);
        a.elementType = types[e.elementType].get();
        a.size = e.elementCount;
        a.startOffset = static_cast<std::int32_t>(e.lowBound);
        break;
    }
    case BT::BaseSet: static_cast<TPSTypeRec_Set&>(*rec).bitSize = e.setBits; break;
    case BT::BaseProcPtr: static_cast<TPSTypeRec_ProcPtr&>(*rec).paramModes = e.paramModes; break;
    case BT::BaseClass: static_cast<TPSTypeRec_Class&>(*rec).className = e.className; break;
    case BT::BaseInterface: static_cast<TPSTypeRec_Interface&>(*rec).guid = e.guid; break;
    default: break;
    }
    if (e.exported) {
        rec->exportName = e.exportName;
        rec->exportNameHash = MakeHash(e.exportName);
    }
    return rec;
}

} // namespace

bool TPSExec::load(std::string_view data) {
    clear();
    const auto fail = [this](K kind, std::string_view param = {}) {
        clear();
        raiseError(kind, param);
        return false;
    };
    try {
        TPSByteReader r(data);
        ScriptHeader h;
        if (TPSFormatError e = ReadHeader(r, h); e != TPSFormatError::None) return fail(kindOf(e));

        // Types. The entries are kept beside the records: later entries and attribute values
        // are checked against them.
        std::vector<TPSTypeEntry> entries;
        for (std::uint32_t i = 0; i < h.typeCount; ++i) {
            TPSTypeEntry e;
            if (TPSFormatError err = ReadTypeEntry(r, h.formatVersion, entries, e);
                err != TPSFormatError::None)
                return fail(kindOf(err));
            std::unique_ptr<TPSTypeRec> rec = buildType(e, types_);
            rec->calcSize(); // throws bad_alloc beyond 4 GiB
            buildAttributes(e.attributes, types_, rec->attributes);
            types_.push_back(std::move(rec));
            entries.push_back(std::move(e));
        }

        // Procedures; host procedures are bound as they are read.
        for (std::uint32_t i = 0; i < h.procCount; ++i) {
            TPSProcEntry e;
            if (TPSFormatError err = ReadProcEntry(r, entries, e); err != TPSFormatError::None)
                return fail(kindOf(err));
            if (e.IsExternal()) {
                auto rec = std::make_unique<TPSExternalProcRec>();
                rec->name = std::move(e.name);
                rec->decl = std::move(e.decl);
                if (!importProc(rec->name, *rec))
                    return fail(K::erCannotImport, importErrorName(*rec));
                buildAttributes(e.attributes, types_, rec->attributes);
                procs_.push_back(std::move(rec));
            } else {
                auto rec = std::make_unique<TPSInternalProcRec>();
                rec->body.assign(ProcBody(data, e));
                rec->exportName = std::move(e.name);
                rec->exportNameHash = MakeHash(rec->exportName);
                rec->exportDecl = std::move(e.decl);
                buildAttributes(e.attributes, types_, rec->attributes);
                procs_.push_back(std::move(rec));
            }
        }

        // Global variables, zero-initialised.
        std::uint64_t globalBytes = 0;
        for (std::uint32_t i = 0; i < h.varCount; ++i) {
            TPSVarEntry e;
            if (TPSFormatError err = ReadVarEntry(r, h.typeCount, e); err != TPSFormatError::None)
                return fail(kindOf(err));
            const TPSTypeRec* t = types_[e.typeIndex].get();
            globalBytes += std::uint64_t{t->realSize()} + 16;
            if (globalBytes > kMaxGlobalBytes) {
                // Say how much the script needs: add up the rest without allocating it.
                for (++i; i < h.varCount; ++i) {
                    if (ReadVarEntry(r, h.typeCount, e) != TPSFormatError::None) break;
                    globalBytes += std::uint64_t{types_[e.typeIndex]->realSize()} + 16;
                }
                return fail(K::erOutOfMemory, "Script needs " + megabytes(globalBytes) +
                                                  " of variables; the limit is " +
                                                  megabytes(kMaxGlobalBytes));
            }
            globals_.pushType(t);
            if (e.exported) {
                TPSExportedVar v;
                v.nameHash = MakeHash(e.exportName);
                v.name = std::move(e.exportName);
                v.varNo = i;
                exportedVars_.push_back(std::move(v));
            }
        }

        if (h.mainProcNo != InvalidVal && h.mainProcNo >= h.procCount) return fail(K::erNoMainProc);
        mainProcNo_ = h.mainProcNo;
        status_ = TPSStatus::Loaded;
        return true;
    } catch (const std::bad_alloc&) {
        return fail(K::erOutOfMemory);
    } catch (const TPSRunError& e) { // a constant beyond the size limit of script values
        return fail(e.kind, e.text);
    } catch (const std::length_error&) {
        return fail(K::erOutOfMemory);
    }
}

} // namespace nelvora::ps
