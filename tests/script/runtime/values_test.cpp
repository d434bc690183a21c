// Runtime values on their own: strings, dynamic arrays, the variant, conversions, and the
// finalisation of composite values.

#include "uPSCalc.h"
#include "uPSStack.h"
#include "uPSValues.h"
#include "uPSVariant.h"

#include <gtest/gtest.h>

#include <cmath>

namespace nelvora::ps {
namespace {

using BT = TPSBaseType;

// Runs calcSize() before handing the record out, so a caller can build composites or stack slots
// on it straight away. The unique_ptr is the sole owner: composites and slots are given the raw
// pointer, so each test declares its records ahead of the stack that uses them and they are
// destroyed after it.
std::unique_ptr<TPSTypeRec> simple(BT bt) {
    auto t = makeTypeRec(bt);
    t->calcSize();
    return t;
}

TEST(ValuesString, SharesUntilWrittenAndKeepsTheSlotLayout) {
    PSString a("hello");
    PSString b = a;
    EXPECT_EQ(a.refCount(), 2);
    EXPECT_EQ(RawStr<char>::header(a.raw())->length, 5);
    EXPECT_EQ(a.c_str()[5], '\0');
    // Asking for writable data while two handles share the buffer gives b a buffer of its own.
    // That is why a still reads "hello" and its count falls from 2 back to 1.
    b.mutableData()[0] = 'j';
    EXPECT_EQ(a, "hello");
    EXPECT_EQ(b, "jello");
    EXPECT_EQ(a.refCount(), 1);
    PSString empty("");
    EXPECT_EQ(empty.raw(), nullptr); // the empty string is nil
    EXPECT_STREQ(empty.c_str(), "");
    a += " world";
    EXPECT_EQ(a.view(), "hello world");
}

TEST(ValuesString, WideningAndNarrowingRoundTripUtf8) {
    const std::string text = "a\xE9\x9F\xB3\xF0\x9F\x8E\xB5"; // a, 音, U+1F3B5
    PSWideString w = widen(text);
    // Four UTF-16 units from eight bytes: one for the letter, one for the three-byte character,
    // and a surrogate pair for the four-byte one.
    ASSERT_EQ(w.size(), 4u);
    EXPECT_EQ(w[1], u'\u97F3');
    EXPECT_EQ(narrow(w.view()), text);
    // A byte that is no UTF-8 sequence keeps its value; an unpaired surrogate becomes U+FFFD.
    EXPECT_EQ(widen("\xFF")[0], u'\xFF');
    // The array has no terminator, so the view below must be given its length of 1.
    const char16_t lone[] = {0xD800};
    EXPECT_EQ(narrow(std::u16string_view(lone, 1)), "\xEF\xBF\xBD");
}

TEST(ValuesArray, HeaderHoldsCountAndHighBoundAndReleaseFinalisesElements) {
    auto str = simple(BT::BaseString);
    TPSTypeRec_Array arrT(str.get());
    arrT.calcSize();
    // Three elements of 8 bytes, the size of a string pointer. The header stores the high bound,
    // so a length of 3 appears as 2.
    void* a = RawArray::alloc(3, 8);
    EXPECT_EQ(RawArray::header(a)->refCount, 1);
    EXPECT_EQ(RawArray::header(a)->highBound, 2);
    // release() gives up the handle's reference without dropping it; from here the array element
    // owns the string.
    st(a, PSString("kept").release());
    void* shared = a;
    RawArray::addRef(shared);
    arraySetLength(a, str.get(), 5); // shared: a copy with the element kept
    ASSERT_NE(a, shared);
    EXPECT_EQ(RawArray::length(a), 5);
    EXPECT_EQ(PSString::fromRaw(ld<char*>(a)).view(), "kept");
    // Byte 32 is element 4, the last of the five. Elements added by growing must start as nil, or
    // finalising them later would follow a garbage pointer.
    EXPECT_EQ(ld<char*>(static_cast<std::byte*>(a) + 32), nullptr);
    // The resize moved only a to a new block, so the old one still has this reference to drop. The
    // element type is passed so that its strings are released too.
    RawArray::release(shared, str.get());
    arraySetLength(a, str.get(), 1); // sole owner: in place, removed elements finalised
    EXPECT_EQ(RawArray::length(a), 1);
    // Length 0 gives the block up and sets the variable to nil, so the test needs no release at
    // the end.
    arraySetLength(a, str.get(), 0);
    EXPECT_EQ(a, nullptr);
}

TEST(ValuesFinalize, RecordsStaticArraysPointersAndVariantsReleaseWhatTheyOwn) {
    auto str = simple(BT::BaseString), var = simple(BT::BaseVariant), dbl = simple(BT::BaseDouble);
    TPSTypeRec_Record rec;
    rec.fieldTypes = {dbl.get(), str.get(), var.get()};
    rec.calcSize();
    // A double takes 8 bytes, a string pointer 8 and a variant 24. The record is therefore 40
    // bytes, and the offsets used below follow from that: string at 8, variant at 16.
    EXPECT_EQ(rec.realSize(), 8u + 8u + 24u);
    TPSTypeRec_StaticArray stat(&rec, 2);
    stat.calcSize();
    auto ptr = simple(BT::BasePointer);

    TPSStack stack;
    std::byte* slot = stack.pushType(&stat);
    // This address is kept across the next two pushes. It stays valid because the three slots fit
    // in the stack's initial 4096 bytes, so the buffer does not move.
    auto* data = static_cast<std::byte*>(TPSStack::slotData(slot));
    st(data + 8, PSString("field").release());
    TPSVariant v = TPSVariant::fromString(PSString("in variant"));
    // Offset 16 + 40 = 56 is the variant field of the second record; the string above went into
    // the first. Both elements thus hold something to release.
    std::memcpy(data + 16 + rec.realSize(), &v, sizeof v);
    // Constructing over v without destroying it first is deliberate: the copied bytes now own the
    // string, and a destructor run on the old value would release it a second time.
    new (&v) TPSVariant(); // ownership moved into the slot
    std::byte* copySlot = stack.pushType(&stat);
    copyValue(TPSStack::slotData(copySlot), data, &stat);
    std::byte* pslot = stack.pushType(ptr.get());
    // Nothing else in this test frees the heap copy, so clear() has to do it through this slot.
    // The last field is 1 here, while the plain references into the stack further down use 0.
    st(TPSStack::slotData(pslot), TPSPointerValue{newHeapCopy(data, &stat), &stat, 1});
    EXPECT_EQ(stack.count(), 3u);
    stack.clear(); // LeakSanitizer reports anything left behind
    EXPECT_EQ(stack.count(), 0u);
}

TEST(ValuesStack, CapacityGrowsInStepsAndRefusesToShrinkBelowItsLength) {
    auto dbl = simple(BT::BaseDouble);
    TPSStack s;
    EXPECT_EQ(s.capacity(), 4096u);
    for (int i = 0; i < 257; ++i)
        s.pushType(dbl.get()); // 4112 bytes
    // 257 slots of 16 bytes overrun the first 4096 by 16, and the capacity goes to 12288 rather
    // than 8192.
    EXPECT_EQ(s.capacity(), 3u * 4096);
    EXPECT_THROW(s.setCapacity(16), std::length_error);
    s.popTo(0);
    EXPECT_EQ(s.length(), 0u);
}

TEST(ValuesStack, AReferenceIntoTheStackFollowsItWhenItsPushMovesTheBuffer) {
    auto dbl = simple(BT::BaseDouble), ptr = simple(BT::BasePointer);
    TPSStack s;
    for (int i = 0; i < 256; ++i)
        st(TPSStack::slotData(s.pushType(dbl.get())), double(i)); // full: 4096 bytes
    ASSERT_EQ(s.length(), s.capacity());
    // The address is taken before the push begins. When that push moves the buffer, it points into
    // the old one, so pushReference has to carry it over to the new buffer.
    const auto refTo = [&](std::uint32_t i) {
        return TPSPointerValue{s.itemData(i), dbl.get(), 0};
    };
    s.pushReference(ptr.get(), refTo(10)); // moves the buffer
    ASSERT_GT(s.capacity(), 4096u);
    s.pushReference(ptr.get(), refTo(20)); // fits
    for (std::uint32_t slot : {256u, 257u}) {
        const auto ref = ld<TPSPointerValue>(s.itemData(slot));
        const std::uint32_t target = slot == 256 ? 10 : 20;
        // itemData is asked again here, after the move, so the stored pointer is compared with
        // where the target lives now. Each double holds its own index, which shows that the right
        // slot was followed.
        EXPECT_EQ(ref.data, s.itemData(target)) << slot;
        EXPECT_EQ(ref.type, dbl.get());
        EXPECT_EQ(ld<double>(ref.data), double(target));
    }
}

TEST(ValuesStack, SlotsPushedAtOnceFitWholeOrNotAtAllAndTheTopCopyStaysTrue) {
    auto dbl = simple(BT::BaseDouble), str = simple(BT::BaseString);
    TPSStack s;
    for (int i = 0; i < 250; ++i)
        s.pushType(dbl.get()); // 4000 of 4096 bytes
    // The copy carries its own count and used bytes. Calls that take it update it together with
    // the stack; a call made on the stack alone leaves it behind.
    TPSStack::Top top = s.topState();
    std::byte* at[3];
    // 112 bytes do not fit without growing: nothing is pushed, the copy is untouched.
    EXPECT_FALSE(s.pushUnzeroedRun(top, {16, 48, 48}, {dbl.get(), dbl.get(), dbl.get()}, at));
    EXPECT_EQ(s.count(), 250u);
    EXPECT_EQ(top.count, 250u);
    EXPECT_EQ(top.used, 4000u);
    // 96 do: three slots, one after another, the stack and the copy alike.
    ASSERT_TRUE(s.pushUnzeroedRun(top, {16, 24, 56}, {dbl.get(), dbl.get(), dbl.get()}, at));
    EXPECT_EQ(s.count(), 253u);
    EXPECT_EQ(s.length(), 4096u);
    EXPECT_EQ(top.count, s.count());
    EXPECT_EQ(top.used, s.length());
    for (std::uint32_t k = 0; k < 3; ++k) {
        EXPECT_EQ(s.item(250 + k), at[k]);
        EXPECT_EQ(TPSStack::slotType(at[k]), dbl.get());
    }
    // The distance between neighbours is the size asked for, not the size of the type: all three
    // slots are doubles, yet they take 16, 24 and 56 bytes.
    EXPECT_EQ(at[1] - at[0], 16);
    EXPECT_EQ(at[2] - at[1], 24);
    // A push through the copy that must grow the buffer leaves the copy as the stack is.
    std::byte* slot = s.pushUnzeroed(top, dbl.get(), 16);
    EXPECT_GT(s.capacity(), 4096u);
    EXPECT_EQ(s.item(253), slot);
    EXPECT_EQ(top.count, 254u);
    EXPECT_EQ(top.used, s.length());
    // Pops through the copy: plain slots go, a string is left to the checked pop.
    EXPECT_TRUE(s.popPlain2(top));
    EXPECT_EQ(top.count, 252u);
    EXPECT_EQ(s.count(), 252u);
    s.pushSized(top, str.get(), TPSStack::slotBytes(str.get()));
    EXPECT_FALSE(s.popPlain(top));
    EXPECT_EQ(s.count(), 253u);
    // This pop does not go through the copy, which would still count 253 slots, so topState() must
    // be read again before the next popPlain.
    s.pop();
    top = s.topState();
    EXPECT_TRUE(s.popPlain(top));
    EXPECT_EQ(top.count, s.count());
    EXPECT_EQ(top.used, s.length());
}

TEST(ValuesVariant, ConversionsAndArithmetic) {
    EXPECT_EQ(sizeof(TPSVariant), 24u);
    TPSVariant zero;
    EXPECT_EQ(std::memcmp(&zero, std::string(24, '\0').data(), 24), 0); // all-zero is unassigned

    TPSVariant v = TPSVariant::fromInt(7);
    // 7 div 2 gives 3, and the result stays an integer. The next division has a double operand, so
    // 3 / 2.0 gives 1.5.
    v.applyOp(TPSCalcOp::calcDiv, TPSVariant::fromInt(2)); // integer operands: integer division
    EXPECT_EQ(v.toInt64(), 3);
    v.applyOp(TPSCalcOp::calcDiv, TPSVariant::fromDouble(2.0));
    EXPECT_DOUBLE_EQ(v.toDouble(), 1.5);
    EXPECT_THROW(TPSVariant::fromInt(1).applyOp(TPSCalcOp::calcDiv, TPSVariant::fromInt(0)),
                 EDivByZero);

    TPSVariant s = TPSVariant::fromString(PSString("12"));
    s.applyOp(TPSCalcOp::calcAdd, TPSVariant::fromString(PSString("3")));
    EXPECT_EQ(s.toAnsi(), "123"); // + of two strings concatenates
    // Subtraction has no text meaning, so "123" is read as a number and 123 - 3 gives 120.
    s.applyOp(TPSCalcOp::calcSub, TPSVariant::fromInt(3));
    EXPECT_EQ(s.toInt64(), 120);

    // Null passes through arithmetic without an error, but turning it into a plain integer throws.
    TPSVariant n = TPSVariant::null();
    n.applyOp(TPSCalcOp::calcAdd, TPSVariant::fromInt(1));
    EXPECT_TRUE(n.isNull());
    EXPECT_THROW(TPSVariant::null().toInt64(), EConvertError);
    EXPECT_THROW(TPSVariant::fromString(PSString("x1")).toDouble(), EConvertError);

    EXPECT_EQ(TPSVariant::fromBool(true).toAnsi(), "True");
    EXPECT_EQ(TPSVariant::fromDouble(0.1).toAnsi(), "0.1");
    // Currency is an integer count of ten-thousandths, so 12345 prints as 1.2345.
    EXPECT_EQ(TPSVariant::fromCurrency(12345).toAnsi(), "1.2345");
    EXPECT_EQ(TPSVariant::fromDouble(2.5).toInt64(), 2); // ties to even
}

TEST(ValuesVariant, Comparison) {
    using C = VarCompare;
    // Two strings compare by character code, so "a" (97) is above "B" (66). Against a number, a
    // string that parses is compared by value: 10 is above 9, although "10" sorts before "9". Null
    // and NaN have no order, not even against 0.
    const struct {
        TPSVariant a, b;
        C want;
    } cases[] = {
        {TPSVariant::fromInt(2), TPSVariant::fromDouble(2.0), C::Equal},
        {TPSVariant::fromString(PSString("a")), TPSVariant::fromString(PSString("B")), C::Greater},
        {TPSVariant::fromString(PSString("10")), TPSVariant::fromInt(9), C::Greater},  // numeric
        {TPSVariant::fromString(PSString("abc")), TPSVariant::fromInt(9), C::Greater}, // as text
        {TPSVariant(), TPSVariant(), C::Equal},
        {TPSVariant::null(), TPSVariant::fromInt(0), C::Unordered},
        {TPSVariant::fromDouble(std::nan("")), TPSVariant::fromInt(0), C::Unordered},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TPSVariant::compare(c.a, c.b), c.want);
}

TEST(ValuesVariant, ArraysCopyDeeplyAndConvertToScriptArrays) {
    TPSVariant arr = TPSVariant::makeArray(2);
    arr.arrayData()[0] = TPSVariant::fromInt(5);
    arr.arrayData()[1] = TPSVariant::fromString(PSString("x"));
    TPSVariant copy = arr;
    copy.arrayData()[0] = TPSVariant::fromInt(6);
    EXPECT_EQ(arr.arrayData()[0].toInt64(), 5);

    auto s32 = simple(BT::BaseS32), var = simple(BT::BaseVariant);
    TPSTypeRec_Array ints(s32.get());
    ints.calcSize();
    void* dst = nullptr;
    // A variant array into an array of Integer: element by element; "x" is no number.
    EXPECT_THROW(assignValue(&dst, &ints, &arr, var.get()), EConvertError);
    // The first element, 5, converts and the second fails. The target must still be nil then, with
    // no half-filled array left in it.
    EXPECT_EQ(dst, nullptr);
    arr.arrayData()[1] = TPSVariant::fromString(PSString("8"));
    ASSERT_EQ(assignValue(&dst, &ints, &arr, var.get()), TIFException::ErNoError);
    EXPECT_EQ(RawArray::length(dst), 2);
    EXPECT_EQ(ld<std::int32_t>(static_cast<std::byte*>(dst) + 4), 8);
    // And back: a script array becomes a variant array.
    TPSVariant back;
    getVariant(&dst, &ints, back);
    EXPECT_TRUE(back.isArray());
    EXPECT_EQ(back.arrayLength(), 2u);
    // dst is a bare pointer with no handle to free it, so its reference is dropped by hand.
    RawArray::release(dst, s32.get());
}

TEST(ValuesConversions, RefusedSourcesThrowTypeMismatch) {
    auto s32 = simple(BT::BaseS32), str = simple(BT::BaseString);
    // The getters only read the string, so the test keeps the reference and releases it below.
    // Even "1" is refused: unlike a variant, a plain string is not parsed.
    char* text = PSString("1").release();
    EXPECT_THROW(getInt(&text, str.get()), EConvertError);
    EXPECT_THROW(getReal(&text, str.get()), EConvertError);
    RawStr<char>::release(text);
    const std::int32_t minus = -1;
    // The 32-bit pattern is kept, so -1 reads as the largest unsigned value. As currency it is
    // scaled by 10000 instead, giving -10000.
    EXPECT_EQ(getUInt(&minus, s32.get()), 0xFFFFFFFFu);
    EXPECT_EQ(getInt64(&minus, s32.get()), -1);
    EXPECT_EQ(getCurrency(&minus, s32.get()), -10000);
    const double half = 2.5;
    auto dbl = simple(BT::BaseDouble);
    EXPECT_EQ(getCurrency(&half, dbl.get()), 25000);
    // A pointer without a target refuses every conversion.
    auto ptr = simple(BT::BasePointer);
    const TPSPointerValue nil{nullptr, nullptr, 0};
    EXPECT_THROW(getInt(&nil, ptr.get()), EConvertError);
}

} // namespace
} // namespace nelvora::ps
