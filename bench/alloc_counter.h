#pragma once
// Counts the program's operator new calls, so a benchmark can report allocations per operation.
// Include it from exactly one source file of a benchmark program: it replaces the global
// operator new and delete of that program.

#include <atomic>
#include <cstdlib>
#include <new>

inline std::atomic<std::size_t> gAllocations{0};

void* operator new(std::size_t n) {
    ++gAllocations;
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
// GCC 12 takes free() in a replaced operator delete for a mismatch with the replaced
// operator new above, which allocates with malloc(); the pair matches.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
#pragma GCC diagnostic pop
