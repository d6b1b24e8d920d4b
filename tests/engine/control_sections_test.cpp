/*
 * Checks how an engine turns sections of its XML description into state: the colour theme, the
 * names of the control variables, the variables to exclude, and earlier installations. Each test
 * describes the XML, calls one or more readers, then looks at the engine's state and its log.
 * Order matters, since the control variables must be read before the exclusions that list them and
 * before the installation check that sets them.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/support/fake_installer.h"
#include "tests/support/log_capture.h"

namespace control_sections_test {
namespace {

// Names a variable for each control role, so reading it logs no warning. The short names differ
// from the tags, which shows that the text and not the tag is used.
const char kControlVariables[] =
    "<InstallerControlVariables>"
    "<PreviousInstallation>PREV</PreviousInstallation><LegacyInstallation>LEGACY</LegacyInstallation>"
    "<ShouldUninstall>SHOULD</ShouldUninstall><CustomizeSettings>CUSTOM</CustomizeSettings>"
    "<ProgressDetails>DETAILS</ProgressDetails><InstallError>IERR</InstallError>"
    "<UninstallError>UERR</UninstallError><DlgCondition>DLG</DlgCondition>"
    "</InstallerControlVariables>";

// An engine over a description given as text, with its control sections
// in view.
class SectionsEngine : public FakeInstaller {
public:
    // The log member is already constructed when this body runs, so the engine gets a pointer to a
    // live object.
    SectionsEngine() { SetLog(&log); }

    // Puts the body inside the root element, so a test writes just the sections it needs.
    void Describe(const std::string& body) {
        description().parse(("<OrvikGroupInstallation>" + body + "</OrvikGroupInstallation>").c_str());
    }
    // A negative result means that the variable does not exist. The marker keeps that apart from a
    // variable that exists but is empty.
    std::string Value(const char* name) {
        char buffer[kPathSize];
        return GetVariable(name, buffer, sizeof buffer) >= 0 ? buffer : "<undefined>";
    }
    // Copies the engine's list into standard types that gtest can compare and print, keeping order
    // and duplicates, since the tests check both.
    std::vector<std::pair<std::string, int>> Exclusions() const {
        std::vector<std::pair<std::string, int>> list;
        for (const ExcludedVariable& excluded : excludedVariables_)
            list.emplace_back(excluded.name.c_str(), excluded.flags);
        return list;
    }
    const char* RoleName(ControlRole role) const { return controlVariables_.Get(role); }
    int LegacyCount() const { return earlier_.legacyFound; }
    int PreviousFound() const { return earlier_.previousFound; }

    LogCapture log;
};

// The first background's condition holds, but the later element overrides it, so FF8000 is stored
// as 0x0080FF. An empty element and one whose condition fails both leave their key at -1. Tags
// match in any case. An unknown tag or a group without a name is logged and skipped, and reading
// still returns 0.
TEST(ColourThemeSection, ChildrenSetTheirKeysInDocumentOrder) {
    SectionsEngine engine;
    // Must be set before the theme is read, because the conditions are evaluated during the
    // reading.
    engine.SetVariable("DARK", "1");
    engine.Describe(
        "<ColourTheme>"
        "<DialogBackground Condition=\"'[DARK]'=='1'\">101010</DialogBackground>"
        "<DialogBackground>FF8000</DialogBackground>"
        "<dialogforeground>0x00FF00</dialogforeground>"
        "<ListBackground/>"
        "<ButtonsText Condition=\"'[DARK]'=='0'\">123456</ButtonsText>"
        "<Sparkles>FFFFFF</Sparkles>"
        "<CustomGroup Name='Accent'>E06000</CustomGroup>"
        "<customgroup>AAAAAA</customgroup>"
        "</ColourTheme>");
    EXPECT_EQ(engine.ReadColourTheme(), 0);
    EXPECT_EQ(engine.HasColourTheme(), 1);
    EXPECT_EQ(engine.GetThemeColour(kThemeDialogBackground), 0x0080FF);
    EXPECT_EQ(engine.GetThemeColour(kThemeDialogForeground), 0x00FF00);
    EXPECT_EQ(engine.GetThemeColour(kThemeListBackground), -1);
    EXPECT_EQ(engine.GetThemeColour(kThemeButtonsText), -1);
    EXPECT_EQ(engine.theme().FindGroup("Accent"), 0x0060E0);
    EXPECT_EQ(engine.log.text(),
              "WARNING: Colour theme tag is not supported by installer: \"Sparkles\"\r\n"
              "WARNING: Theme custom group tag missing a 'Name' attribute!\r\n");
}

// Reading succeeds here too, so the return value cannot tell whether there is a theme;
// HasColourTheme can.
TEST(ColourThemeSection, ADescriptionWithoutOneHasNoTheme) {
    SectionsEngine engine;
    engine.Describe("<Dialogs/>");
    EXPECT_EQ(engine.ReadColourTheme(), 0);
    EXPECT_EQ(engine.HasColourTheme(), 0);
}

TEST(ControlVariablesSection, EachRoleTakesTheTextOfItsChild) {
    SectionsEngine engine;
    engine.Describe(kControlVariables);
    EXPECT_EQ(engine.ReadControlVariables(), 0);
    // Listed in the order of the ControlRole values, because the loop uses the role as the index.
    const char* expected[kControlRoleCount] = {"PREV", "LEGACY", "SHOULD", "CUSTOM", "DETAILS", "IERR", "UERR", "DLG"};
    for (int role = 0; role < kControlRoleCount; ++role)
        EXPECT_STREQ(engine.RoleName(static_cast<ControlRole>(role)), expected[role]);
    EXPECT_EQ(engine.log.text(), "");
}

// An element without text and an element that is absent get different warnings, but both leave the
// role with an empty name and the result at 0. Unlike theme tags, these match by case, so
// dlgcondition does not count as DlgCondition.
TEST(ControlVariablesSection, MissingRolesAreWarnedAboutAndStayUnnamed) {
    SectionsEngine engine;
    engine.Describe(
        "<InstallerControlVariables><PreviousInstallation>PREV</PreviousInstallation>"
        "<LegacyInstallation/><ShouldUninstall>S</ShouldUninstall><CustomizeSettings>C</CustomizeSettings>"
        "<ProgressDetails>D</ProgressDetails><InstallError>I</InstallError><UninstallError>U</UninstallError>"
        "<dlgcondition>lower case tag</dlgcondition></InstallerControlVariables>");
    EXPECT_EQ(engine.ReadControlVariables(), 0);
    EXPECT_STREQ(engine.RoleName(kRoleLegacyInstallation), "");
    EXPECT_STREQ(engine.RoleName(kRoleDlgCondition), "");
    EXPECT_EQ(engine.log.text(),
              "WARNING: Missing tag data for variable specifier in the installation template. (tag "
              "LegacyInstallation)\r\n"
              "WARNING: Missing control variable specifier in the installation template. (tag DlgCondition)\r\n");
    // A role without a variable sets nothing.
    EXPECT_EQ(engine.SetVariable(engine.RoleName(kRoleDlgCondition), "1"), -1);

    // A description without the section returns 1, which sets it apart from a section that is
    // merely incomplete.
    SectionsEngine without;
    without.Describe("<Dialogs/>");
    EXPECT_EQ(without.ReadControlVariables(), 1);
}

// Bit 1 keeps a variable out of the log and bit 2 out of the configuration, so 3 means both.
// Without the attribute both apply, while an empty or unknown value gives 0. Words match in any
// case but are not trimmed: in 'LOG; config' the second word starts with a blank and is not
// recognised, which leaves 1. An element without a name adds no entry.
TEST(ExcludeVariablesSection, FlagsComeFromTheRolesTheFieldsAndTheList) {
    SectionsEngine engine;
    engine.Describe(std::string(kControlVariables) +
                    "<InstallerExcludeVariables>"
                    "<V ExcludeFrom='log;config'>BOTH</V>"
                    "<V ExcludeFrom='config'>CONFIG</V>"
                    "<V ExcludeFrom='all;log'>ALL</V>"
                    "<V ExcludeFrom=''>NONE</V>"
                    "<Other>DEFAULT</Other>"
                    "<V ExcludeFrom='LOG; config'>SPACED</V>"
                    "<V ExcludeFrom='secret'>UNKNOWN</V>"
                    "<V ExcludeFrom='log'/>"
                    "</InstallerExcludeVariables>");
    ASSERT_EQ(engine.ReadControlVariables(), 0);
    // Two fields of different dialogs share a validation variable; a
    // sub-dialog's field counts only under a dialog with sub-dialogs.
    FieldDesc validated;
    CopyField(validated.validationVariable, "VALID");
    FieldDesc plain;
    DialogDesc first;
    first.fields.append(validated);
    first.fields.append(plain);
    DialogDesc second;
    second.fields.append(validated);
    DialogDesc sub;
    // The field is created in place inside the sub-dialog's list and then named through the
    // pointer returned.
    CopyField(sub.fields.appendSlot()->validationVariable, "SUB_VALID");
    DialogDesc withTasks;
    withTasks.flags = kDialogHasSubDialogs;
    withTasks.subDialogs.append(sub);
    DialogDesc withoutTasks;
    // Done after withTasks took its copy of sub, so that one keeps SUB_VALID and the new name
    // reaches withoutTasks alone.
    CopyField(sub.fields[0].validationVariable, "IGNORED");
    withoutTasks.subDialogs.append(sub);
    for (const DialogDesc* dialog : {&first, &second, &withTasks, &withoutTasks}) engine.dialogs().append(*dialog);

    engine.ReadExcludeVariables();
    // The roles come first, then the validation variables in dialog order, then the section's own
    // list. SHOULD gets no entry, and VALID appears twice because duplicates are not merged.
    const std::vector<std::pair<std::string, int>> expected = {
        {"PREV", 2}, {"LEGACY", 2}, {"DETAILS", 3}, {"IERR", 2},      {"UERR", 2},    {"CUSTOM", 3},
        {"DLG", 3},  {"VALID", 3},  {"VALID", 3},   {"SUB_VALID", 3}, {"BOTH", 3},    {"CONFIG", 2},
        {"ALL", 3},  {"NONE", 0},   {"DEFAULT", 3}, {"SPACED", 1},    {"UNKNOWN", 0},
    };
    EXPECT_EQ(engine.Exclusions(), expected);
    // Reading the exclusions also sets each validation variable it collects to 1; the field under
    // the dialog without the flag is passed over, so its variable stays undefined.
    EXPECT_EQ(engine.Value("VALID"), "1");
    EXPECT_EQ(engine.Value("SUB_VALID"), "1");
    EXPECT_EQ(engine.Value("IGNORED"), "<undefined>");
}

// Legacy names are found regardless of case: old two matches Old Two, and the empty
// LegacyApplication element is skipped. The return value reports the product alone, so two legacy
// applications still give 0. The LEGACY variable becomes 1 however many were found, and stays
// undefined when there were none.
TEST(PreviousInstallations, LegacyApplicationsAndTheProductAreLookedUp) {
    struct Case {
        std::vector<std::string> installed;
        int result;
        int legacyCount;
        const char* legacy;
        const char* previous;
    };
    const Case cases[] = {
        {{}, 0, 0, "<undefined>", "<undefined>"},
        {{"Old One", "old two"}, 0, 2, "1", "<undefined>"},
        {{"Kavo Product"}, 1, 0, "<undefined>", "1"},
        {{"Old One", "Kavo Product"}, 1, 1, "1", "1"},
    };
    for (const Case& c : cases) {
        SectionsEngine engine;
        engine.Describe(std::string(kControlVariables) +
                        "<ProductDesc><Fullname>Kavo Product</Fullname>"
                        "<LegacyApplication>Old One</LegacyApplication><LegacyApplication/>"
                        "<LegacyApplication>Old Two</LegacyApplication></ProductDesc>");
        // Without this step the roles have no variable names, and the results could not be stored
        // in LEGACY and PREV.
        ASSERT_EQ(engine.ReadControlVariables(), 0);
        for (const std::string& name : c.installed) engine.installedApps[name] = "";
        EXPECT_EQ(engine.CheckPreviousInstallations(nullptr, 0), c.result);
        EXPECT_EQ(engine.LegacyCount(), c.legacyCount);
        EXPECT_EQ(engine.HasPreviousInstallation(), c.result);
        EXPECT_EQ(engine.Value("LEGACY"), c.legacy);
        EXPECT_EQ(engine.Value("PREV"), c.previous);
        EXPECT_EQ(engine.log.contains("Found installed legacy app: \"Old One\"\r\n"), c.legacyCount > 0);
    }
}

TEST(PreviousInstallations, NothingIsLookedUpWhenUninstallingOrWithoutAFullName) {
    SectionsEngine uninstalling;
    uninstalling.Describe("<ProductDesc><Fullname>Kavo Product</Fullname></ProductDesc>");
    uninstalling.installedApps["Kavo Product"] = "";
    // The 1 marks an uninstall: the product is listed as installed, yet nothing is reported as
    // found.
    EXPECT_EQ(uninstalling.CheckPreviousInstallations(nullptr, 1), 0);
    EXPECT_EQ(uninstalling.HasPreviousInstallation(), 0);

    SectionsEngine nameless;
    nameless.Describe("<ProductDesc><LegacyApplication>Old One</LegacyApplication></ProductDesc>");
    nameless.installedApps["Old One"] = "";
    // The legacy applications are counted before the missing full name ends the check with -1, so
    // the count is 1 even though the call fails.
    EXPECT_EQ(nameless.CheckPreviousInstallations(nullptr, 0), -1);
    EXPECT_EQ(nameless.LegacyCount(), 1);
    EXPECT_EQ(nameless.PreviousFound(), 0);
}

}  // namespace
}  // namespace control_sections_test
