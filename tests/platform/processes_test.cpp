/*
 * Starts real programs through plat::Processes and checks waiting, exit codes, listing,
 * termination and the errors of failed starts. Most tests start a child, act on it by its id, and
 * then collect its exit code through the object that started it. Long sleeps serve as children
 * that stay alive until they are terminated. Armed faults stand in for system calls that fail, and
 * the command line splitter is tested on text alone.
 */
#include "platform/processes.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "platform/spawn.h"
#include "platform/system_call.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_platform_root.h"

namespace processes_test {
namespace {

namespace fs = std::filesystem;

// Asks for the current platform on every call, so no reference is kept between tests.
plat::Processes& processes() { return plat::current().processes(); }

TEST(CommandLine, SplitsAsTheMicrosoftRunTimeDoes) {
    struct Case {
        const char* line;
        std::vector<std::string> arguments;
    };
    // Backslashes are special only before a quote, where each pair gives one. In a\\\"b the first
    // two give one backslash and the third makes the quote literal, so the argument is a\"b. With
    // four, as in a\\\\"b c", two remain and the quote opens a quoted part. A doubled quote inside
    // such a part gives one quote and leaves the part open, so a"b"" c d is a single argument.
    // Leading blanks give an empty program name.
    const Case cases[] = {
        // The run-time's documented examples, after a program name.
        {R"(prog "a b c" d e)", {"prog", "a b c", "d", "e"}},
        {R"(prog "ab\"c" "\\" d)", {"prog", R"(ab"c)", R"(\)", "d"}},
        {R"(prog a\\\b d"e f"g h)", {"prog", R"(a\\\b)", "de fg", "h"}},
        {R"(prog a\\\"b c d)", {"prog", R"(a\"b)", "c", "d"}},
        {R"(prog a\\\\"b c" d e)", {"prog", R"(a\\b c)", "d", "e"}},
        {R"(prog a"b"" c d)", {"prog", R"(ab" c d)"}},
        // The program name: quotes toggle, backslashes stay.
        {R"("C:\Program Files\Kavo\setup.exe" -gui=0)", {R"(C:\Program Files\Kavo\setup.exe)", "-gui=0"}},
        {R"("a b"c\" d)", {R"(a bc\ d)"}},
        // Blanks, empty and unterminated arguments.
        {"prog\t a\t\tb  ", {"prog", "a", "b"}},
        {R"(prog "" a "b c)", {"prog", "", "a", "b c"}},
        {R"(prog \\server\share "C:\dir\\")", {"prog", R"(\\server\share)", R"(C:\dir\)"}},
        {"", {""}},
        {"  prog", {"", "prog"}},
    };
    for (const Case& item : cases) EXPECT_EQ(plat::splitCommandLine(item.line), item.arguments) << item.line;
}

// The helpers that return values use EXPECT, since a failing ASSERT returns nothing and so fits
// only void functions.
class PlatformProcesses : public TempPlatformRoot {
protected:
    // A failed start is recorded but does not end the test, and the pointer returned is then null.
    static std::unique_ptr<plat::Process> start(const std::string& line, const char* folder = nullptr) {
        std::unique_ptr<plat::Process> process;
        EXPECT_EQ(processes().start(line, folder, process), 0) << line;
        return process;
    }

    // Waits without a limit, so a sleeper has to be terminated first or the test sits out its
    // whole sleep.
    static uint32_t finish(plat::Process& process) {
        EXPECT_EQ(process.wait(plat::kInfinite), plat::kWaitObject0);
        uint32_t code = 0;
        EXPECT_EQ(process.exitCode(code), 0);
        return code;
    }

    // Symbolic links are resolved because the expected path is compared with the image of a
    // running process, which names the real file.
    static std::string programPath(const std::string& name) {
        std::string program;
        EXPECT_EQ(plat::findOnPath(name, program), 0);
        return fs::canonical(program).string();
    }

    // An ended child keeps its /proc entry until it is collected, so a missing entry means that it
    // has both ended and been reaped.
    static bool isGone(uint32_t id) { return !fs::exists("/proc/" + std::to_string(id)); }
};

