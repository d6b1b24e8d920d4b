#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "operations/payload/cabinet.h"
#include "operations/payload/cabinet_writer.h"
#include "operations/payload/payload_read_ahead.h"
#include "tests/support/memory_payload.h"
#include "tests/support/suite_labels.h"
#include "tests/support/temp_platform_root.h"
#include "tests/support/test_files.h"

namespace payload_read_ahead_test {
namespace {

// What one extraction gave: its result, size, bytes and digest.
std::string extractedEntry(PayloadReadAhead& readAhead, const char* name) {
    int size = -7;
    RefBuffer<> bytes;
    uint8_t digest[16] = {};
    const int result = readAhead.Extract(name, &size, bytes, digest);
    if (result != 0) return "result " + std::to_string(result) + ", size " + std::to_string(size);
    std::string text(reinterpret_cast<const char*>(bytes.data), static_cast<size_t>(size));
    text += bytes.data[size] == 0 ? "|NUL|" : "|no NUL|";
    for (const uint8_t byte : digest) text += std::to_string(byte) + ",";
    return text;
}

MemoryPayload readAheadPayload() {
    MemoryPayload payload;
    for (int i = 0; i < 40; ++i)
        payload.files["f" + std::to_string(i)] = std::string(static_cast<size_t>(i * 7 + 1), 'a' + i % 26);
    return payload;
}

// The read-ahead's views of names, which outlive it.
std::vector<const char*> viewsOf(const std::vector<std::string>& names) {
    std::vector<const char*> views;
    for (const std::string& name : names) views.push_back(name.c_str());
    return views;
}

// f0, f1, ... up to count (at most 40), named for as long as the tests run.
std::vector<const char*> readAheadNames(int count) {
    static const std::vector<std::string> kNames = [] {
        std::vector<std::string> names;
        for (int i = 0; i < 40; ++i) names.push_back("f" + std::to_string(i));
        return names;
    }();
    std::vector<const char*> names = viewsOf(kNames);
    names.resize(static_cast<size_t>(count));
    return names;
}

KAVO_SUITE_LABEL(PayloadReadAhead, threads);

// The bytes a worker takes at once: an entry at a time, a few entries, more
// than the bound.
constexpr size_t kClaims[] = {0, 50, size_t{2} << 20};

TEST(PayloadReadAhead, EveryEntryComesOutAsThePayloadGivesItWhateverTheBound) {
    MemoryPayload payload = readAheadPayload();
    // Nothing held, less than any entry, a few entries, everything.
    for (const size_t limit : {size_t{0}, size_t{5}, size_t{60}, size_t{1} << 20}) {
        for (const int workers : {1, 3}) {
            for (const size_t claim : kClaims) {
                PayloadReadAhead readAhead(payload, readAheadNames(40), workers, limit, claim);
                for (const char* name : readAheadNames(40)) {
                    PayloadReadAhead direct(payload, {}, 0, 0);
                    EXPECT_EQ(extractedEntry(readAhead, name), extractedEntry(direct, name))
                        << name << ", limit " << limit << ", " << workers << " workers, claim " << claim;
                }
            }
        }
    }
}

TEST(PayloadReadAhead, SkippedEntriesAreDroppedAndOtherNamesExtractedDirectly) {
    MemoryPayload payload = readAheadPayload();
    PayloadReadAhead direct(payload, {}, 0, 0);
    for (const size_t claim : kClaims) {
        SCOPED_TRACE("claim " + std::to_string(claim));
        PayloadReadAhead readAhead(payload, readAheadNames(10), 2, 30, claim);
        EXPECT_EQ(extractedEntry(readAhead, "f0"), extractedEntry(direct, "f0"));
        // f1 to f4 are never asked for; their room goes to the entries after.
        EXPECT_EQ(extractedEntry(readAhead, "f5"), extractedEntry(direct, "f5"));
        // Earlier in the list, after it, and in no payload.
        EXPECT_EQ(extractedEntry(readAhead, "f2"), extractedEntry(direct, "f2"));
        EXPECT_EQ(extractedEntry(readAhead, "f30"), extractedEntry(direct, "f30"));
        EXPECT_EQ(extractedEntry(readAhead, "missing"), "result -1, size -7");
        for (const char* name : {"f6", "f7", "f9"})
            EXPECT_EQ(extractedEntry(readAhead, name), extractedEntry(direct, name));
    }
}

// A payload whose extraction of one name throws, as a failed allocation does.
class ThrowingPayload : public MemoryPayload {
public:
    int Extract(const char* name, int* size, RefBuffer<>& bytes, uint8_t* digest) override {
        if (std::strcmp(name, "f3") == 0) throw std::bad_alloc();
        return MemoryPayload::Extract(name, size, bytes, digest);
    }
};

TEST(PayloadReadAhead, WhatAnExtractionThrowsReachesTheRun) {
    ThrowingPayload payload;
    payload.files = readAheadPayload().files;
    for (const size_t claim : kClaims) {
        SCOPED_TRACE("claim " + std::to_string(claim));
        PayloadReadAhead readAhead(payload, readAheadNames(6), 2, 1 << 20, claim);
        for (const char* name : {"f0", "f1", "f2"})
            EXPECT_NE(extractedEntry(readAhead, name).find("|NUL|"), std::string::npos);
        EXPECT_THROW(extractedEntry(readAhead, "f3"), std::bad_alloc);
        EXPECT_NE(extractedEntry(readAhead, "f4").find("|NUL|"), std::string::npos);
    }
}

// Buffers given back are inflated into again, but never one that the run
// still shares: its bytes stay as they were.
TEST(PayloadReadAhead, AGivenBackBufferThatIsStillSharedKeepsItsBytes) {
    CabinetWriter writer(6, 0);
    std::vector<std::string> contents;
    for (int i = 0; i < 30; ++i) {
        contents.push_back(std::string(static_cast<size_t>(3000 - i * 50), static_cast<char>('a' + i % 26)));
        ASSERT_EQ(writer.Add("f" + std::to_string(i), "f" + std::to_string(i), contents.back()), 0);
    }
    std::vector<uint8_t> written;
    ASSERT_EQ(writer.Write(written), 0);
    Cabinet cabinet;
    ASSERT_EQ(cabinet.OpenBytes(written.data(), static_cast<int64_t>(written.size()), nullptr), 0);

    PayloadReadAhead readAhead(cabinet, readAheadNames(30), 3, 20000);
    std::vector<RefBuffer<>> kept;
    for (int i = 0; i < 30; ++i) {
        int size = 0;
        RefBuffer<> bytes;
        ASSERT_EQ(readAhead.Extract(("f" + std::to_string(i)).c_str(), &size, bytes, nullptr), 0);
        ASSERT_EQ(std::string(reinterpret_cast<char*>(bytes.data), static_cast<size_t>(size)), contents[i]) << i;
        if (i % 3 == 0) kept.push_back(bytes);
        readAhead.GiveBack(std::move(bytes));
    }
    for (size_t k = 0; k < kept.size(); ++k)
        EXPECT_EQ(std::string(reinterpret_cast<char*>(kept[k].data), contents[k * 3].size()), contents[k * 3]) << k;
}

constexpr auto kMostWait = std::chrono::seconds(30);

// Extracts into the buffer it is handed when that has room, notes which one
// it was handed, tells when a worker first extracts and holds one entry back
// until the run lets it go on.
class HandedBufferPayload : public MemoryPayload {
public:
    std::string heldName;
    std::promise<void> goOn;
    std::future<void> firstExtraction() { return first_.get_future(); }

