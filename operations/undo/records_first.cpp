/*
 * Creates a folder with its uninstall record written ahead of it, and swaps that record for a
 * corrected one when the levels made differ from those it named.
 */
#include "operations/undo/records_first.h"

#include "engine/file_operations.h"
#include "operations/undo/uninstall.h"
#include "platform/errors.h"

std::string MakeRecordedFolder(PConsole* actionLog, PConsole* engineLog, const std::string& folder) {
    const char* unrecorded = "the action log could not record its folder";
    const int missing = MissingDirectoryLevels(folder.c_str());
    RecordsFirst folderRecord(actionLog, engineLog);
    if (missing > 0 && actionLog && !folderRecord.write({{"DIR", {std::to_string(missing), folder}}}))
        return unrecorded;
    int created = 0;
    const plat::FailureMark beforeFolder;
    const bool folderMade = CreateDirectories(folder.c_str(), &created) == 0;
    const std::string folderProblem = beforeFolder.reasonSince();
    std::string cause;
    if (!folderMade) cause = "its folder could not be created" + (folderProblem.empty() ? "" : ": " + folderProblem);
    // With 3 levels missing and 3 made, the record stands. With only 1 made, it is withdrawn and a
    // DIR record of 1, naming the deepest folder that exists, replaces it.
    if (created == missing) return folderRecord.keep() ? cause : unrecorded;
    folderRecord.withdraw();
    const std::string madeFolder = folderMade ? folder : DeepestExistingDirectory(folder);
    if (created > 0 && actionLog &&
        !WriteLogRecord(*actionLog, engineLog, {"DIR", std::to_string(created), madeFolder})) {
        // No record names these levels, so an uninstall would leave them behind.
        RemoveCreatedDirectories(PPair<CharString, int>(madeFolder.c_str(), created), engineLog, nullptr, nullptr);
        return unrecorded;
    }
    return cause;
}
