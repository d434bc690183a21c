/*
 * Checks how compiler messages turn into text: the severity, module and position in front, the
 * parameter put into the template, and the texts looked up by code or by resource name. Messages
 * are made either through a TPSCompilerMessageList or directly, then rendered in the long or the
 * short form. Replaced resource texts are shared by all messages, so a test that changes one has
 * to reset them before it ends.
 */
#include "uPSCompilerMessages.h"

#include <gtest/gtest.h>

#include <set>

namespace nelvora {
namespace {

using EC = TPSPascalCompilerErrorType;
using HC = TPSPascalCompilerHintType;
using WC = TPSPascalCompilerWarningType;

TEST(CompilerMessages, RendersEachKindWithPositionModuleAndParameter) {
    TPSCompilerMessageList list;
    // The braces hold row, column and offset. Only the first two are rendered, so {12, 5, 100}
    // appears as (12:5).
    list.MakeError({12, 5, 100}, "", EC::ecSemicolonExpected, "");
    list.MakeHint({3, 5, 20}, "", HC::ehVariableNotUsed, "X");
    list.MakeWarning({7, 1, 0}, "UNIT1", WC::ewCalculationAlwaysEvaluatesTo, "True");
    list.MakeError({1, 1, 0}, "", EC::ecCustomError, "whatever the host said: 100%");
    list.MakeError({2, 7, 9}, "", EC::ecUnknownIdentifier, "fooBar");
    ASSERT_EQ(list.MessageCount(), 5u);
    EXPECT_EQ(list.Message(0)->MessageToString(), "[Error] (12:5): Semicolon (';') expected");
    EXPECT_EQ(list.Message(1)->MessageToString(), "[Hint] (3:5): Variable 'X' never used");
    EXPECT_EQ(list.Message(2)->MessageToString(),
              "[Warning] UNIT1(7:1): Calculation always evaluates to True");
    // Code 36 is the parameter alone; a '%' in it stays as it is.
    EXPECT_EQ(list.Message(3)->MessageToString(), "[Error] (1:1): whatever the host said: 100%");
    // The short form drops the severity, module and position.
    EXPECT_EQ(list.Message(4)->ShortMessageToString(), "Unknown identifier 'fooBar'");
    EXPECT_EQ(list.Message(5), nullptr);
    EXPECT_TRUE(list.HasErrors());
}

TEST(CompilerMessages, CustomAndUnknownHintAndWarningCodes) {
    const TPSSourcePos at{1, 2, 1};
    struct Case {
        std::unique_ptr<TPSPascalCompilerMessage> msg;
        const char* text;
    };
    // A plain array, because each row owns its message through a unique_ptr and a vector's
    // initializer list would have to copy it.
    Case cases[] = {
        {std::make_unique<TPSPascalCompilerHint>(at, "", HC::ehCustomHint, "my hint"), "my hint"},
        {std::make_unique<TPSPascalCompilerHint>(at, "", static_cast<HC>(3), "p"),
         "Unknown hint"},
        {std::make_unique<TPSPascalCompilerHint>(at, "", static_cast<HC>(255), "p"),
         "Unknown hint"},
        {std::make_unique<TPSPascalCompilerWarning>(at, "", WC::ewCustomWarning, "my warning"),
         "my warning"},
        {std::make_unique<TPSPascalCompilerWarning>(at, "", static_cast<WC>(4), "p"),
         "Unknown warning"},
        {std::make_unique<TPSPascalCompilerWarning>(at, "", WC::ewIsNotNeeded, "Foo"),
         "Foo is not needed"},
        {std::make_unique<TPSPascalCompilerError>(at, "", static_cast<EC>(43), "p"),
         "Unknown error"},
        {std::make_unique<TPSPascalCompilerError>(at, "", EC::ecInternalError, "0001"),
         "Internal error (0001)"},
        {std::make_unique<TPSPascalCompilerError>(at, "", EC::ecUnclosedAttributes, ""),
         "Attributes not closed"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.msg->ShortMessageToString(), c.text);
    EXPECT_EQ(cases[1].msg->MessageToString(), "[Hint] (1:2): Unknown hint");
}

TEST(CompilerMessages, EveryErrorCodeHasItsOwnText) {
    // A shifted table would give two codes the same text or leave one empty.
    std::set<std::string> texts;
    for (int code = 0; code <= 42; ++code) {
        // Code 36 renders just its parameter, here "P", so it has no text of its own to compare.
        if (code == 36) continue;
        TPSPascalCompilerError e({1, 1, 0}, "", static_cast<EC>(code), "P");
        const std::string text = e.ShortMessageToString();
        EXPECT_FALSE(text.empty()) << code;
        EXPECT_NE(text, "Unknown error") << code;
        texts.insert(text);
    }
    // Codes 0 to 42 are 43 in number; without 36 there are 42, and the set reaches that size only
    // if no two texts are equal.
    EXPECT_EQ(texts.size(), 42u);
    EXPECT_EQ(TPSPascalCompilerError({1, 1, 0}, "", EC::ecDivideByZero, "").ShortMessageToString(),
              "Divide by Zero");
    EXPECT_EQ(
        TPSPascalCompilerError({1, 1, 0}, "", EC::ecOpenRoundExpected, "").ShortMessageToString(),
        "opening parenthesis ('(')expected");
}

TEST(CompilerMessages, MovedPositionAndReplacedTextAreRendered) {
    TPSCompilerMessageList list;
    TPSPascalCompilerError& e = list.MakeError({1, 1, 0}, "", EC::ecTypeMismatch, "");
    // MakeError returns a reference to the message held in the list, so moving it through e shows
    // in list.Message(0).
    e.SetPosition({4, 9, 33});
    EXPECT_EQ(list.Message(0)->MessageToString(), "[Error] (4:9): Type mismatch");
    EXPECT_EQ(list.Message(0)->Pos(), 33u);

    // The text is looked up at rendering, not when the message is made: e existed before the
    // replacement and still shows the new wording. An unknown resource name is refused with false.
    ASSERT_TRUE(SetCompilerResourceString("rps_typemismatch", "型が違います"));
    EXPECT_EQ(e.ShortMessageToString(), "型が違います");
    EXPECT_FALSE(SetCompilerResourceString("rps_nosuchtext", "x"));
    // Without this reset the replaced text would remain for the tests that run later in the same
    // process.
    ResetCompilerResourceStrings();
    EXPECT_EQ(e.ShortMessageToString(), "Type mismatch");
    EXPECT_EQ(CompilerResourceString("rps_onuseeventonly"),
              "This function can only be called from within the OnUses event");

    list.Clear();
    EXPECT_EQ(list.MessageCount(), 0u);
    list.MakeHint({1, 1, 0}, "", HC::ehFunctionNotUsed, "F");
    // A hint alone does not count as an error.
    EXPECT_FALSE(list.HasErrors());
}

TEST(CompilerMessages, ParameterIsInsertedVerbatim) {
    // "%s" inside the parameter must not be expanded again.
    EXPECT_EQ(FormatMessageText("Unknown identifier '%s'", "a%sb"), "Unknown identifier 'a%sb'");
    // In the template %% stands for one percent sign, and a lone % at the end is kept.
    EXPECT_EQ(FormatMessageText("100%% of %s", "x"), "100% of x");
    EXPECT_EQ(FormatMessageText("trailing %", "x"), "trailing %");
}

} // namespace
} // namespace nelvora
