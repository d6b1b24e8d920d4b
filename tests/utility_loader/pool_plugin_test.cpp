/*
 * Loads and unloads a plugin whose worker pool starts and stops with it, then checks the symbols
 * it exports. The first test reaches the plugin only through dlsym, so it sees the same entry
 * point that the second expects to be the sole export.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <thread>

namespace pool_plugin_test {
namespace {

using PoolPluginJobs = int (*)(int*);

TEST(PoolInSharedLibrary, LoadsAndUnloadsRepeatedly) {
    for (int round = 0; round < 50; ++round) {
        void* library = dlopen(POOL_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library, nullptr) << dlerror();
        auto jobs = reinterpret_cast<PoolPluginJobs>(dlsym(library, "poolPluginJobs"));
        ASSERT_NE(jobs, nullptr);
        int started = 0;
        jobs(&started);
        // The plugin queues its jobs in a constructor, which runs before dlopen returns, so the
        // count is already final.
        EXPECT_EQ(started, 100);
        if (round % 10 == 0) {
            // Let the jobs finish on some rounds; on the others, unloading stops a busy pool.
            while (jobs(&started) < 100) std::this_thread::yield();
        }
        ASSERT_EQ(dlclose(library), 0);
        // RTLD_NOLOAD only finds a library that is still resident, so null proves the unload.
        EXPECT_EQ(dlopen(POOL_PLUGIN_PATH, RTLD_NOW | RTLD_NOLOAD), nullptr) << "the library stayed loaded";
    }
}

TEST(PoolInSharedLibrary, ExportsOnlyItsOwnEntryPoint) {
    const std::string command = std::string("nm -DC --defined-only ") + POOL_PLUGIN_PATH;
    FILE* listing = popen(command.c_str(), "r");
    ASSERT_NE(listing, nullptr);
    std::set<std::string> names;
    char line[1024];
    while (std::fgets(line, sizeof line, listing)) {
        std::string text(line);
        while (!text.empty() && text.back() == '\n') text.pop_back();
        // The name follows the second space: after a 16-digit address and a type letter, it starts
        // at index 19.
        const size_t nameStart = text.find(' ', text.find(' ') + 1);
        names.insert(text.substr(nameStart + 1));
    }
    ASSERT_EQ(pclose(listing), 0);
    EXPECT_EQ(names, (std::set<std::string>{"poolPluginJobs"}));
}

}  // namespace
}  // namespace pool_plugin_test
