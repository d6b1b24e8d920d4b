/*
 * Exercises the engine's named variables: storing and reading them, expanding bracketed references
 * in text, and recomputing variables whose expression names others with a dollar sign. A small
 * engine subclass opens the variable table and captures the log, so that a test can plant records
 * directly and then check both values and warnings. Recalculation is driven through SetVariable: a
 * test sets a source, defines dependents, sets the source again and reads what the dependents
 * became. The tests build their own engines, so table positions and log contents start fresh, but
 * environment variables belong to the process and are set or cleared explicitly.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/fake_installer.h"
#include "tests/support/log_capture.h"
#include "utility/text.h"

namespace variables_test {
namespace {

// Reaches the variable table, to give variables recalculation expressions
// the way the default values do.
class VariableEngine : public FakeInstaller {
public:
    // The body runs after log has been constructed, so the engine is handed a live capture and
    // warnings are recorded from the first call on.
    VariableEngine() { SetLog(&log); }

    PArray<VariableRecord>& variables() { return variables_; }
    // Appends straight to the table, without looking for an existing record of the same name and
    // without starting a recalculation. Duplicates are therefore possible, and value stands as
    // given until a later SetVariable recomputes it.
    void Define(const char* name, const char* value, const char* expression) {
        VariableRecord record;
        KUtils::copyText(record.name, name, sizeof record.name);
        record.value = value;
        record.expression = expression;
        record.recalculate = 1;
        variables_.append(record);
    }
    // Any negative result reads as "<undefined>", which keeps a missing variable apart from one
    // that holds an empty string.
    std::string Value(const char* name) {
        std::string value;
        return GetVariableText(name, value) >= 0 ? value : "<undefined>";
    }
    // Meant for results below 2048 bytes; the tests of long values call ExpandVariables with a
    // buffer of their own.
    std::string Expand(const char* text) {
        char buffer[2048];
        ExpandVariables(text, buffer, sizeof buffer);
        return buffer;
    }

    LogCapture log;
};

struct ExpansionCase {
    const char* text;
    const char* expected;
    const char* warning;  // null: no warning at all
};

TEST(Expansion, ReplacesReferencesAndKeepsTheRest) {
    setenv("KAI_TEST_DEFINED", "from environment", 1);
    unsetenv("KAI_TEST_UNDEFINED");
    // An unclosed bracket takes the rest of the text as its name, so "[DIR" still finds DIR, while
    // "end[" has an empty name, comes back as "end[]" and warns. "[NESTED]" yields "[DIR]" because
    // replaced text is not scanned again.
    const ExpansionCase cases[] = {
        {"dir=[DIR]\\bin", "dir=C:\\Product\\bin", nullptr},
        {"[A]", "[A]", "WARNING: Variable [A] is not initialized in the expression: \"[A]\"\r\n"},
        {"x [ y", "x [ y", nullptr},
        {"[]", "[]", nullptr},
        {"end[", "end[]", "WARNING: Variable [] is not initialized in the expression: \"end[\"\r\n"},
        {"[DIR", "C:\\Product", nullptr},
        {"[$KAI_TEST_DEFINED]!", "from environment!", nullptr},
        {"[$KAI_TEST_UNDEFINED]", "[$KAI_TEST_UNDEFINED]",
         "WARNING: Variable [$KAI_TEST_UNDEFINED] is not initialized in the expression: \"[$KAI_TEST_UNDEFINED]\""},
        {"[NESTED]", "[DIR]", nullptr},
        {"[wx_port]/[GUI_INSTALL]", "win/0", nullptr},
    };
    for (const ExpansionCase& c : cases) {
        // A fresh engine for each case keeps the warnings of one case out of the next, which the
        // empty-log check below relies on.
        VariableEngine engine;
        ASSERT_EQ(engine.SetVariable("DIR", "C:\\Product"), 0);
        ASSERT_EQ(engine.SetVariable("NESTED", "[DIR]"), 0);
        EXPECT_EQ(engine.Expand(c.text), c.expected) << c.text;
        if (c.warning) {
            EXPECT_TRUE(engine.log.contains(c.warning)) << c.text << "\n" << engine.log.text();
        } else {
            EXPECT_EQ(engine.log.text(), "") << c.text;
        }
    }
}

TEST(Expansion, AnUndefinedEnvironmentReferenceWarnsTwice) {
    unsetenv("KAI_TEST_UNDEFINED");
    VariableEngine engine;
    engine.Expand("[$KAI_TEST_UNDEFINED]");
    EXPECT_TRUE(engine.log.contains("WARNING: Environment variable \"KAI_TEST_UNDEFINED\" is not defined!\r\n"));
    EXPECT_TRUE(engine.log.contains("WARNING: Variable [$KAI_TEST_UNDEFINED] is not initialized"));
}

TEST(Expansion, AnEnvironmentValueLongerThanAVariableHoldsIsTakenWhole) {
    const std::string longValue(3 * kPathSize, 'e');
    setenv("KAI_TEST_LONG", longValue.c_str(), 1);
    VariableEngine engine;
    // The count includes the terminating null, hence one more than the length of the value.
    EXPECT_EQ(engine.ExpandVariables("[$KAI_TEST_LONG]", nullptr, 0), static_cast<int>(longValue.size()) + 1);
    std::string expanded(longValue.size() + 1, '\0');
    engine.ExpandVariables("[$KAI_TEST_LONG]", expanded.data(), static_cast<int>(expanded.size()));
    // Compared through c_str() because expanded is one character longer than the value: its last
    // element holds the terminator.
    EXPECT_EQ(expanded.c_str(), longValue);
    unsetenv("KAI_TEST_LONG");
}

TEST(Expansion, CountsWithoutABufferAndAlwaysTerminates) {
    VariableEngine engine;
    ASSERT_EQ(engine.SetVariable("LONG", "0123456789"), 0);
    // 13 is the two angle brackets, the ten digits and the terminator. Empty text is the exception
    // and counts 0, not 1.
    EXPECT_EQ(engine.ExpandVariables("<[LONG]>", nullptr, 0), 13);
    EXPECT_EQ(engine.ExpandVariables("", nullptr, 0), 0);

    char small[6];
    // Filled with a visible character so that the terminator found below must have been written by
    // the call. Six bytes leave room for "<0123" without its end, five characters and the null.
    std::memset(small, 'z', sizeof small);
    engine.ExpandVariables("<[LONG]>", small, sizeof small);
    EXPECT_STREQ(small, "<0123");

    char fits[32];
    EXPECT_EQ(engine.ExpandVariables("<[LONG]>", fits, sizeof fits), 13);
    EXPECT_STREQ(fits, "<0123456789>");
}

TEST(Expansion, ACountBeyondAnIntStopsAtItsLargest) {
    VariableEngine engine;
    ASSERT_EQ(engine.SetVariable("L", std::string(kPathSize - 1, 'l').c_str()), 0);
    std::string text;
    // Dividing rounds down, so one more reference pushes the total past INT_MAX: n values of
    // kPathSize - 1 characters exceed it as soon as n is the quotient plus one. With no output
    // buffer only the count is produced, and it must saturate instead of wrapping.
    for (int i = 0; i < INT_MAX / (kPathSize - 1) + 1; ++i) text += "[L]";
    EXPECT_EQ(engine.ExpandVariables(text.c_str(), nullptr, 0), INT_MAX);
}

TEST(Variables, BuiltInNamesAreAnsweredAndCannotBeSet) {
    VariableEngine engine;
    char buffer[kPathSize];
    // -2 tells a built-in name from a table index (0 or more) and from an unknown name (-1).
    // Built-in names match in any letter case, unlike table names, where "a" does not find "A".
    EXPECT_EQ(engine.GetVariable("gui_install", buffer, sizeof buffer), -2);
    EXPECT_STREQ(buffer, "0");
    EXPECT_EQ(engine.GetVariable("INSTALLER_DIR", buffer, sizeof buffer), -2);
    // INSTALLER_DIR ends with a slash and TEMP_DIR does not, so code that appends a file name must
    // add the separator only for the latter.
    EXPECT_EQ(buffer[std::strlen(buffer) - 1], '/');
    EXPECT_EQ(engine.GetVariable("TEMP_DIR", buffer, sizeof buffer), -2);
    EXPECT_NE(buffer[0], '\0');
    EXPECT_NE(buffer[std::strlen(buffer) - 1], '/');
    EXPECT_EQ(engine.GetVariable("TEMP_DIR", nullptr, 0), -2);

    EXPECT_EQ(engine.SetVariable("GUI_INSTALL", "1"), -1);
    EXPECT_EQ(engine.SetVariable("Wx_Port", "x"), -1);
    EXPECT_EQ(engine.SetVariable("", "x"), -1);
    EXPECT_EQ(engine.SetVariable(nullptr, "x"), -1);
    // The refused calls must not leave a record behind either.
    EXPECT_EQ(engine.variables().getCount(), 0);
    EXPECT_EQ(engine.GetVariable("", buffer, sizeof buffer), -1);
}

TEST(Variables, AnUndefinedEnvironmentNameGetsARecordThatIsNeverReturned) {
    unsetenv("KAI_TEST_UNDEFINED");
    VariableEngine engine;
    char buffer[64];
    EXPECT_EQ(engine.SetVariable("$KAI_TEST_UNDEFINED", "kept"), 0);
    // GetVariable takes a leading dollar sign as a request to the environment and does not fall
    // back to the table, whereas LookupVariable compares the stored name and finds the record at
    // index 0.
    EXPECT_EQ(engine.GetVariable("$KAI_TEST_UNDEFINED", buffer, sizeof buffer), -1);
    EXPECT_EQ(engine.LookupVariable("$KAI_TEST_UNDEFINED", buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "kept");
}

TEST(Variables, SetDefinesUpdatesAndCollapsesSeparators) {
    VariableEngine engine;
    // A null value creates a missing variable as empty but leaves an existing one untouched, as
    // the second null call below shows.
    EXPECT_EQ(engine.SetVariable("A", nullptr), 0);
    EXPECT_EQ(engine.Value("A"), "");
    EXPECT_EQ(engine.SetVariable("A", "x\\\\y//z"), 0);
    EXPECT_EQ(engine.Value("A"), "x\\y/z");
    EXPECT_EQ(engine.SetVariable("A", nullptr), 0);
    EXPECT_EQ(engine.Value("A"), "x\\y/z");
    // Doubled separators shrink to one except where they carry meaning: at the start of a network
    // path and right after the colon of a URL scheme. The later "//page" does shrink.
    EXPECT_EQ(engine.SetVariable("UNC", "\\\\server\\share"), 0);
    EXPECT_EQ(engine.Value("UNC"), "\\\\server\\share");
    EXPECT_EQ(engine.SetVariable("URL", "https://host//page"), 0);
    EXPECT_EQ(engine.Value("URL"), "https://host/page");
    EXPECT_EQ(engine.Value("a"), "<undefined>");

    const std::string longerThanAPath(2000, 'v');
    EXPECT_EQ(engine.SetVariable("LONG", longerThanAPath.c_str()), 0);
    EXPECT_EQ(engine.Value("LONG"), longerThanAPath);
}

TEST(Variables, GetSearchesFromTheEndAndLookupFromTheStart) {
    VariableEngine engine;
    engine.Define("TWIN", "first", "");
    engine.Define("TWIN", "second", "");
    char buffer[64];
    // The result is the table index: 1 for the last twin, 0 for the first.
    EXPECT_EQ(engine.GetVariable("TWIN", buffer, sizeof buffer), 1);
    EXPECT_STREQ(buffer, "second");
    EXPECT_EQ(engine.LookupVariable("TWIN", buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "first");
    // Without a buffer LookupVariable fails even for a name that exists, and it does not know the
    // built-in names. GetVariable accepts both.
    EXPECT_EQ(engine.LookupVariable("TWIN", nullptr, 0), -1);
    EXPECT_EQ(engine.LookupVariable("GUI_INSTALL", buffer, sizeof buffer), -1);
    char tiny[4];
    EXPECT_EQ(engine.GetVariable("TWIN", tiny, sizeof tiny), 1);
    EXPECT_STREQ(tiny, "sec");
}

TEST(Variables, AssignmentSetsTheNamedVariable) {
    VariableEngine engine;
    // The value is the text between the quotes, taken literally, so the open bracket in it
    // survives.
    EXPECT_EQ(engine.ExecuteAssignment("[MODE]'full [X'"), 0);
    EXPECT_EQ(engine.Value("MODE"), "full [X");
    // -2 means the text could not be read as an assignment; -1 is SetVariable's refusal of a
    // built-in name. Neither changes MODE.
    EXPECT_EQ(engine.ExecuteAssignment("[MODE]'"), -2);
    EXPECT_EQ(engine.ExecuteAssignment(nullptr), -2);
    EXPECT_EQ(engine.ExecuteAssignment("[GUI_INSTALL]'1'"), -1);
    EXPECT_EQ(engine.Value("MODE"), "full [X");
}

TEST(Recalculation, FollowsItsSourceUntilSetExplicitly) {
    VariableEngine engine;
    ASSERT_EQ(engine.SetVariable("Y", "C:\\Base"), 0);
    engine.Define("X", "", "$Y\\Data");
    // Define computed nothing, so it is this second assignment to Y that gives X its value.
    ASSERT_EQ(engine.SetVariable("Y", "D:\\Other"), 0);
    EXPECT_EQ(engine.Value("X"), "D:\\Other\\Data");

    // An explicit value ends the following: the next change of Y no longer reaches X.
    // ResetVariable with 1 computes X at once from the current Y and makes it follow again.
    ASSERT_EQ(engine.SetVariable("X", "E:\\Mine"), 0);
    ASSERT_EQ(engine.SetVariable("Y", "F:\\Later"), 0);
    EXPECT_EQ(engine.Value("X"), "E:\\Mine");

    EXPECT_EQ(engine.ResetVariable("X", 1), 0);
    EXPECT_EQ(engine.Value("X"), "F:\\Later\\Data");
    ASSERT_EQ(engine.SetVariable("Y", "G:"), 0);
    EXPECT_EQ(engine.Value("X"), "G:\\Data");
    EXPECT_EQ(engine.ResetVariable("NOPE", 1), -1);
    EXPECT_EQ(engine.ResetVariable(nullptr, 1), -1);
}

TEST(Recalculation, AChainSettlesInOnePassWhateverTheTableOrder) {
    // Must start sorted, since next_permutation stops after the last ordering; from here the loop
    // visits all 24.
    std::vector<int> order = {0, 1, 2, 3};
    const char* names[] = {"A", "B", "C", "D"};
    const char* expressions[] = {"$B+", "$C+", "$D+", "$SRC+"};
    do {
        VariableEngine engine;
        ASSERT_EQ(engine.SetVariable("SRC", "old"), 0);
        for (int k : order) engine.Define(names[k], "", expressions[k]);
        ASSERT_EQ(engine.SetVariable("SRC", "s"), 0);
        // Each link adds one plus: D is "s+", C "s++", B "s+++" and A "s++++". Computing A before
        // B would leave an outdated value in it, so dependencies have to decide the order, not
        // table positions.
        EXPECT_EQ(engine.Value("A"), "s++++") << order[0] << order[1] << order[2] << order[3];
        EXPECT_EQ(engine.log.text(), "");
    } while (std::next_permutation(order.begin(), order.end()));
}

TEST(Recalculation, ANameThatIsOnlyAPrefixIsNoDependency) {
    VariableEngine engine;
    ASSERT_EQ(engine.SetVariable("SRC", "s"), 0);
    // Matching names by prefix would find AB inside "$ABC" and make this record depend on itself.
    // Matched whole, ABC becomes "t+" first and AB then "t+-".
    engine.Define("AB", "", "$ABC-");
    engine.Define("ABC", "", "$SRC+");
    ASSERT_EQ(engine.SetVariable("SRC", "t"), 0);
    EXPECT_EQ(engine.Value("AB"), "t+-");
}

TEST(Recalculation, ACycleIsComputedInTableOrderWithOneWarning) {
    VariableEngine engine;
    ASSERT_EQ(engine.SetVariable("SRC", "s"), 0);
    engine.Define("P", "p", "$Q$SRC");
    engine.Define("Q", "q", "$P$SRC");
    ASSERT_EQ(engine.SetVariable("SRC", "t"), 0);
    // P comes first in the table and still sees the old "q", giving "qt"; Q then uses the new P
    // and becomes "qtt".
    EXPECT_EQ(engine.Value("P"), "qt");
    EXPECT_EQ(engine.Value("Q"), "qtt");
    const std::string& text = engine.log.text();
    const size_t first = text.find("WARNING: Recalculated variables name each other in a cycle");
    ASSERT_NE(first, std::string::npos) << text;
    EXPECT_EQ(text.find("WARNING", first + 1), std::string::npos);
}

TEST(Recalculation, AStoppedComputationKeepsTheOldValueAndLongValuesAreWhole) {
    VariableEngine engine;
    const std::string longValue(1500, 'l');
    ASSERT_EQ(engine.SetVariable("SRC", "s"), 0);
    // A name that cannot be resolved, or an empty one after the dollar sign, abandons the
    // computation and leaves the old value instead of a partial result.
    engine.Define("BROKEN", "kept", "$MISSING/x");
    engine.Define("EMPTYNAME", "kept too", "$/x");
    engine.Define("LONG", "", "$SRC");
    engine.Define("DOUBLE", "short", "$SRC$SRC");
    // Naming itself, it would double at every recalculation without end.
    engine.Define("SELF", "x", "$SELF$SELF");
    ASSERT_EQ(engine.SetVariable("SRC", longValue.c_str()), 0);
    EXPECT_EQ(engine.Value("BROKEN"), "kept");
    EXPECT_EQ(engine.Value("EMPTYNAME"), "kept too");
    EXPECT_EQ(engine.Value("LONG"), longValue);
    EXPECT_EQ(engine.Value("DOUBLE"), longValue + longValue);
    for (int i = 0; i < 30; ++i) ASSERT_EQ(engine.SetVariable("SRC", "s"), 0);
    // SELF doubles with each assignment to SRC, reaching 2^20 characters after 20 of the 31 made
    // here. The next doubling is refused and the value stays at that size.
    EXPECT_EQ(engine.Value("SELF"), std::string(size_t{1} << 20, 'x'));

    char buffer[4] = "abc";
    // Four digits need five bytes with the terminator, so the call returns 0 and leaves the buffer
    // as it was. "win" just fits.
    EXPECT_EQ(engine.EvaluateVariableExpression("1234", buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "abc");
    EXPECT_EQ(engine.EvaluateVariableExpression("$WX_PORT", buffer, sizeof buffer), 1);
    EXPECT_STREQ(buffer, "win");
}

TEST(Recalculation, ResetWithoutExpressionEmptiesTheValue) {
    VariableEngine engine;
    ASSERT_EQ(engine.SetVariable("PLAIN", "v"), 0);
    // With no expression to compute from, a reset clears the value, and its second argument ends
    // up in the record's recalculate flag.
    EXPECT_EQ(engine.ResetVariable("PLAIN", 0), 0);
    EXPECT_EQ(engine.Value("PLAIN"), "");
    EXPECT_EQ(engine.variables()[0].recalculate, 0);
}

}  // namespace
}  // namespace variables_test
