#pragma once

#include <string>
#include <vector>

// Deletes what writers of the runs tagged tags, ended part way, left beside
// the files at paths: the new file a writer had begun, and the old one it
// kept reachable until the new one was in place, each named "." and the
// file's name, ".", eight letters or digits that begin with the run's tag
// (plat::besideNameTag), maybe "-old". No record names them, so no undo
// would; a name of that form without such a tag is anyone's, and stays.
// Each folder is listed once.
void DeleteUnfinishedWrites(const std::vector<std::string>& paths, const std::vector<std::string>& tags);
