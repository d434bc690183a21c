/*
 * Feeds texts to the calculator's Evaluate and compares the value, or the kind and message of the
 * exception, with what is expected. Tables of cases run through Check, while the tests of
 * assignment, stepping, options and position call Evaluate directly. Labels stands in for a
 * caller's name table: the evaluator calls it back for names, and its map and log then show what
 * was changed and in which order. The last test calls the built-in functions without the
 * evaluator.
 */
#include "uCharStrTools.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <typeinfo>
#include <vector>

using namespace nelvora::calc;

namespace {

constexpr double kPi = 3.141592653589793;

// A caller's name table: known labels can be read, assigned and stepped; functions go to the
// built-in ones. Every call is logged so that order and side effects can be checked.
struct Labels {
    // The "$" is part of the key, so a "$" name reaches the callback with its prefix. The last key
    // is one letter of two UTF-8 bytes.
    std::map<std::string, double> values{{"fs", 8000}, {"vr1", 0.5}, {"$x", 7}, {"\xC3\xA5", 2}};
    std::vector<std::string> log;

    // The value goes both ways: it brings in the number to assign, the step or the function's
    // argument, and takes out the label's value or the function's result. False means the name was
    // not handled; the evaluator turns that into an abort for an assignment or a read, but ignores
    // it for a step.
    bool operator()(const std::string& name, double& value, TCalcMode mode) {
        auto it = values.find(name);
        switch (mode) {
        case TCalcMode::SetLabel:
            // Logged before the lookup result is tested, so a refused assignment leaves an entry
            // too. std::to_string writes six decimals, hence "set fs=8000.000000" in the expected
            // logs.
            log.push_back("set " + name + "=" + std::to_string(value));
            if (it == values.end()) return false;
            it->second = value;
            return true;
        case TCalcMode::GetLabel:
            // Constants such as PI are not in the map and get their value from the built-in table
            // here.
            if (it == values.end())
                return TMyCalculateFloatSinCosFunc::Calculate(name, value, mode);
            value = it->second;
            return true;
        case TCalcMode::AddToLabel:
            log.push_back("add " + name + (value > 0 ? "+1" : "-1"));
            if (it == values.end()) return false;
            // Only the map changes; the step in value stays as it came. That is why "++vr1"
            // evaluates to 1 although the label goes from 0.5 to 1.5.
            it->second += value;
            return true;
        case TCalcMode::CallFunction:
            return TMyCalculateFloatSinCosFunc::Calculate(name, value, mode);
        }
        return false;
    }
};

enum class Fails { No, Abort, NotNumeric, Convert, ZeroDivide, InvalidOp, Overflow };

struct Case {
    std::string text;
    double value;
    Fails fails = Fails::No;
    // Left empty, the message is not compared and only the kind of failure counts.
    std::string message = {};
};

std::string Describe(const Case& c) {
    return "text \"" + c.text + "\"";
}

// Runs one case. A failure must be a nelvora::Exception of the expected kind that also carries a
// TCalcMessage.
void Check(const Case& c, const TCalcCallback& callback, TCalcOptions options = 0) {
    SCOPED_TRACE(Describe(c));
    if (c.fails == Fails::No) {
        EXPECT_DOUBLE_EQ(Evaluate(c.text, callback, options), c.value);
        return;
    }
    try {
        Evaluate(c.text, callback, options);
        ADD_FAILURE() << "no exception";
    } catch (const nelvora::Exception& e) {
        // The casts also accept derived classes, but the typeid test takes ECalcError alone. An
        // exception that fits no kind becomes No, which cannot equal the expected kind here, so it
        // is reported with its type name.
        Fails kind = dynamic_cast<const nelvora::EAbort*>(&e)          ? Fails::Abort
                     : dynamic_cast<const nelvora::EConvertError*>(&e) ? Fails::Convert
                     : dynamic_cast<const EZeroDivide*>(&e)            ? Fails::ZeroDivide
                     : dynamic_cast<const EInvalidOp*>(&e)             ? Fails::InvalidOp
                     : dynamic_cast<const EOverflow*>(&e)              ? Fails::Overflow
                     : typeid(e) == typeid(ECalcError)                 ? Fails::NotNumeric
                                                                       : Fails::No;
        EXPECT_EQ(kind, c.fails) << typeid(e).name();
        const auto* full = dynamic_cast<const TCalcMessage*>(&e);
        ASSERT_NE(full, nullptr) << "every failure keeps its whole message";
        // A message may quote a character 0, and what() ends there: for "(1+2" it gives just "):"
        // while Message() goes on to " is NG". Without such a character find gives npos and the
        // whole text is compared.
        EXPECT_EQ(std::string(e.what()), full->Message().substr(0, full->Message().find('\0')));
        if (!c.message.empty()) {
            EXPECT_EQ(full->Message(), c.message);
        }
    }
}

// Built by count, because a "\0" literal added to a string would add nothing.
const std::string kNul(1, '\0');

} // namespace

