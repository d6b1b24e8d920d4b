/*
 * Checks the condition language, from whole conditions evaluated by an engine down to the separate
 * parsing functions. An engine expands [NAME] references from its variables while it evaluates;
 * the free functions take plain text and a position, which they move past what they parsed.
 * Results share one int: 0 and 1 for truth, -1 for a syntax error, and -2 for a string where a
 * single operand is asked for.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/conditions.h"
#include "tests/support/fake_installer.h"
#include "tests/support/log_capture.h"

namespace conditions_test {
namespace {

struct ConditionCase {
    std::string condition;
    int expected;
};

class ConditionTable : public ::testing::TestWithParam<ConditionCase> {};

// The variables are set afresh for each case, several with values that would change the parse if
// they were pasted in as text. The warning must quote the condition as written, references
// unexpanded, and must appear exactly when the result is -1.
TEST_P(ConditionTable, EvaluatesToItsValue) {
    FakeInstaller engine;
    LogCapture log;
    engine.SetLog(&log);
    ASSERT_EQ(engine.SetVariable("X", "abc"), 0);
    ASSERT_EQ(engine.SetVariable("E", ""), 0);
    ASSERT_EQ(engine.SetVariable("N", "5"), 0);
    ASSERT_EQ(engine.SetVariable("Q", "x' ; 1 ; '"), 0);
    ASSERT_EQ(engine.SetVariable("OR", "1;1"), 0);
    ASSERT_EQ(engine.SetVariable("S", "'abc'"), 0);
    ASSERT_EQ(engine.SetVariable("G", "(1"), 0);
    ASSERT_EQ(engine.SetVariable("U", "'ab"), 0);
    ASSERT_EQ(engine.SetVariable("APOSTROPHE", "'"), 0);
    const ConditionCase& c = GetParam();
    EXPECT_EQ(engine.EvaluateCondition(c.condition.c_str()), c.expected) << c.condition;
    const bool warned = log.contains("WARNING: Syntax error in the condition \"" + c.condition + "\"");
    EXPECT_EQ(warned, c.expected == -1) << log.text();
}

// A comma means and, a semicolon means or, and the comma binds tighter: 1,0;1 is (1 and 0) or 1. A
// leading 0 means octal, and 019 counts as 1*8+9, so 17. 0x80000000 is held at 2147483647. A
// string sorts below a number and never equals one. Operands after a deciding one are still
// parsed, so 0,a is an error and not 0. A missing closing bracket is accepted.
INSTANTIATE_TEST_SUITE_P(
    Conditions, ConditionTable,
    ::testing::Values(
        ConditionCase{"1", 1}, ConditionCase{"0", 0}, ConditionCase{"'abc'", 1}, ConditionCase{"''", 1},
        ConditionCase{"'a'=='a'", 1}, ConditionCase{"'B'<'a'", 1}, ConditionCase{"010==8", 1},
        ConditionCase{"019==17", 1}, ConditionCase{"0x1F==31", 1}, ConditionCase{"0x123456789==0x12345678", 1},
        ConditionCase{"0x80000000==2147483647", 1}, ConditionCase{"1,0;1", 1}, ConditionCase{"1,(0;1)", 1},
        ConditionCase{"0;0", 0}, ConditionCase{"1,0", 0}, ConditionCase{"(1", 1}, ConditionCase{"1 2", 1},
        ConditionCase{" 1 != 2 ,\t3>=3", 1}, ConditionCase{"2<=1", 0}, ConditionCase{"1=1", -1},
        ConditionCase{"1!1", -1}, ConditionCase{"a==a", -1}, ConditionCase{"'5'==5", 0}, ConditionCase{"'x'<0", 1},
        ConditionCase{"   ", -1}, ConditionCase{"0,a", -1}, ConditionCase{"1;(2==", -1},
        // Numbers compare without overflow and never stand for the error or
        // string codes.
        ConditionCase{"4294967295", 1}, ConditionCase{"4294967294", 1}, ConditionCase{"2147483647>'x'", 1},
        // A reference is one operand, as if its value had been written there.
        ConditionCase{"[X]=='abc'", -1}, ConditionCase{"'[X]'=='abc'", 1}, ConditionCase{"[E]", -1},
        ConditionCase{"[N]==5", 1}, ConditionCase{"'[N]'==5", 0}, ConditionCase{"[S]=='abc'", 1},
        ConditionCase{"[UNDEFINED]==1", -1}, ConditionCase{"'[UNDEFINED]'=='[UNDEFINED]'", 1},
        ConditionCase{"'[Q]'=='y'", 0}, ConditionCase{"[OR]", -1}, ConditionCase{"[G])", -1},
        ConditionCase{"[U]=='ab'", -1}, ConditionCase{"[APOSTROPHE]", -1}, ConditionCase{"'<[S]>'!='<abc>'", 1},
        ConditionCase{"'[ X]'=='[ X]'", 1},
        // Groups nest 256 deep at most, however many are opened.
        ConditionCase{std::string(256, '(') + "1" + std::string(256, ')'), 1},
        ConditionCase{std::string(257, '(') + "1" + std::string(257, ')'), -1}));

// Far beyond the nesting limit, the parser has to give up with an error rather than recurse once
// for each bracket.
TEST(Condition, ThousandsOfOpenGroupsAreASyntaxError) {
    FakeInstaller engine;
    LogCapture log;
    engine.SetLog(&log);
    const std::string condition(30000, '(');
    EXPECT_EQ(engine.EvaluateCondition(condition.c_str()), -1);
    EXPECT_TRUE(log.contains("WARNING: Syntax error in the condition \"(((")) << log.text().substr(0, 100);
}

// No condition at all counts as met, unlike one made of blanks, which the table above expects to
// be an error.
TEST(Condition, EmptyOrNullIsTrueWithoutExpansion) {
    FakeInstaller engine;
    EXPECT_EQ(engine.EvaluateCondition(nullptr), 1);
    EXPECT_EQ(engine.EvaluateCondition(""), 1);
}

// Pasted in as text, the second condition would read 'x' ; 1 ; ''=='x' and be true through the 1
// in the middle. The expected 0 shows that the value is compared whole, its quotes and semicolons
// included.
TEST(Condition, AQuoteInAValueStaysInsideTheString) {
    FakeInstaller engine;
    ASSERT_EQ(engine.SetVariable("V", "x' ; 1 ; '"), 0);
    ASSERT_EQ(engine.SetVariable("W", "x' ; 1 ; '"), 0);
    EXPECT_EQ(engine.EvaluateCondition("'[V]'=='[W]'"), 1);
    EXPECT_EQ(engine.EvaluateCondition("'[V]'=='x'"), 0);
}

TEST(Condition, OneOperandAtAPosition) {
    FakeInstaller engine;
    ASSERT_EQ(engine.SetVariable("X", "abc"), 0);
    char buffer[4];
    // Positions count characters of this unexpanded text: the string runs from 3 to 8, the group
    // from 11 to 15, the number from 18 to 21, and each call leaves the position just after its
    // operand.
    const char* text = "1, 'a[X]' ,(0;1) ,0x10 ,?";
    int position = 3;
    // The value aabc is cut to three characters and a terminator to fit the buffer, but the
    // operand is still consumed whole.
    EXPECT_EQ(engine.EvaluateConditionGroup(text, position, buffer, sizeof buffer), -2);
    EXPECT_STREQ(buffer, "aab");
    EXPECT_EQ(position, 9);
    position = 11;
    EXPECT_EQ(engine.EvaluateConditionGroup(text, position, buffer, sizeof buffer), 1);
    EXPECT_EQ(position, 16);
    position = 18;
    EXPECT_EQ(engine.EvaluateConditionGroup(text, position, nullptr, 0), 16);
    EXPECT_EQ(position, 22);
    position = 24;
    EXPECT_EQ(engine.EvaluateConditionGroup(text, position, buffer, sizeof buffer), -1);
    EXPECT_EQ(engine.EvaluateConditionGroup(nullptr, position, buffer, sizeof buffer), -1);
}

// One parsing function with its input; end is the position it must leave behind, on failure too.
struct PartCase {
    int (*parse)(const char*, int&);
    const char* text;
    int start;
    int expected;
    int end;
};

TEST(Condition, PartsParseFromAPositionAndAdvanceIt) {
    // Each level stops in front of what it does not own: the and-list at the semicolon (3), the
    // or-list at the closing bracket (5). A failed comparison stays at the operator it could not
    // read (2). The bracketed [X] fails at 0 because no engine is there to expand it. The decimal
    // parser takes a lone 0 but refuses 010 and 0x1 without moving.
    const PartCase cases[] = {
        {EvaluateComparison, "x 2 >= 3;", 1, 0, 8}, {EvaluateComparison, "'a'", 0, 1, 3},
        {EvaluateComparison, "1 = 1", 0, -1, 2},    {EvaluateAndList, "1,1;0", 0, 1, 3},
        {EvaluateAndList, "1,0;1", 0, 0, 3},        {EvaluateOrList, "1,0;1)", 0, 1, 5},
        {EvaluateOrList, "[X]", 0, -1, 0},          {ParseDecimalOrGroup, "  42 ", 0, 42, 4},
        {ParseDecimalOrGroup, "(0;1)", 0, 1, 5},    {ParseDecimalOrGroup, "0", 0, 0, 1},
        {ParseDecimalOrGroup, "010", 0, -1, 0},     {ParseDecimalOrGroup, "0x1", 0, -1, 0},
        {ParseDecimalOrGroup, "'a'", 0, -1, 0},
    };
    for (const PartCase& c : cases) {
        int position = c.start;
        EXPECT_EQ(c.parse(c.text, position), c.expected) << c.text;
        EXPECT_EQ(position, c.end) << c.text;
    }
    int position = 0;
    EXPECT_EQ(EvaluateOrList(nullptr, position), -1);
    position = 1;
    SkipConditionBlanks("x \t 1", position);
    EXPECT_EQ(position, 4);
    EXPECT_TRUE(IsDecimalDigit('9'));
    EXPECT_FALSE(IsDecimalDigit('a'));
    EXPECT_TRUE(IsHexDigit('F'));
    EXPECT_FALSE(IsHexDigit('g'));
}

}  // namespace
}  // namespace conditions_test
