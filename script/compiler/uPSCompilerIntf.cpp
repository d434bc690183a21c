// Interface types declared by text (in a script's type section or by the host through AddTypeS)
// and calls of their methods, which go through the runtime's "intf:." import: the method's
// slot in the object's method table is called with the interface reference as its instance.

#include "uPSCompilerImpl.h"

namespace nelvora {

using E = TPSPascalCompilerErrorType;
using T = TPSPasToken;
using Impl = TPSPascalCompiler::Impl;

namespace {

// '{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}' (quotes included) into the 16 bytes of a GUID:
// the first three groups little-endian, the last two byte by byte as written.
bool ParseGuid(std::string_view lit, std::uint8_t (&guid)[16]) {
    if (lit.size() != 40 || lit[1] != '{' || lit[38] != '}') return false;
    const std::string_view g = lit.substr(2, 36);
    if (g[8] != '-' || g[13] != '-' || g[18] != '-' || g[23] != '-') return false;
    auto hex = [&](std::size_t at, std::size_t digits, std::uint64_t& out) {
        out = 0;
        for (std::size_t i = at; i < at + digits; ++i) {
            const char c = g[i];
            const int d = c >= '0' && c <= '9'   ? c - '0'
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                 : -1;
            if (d < 0) return false;
            out = out * 16 + static_cast<std::uint64_t>(d);
        }
        return true;
    };
    std::uint64_t d1, d2, d3, d4, d5;
    if (!hex(0, 8, d1) || !hex(9, 4, d2) || !hex(14, 4, d3) || !hex(19, 4, d4) || !hex(24, 12, d5))
        return false;
    for (int i = 0; i < 4; ++i)
        guid[i] = static_cast<std::uint8_t>(d1 >> (8 * i));
    for (int i = 0; i < 2; ++i) {
        guid[4 + i] = static_cast<std::uint8_t>(d2 >> (8 * i));
        guid[6 + i] = static_cast<std::uint8_t>(d3 >> (8 * i));
        guid[8 + i] = static_cast<std::uint8_t>(d4 >> (8 * (1 - i)));
    }
    for (int i = 0; i < 6; ++i)
        guid[10 + i] = static_cast<std::uint8_t>(d5 >> (8 * (5 - i)));
    return true;
}

// Calling-convention directives after a method; -1 for any other word.
int Convention(std::string_view upper) {
    static constexpr std::string_view kNames[] = {"REGISTER", "PASCAL", "CDECL", "STDCALL",
                                                  "SAFECALL"};
    for (int i = 0; i < 5; ++i)
        if (upper == kNames[i]) return i;
    return -1;
}

} // namespace

// interface := interface [ ( InterfaceName ) ] [ [ 'GUID' ] ] { method } end
TPSType* Impl::ReadInterfaceType(bool script, const std::function<TPSType*(TPSType*)>& declare) {
    Next(); // interface
    TPSInterface* parent = nullptr;
    if (TPSType* unk = FindType("IUNKNOWN"); unk && unk->baseType == TPSBaseType::BaseInterface)
        parent = static_cast<TPSInterfaceType*>(unk)->intf;
    if (Is(T::tokOpenRound)) {
        Next();
        if (!Is(T::tokIdentifier)) {
            Error(E::ecIdentifierExpected);
            return nullptr;
        }
        TPSType* pt = FindType(parser.tokenText());
        if (!pt) {
            Error(E::ecUnknownType, parser.tokenVerbatim());
            return nullptr;
        }
        if (pt->baseType != TPSBaseType::BaseInterface) {
            Error(E::ecTypeMismatch);
            return nullptr;
        }
        parent = static_cast<TPSInterfaceType*>(pt)->intf;
        Next();
        if (!Expect(T::tokCloseRound, E::ecCloseRoundExpected)) return nullptr;
    }
    std::uint8_t guid[16] = {};
    if (Is(T::tokOpenBlock)) {
        Next();
        if (!Is(T::tokStringLit)) {
            Error(E::ecStringExpected);
            return nullptr;
        }
        if (!ParseGuid(parser.tokenText(), guid)) {
            Error(E::ecSyntaxError);
            return nullptr;
        }
        Next();
        if (!Expect(T::tokCloseBlock, E::ecCloseBlockExpected)) return nullptr;
    }
    auto* t = static_cast<TPSInterfaceType*>(NewType(TPSBaseType::BaseInterface, ""));
    auto in = std::make_unique<TPSInterface>();
    in->type = t;
    in->parent = parent;
    std::copy(std::begin(guid), std::end(guid), std::begin(in->guid));
    t->intf = in.get();
    interfaces.push_back(std::move(in));
    // Declared before its methods are read, so they may take or return the interface itself.
    declare(t);
    while (Is(T::tokProcedure) || Is(T::tokFunction))
        if (!ReadInterfaceMethod(*t->intf, script)) return nullptr;
    if (!Expect(T::tokEnd, E::ecEndExpected)) return nullptr;
    return t;
}

// method := (procedure Ident [params] | function Ident [params] : typename) ; { directive ; }
bool Impl::ReadInterfaceMethod(TPSInterface& in, bool script) {
    const bool isFunc = Is(T::tokFunction);
    Next();
    if (!Is(T::tokIdentifier)) {
        Error(E::ecIdentifierExpected);
        return false;
    }
    TPSInterfaceMethod m;
    m.name = parser.tokenText();
    if (in.Find(m.name)) {
        Error(E::ecDuplicateIdentifier, parser.tokenVerbatim());
        return false;
    }
    Next();
    if (Is(T::tokOpenRound) && !ReadParameters(m.decl, script)) return false;
    if (isFunc) {
        if (!Expect(T::tokColon, E::ecColonExpected)) return false;
        m.decl.result = ReadTypeName(script);
        if (!m.decl.result) return false;
    }
    if (!Expect(T::tokSemicolon, E::ecSemicolonExpected)) return false;
    while (Is(T::tokIdentifier) && Convention(parser.tokenText()) >= 0) {
        m.convention = static_cast<std::uint8_t>(Convention(parser.tokenText()));
        Next();
        if (!Expect(T::tokSemicolon, E::ecSemicolonExpected)) return false;
    }
    m.slot = in.MethodCount();
    in.methods.push_back(std::move(m));
    return true;
}

// member := . Ident [ ( args ) ]
TPSValuePtr Impl::ParseInterfaceMember(TPSInterfaceType* it, TPSValuePtr self, const TPSValue& at) {
    Next(); // .
    if (!Is(T::tokIdentifier)) {
        Error(E::ecIdentifierExpected);
        return nullptr;
    }
    TPSInterfaceMethod* m = it->intf ? it->intf->Find(parser.tokenText()) : nullptr;
    if (!m) {
        Error(E::ecUnknownIdentifier, parser.tokenVerbatim());
        return nullptr;
    }
    Next();
    // The interface reference is the hidden first argument.
    TPSParametersDecl decl;
    TPSParameterDecl first;
    first.name = "SELF";
    first.type = it;
    decl.params.push_back(first);
    for (auto& p : m->decl.params)
        decl.params.push_back(p);
    decl.result = m->decl.result;
    std::vector<TPSValuePtr> args;
    args.push_back(std::move(self));
    if (!ReadArgs(args)) return nullptr;
    auto call = std::make_unique<TPSValueProcNo>();
    call->pos = at.pos, call->row = at.row, call->col = at.col;
    if (!CheckParams(*call, std::move(args), decl, at)) return nullptr;
    call->resultType = decl.result;
    call->procNo = InterfaceEntry(*m);
    return call;
}

// "intf:." + the slot (32-bit little-endian) + the convention byte + the result byte + one
// byte per parameter (0 value, 1 var/out); Self is not described.
std::uint32_t Impl::InterfaceEntry(TPSInterfaceMethod& m) {
    if (m.procNo != InvalidVal) return m.procNo;
    std::string text = "intf:.";
    for (int i = 0; i < 4; ++i)
        text.push_back(static_cast<char>((m.slot >> (8 * i)) & 0xFF));
    text.push_back(static_cast<char>(m.convention));
    text.push_back(m.decl.result ? '\1' : '\0');
    for (auto& p : m.decl.params)
        text.push_back(p.mode == TPSParameterMode::pmIn ? '\0' : '\1');
    auto rp = std::make_unique<TPSRegProc>();
    rp->importSig = std::move(text);
    TPSRegProc* raw = rp.get();
    ownRegProcs.push_back(std::move(rp));
    m.procNo = static_cast<std::uint32_t>(AddUsedExternal(raw));
    return m.procNo;
}

} // namespace nelvora