TEST(Calculator, EvaluatesTableOfTexts) {
    // Some results worked out: "2^3^2" groups from the left, (2^3)^2 = 64; "7 and 3+1" is 7 and 4
    // = 4; "-1>>60" is -(1>>60) = 0; "$10K" is 16 * 1000. A leading "*" scales by 32768 and limits
    // to the 16-bit range, so "*0.5" gives 16384 and "*2" stops at 32767; "**" does the same with
    // 8388608.
    const std::vector<Case> cases = {
        // precedence and associativity
        {"2+3*4", 14},
        {"2^3^2", 64},
        {"2*3^2", 18},
        {"-2+5", 3},
        {"(1+2)*3", 9},
        {" 2 * ( 3 + 4 ) ", 14},
        {"2*-3", -6},
        {"2^-1", 0.5},
        {"10-4-3", 3},
        {"12/4/3", 1},
        {"1 2", 1}, // text after a complete expression is not examined
        // word, bit and shift operators
        {"7 AND 3", 3},
        {"7 and 3", 3},
        {"7 and 3+1", 4}, // the right side of a word operator is a whole expression
        {"6 xor 3", 5},
        {"6 XOR 3", 5},
        {"5 or 2", 7},
        {"6 & 3 | 8", 10},
        {"2.5 & 3", 2}, // ties round to even
        {"1 shl 4", 16},
        {"256 SHR 4", 16},
        {"1.5 shl 1", 4},              // SHL rounds
        {"1.9<<1", 2},                 // << truncates
        {"1<<65", 2},                  // shift count modulo 64
        {"-1>>60", 0},                 // unary minus applies to the whole term
        {"$FFFFFFFFFFFFFFFF>>60", 15}, // logical right shift
        // comparisons
        {"5>3", 1},
        {"5<3", 0},
        {"3<=3", 1},
        {"3>=4", 0},
        {"2.6==3", 1},
        {"2.5==2", 1},
        {"3!=3.4", 0},
        // number notations and suffixes
        {"0FFh", 255},
        {"0FFFFFFFFh", -1}, // 32-bit conversion
        {"100000000h", 4294967296.0},
        {"101b", 5},
        {"1_0b", 2},
        {"$1F", 31},
        {"0x1f", 31},
        {"0b1_01", 5},
        {"$FFFFFFFFFFFFFFFF", -1},
        {"44.1K", 44100},
        {"1e3", 1000},
        {"1e-3", 0.001},
        {".5", 0.5},
        {"50%", 0.5},
        {"2PI", 2 * kPi},
        {"2M", 2e6},
        {"5m", 0.005},
        {"3u", 3e-6},
        {"$10K", 16000},
        {"- 3", -3},
        {"1e-400", 0},
        // sample scaling
        {"*0.5", 16384},
        {"*2", 32767},
        {"*-2", -32768},
        {"**-1", -8388608},
        {"**0.5", 4194304},
        {"**2", 8388607},
        // names and functions
        {"fs", 8000},
        {"2*fs", 16000},
        {"$x", 7},
        {"\xC3\xA5*3", 6}, // names may hold multi-byte characters
        {"sin(0)", 0},
        {"cos(0)", 1},
        {"exp(0)", 1},
        {"ln(1)", 0},
        {"log(100)", 2},
        {"PI", kPi},
        // failures
        {"SIN(0)", 0, Fails::Abort, "SIN is not function "},
        {"(1+2", 0, Fails::Abort, "):" + kNul + " is NG"},
        {"(1+2]", 0, Fails::Abort, "):] is NG"},
        {"(1\xC3\xA5", 0, Fails::Abort, "):\xC3\xA5 is NG"},
        {"sin(0", 0, Fails::Abort, "need \")\" but  \"" + kNul + "\" defined"},
        {"sin(0;", 0, Fails::Abort, "need \")\" but  \";\" defined"},
        {"", 0, Fails::NotNumeric, " is not numeric "},
        {"   ", 0, Fails::NotNumeric, " is not numeric "},
        {"2+#1", 0, Fails::NotNumeric, "#1 is not numeric "},
        {"2*-x", 0, Fails::NotNumeric, "-x is not numeric "},
        {"nope", 0, Fails::Abort, "nope undefined labels"},
        {"nope=1", 0, Fails::Abort, "nope undefined labels"},
        {"$nope", 0, Fails::Abort, "$nope undefined"},
        {"++3", 0, Fails::Abort, ""},
        {"1E+3", 0, Fails::Convert, "'1E' is not a valid floating point value"},
        {"1e999", 0, Fails::Convert, "'1e999' is not a valid floating point value"},
        {"1/0", 0, Fails::ZeroDivide, "Floating point division by zero"},
        {"0/0", 0, Fails::InvalidOp},
        {"0^-1", 0, Fails::ZeroDivide},
        {"(0-8)^0.5", 0, Fails::InvalidOp},
        {"1e308*10", 0, Fails::Overflow, "Floating point overflow"},
        {"exp(1000)", 0, Fails::Overflow},
        {"ln(0)", 0, Fails::ZeroDivide},
        {"log(0-1)", 0, Fails::InvalidOp},
        {"1e300 and 1", 0, Fails::InvalidOp}, // no 64-bit integer holds it
        {std::string(10000, '('), 0, Fails::NotNumeric, "expression nested too deeply"},
    };
    // One table serves all cases, so none may change a label that a later one reads. "nope=1" is
    // harmless because the name is unknown.
    Labels labels;
    // std::ref makes the evaluator work on this object; with a copy, changes to the map and log
    // would not be seen here.
    TCalcCallback callback = std::ref(labels);
    for (const Case& c : cases)
        Check(c, callback);
}

