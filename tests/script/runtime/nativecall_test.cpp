/*
 * Calls ordinary C++ functions through signatures described at run time, and checks how arguments,
 * results, refusals and exceptions get through. A test lists the parameter kinds and the result
 * kind, builds a NativeSignature from them, fills one NativeValue per parameter and reads the
 * NativeResult member that fits the result kind. The function address carries no type, so the
 * listed kinds must agree with the real C++ parameters, and each argument must be stored in the
 * member for its kind.
 */
#include "uPSNativeCall.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

using namespace nelvora::ps;

namespace {

// The counter shows that the pointer argument reached the caller's own object.
struct Window {
    int calls = 0;
};

bool OutDataLike(Window* self, std::int32_t y) {
    ++self->calls;
    return y >= 0;
}

double IirLike(std::int32_t* v, double x0) {
    *v += 1;
    return x0 * 2;
}

// Stands for a routine taking an open array, passed as a data pointer and the highest index. That
// index is inclusive, so three elements are passed with high = 2.
double InitLike(std::int32_t* v, std::int32_t xs, std::int32_t ys, const double* yi,
                std::int32_t high) {
    *v = xs * 10 + ys;
    double sum = 0;
    for (std::int32_t i = 0; i <= high; ++i)
        sum += yi[i];
    return sum;
}

// Each argument has its own weight, so swapping two different values changes the sum.
double SixDoubles(double a, double b, double c, double d, double e, double f) {
    return a + 2 * b + 3 * c + 4 * d + 5 * e + 6 * f;
}

float Singles(float a, std::int8_t b, float c) {
    return a * b + c;
}

std::int16_t Negative() {
    return -5;
}

double Throws(double x) {
    if (x < 0) throw std::domain_error("negative");
    return x;
}

// Drops the function's type so that only the signature describes the call.
template <typename F> void* Code(F* f) {
    return reinterpret_cast<void*>(f);
}

} // namespace

TEST(NativeCall, InstanceIntegerToBoolean) {
    const NativeKind params[] = {NativeKind::Pointer, NativeKind::S32};
    NativeSignature sig(params, NativeKind::U8);
    ASSERT_TRUE(sig.valid());
    Window w;
    NativeValue args[2];
    args[0].ptr = &w;
    args[1].s32 = -3;
    NativeResult r;
    ASSERT_TRUE(sig.call(Code(&OutDataLike), args, r));
    EXPECT_EQ(r.integer, 0u);
    // The function returns a one-byte bool, but the whole integer is compared, so the remaining
    // bytes of the result must be zero.
    args[1].s32 = 7;
    ASSERT_TRUE(sig.call(Code(&OutDataLike), args, r));
    EXPECT_EQ(r.integer, 1u);
    EXPECT_EQ(w.calls, 2);
}

TEST(NativeCall, VarIntegerAndDouble) {
    const NativeKind params[] = {NativeKind::Pointer, NativeKind::Double};
    NativeSignature sig(params, NativeKind::Double);
    std::int32_t v = 41;
    NativeValue args[2];
    args[0].ptr = &v;
    args[1].dbl = 1.25;
    NativeResult r;
    ASSERT_TRUE(sig.call(Code(&IirLike), args, r));
    EXPECT_EQ(r.dbl, 2.5);
    EXPECT_EQ(v, 42);
}

TEST(NativeCall, OpenArrayAsDataAndHighBound) {
    const NativeKind params[] = {NativeKind::Pointer, NativeKind::S32, NativeKind::S32,
                                 NativeKind::Pointer, NativeKind::S32};
    NativeSignature sig(params, NativeKind::Double);
    std::int32_t v = 0;
    std::vector<double> yi{0.5, 1.5, 2.0};
    NativeValue args[5];
    args[0].ptr = &v;
    args[1].s32 = 0;
    args[2].s32 = 2;
    args[3].ptr = yi.data();
    args[4].s32 = 2;
    NativeResult r;
    ASSERT_TRUE(sig.call(Code(&InitLike), args, r));
    EXPECT_EQ(r.dbl, 4.0);
    // The pointer also carries a result back: 0 * 10 + 2 = 2.
    EXPECT_EQ(v, 2);
}

TEST(NativeCall, SixDoublesAndSingles) {
    const NativeKind six[6] = {NativeKind::Double, NativeKind::Double, NativeKind::Double,
                               NativeKind::Double, NativeKind::Double, NativeKind::Double};
    NativeSignature sig(six, NativeKind::Double);
    NativeValue args[6];
    for (int i = 0; i < 6; ++i)
        args[i].dbl = i + 1;
    NativeResult r;
    ASSERT_TRUE(sig.call(Code(&SixDoubles), args, r));
    EXPECT_EQ(r.dbl, 1 + 4 + 9 + 16 + 25 + 36);

    const NativeKind mixed[] = {NativeKind::Single, NativeKind::S8, NativeKind::Single};
    NativeSignature sig2(mixed, NativeKind::Single);
    NativeValue a2[3];
    a2[0].single = 1.5f;
    a2[1].s8 = -2;
    a2[2].single = 0.25f;
    ASSERT_TRUE(sig2.call(Code(&Singles), a2, r));
    // 1.5 * -2 + 0.25 = -2.75. These values are exact in binary, so comparing for equality is
    // sound.
    EXPECT_EQ(r.single, -2.75f);
}

TEST(NativeCall, NarrowResultsAreExtendedByTheirSign) {
    NativeSignature sig({}, NativeKind::S16);
    NativeResult r;
    ASSERT_TRUE(sig.call(Code(&Negative), {}, r));
    // Without sign extension the 16-bit -5 would read as 65531.
    EXPECT_EQ(static_cast<std::int64_t>(r.integer), -5);
}

TEST(NativeCall, RefusesBadCalls) {
    const NativeKind params[] = {NativeKind::Double};
    NativeSignature sig(params, NativeKind::Double);
    NativeResult r;
    NativeValue one[1];
    one[0].dbl = 1;
    // Bad calls answer false without entering the function: first a null address, then no
    // arguments where one is required.
    EXPECT_FALSE(sig.call(nullptr, one, r));
    EXPECT_FALSE(sig.call(Code(&Throws), {}, r));
    const NativeKind voidParam[] = {NativeKind::Void};
    EXPECT_FALSE(NativeSignature(voidParam, NativeKind::Void).valid());
}

TEST(NativeCall, HostExceptionsReachTheCaller) {
    const NativeKind params[] = {NativeKind::Double};
    NativeSignature sig(params, NativeKind::Double);
    NativeValue one[1];
    one[0].dbl = -1;
    NativeResult r;
    // The exception has to unwind through the native call layer and keep its type.
    EXPECT_THROW(sig.call(Code(&Throws), one, r), std::domain_error);
}
