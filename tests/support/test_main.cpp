#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <iostream>
#include <string>

#include "tests/support/suite_labels.h"

// The main of every test program. Besides GoogleTest's own options it takes:
//   --suite_labels        prints each labelled suite, "<suite> <label>,<label>"
//                         a line, for the build's CTest registration, and runs
//                         nothing;
//   --child_entry_points  lets tests of the suites named "<Name>Child" run.
// Those suites are the entry points of child processes that a parent test
// starts (a run through wxEntry, which one process can make only once);
// without the option they are filtered out, so no run lists, runs or counts
// them.

namespace testsupport {

std::map<std::string, std::set<std::string>>& suiteLabels() {
    static std::map<std::string, std::set<std::string>> labels;
    return labels;
}

bool labelSuite(const char* suite, const char* label) {
    suiteLabels()[suite].insert(label);
    return true;
}

}  // namespace testsupport

namespace {

constexpr char kChildSuites[] = "*Child.*";

void printSuiteLabels() {
    for (const auto& [suite, labels] : testsupport::suiteLabels()) {
        std::cout << suite << ' ';
        const char* separator = "";
        for (const std::string& label : labels) {
            std::cout << separator << label;
            separator = ",";
        }
        std::cout << '\n';
    }
}

// Adds the child suites to the filter's negative patterns.
void leaveOutChildSuites() {
    std::string filter = GTEST_FLAG_GET(filter);
    filter += filter.find('-') == std::string::npos ? "-" : ":";
    GTEST_FLAG_SET(filter, filter + kChildSuites);
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleMock(&argc, argv);
    bool childEntryPoints = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--suite_labels") == 0) {
            printSuiteLabels();
            return 0;
        }
        if (std::strcmp(argv[i], "--child_entry_points") == 0) childEntryPoints = true;
    }
    if (!childEntryPoints) leaveOutChildSuites();
    return RUN_ALL_TESTS();
}