TEST(Calculator, WithoutCallbackNamesAreNotNumeric) {
    // With no callback an unknown name is NotNumeric instead of Abort. The message quotes the
    // whole "a=1", but only the name after "++".
    const std::vector<Case> cases = {
        {"2+3", 5},
        {"fs", 0, Fails::NotNumeric, "fs is not numeric "},
        {"$x", 0, Fails::NotNumeric, "$x is not numeric "},
        {"a=1", 0, Fails::NotNumeric, "a=1 is not numeric "},
        {"++a", 0, Fails::NotNumeric, "a is not numeric "},
    };
    for (const Case& c : cases)
        Check(c, nullptr);
}

TEST(Calculator, AssignsInOrderAndReturnsLastValue) {
    Labels labels;
    // The label must exist beforehand, since the table refuses to assign unknown names.
    labels.values["bufsize"] = 0;
    EXPECT_EQ(Evaluate("fs=8000,bufsize=16384", std::ref(labels)), 16384);
    EXPECT_EQ(labels.log,
              (std::vector<std::string>{"set fs=8000.000000", "set bufsize=16384.000000"}));
    EXPECT_EQ(labels.values["bufsize"], 16384);

    // Each assignment sees the ones before it; ":" and ";" separate too.
    EXPECT_EQ(Evaluate(" fs = 44.1K ; bufsize=fs/2: vr1 = 0.25", std::ref(labels)), 0.25);
    EXPECT_EQ(labels.values["fs"], 44100);
    EXPECT_EQ(labels.values["bufsize"], 22050);

    // A statement that is not an assignment ends the list with its value.
    EXPECT_EQ(Evaluate("fs=8000,fs*2", std::ref(labels)), 16000);
    // The assignment just above left fs at 8000, so the comparison holds and gives 1.
    EXPECT_EQ(Evaluate("fs==8000", std::ref(labels)), 1);
}

TEST(Calculator, FailureKeepsEarlierAssignments) {
    Labels labels;
    // The second assignment fails while its right side is evaluated, so vr1 keeps 0.5 and the
    // third never runs: fs stays 1000, not 2.
    EXPECT_THROW(Evaluate("fs=1000,vr1=nope,fs=2", std::ref(labels)), nelvora::EAbort);
    EXPECT_EQ(labels.values["fs"], 1000);
    EXPECT_EQ(labels.values["vr1"], 0.5);
}

