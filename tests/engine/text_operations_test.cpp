/*
 * Checks the engine's text helpers: edits of paths and characters in place, bounded copies,
 * searches, hexadecimal conversion and registry root names. The edits are listed as tables of
 * input, output and return value and go through one shared loop. Null, empty and oversized inputs
 * are tested next to ordinary ones, since the helpers differ in how they report them.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/text_operations.h"

namespace text_operations_test {
namespace {

// The result is the edit's return value. For the slash, path and run edits it counts the
// characters changed or removed; StripExtension returns 1 or 0.
struct EditCase {
    const char* input;
    const char* output;
    int result;
};

// Runs an in-place edit on a copy of each case's input.
template <typename Edit>
void CheckEdits(const EditCase* cases, size_t count, Edit edit) {
    for (size_t i = 0; i < count; ++i) {
        // The edits write into their argument, so a literal cannot be passed directly. The copy is
        // unchecked: an input has to fit into 256 bytes with its terminating zero.
        char text[256];
        std::strcpy(text, cases[i].input);
        const int result = edit(text);
        EXPECT_STREQ(text, cases[i].output) << "input \"" << cases[i].input << "\"";
        EXPECT_EQ(result, cases[i].result) << "input \"" << cases[i].input << "\"";
    }
}

TEST(TextOperations, NormalizeSlashes) {
    // In the first case three slashes are converted and two doubled separators removed, which
    // gives 5. A leading pair is kept because it begins a server path, so three leading
    // backslashes lose just one.
    const EditCase toBackslash[] = {
        {"C:/a//b\\\\c/", "C:\\a\\b\\c\\", 5},
        {"\\\\server\\share", "\\\\server\\share", 0},
        {"//server/share", "\\\\server\\share", 3},
        {"\\\\\\server", "\\\\server", 1},
        {"/tmp", "\\tmp", 1},
        {"plain", "plain", 0},
        {"", "", 0},
    };
    // A separator of 0 selects the backslash.
    CheckEdits(toBackslash, std::size(toBackslash), [](char* t) { return NormalizeSlashes(t, 0); });
    const EditCase toSlash[] = {{"a\\\\b/c", "a/b/c", 2}};
    CheckEdits(toSlash, std::size(toSlash), [](char* t) { return NormalizeSlashes(t, '/'); });
    EXPECT_EQ(NormalizeSlashes(nullptr, 0), 0);
}

TEST(TextOperations, NormalizePath) {
    // The 8 of the first case are two slashes converted and six blanks removed: two at each end
    // and one before each of two separators.
    const EditCase cases[] = {
        {"  C:/Program Files /App \\bin  ", "C:\\Program Files\\App\\bin", 8},
        {"a  \\b", "a\\b", 2},
        {"a\t\\b", "a\\b", 1},
        {"a \t \\b", "a \\b", 2},
        {"C:\\ok\\path", "C:\\ok\\path", 0},
    };
    CheckEdits(cases, std::size(cases), [](char* t) { return NormalizePath(t); });
}

TEST(TextOperations, StripExtension) {
    // Only the last extension goes. A dot in a folder name, at the start of a file name or right
    // after another dot does not begin one.
    const EditCase cases[] = {
        {"setup.exe", "setup", 1},
        {"C:\\dir.d\\file.tar.gz", "C:\\dir.d\\file.tar", 1},
        {".profile", ".profile", 0},
        {"dir/.hidden", "dir/.hidden", 0},
        {"name..txt", "name..txt", 0},
        {"C:\\dir.d\\file", "C:\\dir.d\\file", 0},
        {"", "", 0},
    };
    CheckEdits(cases, std::size(cases), [](char* t) { return StripExtension(t); });
    EXPECT_EQ(StripExtension(nullptr), 0);
}

TEST(TextOperations, CollapseCharRuns) {
    // A character of 0 collapses runs of any character.
    const EditCase every[] = {{"aaabccdd", "abcd", 4}, {"", "", 0}};
    CheckEdits(every, std::size(every), [](char* t) { return CollapseCharRuns(t, 0, 0, 0); });
    const EditCase ownRuns[] = {{"a;;;b;c;;", "a;b;c;", 3}};
    CheckEdits(ownRuns, std::size(ownRuns), [](char* t) { return CollapseCharRuns(t, ';', 0, 0); });
    // With a second character given, its run after each '=' is removed. The blank before the
    // second '=' stays.
    const EditCase followers[] = {{"x=  1 =2", "x=1 =2", 2}};
    CheckEdits(followers, std::size(followers), [](char* t) { return CollapseCharRuns(t, '=', ' ', 0); });
    // Working from the end removes the blanks before each '=' instead, three in this text.
    const EditCase fromEnd[] = {{"x  =1 =2", "x=1=2", 3}};
    CheckEdits(fromEnd, std::size(fromEnd), [](char* t) { return CollapseCharRuns(t, '=', ' ', 1); });
    // Null is an error here, whereas the slash and extension edits return 0 for it.
    EXPECT_EQ(CollapseCharRuns(nullptr, 0, 0, 0), -1);
}

TEST(TextOperations, SmallEdits) {
    char line[] = "VAR\tA\t1 \t\r\n";
    TrimTrailingSpace(line);
    EXPECT_STREQ(line, "VAR\tA\t1");

    // Several tabs in a row count as one separator. After the last field the cursor rests on the
    // terminating zero.
    const char* cursor = "FILE\t\t\tCREATE\tC:\\x";
    SkipTabField(cursor);
    EXPECT_STREQ(cursor, "CREATE\tC:\\x");
    SkipTabField(cursor);
    SkipTabField(cursor);
    EXPECT_STREQ(cursor, "");

    // Only the ASCII letters change; the bytes of the umlaut stay as they are.
    char mixed[] = "MiXeD Ä1";
    LowerCaseInPlace(mixed);
    EXPECT_STREQ(mixed, "mixed Ä1");

    EXPECT_EQ(BoundedStrLen("abcdef", 4), 4);
    EXPECT_EQ(BoundedStrLen("ab", 4), 2);
    EXPECT_EQ(BoundedStrLen(nullptr, 4), 0);
    EXPECT_EQ(PathSeparator(), '\\');
}

TEST(TextOperations, AppendBoundedCutsToItsBuffer) {
    char text[kBoundedTextSize] = "C:\\";
    // The limit of 7 takes just "Program" from the text.
    EXPECT_EQ(AppendBounded(text, "Program Files", 7), 0);
    EXPECT_STREQ(text, "C:\\Program");
    const std::string filler(2000, 'f');
    // A limit of -1 asks for the whole text. The buffer is filled up to its last byte, which is
    // kept for the terminating zero, and the cut is reported.
    EXPECT_EQ(AppendBounded(text, filler.c_str(), -1), kAppendTruncated);
    EXPECT_EQ(std::strlen(text), static_cast<size_t>(kBoundedTextSize - 1));
    EXPECT_EQ(AppendBounded(nullptr, "x", -1), kAppendInvalid);
}

TEST(TextOperations, JoinAndFind) {
    CharString joined;
    JoinTexts(joined, "C:\\", "App", "\\bin");
    EXPECT_STREQ(joined.c_str(), "C:\\App\\bin");
    // A null part is skipped, and the target's earlier content is replaced rather than extended.
    JoinTexts(joined, nullptr, "x");
    EXPECT_STREQ(joined.c_str(), "x");

    const char* text = "key=a; key=b; end";
    const char* sequence[] = {"key=", "key=", "end"};
    // Each entry is searched for behind the previous match, so the second "key=" is found at
    // offset 7. The result points to the last match, not the first.
    EXPECT_EQ(FindStringSequence(text, sequence, 2), text + 7);
    EXPECT_EQ(FindStringSequence(text, sequence, 3), text + 14);
    // Both texts occur, but not in this order.
    const char* missing[] = {"end", "key="};
    EXPECT_EQ(FindStringSequence(text, missing, 2), nullptr);
    EXPECT_EQ(FindStringSequence(text, sequence, 0), nullptr);

    NameTextPair pair;
    InitNameTextPair(pair, std::string(600, 't').c_str(), nullptr);
    EXPECT_STREQ(pair.name, "");
    EXPECT_EQ(std::strlen(pair.text), 511u);
}

TEST(TextOperations, Hexadecimal) {
    EXPECT_EQ(HexDigitValue('7'), 7);
    EXPECT_EQ(HexDigitValue('a'), 10);
    EXPECT_EQ(HexDigitValue('F'), 15);

    const uint8_t bytes[] = {0x00, 0x7f, 0xab};
    // Three bytes need six digits and a terminating zero, so a size of 6 is refused.
    char text[7];
    EXPECT_EQ(HexEncode(text, sizeof text, bytes, 3), 0);
    EXPECT_STREQ(text, "007fab");
    EXPECT_EQ(HexEncode(text, 6, bytes, 3), -1);
    EXPECT_EQ(HexEncode(text, sizeof text, nullptr, 3), -1);
    EXPECT_EQ(HexEncode(text, sizeof text, bytes, -1), -1);

    struct DecodeCase {
        const char* text;
        int count;
        int result;
        std::string bytes;
    };
    // The count is in bytes, not digits. Text that ends early still succeeds and leaves the
    // remaining bytes alone, but half a pair fails after the whole pairs before it were written.
    const DecodeCase cases[] = {
        {"007FaB", 3, 0, std::string("\x00\x7f\xab", 3)},
        {"0102", 4, 0, std::string("\x01\x02\xee\xee", 4)},
        {"010", 3, -1, std::string("\x01\xee\xee", 3)},
        {"0102ff", 2, 0, std::string("\x01\x02", 2)},
    };
    for (const DecodeCase& c : cases) {
        // Filled with a marker value so that bytes the decoder did not write can be recognised.
        std::string decoded(static_cast<size_t>(c.count), '\xee');
        EXPECT_EQ(HexDecode(reinterpret_cast<uint8_t*>(decoded.data()), c.count, c.text), c.result) << c.text;
        EXPECT_EQ(decoded, c.bytes) << c.text;
    }
    uint8_t one;
    EXPECT_EQ(HexDecode(&one, 1, nullptr), -1);
    EXPECT_EQ(HexDecode(nullptr, 1, "00"), -1);
}

TEST(TextOperations, RegistryRootNames) {
    EXPECT_EQ(RegistryRootFromName("HKEY_LOCAL_MACHINE"), RegistryRoot::localMachine);
    EXPECT_EQ(RegistryRootFromName("hkey_current_user"), RegistryRoot::currentUser);
    EXPECT_EQ(RegistryRootFromName("HKEY_Classes_Root"), RegistryRoot::classesRoot);
    EXPECT_EQ(RegistryRootFromName("HKEY_USERS"), RegistryRoot::users);
    // Case does not matter, but the full name has to match: short forms and longer names give
    // none.
    EXPECT_EQ(RegistryRootFromName("HKLM"), RegistryRoot::none);
    EXPECT_EQ(RegistryRootFromName("HKEY_USERS2"), RegistryRoot::none);
    EXPECT_EQ(RegistryRootFromName(nullptr), RegistryRoot::none);
}

}  // namespace
}  // namespace text_operations_test
