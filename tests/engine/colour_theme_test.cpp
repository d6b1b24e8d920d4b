/*
 * Checks how theme colours are hashed, parsed, stored and handed out as defaults. The first tests
 * cover the hash, the string map and the theme's own lookups; the ThemeDefaults tests then fill a
 * theme, apply it to elements, fields, buttons and dialogs, and end with an engine that holds both
 * theme and dialogs. Throughout, -1 stands for a colour that is not set, and defaults are expected
 * to go where a record still holds -1. Colours keep red in the low byte, so text written red first
 * comes out with its outer bytes swapped.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/colour_theme.h"
#include "tests/support/fake_installer.h"

namespace colour_theme_test {
namespace {

// Empty input shows how the seed enters: the result is 0xdeadbeef plus the seed, modulo 2^32. Seed
// 0 gives 0xdeadbeef, and seed 0xdeadbeef gives 0x1bd5b7dde, cut to 0xbd5b7dde. The text is
// exactly 30 characters long, so the length passed leaves out its terminator.
TEST(HashLittle, PublishedVectors) {
    const char* text = "Four score and seven years ago";
    EXPECT_EQ(HashLittle("", 0, 0), 0xdeadbeefu);
    EXPECT_EQ(HashLittle("", 0, 0xdeadbeef), 0xbd5b7ddeu);
    EXPECT_EQ(HashLittle(text, 30, 0), 0x17770551u);
    EXPECT_EQ(HashLittle(text, 30, 1), 0xcd628161u);
}

TEST(HashLittle, TextEntryPointMatchesTheByteOne) {
    // Lengths around the 12-byte blocks exercise every tail.
    const std::string text = "abcdefghijklmnopqrstuvwxyz";
    // Lengths 0 to 26 take in the empty text, both exact multiples of the block (12 and 24) and
    // each remainder between them. Both calls leave the seed at its default, so a mismatch can
    // only come from how the length is found or the tail is read.
    for (size_t n = 0; n <= text.size(); ++n) {
        const std::string prefix = text.substr(0, n);
        EXPECT_EQ(HashLittle(prefix.c_str()), HashLittle(prefix.data(), n)) << n;
    }
    // Null has a result of its own and must not be read as a string.
    EXPECT_EQ(HashLittle(nullptr), 0u);
}

// Group references and hexadecimal texts go through one parser. A group's colour comes back as it
// was stored, without the byte swap that hexadecimal text gets, which is why 0x123456 is expected
// unchanged.
TEST(ColourTheme, ParsesColourTexts) {
    ColourTheme theme;
    theme.SetColour(0x123456, kThemeCustomGroup, "Blue");
    struct Case {
        const char* text;
        int32_t colour;
    };
    // Eight digits lose their top byte: 12345678 keeps 345678 and swaps to 0x785634. Nine digits
    // do not wrap round to 23456789, which would give 0x896745, but end with the low 24 bits all
    // set. A minus sign negates before the cut: -FF is 0xFFFFFF01, so FFFF01 becomes 0x01FFFF.
    // Text without a usable digit gives 0, which is black and not the unset mark. The Group:
    // prefix matches in any case, the name after it only in its exact case.
    const Case cases[] = {
        {"FF0000", 0x0000FF},
        {"0xFF0000", 0x0000FF},
        {"FF8000", 0x0080FF},
        {"  00ff00", 0x00FF00},
        {"", 0},
        {"zz", 0},
        {"0x", 0},
        {"12345678", 0x785634},
        {"123456789", 0xFFFFFF},
        {"-1", 0xFFFFFF},
        {"-FF", 0x01FFFF},
        {"Group:Blue", 0x123456},
        {"group:Blue", 0x123456},
        {"GROUP:Blue", 0x123456},
        {"Group:blue", -1},
        {"Group:", -1},
        {"Grou", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(theme.ParseColour(c.text), c.colour) << "\"" << c.text << "\"";
    EXPECT_EQ(theme.ParseColour(nullptr), -1);
    EXPECT_EQ(ColourTheme::ParseHexColour(nullptr), -1);
    // The static parser knows no groups: the G is no hexadecimal digit, so the result is 0 and not
    // the -1 that an unknown group gives in ParseColour.
    EXPECT_EQ(ColourTheme::ParseHexColour("Group:Blue"), 0);
}

TEST(ColourTheme, SetsColoursByIndexAndGroupsByName) {
    ColourTheme theme;
    // A new theme answers -1 for each index, including those below and beyond the range that can
    // be set.
    for (int i = -1; i <= 22; ++i) EXPECT_EQ(theme.GetColour(i), -1) << i;
    theme.SetColour(0x10, 0, nullptr);
    theme.SetColour(0x20, 19, nullptr);
    // Indexes 20 and 22 lie outside the plain keys. Setting them must neither store a colour nor
    // create a group, even though a name comes with the call.
    theme.SetColour(0x30, 20, "ignored");
    theme.SetColour(0x40, 21, "");
    theme.SetColour(0x50, 21, nullptr);
    theme.SetColour(0x60, 22, "ignored");
    theme.SetColour(0x70, kThemeCustomGroup, "Accent");
    // Setting a group again replaces its colour, so the lookup below finds 0x80 and not 0x70.
    theme.SetColour(0x80, kThemeCustomGroup, "Accent");
    EXPECT_EQ(theme.GetColour(0), 0x10);
    EXPECT_EQ(theme.GetColour(19), 0x20);
    EXPECT_EQ(theme.GetColour(20), -1);
    EXPECT_EQ(theme.FindGroup("Accent"), 0x80);
    EXPECT_EQ(theme.FindGroup("ignored"), -1);
    EXPECT_EQ(theme.FindGroup(""), -1);
    EXPECT_STREQ(ThemeKeyNames[kThemeProgressBarBackground], "ProgressBarBackground");
}

// Ten entries fit in 13 buckets. Overwriting group0 adds no entry and so must not grow the table;
// the eleventh distinct name does, to 29. Growth has to carry the old entries over, which the
// lookups after each growth check.
TEST(ColourTheme, TheEleventhGroupGrowsTheBuckets) {
    StringHashMap map;
    for (int i = 0; i < 10; ++i) map.set(("group" + std::to_string(i)).c_str(), i);
    EXPECT_EQ(map.getBucketCount(), 13);
    map.set("group0", 100);
    EXPECT_EQ(map.getBucketCount(), 13);
    map.set("group10", 10);
    EXPECT_EQ(map.getBucketCount(), 29);
    EXPECT_EQ(map.getCount(), 11);
    EXPECT_EQ(map.find("group0"), 100);
    for (int i = 1; i <= 10; ++i) EXPECT_EQ(map.find(("group" + std::to_string(i)).c_str()), i) << i;

    for (int i = 11; i < 2000; ++i) map.set(("group" + std::to_string(i)).c_str(), i);
    EXPECT_EQ(map.getBucketCount(), 4201);
    // Starts at 1 because group0 now holds 100. ASSERT stops at the first lost name instead of
    // reporting up to 1999 of them.
    for (int i = 1; i < 2000; ++i) ASSERT_EQ(map.find(("group" + std::to_string(i)).c_str()), i) << i;
}

// A theme whose every key has a colour of its own: key k is 0x100 + k.
void SetEveryKey(ColourTheme& theme) {
    for (int k = 0; k < kThemeKeyCount; ++k) theme.SetColour(0x100 + k, k, nullptr);
}

// The colour SetEveryKey gives key k. Both must use the same formula, or the expectations below
// compare against colours the theme does not hold.
int32_t Key(int k) { return 0x100 + k; }

// Both colours at the end are -1, so whatever a test finds there afterwards came from the
// defaults.
ElementDesc Element(int32_t type) { return ElementDesc("e", type, 0, 0, 0, 0, "", "", nullptr, 0, 0, -1, -1); }

TEST(ThemeDefaults, ElementsTakeTheirKeysByType) {
    ColourTheme theme;
    SetEveryKey(theme);
    const int32_t dialogBackground = 0x777;
    struct Case {
        int32_t type;
        int32_t foreground;
        int32_t background;
    };
    // Text and pictures lie on the dialog's background, so they take the colour passed in and not
    // a key. Lines and borders have only a foreground to fill, the edit boxes and the task list
    // only a background. The last row, type 0, matches no kind and keeps both at -1.
    const Case cases[] = {
        {kElementText, Key(kThemeActiveText), dialogBackground},
        {kElementImage, -1, dialogBackground},
        {kElementSlideShow, -1, dialogBackground},
        {kElementHLine, Key(kThemeStaticElements), -1},
        {kElementBorder, Key(kThemeStaticElements), -1},
        {kElementRichEditText, -1, Key(kThemeListBackground)},
        {kElementTaskLB, -1, Key(kThemeListBackground)},
        {kElementHtmlEditText, -1, Key(kThemeListBackground)},
        {kElementPlainEditText, -1, Key(kThemeListBackground)},
        {kElementProgress, Key(kThemeProgressBarForeground), Key(kThemeProgressBarBackground)},
        {kElementList, Key(kThemeActiveText), Key(kThemeListBackground)},
        {0, -1, -1},
    };
    for (const Case& c : cases) {
        ElementDesc element = Element(c.type);
        ApplyElementThemeDefaults(theme, element, dialogBackground);
        EXPECT_EQ(element.fgColour, c.foreground) << c.type;
        EXPECT_EQ(element.bkgColour, c.background) << c.type;
    }

    // A colour the element brings along wins over the theme's.
    ElementDesc own = Element(kElementText);
    own.fgColour = 0x1;
    ApplyElementThemeDefaults(theme, own, dialogBackground);
    EXPECT_EQ(own.fgColour, 0x1);
}

// The two numbers passed are the dialog's background and foreground. With each key set, the field
// background comes from its key but the label takes the dialog's 0x888, although the active text
// key has a colour too.
TEST(ThemeDefaults, FieldsTakeInputButtonAndInvalidKeys) {
    ColourTheme theme;
    SetEveryKey(theme);
    FieldDesc field;
    field.inputFgColour = 0x5;
    ApplyFieldThemeDefaults(theme, field, 0x777, 0x888);
    EXPECT_EQ(field.fieldBackground, Key(kThemeFieldBackground));
    EXPECT_EQ(field.labelColour, 0x888);
    EXPECT_EQ(field.inputBkgColour, Key(kThemeInputBoxBackground));
    EXPECT_EQ(field.inputFgColour, 0x5);
    EXPECT_EQ(field.buttonBkgColour, Key(kThemeButtonsBackground));
    EXPECT_EQ(field.buttonFgColour, Key(kThemeButtonsText));
    EXPECT_EQ(field.invalidBkgColour, Key(kThemeInvalidFieldBackground));
    EXPECT_EQ(field.invalidFgColour, Key(kThemeInvalidFieldForeground));

    // With the active text key alone, the label takes that key's 0x42 instead of the 0x888 passed
    // in, the field background falls back to the dialog's 0x777, and the input background, which
    // has no fallback, stays -1.
    ColourTheme sparse;
    sparse.SetColour(0x42, kThemeActiveText, nullptr);
    FieldDesc plain;
    ApplyFieldThemeDefaults(sparse, plain, 0x777, 0x888);
    EXPECT_EQ(plain.fieldBackground, 0x777);
    EXPECT_EQ(plain.labelColour, 0x42);
    EXPECT_EQ(plain.inputBkgColour, -1);
}

TEST(ThemeDefaults, ButtonsFallBackToTheirOwnColoursWhenActiveKeysAreUnset) {
    ColourTheme theme;
    // The active keys are left unset on purpose. The link style picks the link key 0x5 over the
    // button text 0x7, and each active colour then copies the normal one, so the normal colours
    // have to be settled first.
    theme.SetColour(0x5, kThemeLinkButtons, nullptr);
    theme.SetColour(0x6, kThemeButtonsBackground, nullptr);
    theme.SetColour(0x7, kThemeButtonsText, nullptr);
    ButtonDesc link("Help", "", "Help", 0, kButtonLinkStyle | kButtonAction, 0, 0, 80, 30, 0, 0, -1, -1, -1, -1);
    ApplyButtonThemeDefaults(theme, link);
    EXPECT_EQ(link.fgColour, 0x5);
    EXPECT_EQ(link.activeFgColour, 0x5);
    EXPECT_EQ(link.bkgColour, 0x6);
    EXPECT_EQ(link.activeBkgColour, 0x6);

    SetEveryKey(theme);
    ButtonDesc plain;
    ApplyButtonThemeDefaults(theme, plain);
    EXPECT_EQ(plain.fgColour, Key(kThemeButtonsText));
    EXPECT_EQ(plain.activeFgColour, Key(kThemeActiveButtonsText));
    EXPECT_EQ(plain.activeBkgColour, Key(kThemeActiveButtonsBackground));
}

// The dialog's own pair must be filled before its records, because they read it: the dialog starts
// without a foreground, yet its field's label ends up with the theme's. The given background 0x999
// is kept and reaches the dialog's element, but not the sub-dialog, which fills its own pair from
// the theme.
TEST(ThemeDefaults, DialogsFillThemselvesTheirSubDialogsAndTheirRecords) {
    ColourTheme theme;
    SetEveryKey(theme);
    DialogDesc dialog("Setup", 0, 760, 520, {0x999, -1}, kDialogHasSubDialogs, "");
    dialog.subDialogs.append(DialogDesc("License", 1, 760, 520, {-1, -1}, 0, ""));
    dialog.subDialogs[0].elements.append(Element(kElementText));
    dialog.subDialogs[0].fields.append(FieldDesc());
    dialog.subDialogs[0].buttons.append(ButtonDesc());
    dialog.elements.append(Element(kElementText));
    dialog.fields.append(FieldDesc());
    dialog.buttons.append(ButtonDesc());

    ApplyDialogThemeDefaults(theme, dialog);
    EXPECT_EQ(dialog.colours.first, 0x999);
    EXPECT_EQ(dialog.colours.second, Key(kThemeDialogForeground));
    EXPECT_EQ(dialog.subDialogs[0].colours.first, Key(kThemeDialogBackground));
    EXPECT_EQ(dialog.subDialogs[0].colours.second, Key(kThemeDialogForeground));
    // A sub-dialog's records are filled as its parent's are, against the
    // sub-dialog's own background.
    const DialogDesc& sub = dialog.subDialogs[0];
    EXPECT_EQ(sub.elements[0].fgColour, Key(kThemeActiveText));
    EXPECT_EQ(sub.elements[0].bkgColour, Key(kThemeDialogBackground));
    EXPECT_EQ(sub.fields[0].labelColour, Key(kThemeDialogForeground));
    EXPECT_EQ(sub.buttons[0].bkgColour, Key(kThemeButtonsBackground));
    EXPECT_EQ(sub.buttons[0].fgColour, Key(kThemeButtonsText));
    EXPECT_EQ(dialog.elements[0].bkgColour, 0x999);
    EXPECT_EQ(dialog.fields[0].labelColour, Key(kThemeDialogForeground));
    EXPECT_EQ(dialog.buttons[0].bkgColour, Key(kThemeButtonsBackground));
}

// Here the parent lacks kDialogHasSubDialogs, so its own colours are filled while the sub-dialog
// and the button inside it keep -1.
TEST(ThemeDefaults, SubDialogsWithoutTheFlagStayUnfilled) {
    ColourTheme theme;
    SetEveryKey(theme);
    DialogDesc dialog("Setup", 0, 760, 520, {-1, -1}, 0, "");
    dialog.subDialogs.append(DialogDesc("License", 1, 760, 520, {-1, -1}, 0, ""));
    dialog.subDialogs[0].buttons.append(ButtonDesc());

    ApplyDialogThemeDefaults(theme, dialog);
    EXPECT_EQ(dialog.colours.first, Key(kThemeDialogBackground));
    EXPECT_EQ(dialog.subDialogs[0].colours.first, -1);
    EXPECT_EQ(dialog.subDialogs[0].buttons[0].bkgColour, -1);
}

TEST(ThemeDefaults, EngineFillsOnlyWithATheme) {
    FakeInstaller themed;
    themed.setHasColourTheme(1);
    themed.theme().SetColour(0x11, kThemeDialogBackground, nullptr);
    themed.dialogs().append(DialogDesc("Welcome", 0, 760, 520, {-1, -1}, 0, ""));
    themed.ApplyThemeDefaults();
    EXPECT_EQ(themed.GetDialogColours(0, -1).first, 0x11);

    // The theme holds a colour, but the engine was not told that it has a theme, so the dialog
    // stays unfilled.
    FakeInstaller plain;
    plain.theme().SetColour(0x11, kThemeDialogBackground, nullptr);
    plain.dialogs().append(DialogDesc("Welcome", 0, 760, 520, {-1, -1}, 0, ""));
    plain.ApplyThemeDefaults();
    EXPECT_EQ(plain.HasColourTheme(), 0);
    EXPECT_EQ(plain.GetDialogColours(0, -1).first, -1);

    // A dialog with a colour of its own, here the foreground 0x22, is enough for the engine to
    // report a theme after the call, while the first dialog still has no background.
    plain.dialogs().append(DialogDesc("Options", 1, 760, 520, {-1, 0x22}, 0, ""));
    plain.ApplyThemeDefaults();
    EXPECT_EQ(plain.HasColourTheme(), 1);
    EXPECT_EQ(plain.GetDialogColours(0, -1).first, -1);
}

TEST(ThemeDefaults, EngineAnswersThemeQueries) {
    FakeInstaller engine;
    engine.theme().SetColour(0x33, kThemeInactiveText, nullptr);
    EXPECT_EQ(engine.GetThemeColour(kThemeInactiveText), 0x33);
    EXPECT_EQ(engine.GetThemeColour(20), -1);
    EXPECT_EQ(engine.GetThemeColour(-1), -1);

    DialogDesc dialog("Setup", 0, 760, 520, {1, 2}, kDialogHasSubDialogs, "");
    dialog.subDialogs.append(DialogDesc("License", 1, 760, 520, {3, 4}, 0, ""));
    engine.dialogs().append(dialog);
    struct Case {
        int d;
        int sub;
        int32_t background;
        int32_t foreground;
    };
    // A negative sub index, whether -1 or -5, asks for the dialog itself. A sub index or dialog
    // index out of range yields a pair of -1 instead of reading past the list.
    const Case cases[] = {{0, -1, 1, 2},  {0, -5, 1, 2},   {0, 0, 3, 4},
                          {0, 1, -1, -1}, {1, -1, -1, -1}, {-1, -1, -1, -1}};
    for (const Case& c : cases) {
        const ColourPair colours = engine.GetDialogColours(c.d, c.sub);
        EXPECT_EQ(colours.first, c.background) << c.d << "," << c.sub;
        EXPECT_EQ(colours.second, c.foreground) << c.d << "," << c.sub;
    }
}

}  // namespace
}  // namespace colour_theme_test
