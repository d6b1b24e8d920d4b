#pragma once

#include <string>
#include <vector>

struct DeadRun;
class PConsole;

// What of an earlier installation the take-back of a run ended part way
// does not put back: the changes only its uninstall undid, which no saved
// set brings back.
struct EarlierNotPutBack {
    std::string name;
    std::vector<std::string> changes;
};

// For each earlier installation whose uninstall the dead run began (a
// backupSet line; one only saved is still whole), the changes read from the
// copy of its action log that the run kept (the keptFile line that follows
// its entry's). Read before the take-back, which moves that copy back. A
// copy that cannot be read is named as such, never taken for no changes.
std::vector<EarlierNotPutBack> EarlierChangesNotPutBack(const DeadRun& dead);

// Says on standard output and in the log, after the take-back's line, what
// each earlier installation did not get back.
void NameEarlierChangesNotPutBack(const std::vector<EarlierNotPutBack>& earlier, PConsole& log);
