/*
 * Pins down how the engine's description records store, copy and release their data. Most text
 * fields cut long input to a fixed length, a file entry keeps its texts whole, and a dialog's
 * condition is shared between copies through a holder count. A generated text of known length
 * drives the bound checks, and a condition that counts its live instances makes the moment of
 * destruction visible. Each test builds its own records, so the tests need no particular order.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "engine/records.h"

namespace records_test {
namespace {

// A condition that counts its live instances.
class CountedCondition : public DlgCondition {
public:
    // The counter belongs to the test and has to outlive the condition, because the destructor
    // writes through this reference.
    explicit CountedCondition(int& alive) : alive_(alive) { ++alive_; }
    ~CountedCondition() override { --alive_; }
    int Evaluate(Installer*, InstallerUI*) override { return 1; }

private:
    int& alive_;
};

// The alphabet repeats every 26 characters from the start, so Long(511) equals the first 511
// characters of Long(600). Tests use this to compare a cut text with a shorter generated one.
std::string Long(size_t n) {
    std::string text;
    for (size_t i = 0; i < n; ++i) text += static_cast<char>('a' + i % 26);
    return text;
}

// One field under test. The store function builds a temporary record and measures the field before
// that record dies, so it returns a length and not a pointer into a destroyed object.
struct BoundCase {
    const char* field;
    // Characters that survive, without the terminating zero.
    size_t kept;
    std::function<size_t(const char*)> store;
};

TEST(Records, EveryTextFieldKeepsItsBound) {
    // The bounds differ from record to record and have to be listed one by one: a dialog name
    // keeps 199 characters but a file set name 198, a trigger value 1023 but a file set
    // description 1022.
    const BoundCase cases[] = {
        {"dialog name", 199,
         [](const char* t) {
             return std::strlen(DialogDesc(t, 0, 1, 1, {-1, -1}, 0, "").name);
         }},
        {"dialog condition", 511,
         [](const char* t) {
             return std::strlen(DialogDesc("d", 0, 1, 1, {-1, -1}, 0, t).condition);
         }},
        {"field label", 199,
         [](const char* t) {
             return std::strlen(
                 FieldDesc(t, "v", 0, 0, 0, "", "", 0, 0, "", "", "", 0, 0, -1, -1, -1, -1, -1, -1, -1).label);
         }},
        {"field validation variable", 511,
         [](const char* t) {
             return std::strlen(FieldDesc("l", "v", 0, 0, 0, "", "", 0, 0, "", "", t, 0, 0, -1, -1, -1, -1, -1, -1, -1)
                                    .validationVariable);
         }},
        {"element details", 511,
         [](const char* t) { return std::strlen(ElementDesc("n", 10, 0, 0, 0, 0, "", t, "x", 0, 0, -1, -1).details); }},
        {"button action", 511,
         [](const char* t) {
             return std::strlen(ButtonDesc("b", "", t, 0, 0, 0, 0, 80, 30, 0, 0, -1, -1, -1, -1).action);
         }},
        {"trigger value", 1023, [](const char* t) { return std::strlen(TriggerDesc(1, 0, "v", t, "").value); }},
        {"task item show condition", 199,
         [](const char* t) { return std::strlen(TaskItemDesc(0, "n", "", "", "", t, "").showCondition); }},
        {"task item enable condition", 511,
         [](const char* t) { return std::strlen(TaskItemDesc(0, "n", "", "", "", "", t).enableCondition); }},
        {"file set name", 198, [](const char* t) { return std::strlen(FileSet(t, "", "").name); }},
        {"file set desc", 1022, [](const char* t) { return std::strlen(FileSet("s", t, "").desc); }},
        {"file set condition", 510, [](const char* t) { return std::strlen(FileSet("s", "", t).condition); }},
        {"registry key path", 511, [](const char* t) { return std::strlen(RegKeyEntry(t, 0, "x").keyPath); }},
        {"registry text", 63, [](const char* t) { return std::strlen(RegKeyEntry("k", 0, t).text); }},
    };
    // At 2000 characters the input is longer than the largest bound, 1023, so each case has to
    // cut.
    const std::string input = Long(2000);
    for (const BoundCase& c : cases) EXPECT_EQ(c.store(input.c_str()), c.kept) << c.field;
}

// A file entry's texts are names and paths: none is ever cut, however long.
TEST(Records, FileEntriesKeepTheirTextsWhole) {
    // With its three-character prefix this is 5003 characters, far above the bounds of the other
    // records.
    const std::string dest = "C:\\" + Long(5000);
    const std::string alias = Long(3000);
    const std::string condition = "'[X]'=='" + Long(2000) + "'";
    const FileEntry entry(2, dest.c_str(), alias.c_str(), "name.txt", 7, 1, 0, 1, 0, 1, condition.c_str());
    EXPECT_EQ(entry.dest, dest);
    EXPECT_EQ(entry.alias, alias);
    EXPECT_STREQ(entry.fileName, "name.txt");
    EXPECT_EQ(entry.condition, condition);
    EXPECT_EQ(entry.fileSet, 2);
    EXPECT_EQ(entry.size, 7);
    EXPECT_EQ(entry.okIfMissing, 1);

    // Null texts have to read as empty strings and not as null pointers, so that callers can
    // compare or print them unchecked.
    const FileEntry absent(0, nullptr, nullptr, nullptr, 0, 0, 0, 0, 0, 0, nullptr);
    for (const char* text : {absent.dest, absent.alias, absent.fileName, absent.condition}) EXPECT_STREQ(text, "");
    const FileEntry unread;
    EXPECT_STREQ(unread.dest, "");
}

TEST(Records, FileEntryCopiesAndMovesKeepTheirTexts) {
    // Held on the heap so that the test can destroy the source while its copies live on.
    auto original = std::make_unique<FileEntry>(1, "C:\\dest", "alias", "file.txt", 3, 0, 1, 0, 1, 0, "[A]");
    FileEntry copy(*original);
    FileEntry assigned;
    assigned = copy;
    // Different addresses show that the copy has its own text. If it shared the source's buffer,
    // the reads after the reset below would touch freed memory.
    EXPECT_NE(copy.dest, original->dest);
    original.reset();
    for (const FileEntry* entry : {&copy, &assigned}) {
        EXPECT_STREQ(entry->dest, "C:\\dest");
        EXPECT_STREQ(entry->alias, "alias");
        EXPECT_STREQ(entry->fileName, "file.txt");
        EXPECT_STREQ(entry->condition, "[A]");
        EXPECT_EQ(entry->stripExeExt, 1);
    }

    // A move hands over the text buffer instead of copying it, so this address has to reappear
    // first in the entry built by the move and then in the one assigned from it.
    const char* const texts = copy.dest;
    FileEntry moved(std::move(copy));
    EXPECT_EQ(moved.dest, texts);
    EXPECT_STREQ(copy.dest, "");  // NOLINT(bugprone-use-after-move): a moved-from entry reads as empty
    // The target already holds texts of its own from the copy above, so this covers a move onto a
    // filled entry.
    assigned = std::move(moved);
    EXPECT_EQ(assigned.dest, texts);
    EXPECT_STREQ(assigned.condition, "[A]");
}

TEST(Records, ALongNameKeepsItsBeginning) {
    const std::string name = Long(250);
    const DialogDesc dialog(name.c_str(), 0, 760, 520, {-1, -1}, 0, Long(600).c_str());
    EXPECT_EQ(std::string(dialog.name), name.substr(0, 199));
    EXPECT_EQ(std::string(dialog.condition), Long(511));
}

TEST(Records, NullTextsLeaveFieldsEmpty) {
    // The fields treat null differently: the bounded name becomes an empty string, while text
    // stays a null pointer and has to be checked before use.
    const ElementDesc element(nullptr, 10, 0, 0, 0, 0, nullptr, nullptr, nullptr, 0, 0, -1, -1);
    EXPECT_STREQ(element.name, "");
    EXPECT_EQ(element.text, nullptr);
    const TriggerDesc trigger(1, 0, nullptr, nullptr, nullptr);
    EXPECT_STREQ(trigger.variable, "");
}

TEST(Records, DefaultsAreThoseOfAnUnreadRecord) {
    const DialogDesc dialog;
    EXPECT_EQ(dialog.width, 760);
    EXPECT_EQ(dialog.height, 520);
    EXPECT_EQ(dialog.colours.first, -1);
    EXPECT_EQ(dialog.colours.second, -1);
    EXPECT_EQ(dialog.dlgCondition.get(), nullptr);
    // A reference without a condition still counts itself as one holder.
    EXPECT_EQ(dialog.dlgCondition.holders(), 1);
    EXPECT_FALSE(dialog.HasSubDialogs());

    const FieldDesc field;
    EXPECT_EQ(field.x, 0);
    for (int32_t colour :
         {field.fieldBackground, field.labelColour, field.inputBkgColour, field.inputFgColour, field.buttonBkgColour,
          field.buttonFgColour, field.invalidBkgColour, field.invalidFgColour}) {
        EXPECT_EQ(colour, -1);
    }
    const ButtonDesc button;
    EXPECT_EQ(button.activeFgColour, -1);
    const ElementDesc element;
    EXPECT_EQ(element.bkgColour, -1);
    EXPECT_EQ(element.text, nullptr);
}

TEST(Records, CopiedDialogsShareTheirConditionUntilTheLastCopyGoes) {
    // Declared before the dialogs so that it is destroyed after them; the condition's destructor
    // still writes to it.
    int alive = 0;
    auto* original = new DialogDesc("RunningApps", 3, 760, 520, {-1, -1}, 0, "");
    // The attached condition now belongs to its holders, and the last one to go deletes it.
    original->dlgCondition.attach(new CountedCondition(alive));
    auto* copy = new DialogDesc(*original);
    DialogDesc assigned;
    assigned = *copy;
    EXPECT_EQ(original->dlgCondition.get(), assigned.dlgCondition.get());
    // The three holders are the original, its copy and the assigned dialog.
    EXPECT_EQ(assigned.dlgCondition.holders(), 3);

    delete original;
    delete copy;
    EXPECT_EQ(alive, 1);
    EXPECT_EQ(assigned.dlgCondition.holders(), 1);
    assigned.dlgCondition.release();
    EXPECT_EQ(alive, 0);
}

TEST(Records, DialogListsCopyElementByElement) {
    DialogDesc dialog("Setup", 1, 760, 520, {-1, -1}, kDialogHasSubDialogs, "");
    dialog.elements.append(ElementDesc("t", kElementText, 0, 0, 0, 0, "", "", "hello", 0, 0, -1, -1));
    dialog.subDialogs.append(DialogDesc("License", 2, 760, 520, {-1, -1}, 0, ""));
    dialog.retain.append(CharString("Destfilelist"));

    const DialogDesc copy(dialog);
    ASSERT_EQ(copy.elements.getCount(), 1);
    EXPECT_STREQ(copy.elements[0].text, "hello");
    // An element's text is duplicated when its list is copied, whereas the retained CharString
    // below keeps the same address and is shared.
    EXPECT_NE(copy.elements[0].text, dialog.elements[0].text);
    EXPECT_STREQ(copy.subDialogs[0].name, "License");
    EXPECT_EQ(copy.retain[0].c_str(), dialog.retain[0].c_str());
    EXPECT_TRUE(copy.HasSubDialogs());
}

TEST(Records, ConditionHolders) {
    int alive = 0;
    {
        DlgConditionRef first;
        first.attach(new CountedCondition(alive));
        DlgConditionRef second(first);
        // Attaching a second condition detaches the first reference from the older one. The second
        // reference still holds that one, so both conditions are alive.
        first.attach(new CountedCondition(alive));
        EXPECT_EQ(alive, 2);
        // Drops the last holder of the older condition, which destroys it, and joins the newer
        // one: one is left alive, with two holders.
        second.assign(first);
        EXPECT_EQ(alive, 1);
        EXPECT_EQ(first.holders(), 2);
    }
    EXPECT_EQ(alive, 0);

    // This condition lives on the stack, so no reference may delete it.
    CountedCondition shared(alive);
    {
        // Passing true makes a reference that takes no part in the counting: it reports no holders
        // and leaves the condition alive when it goes out of scope.
        DlgConditionRef uncounted(&shared, true);
        EXPECT_EQ(uncounted.holders(), 0);
    }
    EXPECT_EQ(alive, 1);
}

TEST(Records, ExcludedVariablesShareTheirName) {
    const CharString name("TOKEN");
    const ExcludedVariable excluded(name, kExcludeFromLog | kExcludeFromConfig);
    const ExcludedVariable copy = excluded;
    EXPECT_EQ(copy.name.c_str(), name.c_str());
    // Both flags survive the copy as separate bits, which add up to 3.
    EXPECT_EQ(copy.flags, 3);
}

TEST(Records, FirewallPortSpecResets) {
    FirewallPortSpec port;
    // Every field checked below first gets a value other than its default, otherwise a Reset that
    // did nothing would pass.
    port.port = 4711;
    CopyField(port.name, "TCP 4711");
    port.protocols = kProtocolTcp | kProtocolUdp;
    port.Reset();
    EXPECT_EQ(port.port, 0);
    EXPECT_STREQ(port.name, "");
    EXPECT_EQ(port.protocols, 0);
}

}  // namespace
}  // namespace records_test
