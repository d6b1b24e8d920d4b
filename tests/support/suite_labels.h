#pragma once

#include <map>
#include <set>
#include <string>

// CTest labels that a suite carries beyond its program's area, declared with
// the suite and read by the build from the test program:
//   KAVO_SUITE_LABEL(ThreadPool, threads);
// "threads": the suite runs threads, locks or processes that share memory,
// so the ThreadSanitizer build runs it; "display": the suite uses real input
// or the keyboard focus, which belong to the whole display, so it runs alone
// on the display; "long": the suite runs the programs some thousand times
// and may take four times the suites' time limit; "sweep": the suite runs
// the programs once for every call a fault can fail, which the sanitizer
// builds leave out; "repeats": the suite runs a race many times over to
// catch the timing a person hits now and then, which the sanitizer builds
// leave out too, meeting its code in the suites that run it once.
#define KAVO_SUITE_LABEL(suite, label) \
    [[maybe_unused]] static const bool kavoLabel_##suite##_##label = ::testsupport::labelSuite(#suite, #label)

namespace testsupport {

// Each labelled suite with its labels.
std::map<std::string, std::set<std::string>>& suiteLabels();

// Adds label to the suite's labels; true.
bool labelSuite(const char* suite, const char* label);

}  // namespace testsupport
