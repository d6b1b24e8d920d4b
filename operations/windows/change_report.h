#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

class ErrorList;
class InstallerUI;

// The words a detail line starts with: "Create " and "FAILED to create ".
struct ChangePrefixes {
    const char* done;
    const char* failed;
};

inline constexpr ChangePrefixes kCreateLine{"Create ", "FAILED to create "};
inline constexpr ChangePrefixes kReplaceLine{"Replace ", "FAILED to replace "};
inline constexpr ChangePrefixes kRestoreLine{"Restore ", "FAILED to restore "};
inline constexpr ChangePrefixes kRemoveLine{"Remove ", "FAILED to remove "};

// Sends the detail line of one change, its prefix and what it changed, to
// the front end, cut to maxLength characters; the line of a failed change
// also goes to the error list (may be null). Without a front end neither is
// made.
void ReportChange(InstallerUI* ui, ErrorList* errorList, const ChangePrefixes& prefixes, const std::string& what,
                  bool done, size_t maxLength);

// The fields of an undo payload joined by single TABs.
std::string JoinPayload(std::initializer_list<std::string_view> fields);
