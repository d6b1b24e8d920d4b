#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

class ErrorList;
class InstallerUI;
namespace plat {
class FailureMark;
}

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
// the front end (may be null); the line of a failed change ends in ": " and
// why it failed, and also goes to the error list (may be null), with a front
// end or without, as a revert of a killed run has none.
void ReportChange(InstallerUI* ui, ErrorList* errorList, const ChangePrefixes& prefixes, const std::string& what,
                  bool done, const std::string& why);

// Why a change failed: refusal when the installer refused it itself, else
// the system's words for its last call that failed since mark, else
// otherwise.
std::string ChangeFailure(const char* refusal, const plat::FailureMark& mark, const char* otherwise);

// Why a change was refused whose undo record would not fit its field.
inline constexpr char kRecordTooLong[] = "its record would be too long for the action log";
inline constexpr char kNotRecorded[] = "the action log could not record it";

// The fields of an undo payload joined by single TABs.
std::string JoinPayload(std::initializer_list<std::string_view> fields);
