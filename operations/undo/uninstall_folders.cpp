/*
 * Deletes what the description's wildcards match and removes the folders that DIR records count as
 * made. CollectDirectory queues folders in directories_; RemoveDirectories later walks that list
 * backwards, cuts off the levels that must stay and passes the rest down to RemoveOneDirectory.
 * ReadOtherInstallationsFirst has to run before DeleteWildcards, which deletes nothing when the
 * other installations could not be told. DeleteWildcards also looks into directories_, so the DIR
 * records must be collected by then. undeleted_ links the steps: a path listed there explains why
 * the folders above it stay.
 */
#include "operations/undo/uninstall_run.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/engine_log.h"
#include "engine/installer_ui.h"
#include "operations/install/description_fields.h"
#include "operations/undo/other_installations.h"
#include "operations/undo/uninstall.h"
#include "operations/windows/change_report.h"
#include "platform/path_map.h"
#include "platform/platform.h"
#include "utility/files.h"
#include "utility/paths.h"

namespace {

// How many of the levels a DIR record counts, deepest first, hold none of
// paths: those below the first level that does.
int LevelsHoldingNone(const PPair<CharString, int>& entry, const std::vector<std::string>& paths) {
    // Take a four-level folder whose record counts 2, and a path that shares its first three
    // levels and goes one deeper. Depth 4 finds nothing, depth 3 matches, and the result is 1: the
    // deepest level may go, the one above it stays.
    const std::vector<std::string_view> folder = KUtils::pathLevels(entry.first.c_str());
    const auto sameName = [](std::string_view a, std::string_view b) {
        return KUtils::compareTextNoCase(std::string(a).c_str(), std::string(b).c_str()) == 0;
    };
    int levels = 0;
    for (size_t depth = folder.size(); levels < entry.second && depth > 0; --depth, ++levels) {
        for (const std::string& path : paths) {
            const std::vector<std::string_view> held = KUtils::pathLevels(path);
            // A path must go deeper than the level to be held by it, so a listed folder does not
            // block its own removal, though it blocks the levels above. The size test also keeps
            // std::equal from reading past the end of held.
            if (held.size() > depth &&
                std::equal(folder.begin(), folder.begin() + static_cast<std::ptrdiff_t>(depth), held.begin(), sameName))
                return levels;
        }
    }
    return entry.second;
}

// Whether the folder name in parent, at path, holds entries and each is one
// of paths: false when it cannot be listed.
bool HoldsOnly(plat::Folder& parent, const std::string& name, const std::string& path,
               const std::vector<std::string>& paths) {
    std::unique_ptr<plat::Folder> folder;
    std::vector<plat::FoundFile> entries;
    // An empty listing is false too: all_of would be true for it and give a reason that is not
    // there.
    if (parent.openFolder(name.c_str(), folder) != plat::kErrorSuccess || folder->list("*", entries) != 0 ||
        entries.empty())
        return false;
    return std::all_of(entries.begin(), entries.end(), [&](const plat::FoundFile& entry) {
        const std::string held = path + "\\" + entry.name;
        return std::any_of(paths.begin(), paths.end(), [&](const std::string& listed) {
            return KUtils::compareTextNoCase(listed.c_str(), held.c_str()) == 0 ||
                   plat::sameMappedPath(listed.c_str(), held.c_str());
        });
    });
}

// Whether a DIR record counts folder among the levels it made.
bool MadeByInstallation(const PArray<PPair<CharString, int>>& directories, const std::string& folder) {
    // A count of 2 on C:\P\App\Data covers Data and App but not P, so that record does not make
    // C:\P the installation's.
    for (int i = 0; i < directories.getCount(); ++i)
        for (const std::string& level : CreatedLevelPaths(directories[i]))
            if (undo::ListsPath({level}, folder.c_str())) return true;
    return false;
}

}  // namespace

