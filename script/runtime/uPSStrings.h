#pragma once
// Reference-counted strings with the layout script slots and host routines share.
//
// A string value is one pointer: nil for the empty string, otherwise the address of its first
// character. A 16-byte header stands right before that character (reference count, then length
// in characters) and a zero character follows the last one, so the data can be handed to C
// code as it is. Script slots hold the bare pointer; `PSString` and `PSWideString` are RAII
// owners of one reference that host routines can use directly (`const PSString&` parameters
// and results have exactly the slot's layout). The engine is single-threaded, so the count is
// a plain integer.

#include "uPSErrors.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace nelvora::ps {

// Ends the run with erOutOfMemory when a string of n characters would pass the size limit of
// script values (kMaxValueBytes); called before anything of that size is built.
template <class Ch> inline void checkStringLength(std::uint64_t n) {
    if (n > kMaxValueBytes / sizeof(Ch)) valueTooLarge("a string", n * sizeof(Ch));
}

// Low-level helpers on the bare character pointers stored in slots. The `Raw` functions never
// throw except for std::bad_alloc and, for a string beyond the size limit, the runtime error of
// checkStringLength.
struct StrHeader {
    int64_t refCount;
    int64_t length;
};

template <class Ch> struct RawStr {
    static StrHeader* header(Ch* p) { return reinterpret_cast<StrHeader*>(p) - 1; }
    static int64_t length(const Ch* p) { return p ? header(const_cast<Ch*>(p))->length : 0; }
    // A new string holding a copy of n characters (uninitialised when src is null); nil for n=0.
    static Ch* make(const Ch* src, std::size_t n);
    static void addRef(Ch* p) {
        if (p) ++header(p)->refCount;
    }
    static void release(Ch* p);
    // Makes *slot the sole owner of its characters (copying when shared) and returns them.
    static Ch* unique(Ch*& slot);
};

extern template struct RawStr<char>;
extern template struct RawStr<char16_t>;

// Owner of one reference to an 8-bit or 16-bit string.
template <class Ch> class PSBasicString {
public:
    using view_type = std::basic_string_view<Ch>;

    PSBasicString() = default;
    PSBasicString(view_type s) : p_(RawStr<Ch>::make(s.data(), s.size())) {}
    PSBasicString(const Ch* s) : PSBasicString(view_type(s)) {}
    PSBasicString(const PSBasicString& o) : p_(o.p_) { RawStr<Ch>::addRef(p_); }
    PSBasicString(PSBasicString&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
    PSBasicString& operator=(const PSBasicString& o) {
        RawStr<Ch>::addRef(o.p_);
        RawStr<Ch>::release(p_);
        p_ = o.p_;
        return *this;
    }
    PSBasicString& operator=(PSBasicString&& o) noexcept {
        if (this != &o) {
            RawStr<Ch>::release(p_);
            p_ = o.p_;
            o.p_ = nullptr;
        }
        return *this;
    }
    ~PSBasicString() { RawStr<Ch>::release(p_); }

    // Takes over a reference the caller already owns.
    static PSBasicString adopt(Ch* p) {
        PSBasicString s;
        s.p_ = p;
        return s;
    }
    // Wraps a slot's pointer as a new reference.
    static PSBasicString fromRaw(Ch* p) {
        RawStr<Ch>::addRef(p);
        return adopt(p);
    }
    Ch* release() {
        Ch* p = p_;
        p_ = nullptr;
        return p;
    }
    Ch* raw() const { return p_; }

    std::size_t size() const { return static_cast<std::size_t>(RawStr<Ch>::length(p_)); }
    bool empty() const { return p_ == nullptr; }
    const Ch* data() const { return p_ ? p_ : emptyText(); }
    const Ch* c_str() const { return data(); }
    view_type view() const { return view_type(data(), size()); }
    operator view_type() const { return view(); }
    Ch operator[](std::size_t i) const { return p_[i]; }
    // Writable characters; copies first when the string is shared.
    Ch* mutableData() { return RawStr<Ch>::unique(p_); }
    int64_t refCount() const { return p_ ? RawStr<Ch>::header(p_)->refCount : 0; }

    PSBasicString& operator+=(view_type s);
    friend bool operator==(const PSBasicString& a, const PSBasicString& b) {
        return a.view() == b.view();
    }
    friend bool operator==(const PSBasicString& a, view_type b) { return a.view() == b; }
    friend bool operator==(const PSBasicString& a, const Ch* b) { return a.view() == view_type(b); }

private:
    static const Ch* emptyText() {
        static const Ch z = 0;
        return &z;
    }
    Ch* p_ = nullptr;
};

template <class Ch> PSBasicString<Ch>& PSBasicString<Ch>::operator+=(view_type s) {
    if (s.empty()) return *this;
    std::size_t n = size();
    Ch* q = RawStr<Ch>::make(nullptr, n + s.size());
    std::char_traits<Ch>::copy(q, data(), n);
    std::char_traits<Ch>::copy(q + n, s.data(), s.size());
    RawStr<Ch>::release(p_);
    p_ = q;
    return *this;
}

using PSString = PSBasicString<char>;
using PSWideString = PSBasicString<char16_t>;
static_assert(sizeof(PSString) == 8 && sizeof(PSWideString) == 8);

// Conversions between the two string kinds. 8-bit strings carry the editor's UTF-8 text, so
// widening decodes UTF-8 (a byte that is not part of a valid sequence becomes the code unit of
// the same value) and narrowing encodes UTF-8 (an unpaired surrogate becomes U+FFFD).
PSWideString widen(std::string_view s);
PSString narrow(std::u16string_view s);

} // namespace nelvora::ps