TEST_F(PlatformProcesses, AnOpenedProcessCanBeWaitedForButNotRead) {
    EXPECT_EQ(processes().currentId(), static_cast<uint32_t>(getpid()));
    auto sleeper = start("sleep 30");
    std::unique_ptr<plat::Process> watched;
    ASSERT_EQ(processes().open(sleeper->id(), watched), 0);
    EXPECT_EQ(watched->id(), sleeper->id());
    EXPECT_EQ(watched->wait(10), plat::kWaitTimeout);
    uint32_t code = 0;
    // An opened process can be waited for, but its exit code is refused, unlike the one held by
    // the starter.
    EXPECT_EQ(watched->exitCode(code), plat::kErrorAccessDenied);
    ASSERT_EQ(processes().terminate(sleeper->id()), 0);
    EXPECT_EQ(watched->wait(plat::kInfinite), plat::kWaitObject0);
    // The starter still learns the exit code.
    EXPECT_EQ(finish(*sleeper), 128u + SIGKILL);

    // Zero names no ordinary process, INT_MAX is above the highest id Linux gives out, and
    // UINT32_MAX would turn into -1 as a signed id.
    for (const uint32_t id : {0u, static_cast<uint32_t>(INT_MAX), UINT32_MAX}) {
        std::unique_ptr<plat::Process> none;
        EXPECT_EQ(processes().open(id, none), plat::kErrorInvalidParameter) << id;
        EXPECT_EQ(none, nullptr);
    }
}

TEST_F(PlatformProcesses, ExitCodesComeBackThroughWait) {
    // A program ended by a signal reports 128 plus the signal's number: the shell that sends
    // itself SIGTERM, 15, gives 143. 255 is the largest status a normal exit can pass on.
    const struct {
        const char* line;
        uint32_t code;
    } cases[] = {
        {"true", 0},
        {"false", 1},
        {R"(sh -c "exit 3")", 3},
        {R"(sh -c "exit 255")", 255},
        {R"(sh -c "kill -TERM $$")", 128 + SIGTERM},
    };
    for (const auto& item : cases) {
        auto process = start(item.line);
        ASSERT_NE(process, nullptr);
        EXPECT_EQ(finish(*process), item.code) << item.line;
        // The exit has already been collected here, so the object must remember it for a later
        // wait to succeed.
        EXPECT_EQ(process->wait(0), plat::kWaitObject0);
    }

    auto sleeper = start("sleep 30");
    uint32_t code = 0;
    // Reading the code of a running program succeeds too. Callers have to compare the value with
    // kStillActive, as a return of 0 does not mean that the program has ended.
    ASSERT_EQ(sleeper->exitCode(code), 0);
    EXPECT_EQ(code, plat::kStillActive);
    EXPECT_EQ(sleeper->wait(0), plat::kWaitTimeout);
    EXPECT_EQ(sleeper->wait(10), plat::kWaitTimeout);
    ASSERT_EQ(processes().terminate(sleeper->id()), 0);
    EXPECT_EQ(finish(*sleeper), 128u + SIGKILL);
    // Once the child has been collected its id names no process, so a second termination is
    // refused.
    EXPECT_EQ(processes().terminate(sleeper->id()), plat::kErrorInvalidParameter);
}

TEST_F(PlatformProcesses, ArgumentsAndFolderReachTheProgramUnchanged) {
    ASSERT_EQ(plat::current().files().createDirectory("C:\\Work"), 0);
    // The splitter turns each \" inside the script into a plain quote. The word "sh" after the
    // script becomes $0, so "$@" holds the five arguments that follow it. printf repeats its
    // format for each, which puts a bar after every one and shows the empty argument as two bars
    // in a row. $HOME arrives as text because no shell expands the outer line.
    auto process = start(R"(sh -c "printf '%s|' \"$@\" > args; pwd > where" sh "a b" c\"d "" e\\f $HOME)", "C:\\Work");
    ASSERT_NE(process, nullptr);
    EXPECT_EQ(finish(*process), 0u);
    const std::string folder = root() + "/drives/c/Work";
    EXPECT_EQ(readFile(folder + "/args"), R"(a b|c"d||e\\f|$HOME|)");
    EXPECT_EQ(readFile(folder + "/where"), folder + "\n");
}