namespace undo {

// Removes nothing yet, since the files in the folder have to go first. A refused path is not
// appended, so neither RemoveDirectories nor the wildcards' check for made folders sees it.
void UninstallRun::CollectDirectory(const char* line) {
    const char* directory = nullptr;
    const int count = ParseDirRecord(line, directory);
    if (const char* refusal = RecordPathRefusal(directory)) {
        LogLine(log_, "WARNING: Uninstall: a DIR record names %s; it is left: %s", refusal, directory);
        LeaveRecord(line, (std::string("it names ") + refusal).c_str());
        return;
    }
    directories_.append(PPair<CharString, int>(directory, count));
    ++total_;
}

// Reads nothing without wildcards, as DeleteWildcards is what uses the answer. A non-empty
// othersUntold_ makes it fail its patterns instead of deleting.
void UninstallRun::ReadOtherInstallationsFirst() {
    const int element = description_.findNext("UninstallWildcards", -1);
    PList<int> children(16);
    if (element >= 0) description_.getChildren(element, &children);
    if (children.getCount() == 0) return;
    char logPath[kPathSize] = {};
    char fullName[kTextSize] = {};
    if (engine_.GetInstallLogFile(logPath, sizeof logPath) != 0) logPath[0] = '\0';
    if (engine_.GetFullName(fullName, sizeof fullName) != 0) fullName[0] = '\0';
    othersUntold_ = ReadOtherInstallations(logPath, fullName, others_);
}

// An empty pattern or a Condition that evaluates to false skips the child without a message, while
// an unusable folder is logged.
void UninstallRun::DeleteWildcards() {
    const int element = description_.findNext("UninstallWildcards", -1);
    if (element < 0) return;
    PList<int> children(16);
    description_.getChildren(element, &children);
    if (children.getCount() == 0) return;
    for (int i = 0; i < children.getCount(); ++i) {
        const int node = *children.getItem(i);
        const char* pattern = description_.getNode(node)->getText();
        const char* condition = description_.getAttribute(node, "Condition");
        if (!pattern || !*pattern || (condition && !engine_.EvaluateCondition(condition))) continue;
        const char* destText = description_.getAttribute(node, "Dest");
        std::string dest;
        if (destText) {
            // The first call, without a buffer, gives the length and the second fills it. The + 1
            // covers the terminator a std::string keeps after its last character: for a length of
            // 12 the call may write 13 bytes.
            dest.resize(static_cast<size_t>(engine_.ExpandVariables(destText, nullptr, 0)));
            engine_.ExpandVariables(destText, dest.data(), static_cast<int>(dest.size()) + 1);
            dest.resize(std::strlen(dest.c_str()));
        }
        if (const char* reason = UnusableDestinationReason(dest)) {
            LogLine(log_, "WARNING: Uninstall: the folder \"%s\" of the wildcard \"%s\" %s; nothing is deleted there",
                    dest.c_str(), pattern, reason);
            // A variable the installation never had named no folder of its.
            if (!HoldsUnresolvedReference(dest)) {
                const std::string matches = dest.empty() ? std::string(pattern) : dest + "\\" + pattern;
                const std::string line = "FAILED to delete " + matches + ": the folder " + reason;
                Detail(line);
                Fail(line);
            }
            continue;
        }
        // Without knowing what the other installations own, a match of theirs could not be passed
        // over, so the wildcard fails as a whole.
        if (!othersUntold_.empty()) {
            const std::string line = "FAILED to delete " + dest + "\\" + pattern +
                                     ": the installations of the other uninstall entries cannot be told (" +
                                     othersUntold_ + ")";
            Detail(line);
            Fail(line);
            continue;
        }
        const char* deleteDirs = description_.getAttribute(node, "DeleteDirs");
        const int removeEmpty = deleteDirs && engine_.EvaluateCondition(deleteDirs) ? 1 : 0;
        std::vector<LeftFile> left;
        std::vector<LeftFile> passedOver;
        // others_.passedOver grows across the wildcards. With 3 entries before the call and 5
        // after it, entries 3 and 4 are reported and the earlier ones are not repeated.
        const size_t passedForOthers = others_.passedOver.size();
        DeleteFilesByPattern(dest.c_str(), pattern, removeEmpty, log_, &left, &keptForEntry_,
                             MadeByInstallation(directories_, dest), &passedOver, &others_);
        for (size_t j = passedForOthers; j < others_.passedOver.size(); ++j) {
            const std::string line = "Passed over " + others_.passedOver[j].path + ": " + others_.passedOver[j].reason;
            LogLine(log_, "Uninstall: %s", line.c_str());
            Detail(line);
        }
        for (const LeftFile& file : left) {
            const std::string line = "FAILED to delete " + file.path + ": " + file.reason;
            Detail(line);
            Fail(line);
        }
        // Left by the rule, not by a failure: the entry may go.
        for (const LeftFile& file : passedOver) Detail("Left " + file.path + ": " + file.reason);
        if (!ui_) continue;
        const std::string detail = "Delete: " + dest + "/" + pattern;
        ui_->AddDetailLine(detail.c_str(), (i + 1) % InstallerUI::kDetailFlushInterval == 0);
    }
    if (ui_) ui_->AddDetailLine(nullptr, 1);
}

// Runs after a removal that met others' files, so a level that still exists is one that stayed.
// The list checks leave out folders already named as failures and those an earlier record noted.
void UninstallRun::NoteKeptFolders(const PPair<CharString, int>& created) {
    for (const std::string& level : CreatedLevelPaths(created))
        if (KUtils::fileExists(level.c_str()) && !ListsPath(undeleted_, level.c_str()) &&
            !ListsPath(keptFolders_, level.c_str()))
            keptFolders_.push_back(level);
}

void UninstallRun::RemoveDirectories() {
    // The action log and backup file that no wildcard deleted stay, as the
    // description or a failed run leaves them, and so do the folders that
    // hold them. Only one known to be there: a folder that cannot be told
    // empty is tried, and named when it stays.
    std::vector<std::string> staying = FolderHolders();
    staying.erase(std::remove_if(staying.begin(), staying.end(),
                                 [](const std::string& path) { return !KUtils::fileExists(path.c_str()); }),
                  staying.end());
    // Last record first: a folder made inside an earlier recorded one must be gone before its
    // parent can be empty.
    for (int i = directories_.getCount() - 1; i >= 0; --i) {
        const PPair<CharString, int>& entry = directories_[i];
        if (options_.revertsRun && ListsPath(options_.takenOverFolders, entry.first.c_str())) continue;
        // The count shrinks twice. Take C:\A\B\C counting 3, the log in C:\A and an undeleted file
        // in C:\A\B: levels becomes 2 and clean 1, C:\A\B is told as left, and only C:\A\B\C is
        // tried.
        const int levels = LevelsHoldingNone(entry, staying);
        if (levels < entry.second)
            LogLine(log_, "%s stays: it holds the action log or the backup file", entry.first.c_str());
        // A level holding a file the uninstall could not delete, or keeps
        // for its entry, stays for that, which is named already: it is no
        // folder kept by design.
        const PPair<CharString, int> created(entry.first, levels);
        const int clean = LevelsHoldingNone(created, undeleted_);
        const std::vector<std::string> paths = CreatedLevelPaths(created);
        for (size_t level = static_cast<size_t>(clean); level < paths.size(); ++level)
            Detail("Left " + paths[level] + ": it holds what the uninstall could not delete");
        // Passing undeleted_ on means that a folder which fails here holds back its parent when a
        // later round comes to that.
        switch (
            RemoveCreatedDirectories(PPair<CharString, int>(entry.first, clean), log_, ui_, errorList_, &undeleted_)) {
            case FolderRemoval::removed:
                break;
            case FolderRemoval::holdsOthers:
                foldersKept_ = true;
                NoteKeptFolders(PPair<CharString, int>(entry.first, clean));
                break;
            case FolderRemoval::failed:
                failed_ = true;
                break;
        }
        SetProgress();
        if (i % InstallerUI::kDetailFlushInterval == 0 && ui_) ui_->AddDetailLine(nullptr, 1);
    }
}

}  // namespace undo