    int ExtractReusing(const char* name, int* size, RefBuffer<>& bytes, uint8_t* digest) override {
        {
            std::lock_guard<std::mutex> lock(handedLock_);
            if (handed_.empty()) first_.set_value();
            handed_[name] = bytes.data;
        }
        if (name == heldName && heldBack_.wait_for(kMostWait) != std::future_status::ready) return -1;
        const std::string& content = files.at(name);
        if (!bytes.data || static_cast<size_t>(bytes.size) <= content.size()) return Extract(name, size, bytes, digest);
        std::memcpy(bytes.data, content.data(), content.size() + 1);
        *size = static_cast<int>(content.size());
        return 0;
    }
    const uint8_t* handed(const std::string& name) {
        std::lock_guard<std::mutex> lock(handedLock_);
        return handed_[name];
    }

private:
    std::future<void> heldBack_ = goOn.get_future();
    std::promise<void> first_;
    std::mutex handedLock_;
    std::map<std::string, const uint8_t*> handed_;
};

// A large entry takes the buffer a large entry before it was inflated into,
// also when it is somewhat larger; a small entry is given a buffer of its own
// size and leaves that one alone.
TEST(PayloadReadAhead, ALargeEntryIsInflatedIntoTheBufferOfTheLargeOneBefore) {
    HandedBufferPayload payload;
    payload.files = {
        {"large1", std::string(1100000, 'a')}, {"small1", "b"}, {"small2", "c"}, {"large2", std::string(1500000, 'd')}};
    // small1 waits until large1's buffer is given back, so that small2 and
    // large2 come after.
    payload.heldName = "small1";
    std::future<void> started = payload.firstExtraction();
    PayloadReadAhead readAhead(payload, {"large1", "small1", "small2", "large2"}, 1, size_t{16} << 20);
    // Asked before the worker took it, large1 would be extracted here.
    ASSERT_EQ(started.wait_for(kMostWait), std::future_status::ready);
    int size = 0;
    RefBuffer<> large1;
    ASSERT_EQ(readAhead.Extract("large1", &size, large1, nullptr), 0);
    const uint8_t* large1Buffer = large1.data;
    readAhead.GiveBack(std::move(large1));
    payload.goOn.set_value();
    for (const char* name : {"small1", "small2"}) {
        RefBuffer<> small;
        ASSERT_EQ(readAhead.Extract(name, &size, small, nullptr), 0);
        readAhead.GiveBack(std::move(small));
    }
    RefBuffer<> large2;
    ASSERT_EQ(readAhead.Extract("large2", &size, large2, nullptr), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(large2.data), static_cast<size_t>(size)), payload.files["large2"]);
    EXPECT_NE(payload.handed("small2"), nullptr);
    EXPECT_NE(payload.handed("small2"), large1Buffer);
    EXPECT_EQ(payload.handed("large2"), large1Buffer);
}

// Tells each entry's lead-in, and holds each worker's first extraction until
// the other worker has begun its own, so that the two take the first two runs.
class LeadInPayload : public MemoryPayload {
public:
    std::map<std::string, int64_t> leadIns;

