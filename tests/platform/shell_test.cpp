/*
 * Checks which program plat::Shell starts for a file or an address, what arguments that program
 * gets and which code the caller sees. The fixture registers a small script for two extensions and
 * for http addresses, and the script writes its arguments to a file beside itself. Tests call open
 * or openAs and then recorded(), which waits for that file, so they do not rely on the program
 * having finished when the call returns.
 */
#include "platform/shell.h"

#include <gtest/gtest.h>

#include "platform/files.h"
#include "platform/platform.h"
#include "platform/registry.h"
#include "platform/root.h"
#include "tests/support/run_program.h"
#include "tests/support/shell_association.h"
#include "tests/support/temp_platform_root.h"

namespace shell_test {
namespace {

namespace fs = std::filesystem;

// Associations whose program records the arguments it was started with.
class ShellOpen : public TempPlatformRoot {
protected:
    void SetUp() override {
        TempPlatformRoot::SetUp();
        recorder_ = work() + "/recorder";
        // Writes to a .tmp file and renames it, so whoever sees the .args file sees it complete.
        // The names come from $0, so a copy of the script records beside the copy.
        writeFile(recorder_, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.tmp\" && mv \"$0.tmp\" \"$0.args\"\n");
        fs::permissions(recorder_, fs::perms::owner_all);
        const std::string quoted = "\"" + recorder_ + "\"";
        associate(".kav", "Kavo.Document", quoted + " --open \"%1\"");
        // This command has no %1, yet the tests expect the target to reach the program as its
        // argument.
        associate(".plain", "Kavo.Plain", quoted);
        associate("", "http", quoted + " \"%1\"");
        ASSERT_EQ(plat::current().files().createDirectory("C:\\Docs"), 0);
    }

    // The arguments the recorder got, one a line, once it has run.
    std::string recorded() {
        const std::string path = recorder_ + ".args";
        if (!eventually([&] { return fs::exists(path); })) return "(not started)";
        const std::string arguments = readFile(path);
        // Left in place, the file would satisfy the next wait with the arguments of this run.
        fs::remove(path);
        return arguments;
    }

    std::string recorder_;
};

TEST_F(ShellOpen, OpensWithTheAssociatedProgram) {
    const std::string docs = root() + "/drives/c/Docs";
    writeFile(docs + "/a b.kav", "document");
    writeFile(docs + "/notes.plain", "plain");
    writeFile(docs + "/readme.txt", "text");
    fs::copy_file(work() + "/recorder", docs + "/tool");
    plat::Shell& shell = plat::current().shell();
    // The second path is tidied even though Docs/x does not exist. The address with quotes and a
    // space must arrive as one argument. A missing file and a missing folder give different codes.
    const struct {
        const char* target;
        int result;
        std::string arguments;  // what the program got; empty when none starts
    } cases[] = {
        {"C:\\Docs\\a b.kav", plat::kShellOpened, "--open\n" + docs + "/a b.kav\n"},
        {"C:/Docs/./x/../a b.kav", plat::kShellOpened, "--open\n" + docs + "/a b.kav\n"},
        {"C:\\Docs\\notes.plain", plat::kShellOpened, docs + "/notes.plain\n"},
        {"http://example.com/a?b=\"c\" d", plat::kShellOpened, "http://example.com/a?b=\"c\" d\n"},
        {"C:\\Docs\\missing.kav", plat::kShellFileNotFound, ""},
        {"C:\\Nowhere\\a.kav", plat::kShellPathNotFound, ""},
        {"C:\\Docs\\readme.txt", plat::kShellNoAssociation, ""},
        {"C:\\Docs", plat::kShellNoAssociation, ""},
        {"mailto:someone@example.com", plat::kShellNoAssociation, ""},
    };
    for (const auto& item : cases) {
        EXPECT_EQ(shell.open(item.target), item.result) << item.target;
        // Rows that start nothing are not waited for.
        if (!item.arguments.empty()) {
            EXPECT_EQ(recorded(), item.arguments) << item.target;
        }
    }
    // A program without an association starts itself.
    recorder_ = docs + "/tool";
    EXPECT_EQ(shell.open("C:\\Docs\\tool"), plat::kShellOpened);
    // Given no arguments, printf still applies its format once with an empty text, which leaves a
    // lone newline.
    EXPECT_EQ(recorded(), "\n");
}

TEST_F(ShellOpen, OpensATargetAsTheExtensionsClass) {
    plat::Shell& shell = plat::current().shell();
    // The class comes from the extension passed in, not from the target, so an address can open as
    // .kav. A missing .plain file is handed over too, where open reports a missing file. Quotes in
    // an address must not split off --evil as an argument of its own.
    const struct {
        const char* extension;
        const char* target;
        int result;
        std::string arguments;  // what the program got; empty when none starts
    } cases[] = {
        {".kav", "https://example.com/help", plat::kShellOpened, "--open\nhttps://example.com/help\n"},
        {".kav", "https://example.com/\" --evil \"x", plat::kShellOpened,
         "--open\nhttps://example.com/\" --evil \"x\n"},
        {".plain", "C:\\Docs\\missing.plain", plat::kShellOpened, "C:\\Docs\\missing.plain\n"},
        {".txt", "https://example.com/help", plat::kShellNoAssociation, ""},
    };
    for (const auto& item : cases) {
        EXPECT_EQ(shell.openAs(item.extension, item.target), item.result) << item.target;
        if (!item.arguments.empty()) {
            EXPECT_EQ(recorded(), item.arguments) << item.target;
        }
    }
}

}  // namespace
}  // namespace shell_test
