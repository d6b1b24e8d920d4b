#include "platform/install_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/platform.h"
#include "platform/processes.h"
#include "platform/system_call.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_platform_root.h"
#include "tests/support/test_files.h"

namespace install_lock_test {
namespace {

// The lock belongs to a whole process and stays until it ends, so each
// holder here is a child of the test: it runs body and exits with its result.
pid_t startChild(const std::function<int()>& body) {
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(body());
    return pid;
}

int inChild(const std::function<int()>& body) { return waitForProgram(startChild(body)); }

// For a child that takes the lock next: 0 when it finds the lines of a run's
// files of these roles, in this order, and no other line.
int nextHolderFinds(const std::vector<plat::RunFileRole>& roles) {
    const plat::InstallLock lock = plat::takeInstallLock("install");
    if (lock.leftovers.size() != roles.size()) return 1;
    for (size_t i = 0; i < roles.size(); ++i) {
        plat::RunFile file;
        if (!plat::readRunFile(lock.leftovers[i], file) || file.role != roles[i]) return 2;
    }
    return 0;
}

// A child that holds the lock until the test ends it; ready once it holds it.
class LockHolder {
public:
    explicit LockHolder(const char* role) {
        int ready[2];
        if (::pipe(ready) != 0 || ::pipe(release_) != 0) return;
        pid_ = startChild([&] {
            const plat::InstallLock lock = plat::takeInstallLock(role);
            const char taken = lock.outcome == plat::LockOutcome::taken ? 'y' : 'n';
            if (::write(ready[1], &taken, 1) != 1) return 2;
            char ignored = 0;
            return ::read(release_[0], &ignored, 1) >= 0 ? 0 : 3;
        });
        char taken = 0;
        held_ = ::read(ready[0], &taken, 1) == 1 && taken == 'y';
        ::close(ready[0]);
        ::close(ready[1]);
    }
    ~LockHolder() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            waitForProgram(pid_);
        }
        ::close(release_[0]);
        ::close(release_[1]);
    }
    bool held() const { return held_; }
    pid_t pid() const { return pid_; }
    // Ends the holder as a killed run ends, releasing nothing itself.
    void kill() {
        ::kill(pid_, SIGKILL);
        waitForProgram(pid_);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int release_[2] = {-1, -1};
    bool held_ = false;
};

class InstallLockTest : public TempPlatformRoot {};

TEST_F(InstallLockTest, OneHolderAtATimeAndTheSystemReleasesAKilledOne) {
    LockHolder first("install");
    ASSERT_TRUE(first.held());
    const std::string holder = std::to_string(first.pid()) + " install";
    EXPECT_EQ(inChild([&] {
                  const plat::InstallLock lock = plat::takeInstallLock("launcher");
                  return lock.outcome == plat::LockOutcome::held && lock.holder == holder ? 0 : 1;
              }),
              0)
        << "a second run is refused and told who holds the lock";

    first.kill();
    EXPECT_EQ(inChild([] {
                  const plat::InstallLock lock = plat::takeInstallLock("install");
                  // Taken once, the lock is the process's: a second take
                  // changes nothing and is not refused by the first.
                  const plat::InstallLock again = plat::takeInstallLock("install");
                  return lock.outcome == plat::LockOutcome::taken && again.outcome == plat::LockOutcome::taken &&
                                 plat::holdsInstallLock()
                             ? 0
                             : 1;
              }),
              0);
}

TEST_F(InstallLockTest, TheNextHolderLearnsTheTemporaryFilesOfAKilledOne) {
    ASSERT_EQ(inChild([] {
                  if (plat::takeInstallLock("install").outcome != plat::LockOutcome::taken) return 1;
                  if (plat::recordTemporaryFile("C:\\Temp\\kai1.TMP") != 0) return 2;
                  if (plat::recordTemporaryFile("C:\\Temp\\kai2.TMP") != 0) return 3;
                  ::raise(SIGKILL);
                  return 4;
              }),
              128 + SIGKILL);
    EXPECT_EQ(inChild([] {
                  const plat::InstallLock lock = plat::takeInstallLock("install");
                  const std::vector<std::string> expected = {"C:\\Temp\\kai1.TMP", "C:\\Temp\\kai2.TMP"};
                  if (lock.leftovers != expected) return 1;
                  return plat::keepLeftovers({"C:\\Temp\\kai2.TMP"}) == 0 ? 0 : 2;
              }),
              0);
    EXPECT_EQ(inChild([] {
                  const std::vector<std::string> expected = {"C:\\Temp\\kai2.TMP"};
                  return plat::takeInstallLock("install").leftovers == expected ? 0 : 1;
              }),
              0);
}

TEST_F(InstallLockTest, AKilledRunsFilesReachTheNextHolderByTheirRolesAndASettledRunsDoNot) {
    ASSERT_EQ(inChild([] {
                  if (plat::takeInstallLock("install").outcome != plat::LockOutcome::taken) return 1;
                  if (plat::recordRunFile(plat::RunFileRole::actionLog, {"C:\\Temp\\kai1.TMP", "Kavo"}) != 0 ||
                      plat::recordRunFile(plat::RunFileRole::backupSet,
                                          {"Kavo", "C:\\Temp\\kai2.TMP", "C:\\Temp\\kai3.TMP"}) != 0)
                      return 2;
                  // A field that would break its line is refused.
                  if (plat::recordRunFile(plat::RunFileRole::backup, {"C:\\Temp\\a\tb"}) == 0) return 3;
                  ::raise(SIGKILL);
                  return 4;
              }),
              128 + SIGKILL);
    EXPECT_EQ(inChild([] {
                  const plat::InstallLock lock = plat::takeInstallLock("install");
                  if (lock.leftovers.size() != 2) return 1;
                  plat::RunFile log;
                  plat::RunFile set;
                  if (!plat::readRunFile(lock.leftovers[0], log) || !plat::readRunFile(lock.leftovers[1], set))
                      return 2;
                  if (log.role != plat::RunFileRole::actionLog ||
                      log.fields != std::vector<std::string>{"C:\\Temp\\kai1.TMP", "Kavo"} ||
                      set.role != plat::RunFileRole::backupSet || set.fields.size() != 3 || log.run != set.run)
                      return 3;
                  // A line older holders read as a path is none of a run's file.
                  plat::RunFile none;
                  if (plat::readRunFile("C:\\Temp\\kai1.TMP", none) || plat::readRunFile("LOG\t1\tonly one", none))
                      return 4;
                  if (plat::keepLeftovers({}) != 0) return 5;
                  if (plat::recordRunFile(plat::RunFileRole::actionLog, {"C:\\Temp\\kai4.TMP", "Kavo"}) != 0 ||
                      plat::recordRunFile(plat::RunFileRole::earlierEntry, {"Kavo", "C:\\Temp\\kai5.TMP"}) != 0 ||
                      plat::recordRunFile(plat::RunFileRole::savedSet,
                                          {"Kavo", "C:\\Temp\\kai6.TMP", "C:\\Temp\\kai7.TMP"}) != 0 ||
                      plat::recordRunFile(plat::RunFileRole::backupSet,
                                          {"Kavo", "C:\\Temp\\kai6.TMP", "C:\\Temp\\kai7.TMP"}) != 0 ||
                      plat::recordRunFile(plat::RunFileRole::uninstallLog, {"C:\\Temp\\u\\kavouninst.log"}) != 0 ||
                      plat::recordRunFile(plat::RunFileRole::afterEntry,
                                          {"C:\\Temp\\u\\kavouninst.log", "DELETE", "C:\\P\\installer.exe"}) != 0 ||
                      plat::recordRunFile(plat::RunFileRole::configFile,
                                          {"C:\\Setup\\config.xml", "C:\\Temp\\kai8.TMP", "0a1b"}) != 0 ||
                      plat::recordRunFile(plat::RunFileRole::configFile, {"C:\\Other\\config.xml", "", "2c3d"}) != 0)
                      return 6;
                  // Settled, the run's files are temporary files the next holder removes, each
                  // named once; a configuration file stays, the copy of the one it replaced goes.
                  return plat::settleRunFiles() == 0 ? 0 : 7;
              }),
              0);
    EXPECT_EQ(inChild([] {
                  const std::vector<std::string> expected = {"C:\\Temp\\kai4.TMP", "C:\\Temp\\kai5.TMP",
                                                             "C:\\Temp\\kai6.TMP", "C:\\Temp\\kai7.TMP",
                                                             "C:\\Temp\\kai8.TMP"};
                  return plat::takeInstallLock("install").leftovers == expected ? 0 : 1;
              }),
              0);
}

// A run's files carry its tag from the first, so that the next holder
// tells the dead run's names beside files from anyone else's; a line of an
// older release carries none.
TEST_F(InstallLockTest, AKilledRunsTagReachesTheNextHolder) {
    const std::string& tag = plat::besideNameTag();
    ASSERT_EQ(tag.size(), 4u);
    EXPECT_TRUE(tag[0] >= 'a' && tag[0] <= 'z') << tag;
    const std::string tagFile = root() + "/tag";
    ASSERT_EQ(inChild([&] {
                  if (plat::takeInstallLock("install").outcome != plat::LockOutcome::taken) return 1;
                  if (plat::recordRunFile(plat::RunFileRole::backup, {"C:\\Temp\\kai1.TMP"}) != 0) return 2;
                  writeFile(tagFile, plat::besideNameTag());
                  ::raise(SIGKILL);
                  return 3;
              }),
              128 + SIGKILL);
    const std::string killedTag = readFile(tagFile);
    EXPECT_EQ(
        inChild([&] {
            const plat::InstallLock lock = plat::takeInstallLock("install");
            plat::RunFile file;
            if (lock.leftovers.size() != 1 || !plat::readRunFile(lock.leftovers[0], file)) return 1;
            if (plat::besideNameTagOf(file) != killedTag || file.run.rfind(':') == std::string::npos) return 2;
            if (plat::deadRunTags() != std::vector<std::string>{killedTag}) return 3;
            plat::RunFile older;
            if (!plat::readRunFile("BACKUP\t4711\tC:\\Temp\\kai2.TMP", older) || !plat::besideNameTagOf(older).empty())
                return 4;
            return 0;
        }),
        0);
}

// A run that left its files to the next holder ends as a killed one does:
// settling them changes nothing, and the next holder finds its lines.
TEST_F(InstallLockTest, ARunThatLeftItsFilesToTheNextHolderIsNotSettled) {
    // Without the lock there is nothing to leave.
    plat::leaveRunFilesToNextHolder();
    EXPECT_FALSE(plat::runFilesLeftToNextHolder());
    ASSERT_EQ(inChild([] {
                  if (plat::takeInstallLock("install").outcome != plat::LockOutcome::taken) return 1;
                  if (plat::recordRunFile(plat::RunFileRole::actionLog, {"C:\\Temp\\kai1.TMP", "Kavo"}) != 0 ||
                      plat::recordRunFile(plat::RunFileRole::backup, {"C:\\Temp\\kai2.TMP"}) != 0)
                      return 2;
                  plat::leaveRunFilesToNextHolder();
                  if (!plat::runFilesLeftToNextHolder()) return 3;
                  return plat::settleRunFiles() == 0 ? 0 : 4;
              }),
              0);
    EXPECT_EQ(inChild([] { return nextHolderFinds({plat::RunFileRole::actionLog, plat::RunFileRole::backup}); }), 0);
}

// A run whose files cannot be settled leaves them to the next holder, as
// one that could not take back all it changed: they stay its records.
TEST_F(InstallLockTest, RunFilesThatCannotBeSettledAreLeftToTheNextHolder) {
    ASSERT_EQ(inChild([] {
                  if (plat::takeInstallLock("install").outcome != plat::LockOutcome::taken) return 1;
                  if (plat::recordRunFile(plat::RunFileRole::actionLog, {"C:\\Temp\\kai1.TMP", "Kavo"}) != 0) return 2;
                  {
                      const plat::ScopedFault cannotWrite(plat::Facility::lock, 1, EIO, "write");
                      if (plat::settleRunFiles() == 0 || !cannotWrite.fired()) return 3;
                  }
                  if (!plat::runFilesLeftToNextHolder()) return 4;
                  // Nothing more is settled: the run's end leaves them as they are.
                  return plat::settleRunFiles() == 0 ? 0 : 5;
              }),
              0);
    EXPECT_EQ(inChild([] { return nextHolderFinds({plat::RunFileRole::actionLog}); }), 0);
}

// A name that a line of an earlier run gives is its file's, there or not
// (a log it placed comes back under it): no later run takes it for a
// temporary file of its own.
TEST_F(InstallLockTest, ANameAnEarlierRunGivesIsNoTemporaryFileOfALaterOne) {
    ASSERT_EQ(inChild([] {
                  if (plat::takeInstallLock("install").outcome != plat::LockOutcome::taken) return 1;
                  if (plat::recordRunFile(plat::RunFileRole::actionLog, {"C:\\Temp\\kai1.TMP", "Kavo"}) != 0 ||
                      plat::recordTemporaryFile("C:\\Temp\\kai3.TMP") != 0)
                      return 2;
                  plat::leaveRunFilesToNextHolder();
                  return 0;
              }),
              0);
    EXPECT_EQ(inChild([] {
                  if (plat::takeInstallLock("install").outcome != plat::LockOutcome::taken) return 1;
                  if (plat::recordTemporaryFile("C:\\Temp\\kai1.TMP") != plat::kErrorFileExists) return 2;
                  if (plat::recordTemporaryFile("C:\\Temp\\kai3.TMP") != plat::kErrorFileExists) return 3;
                  return plat::recordTemporaryFile("C:\\Temp\\kai2.TMP") == 0 ? 0 : 4;
              }),
              0);
}

// Lines withdrawn by their roles reach no later holder; the others do, and
// a withdrawal that cannot be written leaves every line named.
TEST_F(InstallLockTest, WithdrawnRunFilesReachNoLaterHolder) {
    ASSERT_EQ(inChild([] {
                  if (plat::takeInstallLock("install").outcome != plat::LockOutcome::taken) return 1;
                  if (plat::recordRunFile(plat::RunFileRole::actionLog, {"C:\\Temp\\kai1.TMP", "Kavo"}) != 0 ||
                      plat::recordRunFile(plat::RunFileRole::backup, {"C:\\Temp\\kai2.TMP"}) != 0 ||
                      plat::recordRunFile(plat::RunFileRole::backupSet,
                                          {"Kavo", "C:\\Temp\\kai3.TMP", "C:\\Temp\\kai4.TMP"}) != 0)
                      return 2;
                  {
                      plat::ScopedFault fault(plat::Facility::lock, 1, EIO, "write");
                      if (plat::withdrawRunFiles({plat::RunFileRole::backupSet}) == 0 || !fault.fired()) return 3;
                  }
                  if (plat::withdrawRunFiles({plat::RunFileRole::actionLog, plat::RunFileRole::backup}) != 0) return 4;
                  ::raise(SIGKILL);
                  return 5;
              }),
              128 + SIGKILL);
    EXPECT_EQ(inChild([] { return nextHolderFinds({plat::RunFileRole::backupSet}); }), 0);
}

// A line whose write failed was never named: no later rewrite of the file
// may name it, as the next holder would act on it (a SET line would have
// it unpack an installation that was never uninstalled).
TEST_F(InstallLockTest, ALineThatCouldNotBeWrittenIsNeverNamed) {
    ASSERT_EQ(inChild([] {
                  if (plat::takeInstallLock("install").outcome != plat::LockOutcome::taken) return 1;
                  if (plat::recordRunFile(plat::RunFileRole::actionLog, {"C:\\Temp\\kai1.TMP", "Kavo"}) != 0) return 2;
                  {
                      plat::ScopedFault fault(plat::Facility::lock, 1, EIO, "write");
                      if (plat::recordRunFile(plat::RunFileRole::backupSet,
                                              {"Kavo", "C:\\Temp\\kai2.TMP", "C:\\Temp\\kai3.TMP"}) == 0 ||
                          !fault.fired())
                          return 3;
                  }
                  {
                      plat::ScopedFault fault(plat::Facility::lock, 1, ENOSPC, "write");
                      if (plat::recordTemporaryFile("C:\\Temp\\kai4.TMP") == 0 || !fault.fired()) return 4;
                  }
                  // A rewrite of the whole file, as forgetting a file makes.
                  if (plat::recordTemporaryFile("C:\\Temp\\kai5.TMP") != 0 ||
                      plat::forgetTemporaryFile("C:\\Temp\\kai5.TMP") != 0)
                      return 5;
                  ::raise(SIGKILL);
                  return 6;
              }),
              128 + SIGKILL);
    EXPECT_EQ(inChild([] {
                  const plat::InstallLock lock = plat::takeInstallLock("install");
                  plat::RunFile log;
                  return lock.leftovers.size() == 1 && plat::readRunFile(lock.leftovers[0], log) &&
                                 log.role == plat::RunFileRole::actionLog
                             ? 0
                             : 1;
              }),
              0);
}

// A holder ended while it rewrites the file, as the next holder does on
// taking the lock, leaves the lines of the run it came after: the new lines
// go over the old ones before the file is cut, so that the run after both
// still takes back what the first one changed.
TEST_F(InstallLockTest, ARewriteEndedPartWayKeepsEveryLine) {
    for (const char* call : {"write", "ftruncate"}) {
        SCOPED_TRACE(call);
        std::filesystem::remove(root() + "/install.lock");
        ASSERT_EQ(inChild([] {
                      if (plat::takeInstallLock("install").outcome != plat::LockOutcome::taken) return 1;
                      if (plat::recordTemporaryFile("C:\\Temp\\kai1.TMP") != 0 ||
                          plat::recordRunFile(plat::RunFileRole::actionLog, {"C:\\Temp\\kai1.TMP", "Kavo"}) != 0)
                          return 2;
                      ::raise(SIGKILL);
                      return 3;
                  }),
                  128 + SIGKILL);
        // Taking the lock rewrites the file with a holder line of another
        // length; it ends at the call, as a kill there leaves it.
        ASSERT_EQ(inChild([&] {
                      plat::ScopedFault fault(plat::Facility::lock, 1, EIO, call);
                      const plat::InstallLock lock = plat::takeInstallLock("launcher");
                      if (lock.outcome != plat::LockOutcome::taken || !fault.fired()) return 1;
                      ::raise(SIGKILL);
                      return 2;
                  }),
                  128 + SIGKILL);
        EXPECT_EQ(inChild([] {
                      const plat::InstallLock lock = plat::takeInstallLock("install");
                      plat::RunFile log;
                      return lock.leftovers.size() == 2 && lock.leftovers[0] == "C:\\Temp\\kai1.TMP" &&
                                     plat::readRunFile(lock.leftovers[1], log) &&
                                     log.role == plat::RunFileRole::actionLog
                                 ? 0
                                 : 1;
                  }),
                  0);
    }
}

TEST_F(InstallLockTest, OnlyAProgramStartedDuringAHandoverReceivesTheLock) {
    const std::string without = work() + "/without";
    const std::string with = work() + "/with";
    const auto describe = [](const std::string& out) {
        return "/bin/sh -c \"ls -l /proc/$$/fd > " + out + "; echo ${" + plat::kLockHandoverVariable + ":-none} >> " +
               out + "\"";
    };
    ASSERT_EQ(inChild([&] {
                  if (plat::takeInstallLock("install").outcome != plat::LockOutcome::taken) return 1;
                  std::unique_ptr<plat::Process> process;
                  if (plat::current().processes().start(describe(without), nullptr, process) != 0 ||
                      process->wait(30000) != plat::kWaitObject0)
                      return 2;
                  const plat::LockHandover handover;
                  if (plat::current().processes().start(describe(with), nullptr, process) != 0 ||
                      process->wait(30000) != plat::kWaitObject0)
                      return 3;
                  return 0;
              }),
              0);
    const std::string plain = readFile(without);
    EXPECT_EQ(plain.find("install.lock"), std::string::npos) << plain;
    EXPECT_NE(plain.find("none\n"), std::string::npos) << plain;
    const std::string handed = readFile(with);
    EXPECT_NE(handed.find(" 199 -> " + root() + "/install.lock"), std::string::npos) << handed;
    EXPECT_EQ(handed.find("install.lock"), handed.rfind("install.lock")) << "one descriptor only\n" << handed;
    EXPECT_NE(handed.find("\n199\n"), std::string::npos) << handed;
}

TEST_F(InstallLockTest, AHandedOverDescriptorIsAdoptedOnlyWhenItIsTheRootsLockFile) {
    // A descriptor that names another file holds nothing: the run takes the
    // lock itself.
    writeFile(work() + "/other", "");
    EXPECT_EQ(inChild([&] {
                  const int other = ::open((work() + "/other").c_str(), O_RDWR);
                  ::setenv(plat::kLockHandoverVariable, std::to_string(other).c_str(), 1);
                  const plat::InstallLock lock = plat::takeInstallLock("copy");
                  return lock.outcome == plat::LockOutcome::taken && std::getenv(plat::kLockHandoverVariable) == nullptr
                             ? 0
                             : 1;
              }),
              0);
    LockHolder launcher("launcher");
    ASSERT_TRUE(launcher.held());
    EXPECT_EQ(inChild([&] {
                  const int other = ::open((work() + "/other").c_str(), O_RDWR);
                  ::setenv(plat::kLockHandoverVariable, std::to_string(other).c_str(), 1);
                  return plat::takeInstallLock("copy").outcome == plat::LockOutcome::held ? 0 : 1;
              }),
              0);
    // The root's lock file, as the launcher's child receives it.
    EXPECT_EQ(inChild([&] {
                  const int given = ::open((root() + "/install.lock").c_str(), O_RDWR);
                  ::setenv(plat::kLockHandoverVariable, std::to_string(given).c_str(), 1);
                  const plat::InstallLock lock = plat::takeInstallLock("copy");
                  // Moved to a descriptor that the programs this one starts never receive.
                  const bool movedAway = ::fcntl(given, F_GETFD) == -1;
                  return lock.outcome == plat::LockOutcome::inherited && movedAway ? 0 : 1;
              }),
              0);
    EXPECT_EQ(readFile(root() + "/install.lock").rfind(std::to_string(launcher.pid()) + " launcher", 0),
              std::string::npos)
        << "the copy names itself";
}

// A run that holds the lock, and one that merely has the lock file open,
// use it; other processes, this test among them until it opens the file, do
// not.
TEST_F(InstallLockTest, AProcessUsesTheLockWhileItHasTheLockFileOpen) {
    const LockHolder holder("uninstall");
    ASSERT_TRUE(holder.held());
    EXPECT_TRUE(plat::usesInstallLock(static_cast<uint32_t>(holder.pid())));
    const auto self = static_cast<uint32_t>(::getpid());
    EXPECT_FALSE(plat::usesInstallLock(self));
    const int waiting = ::open((root() + "/install.lock").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(waiting, 0);
    EXPECT_TRUE(plat::usesInstallLock(self));
    ::close(waiting);
    EXPECT_FALSE(plat::usesInstallLock(self));
    EXPECT_FALSE(plat::usesInstallLock(0));
}

TEST_F(InstallLockTest, AFaultOfTheLockFacilityFailsTheLock) {
    const struct {
        const char* call;
        int error;
        int expected;
    } cases[] = {{"open", EACCES, plat::kErrorAccessDenied}, {"flock", EIO, plat::win32Error(EIO)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        EXPECT_EQ(inChild([&] {
                      plat::ScopedFault fault(plat::Facility::lock, 1, c.error, c.call);
                      const plat::InstallLock lock = plat::takeInstallLock("install");
                      return lock.outcome == plat::LockOutcome::failed && lock.error == c.expected && fault.fired() &&
                                     !plat::holdsInstallLock()
                                 ? 0
                                 : 1;
                  }),
                  0);
    }
    plat::FaultPlanText plan;
    std::string problem;
    ASSERT_TRUE(plat::parseFaultPlan("lock 1 EACCES open\n", plan, problem)) << problem;
    ASSERT_EQ(plan.faults.size(), 1u);
    EXPECT_EQ(plan.faults[0].facility, plat::Facility::lock);
}

}  // namespace
}  // namespace install_lock_test