    int64_t LeadIn(const char* name) const override { return leadIns.at(name); }
    int ExtractReusing(const char* name, int* size, RefBuffer<>& bytes, uint8_t* digest) override {
        std::unique_lock<std::mutex> lock(lock_);
        if (firstOf_.emplace(std::this_thread::get_id(), name).second) {
            begun_.notify_all();
            begun_.wait_for(lock, kMostWait, [&] { return firstOf_.size() == 2; });
        }
        lock.unlock();
        return Extract(name, size, bytes, digest);
    }
    bool bothBegan() {
        std::unique_lock<std::mutex> lock(lock_);
        return begun_.wait_for(lock, kMostWait, [&] { return firstOf_.size() == 2; });
    }
    // The first entries the workers extracted, in name order.
    std::vector<std::string> firstEntries() {
        std::lock_guard<std::mutex> hold(lock_);
        std::vector<std::string> names;
        for (const auto& [thread, name] : firstOf_) names.push_back(name);
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    std::mutex lock_;
    std::condition_variable begun_;
    std::map<std::thread::id, std::string> firstOf_;
};

// Runs of up to ten entries: the first ends in its second half before the
// entry of least lead-in, or, when none is less than that of the entry after
// the run, runs whole.
TEST(PayloadReadAhead, ARunEndsBeforeTheEntryReachedWithTheLeastLeadIn) {
    const struct {
        std::map<int, int64_t> leadIns;  // the others' is 100
        const char* secondRun;
    } cases[] = {
        {{}, "f10"},
        {{{7, 0}}, "f7"},
        {{{6, 5}, {8, 5}}, "f8"},
        // In the first half, or beyond the run: the run stays whole.
        {{{3, 0}, {12, 0}}, "f10"},
        {{{5, 1}, {10, 1}}, "f10"},
    };
    for (const auto& c : cases) {
        LeadInPayload payload;
        std::vector<std::string> names;
        for (int i = 0; i < 30; ++i) {
            names.push_back("f" + std::to_string(i));
            payload.files[names.back()] = std::string(10, static_cast<char>('a' + i % 26));
            const auto given = c.leadIns.find(i);
            payload.leadIns[names.back()] = given == c.leadIns.end() ? 100 : given->second;
        }
        PayloadReadAhead readAhead(payload, viewsOf(names), 2, 1 << 20, 100);
        // Asked before a worker took it, f0 would be extracted here.
        ASSERT_TRUE(payload.bothBegan());
        PayloadReadAhead direct(payload, {}, 0, 0);
        for (const std::string& name : names)
            EXPECT_EQ(extractedEntry(readAhead, name.c_str()), extractedEntry(direct, name.c_str())) << name;
        EXPECT_EQ(payload.firstEntries(), (std::vector<std::string>{"f0", c.secondRun})) << c.secondRun;
    }
}

class PayloadReadAheadFile : public TempPlatformRoot {};

KAVO_SUITE_LABEL(PayloadReadAheadFile, threads);

// The run may leave the read-ahead at any moment, its workers in the middle
// of runs of a solid setup whose checksum held: it ends without waiting for
// the rest, and the reads left half done still hold.
TEST_F(PayloadReadAheadFile, TheRunMayLeaveItAtAnyMoment) {
    CabinetWriter writer(6, 3);
    std::vector<std::string> names;
    for (int i = 0; i < 60; ++i) {
        names.push_back("f" + std::to_string(i));
        ASSERT_EQ(
            writer.Add(names.back(), names.back(), std::string(static_cast<size_t>(5000 + i * 997), 'a' + i % 26)), 0);
    }
    std::vector<uint8_t> written;
    ASSERT_EQ(writer.Write(written), 0);
    const std::string path = work() + "/setup";
    writeFile(path, std::string(written.begin(), written.end()));
    for (const size_t claim : kClaims) {
        for (const size_t taken : {size_t{0}, size_t{1}, size_t{7}, size_t{30}, size_t{59}}) {
            SCOPED_TRACE("claim " + std::to_string(claim) + ", " + std::to_string(taken) + " taken");
            Cabinet cabinet;
            ASSERT_EQ(cabinet.Open(path.c_str(), 0, nullptr, true), 0);
            {
                PayloadReadAhead readAhead(cabinet, viewsOf(names), 3, 40000, claim);
                for (size_t i = 0; i < taken; ++i)
                    EXPECT_NE(extractedEntry(readAhead, names[i].c_str()).find("|NUL|"), std::string::npos);
            }
            EXPECT_TRUE(cabinet.GivenBytesHold());
        }
    }
}

}  // namespace
}  // namespace payload_read_ahead_test