TEST_F(PlatformProcesses, StartFailuresGiveTheirErrors) {
    writeFile(work() + "/plain.txt", "text");
    // The length takes in the literal's closing zero: 3 control bytes, 14 characters and the zero
    // make 18.
    writeFile(work() + "/garbage", std::string("\x01\x02\x03 not a program", 18));
    // Without the right to execute, this file would be refused like plain.txt, before its format
    // mattered.
    fs::permissions(work() + "/garbage", fs::perms::owner_all);
    const std::string quotedWork = "\"" + work() + "\"";
    const struct {
        std::string line;
        const char* folder;
        int error;
    } cases[] = {
        {"\"" + work() + "/plain.txt\"", nullptr, plat::kErrorAccessDenied},
        {"\"" + work() + "/garbage\" x", nullptr, plat::kErrorBadExeFormat},
        {quotedWork, nullptr, plat::kErrorAccessDenied},
        {R"("C:\missing.exe")", nullptr, plat::kErrorFileNotFound},
        {"no-such-program-of-kavo", nullptr, plat::kErrorFileNotFound},
        {"", nullptr, plat::kErrorFileNotFound},
        {"true", "C:\\Nowhere", plat::kErrorDirectory},
        {"true", "\\\\server\\share", plat::kErrorDirectory},
    };
    for (const auto& item : cases) {
        std::unique_ptr<plat::Process> process;
        EXPECT_EQ(processes().start(item.line, item.folder, process), item.error) << item.line;
        EXPECT_EQ(process, nullptr);
    }
    // Armed after the table, so that the starts above run without it.
    plat::ScopedFault noMemory(plat::Facility::processes, 1, ENOMEM, "posix_spawn");
    std::unique_ptr<plat::Process> process;
    EXPECT_EQ(processes().start("true", nullptr, process), plat::kErrorNotEnoughMemory);
    EXPECT_TRUE(noMemory.fired());
}

TEST_F(PlatformProcesses, TheListNamesEachProgramInTheSystemsForm) {
    const std::string sleep = programPath("sleep");
    auto plain = start("sleep 30");
    ASSERT_EQ(plat::current().files().createDirectory("C:\\Program Files\\Kavo"), 0);
    ASSERT_EQ(plat::current().files().copyFile(sleep.c_str(), "C:\\Program Files\\Kavo\\sleeper.exe"), 0);
    // The copy runs from a drive folder and must be listed with its C: path, while the plain one
    // runs from outside the drives and keeps its Linux path.
    auto copied = start(R"("C:\Program Files\Kavo\sleeper.exe" 30)");
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(copied, nullptr);

    std::vector<uint32_t> ids;
    ASSERT_EQ(processes().listProcesses(ids), 0);
    EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
    EXPECT_NE(std::find(ids.begin(), ids.end(), plain->id()), ids.end());
    EXPECT_NE(std::find(ids.begin(), ids.end(), copied->id()), ids.end());
    EXPECT_NE(std::find(ids.begin(), ids.end(), static_cast<uint32_t>(::getpid())), ids.end());

    plat::ProcessImage image;
    ASSERT_EQ(processes().processImage(plain->id(), image), 0);
    EXPECT_EQ(image.baseName, "sleep");
    EXPECT_EQ(image.path, sleep);
    ASSERT_EQ(processes().processImage(copied->id(), image), 0);
    EXPECT_EQ(image.baseName, "sleeper.exe");
    EXPECT_EQ(image.path, "C:\\Program Files\\Kavo\\sleeper.exe");

    ASSERT_EQ(processes().terminate(plain->id()), 0);
    ASSERT_EQ(processes().terminate(copied->id()), 0);
    EXPECT_EQ(finish(*plain), 137u);
    EXPECT_EQ(finish(*copied), 137u);
    // This has to follow finish, which collects the child; until then its id would still be in
    // use.
    EXPECT_EQ(processes().processImage(plain->id(), image), plat::kErrorInvalidParameter);
}