TEST(Calculator, StepsLabelsThroughCallback) {
    Labels labels;
    EXPECT_EQ(Evaluate("++vr1", std::ref(labels)), 1.0);
    EXPECT_EQ(Evaluate("-- vr1", std::ref(labels)), -1.0);
    // The step counts as an operand worth 1, so the sum is 1 + 2, whatever vr1 holds.
    EXPECT_EQ(Evaluate("++vr1 + 2", std::ref(labels)), 3.0);
    // An unknown name is not an error when stepping; "$" gives an empty name.
    EXPECT_EQ(Evaluate("++unknown", std::ref(labels)), 1.0);
    EXPECT_EQ(Evaluate("++$", std::ref(labels)), 1.0);
    EXPECT_EQ(labels.log, (std::vector<std::string>{"add vr1+1", "add vr1-1", "add vr1+1",
                                                    "add unknown+1", "add +1"}));
    // 0.5 + 1 - 1 + 1; the steps on the other names leave no trace in the map.
    EXPECT_EQ(labels.values["vr1"], 1.5);
}

TEST(Calculator, OptionsLimitTheGrammar) {
    Labels labels;
    // A single expression: no assignment is made, the "=" ends the expression.
    EXPECT_EQ(Evaluate("fs=1", std::ref(labels), calcSingleExpression), 8000);
    // An empty log shows that the callback was never asked to assign; the 8000 came from reading
    // fs.
    EXPECT_TRUE(labels.log.empty());
    // Without shift operators "<<" is neither a shift nor a comparison.
    EXPECT_EQ(Evaluate("1<<4", std::ref(labels), calcNoShiftOperators), 1);
    // The option takes away the "<<" sign but not the word form.
    EXPECT_EQ(Evaluate("1 shl 4", std::ref(labels), calcNoShiftOperators), 16);
}

TEST(Calculator, MovesPositionPastWhatWasRead) {
    Labels labels;
    std::size_t pos = 0;
    std::string text = "12 + 3 ; rest";
    EXPECT_EQ(Evaluate(text, pos, std::ref(labels)), 15);
    // The blank after the 3 is skipped and the position stops on the ";" at index 7, which is not
    // consumed.
    EXPECT_EQ(pos, 7u);

    // The position is both start and result, so it must go back to 0 before each new text.
    pos = 0;
    text = "fs=1,vr1=2 rest";
    EXPECT_EQ(Evaluate(text, pos, std::ref(labels)), 2);
    EXPECT_EQ(text.substr(pos), "rest");

    // A character 0 ends the text.
    pos = 0;
    // The length is given because the constructor would otherwise stop at the character 0 and lose
    // the "+5" this case needs.
    text = std::string("1+2\0+5", 6);
    EXPECT_EQ(Evaluate(text, pos, std::ref(labels)), 3);
    EXPECT_EQ(pos, 3u);
}

TEST(Calculator, BuiltInFunctionsAnswerOnlyTheirNames) {
    double v = kPi / 2;
    // A function's name includes its opening parenthesis, and v is replaced by the result:
    // sin(pi/2) = 1.
    EXPECT_TRUE(TMyCalculateFloatSinCosFunc::Calculate("sin(", v, TCalcMode::CallFunction));
    EXPECT_DOUBLE_EQ(v, 1.0);
    v = 1;
    EXPECT_TRUE(TMyCalculateFloatSinCosFunc::Calculate("tan(", v, TCalcMode::CallFunction));
    EXPECT_DOUBLE_EQ(v, std::tan(1.0));
    // A marker value: the refused calls below must leave it untouched, which the last check
    // confirms.
    v = 5;
    EXPECT_FALSE(TMyCalculateFloatSinCosFunc::Calculate("sin", v, TCalcMode::CallFunction));
    EXPECT_FALSE(TMyCalculateFloatSinCosFunc::Calculate("sqrt(", v, TCalcMode::CallFunction));
    // A right name in the wrong mode is refused as well, and so is assigning to PI.
    EXPECT_FALSE(TMyCalculateFloatSinCosFunc::Calculate("sin(", v, TCalcMode::GetLabel));
    EXPECT_FALSE(TMyCalculateFloatSinCosFunc::Calculate("pi", v, TCalcMode::GetLabel));
    EXPECT_FALSE(TMyCalculateFloatSinCosFunc::Calculate("PI", v, TCalcMode::SetLabel));
    EXPECT_EQ(v, 5);
}