// A folder that is already missing counts as removed, so a repeated uninstall does not fail on it.
// One that is not empty is a failure if it holds nothing but paths in undeleted; otherwise it is
// kept for others.
FolderRemoval RemoveOneDirectory(const char* path, PConsole* logConsole, InstallerUI* ui, ErrorList* errorList,
                                 std::vector<std::string>* undeleted) {
    // From its parent, reached without passing a symbolic link; a link in
    // its place is not the directory and stays.
    std::unique_ptr<plat::Folder> parent;
    std::string name;
    int error = plat::current().files().openFolderOf(path, parent, name);
    if (error == plat::kErrorSuccess) error = parent->removeFolder(name.c_str());
    const bool removed =
        error == plat::kErrorSuccess || error == plat::kErrorFileNotFound || error == plat::kErrorPathNotFound;
    if (error == plat::kErrorStoppedOnSymlink)
        LogLine(logConsole, "WARNING: A folder on the way to %s is a symbolic link; it is not removed", path);
    LogLine(logConsole, "Dir: %s (%s)", path, removed ? "ok" : "failed");
    if (ui) ui->KeepAliveQuiet();
    // Kept by a failure below it, it holds nothing of anyone else's: that
    // failure is named already.
    if (error == plat::kErrorDirNotEmpty && undeleted && HoldsOnly(*parent, name, path, *undeleted)) {
        const std::string line = std::string("Left ") + path + ": it holds what the uninstall could not delete";
        LogLine(logConsole, "%s", line.c_str());
        if (ui) ui->AddDetailLine(line.c_str(), 0);
        // With this folder listed, a parent that holds nothing else is found to hold only listed
        // paths and gets the same reason.
        undeleted->emplace_back(path);
        return FolderRemoval::failed;
    }
    // What the installation made in it is gone by now, or its undo named it.
    const bool holdsOthers = error == plat::kErrorDirNotEmpty;
    ReportChange(ui, errorList, kRemoveLine, path, removed,
                 holdsOthers ? "it holds files the installation did not make" : plat::errorText(error));
    if (removed) return FolderRemoval::removed;
    // Not added to undeleted: a parent tried later then holds an unlisted folder and is likewise
    // kept, not failed.
    if (holdsOthers) return FolderRemoval::holdsOthers;
    if (undeleted) undeleted->emplace_back(path);
    return FolderRemoval::failed;
}

