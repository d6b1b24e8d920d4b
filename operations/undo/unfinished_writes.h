#pragma once

#include <string>
#include <vector>

// Deletes what writers ended part way left beside the files at paths: the
// new file a writer had begun, and the old one it kept reachable until the
// new one was in place, each named "." and the file's name, ".", eight
// letters or digits, maybe "-old". No record names them, so no undo would.
// Each folder is listed once.
void DeleteUnfinishedWrites(const std::vector<std::string>& paths);