TEST_F(PlatformProcesses, ARunningProgramsFileCanBeNeitherDeletedNorWritten) {
    plat::Files& files = plat::current().files();
    const std::string sleep = programPath("sleep");
    ASSERT_EQ(files.createDirectory("C:\\Program Files\\Kavo"), 0);
    ASSERT_EQ(files.copyFile(sleep.c_str(), "C:\\Program Files\\Kavo\\busy.exe"), 0);
    ASSERT_EQ(files.copyFile(sleep.c_str(), "C:\\Program Files\\Kavo\\idle.exe"), 0);
    const std::string folder = root() + "/drives/c/Program Files/Kavo";
    // The link points at the running program, so deleting it tests that the refusal goes by the
    // file itself and not by what a link leads to.
    fs::create_symlink(folder + "/busy.exe", folder + "/link.exe");
    auto busy = start(R"("C:\Program Files\Kavo\busy.exe" 30)");
    ASSERT_NE(busy, nullptr);
    // The refusals below depend on the program running from this file, so the test first waits
    // until the process shows it as its image.
    ASSERT_TRUE(eventually([&] {
        plat::ProcessImage image;
        return processes().processImage(busy->id(), image) == 0 && image.baseName == "busy.exe";
    }));

    EXPECT_EQ(files.deleteFile("C:\\Program Files\\Kavo\\busy.exe"), plat::kErrorSharingViolation);
    std::unique_ptr<plat::Folder> kavo;
    // The same file is tried through an opened folder, as deletion by name there must follow the
    // same rule.
    ASSERT_EQ(files.openFolder("C:\\Program Files\\Kavo", kavo), 0);
    EXPECT_EQ(kavo->deleteFile("busy.exe"), plat::kErrorSharingViolation);
    std::unique_ptr<plat::File> file;
    EXPECT_EQ(
        files.open("C:\\Program Files\\Kavo\\busy.exe", plat::kAccessWrite, plat::Disposition::openExisting, file),
        plat::kErrorSharingViolation);
    EXPECT_EQ(files.deleteFile("C:\\Program Files\\Kavo\\link.exe"), 0) << "a link is not the program";
    EXPECT_EQ(files.deleteFile("C:\\Program Files\\Kavo\\idle.exe"), 0);

    ASSERT_EQ(processes().terminate(busy->id()), 0);
    EXPECT_EQ(finish(*busy), 137u);
    // The deletion refused above now succeeds, as the file is held only while the program runs.
    EXPECT_EQ(files.deleteFile("C:\\Program Files\\Kavo\\busy.exe"), 0);
}

TEST_F(PlatformProcesses, AProgramNobodyWaitsForLeavesNoZombie) {
    // No process object comes back, so the script reports its own ids. Field 5 of its stat entry
    // is the process group, and $$ is the shell's id. Both go to a temporary file that is renamed
    // at the end, so the waiting test cannot read a half-written one.
    ASSERT_EQ(processes().startDetached(
                  R"(sh -c "cut -d' ' -f5 /proc/$$/stat > group.tmp; echo $$ >> group.tmp; mv group.tmp group")",
                  work().c_str()),
              0);
    ASSERT_TRUE(eventually([&] { return fs::exists(work() + "/group"); }));
    std::istringstream lines(readFile(work() + "/group"));
    std::string group;
    std::string pid;
    lines >> group >> pid;
    // A group whose number equals the process's own id is led by that process.
    EXPECT_EQ(group, pid) << "a process group of its own";
    EXPECT_NE(group, std::to_string(::getpgrp()));
    EXPECT_TRUE(eventually([&] { return isGone(static_cast<uint32_t>(std::stoul(pid))); }));

    auto dropped = start("true");
    // The id is read before the object is dropped, as it is needed to look for the entry
    // afterwards.
    const uint32_t id = dropped->id();
    dropped.reset();
    EXPECT_TRUE(eventually([&] { return isGone(id); }));
}

TEST_F(PlatformProcesses, WaitsWorkWithoutProcessDescriptors) {
    // ENOSYS is what a kernel without pidfd_open answers, so starting and waiting have to manage
    // without a descriptor.
    plat::ScopedFault noDescriptors(plat::Facility::processes, 1, ENOSYS, "pidfd_open");
    auto exiting = start(R"(sh -c "exit 4")");
    // Checked before any wait, which shows that the descriptor is asked for during the start.
    EXPECT_TRUE(noDescriptors.fired());
    EXPECT_EQ(finish(*exiting), 4u);

    // The second start needs a fault of its own. It covers a wait that times out and a terminated
    // child, where the first covers a normal exit.
    plat::ScopedFault again(plat::Facility::processes, 1, ENOSYS, "pidfd_open");
    auto sleeper = start("sleep 30");
    EXPECT_EQ(sleeper->wait(10), plat::kWaitTimeout);
    ASSERT_EQ(processes().terminate(sleeper->id()), 0);
    EXPECT_EQ(finish(*sleeper), 137u);
}

}  // namespace
}  // namespace processes_test