// Gives the deepest level first, the order a removal needs. C:\P\App\Data with 2 gives
// C:\P\App\Data and C:\P\App. For a path that ends in a separator the first push is skipped, and
// the loop cuts the separator off to get the deepest level.
std::vector<std::string> CreatedLevelPaths(const PPair<CharString, int>& entry) {
    std::string directory = entry.first.c_str();
    int count = entry.second;
    std::vector<std::string> levels;
    if (count < 1 || directory.empty()) return levels;
    // The directory itself is its deepest created level.
    if (!IsPathSeparator(directory.back())) {
        levels.push_back(directory);
        --count;
    }
    // Stopping before index 0 keeps a leading separator from yielding an empty path. A count
    // larger than the path has levels gives fewer paths.
    for (size_t i = directory.size() - 1; count > 0 && i > 0; --i) {
        if (!IsPathSeparator(directory[i])) continue;
        --count;
        directory.resize(i);
        levels.push_back(directory);
    }
    return levels;
}

// Goes on after a level that stayed, so the levels above get their own report. std::max ranks
// outcomes by enumerator value, so the order in which FolderRemoval declares them decides which is
// returned. An entry without levels gives removed.
FolderRemoval RemoveCreatedDirectories(const PPair<CharString, int>& entry, PConsole* logConsole, InstallerUI* ui,
                                       ErrorList* errorList, std::vector<std::string>* undeleted) {
    FolderRemoval worst = FolderRemoval::removed;
    for (const std::string& level : CreatedLevelPaths(entry))
        worst = std::max(worst, RemoveOneDirectory(level.c_str(), logConsole, ui, errorList, undeleted));
    return worst;
}
