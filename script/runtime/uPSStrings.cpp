/*
 * Creates, frees and unshares the counted character blocks behind script strings, and converts
 * between their 8-bit and 16-bit forms. Each block is one allocation, header first, and the
 * pointer handed out addresses the characters just past the header. The two conversions build
 * their text in a standard string first, then copy it once into such a block, so empty input comes
 * back as nil.
 */
#include "uPSStrings.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace nelvora::ps {

template <class Ch> Ch* RawStr<Ch>::make(const Ch* src, std::size_t n) {
    if (n == 0) return nullptr;
    // Must precede malloc: an oversize length then ends the run with no block to leak.
    checkStringLength<Ch>(n);
    void* block = std::malloc(sizeof(StrHeader) + (n + 1) * sizeof(Ch));
    if (!block) throw std::bad_alloc();
    auto* h = static_cast<StrHeader*>(block);
    h->refCount = 1;
    h->length = static_cast<int64_t>(n);
    Ch* p = reinterpret_cast<Ch*>(h + 1);
    if (src) std::memcpy(p, src, n * sizeof(Ch));
    p[n] = 0;
    return p;
}

template <class Ch> void RawStr<Ch>::release(Ch* p) {
    if (!p) return;
    StrHeader* h = header(p);
    if (--h->refCount == 0) std::free(h);
}

// The copy is made before the old reference is dropped, so if make throws, the slot still holds
// its string. A nil slot stays nil.
template <class Ch> Ch* RawStr<Ch>::unique(Ch*& slot) {
    if (slot && header(slot)->refCount > 1) {
        Ch* copy = make(slot, static_cast<std::size_t>(header(slot)->length));
        release(slot);
        slot = copy;
    }
    return slot;
}

// The header declares these extern, so the out-of-line members are emitted here for both character
// types.
template struct RawStr<char>;
template struct RawStr<char16_t>;

PSWideString widen(std::string_view s) {
    std::u16string out;
    out.reserve(s.size());
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    for (std::size_t i = 0; i < s.size();) {
        unsigned c = byte(i);
        std::size_t len = c < 0x80         ? 1
                          : (c >> 5) == 6  ? 2
                          : (c >> 4) == 14 ? 3
                          : (c >> 3) == 30 ? 4
                                           : 0;
        uint32_t cp = 0;
        bool ok = len != 0 && i + len <= s.size();
        if (ok) {
            // The mask strips the length bits from the lead byte: for E2 82 AC it is 0x0F, leaving
            // 2, and the loop then builds 0x82 and 0x20AC.
            cp = len == 1 ? c : c & (0x7F >> len);
            for (std::size_t k = 1; k < len; ++k) {
                unsigned d = byte(i + k);
                if ((d & 0xC0) != 0x80) ok = false;
                cp = (cp << 6) | (d & 0x3F);
            }
            // Smallest code point allowed per length, which rejects overlong forms: C0 80 decodes
            // to 0, below 0x80.
            static const uint32_t minimum[5] = {0, 0, 0x80, 0x800, 0x10000};
            if (ok && (cp < minimum[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000)))
                ok = false;
        }
        if (!ok) {
            out.push_back(static_cast<char16_t>(c));
            // Advances one byte only, so the bytes after a bad lead are each examined afresh.
            ++i;
            continue;
        }
        if (cp >= 0x10000) {
            // U+1F600 leaves 0xF600 here, giving D83D and DE00.
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i += len;
    }
    return PSWideString(out);
}

PSString narrow(std::u16string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        uint32_t cp = s[i];
        if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
            s[i + 1] < 0xE000) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            // Consumes the low half, which the loop would otherwise see as unpaired.
            ++i;
        } else if (cp >= 0xD800 && cp < 0xE000) {
            cp = 0xFFFD;
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return PSString(out);
}

} // namespace nelvora::ps
