#include "utility/multi_stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "utility/mem_stream.h"
#include "utility/stream.h"

namespace multi_stream_test {
namespace {

// A memory member that notes its opens and closes in a shared journal.
class Member : public PBufStream {
public:
    Member(const std::string& text, std::string* journal, char tag, int openResult = 0)
        : journal_(journal), tag_(tag), openResult_(openResult) {
        EXPECT_EQ(allocate(static_cast<int>(text.size())), 0);
        if (!text.empty()) std::memcpy(getData(), text.data(), text.size());
    }
    int open() override {
        *journal_ += std::string("open ") + tag_ + ";";
        return openResult_ != 0 ? openResult_ : PBufStream::open();
    }
    int close() override {
        *journal_ += std::string("close ") + tag_ + ";";
        return PBufStream::close();
    }

private:
    std::string* journal_;
    char tag_;
    int openResult_;
};

class MultiStreamTest : public ::testing::Test {
protected:
    void SetUp() override {
        members_.push_back(std::make_unique<Member>("abc", &journal_, 'A'));
        members_.push_back(std::make_unique<Member>("", &journal_, 'B'));
        members_.push_back(std::make_unique<Member>("defgh", &journal_, 'C'));
        int count = 0;
        ASSERT_EQ(memory_.write("ij", 2, &count), 0);
        for (auto& member : members_) stream_.addStream(member.get());
        stream_.addStream(&memory_);
    }

    std::string readSome(int length) {
        std::string bytes(static_cast<size_t>(length), '\0');
        int count = -1;
        EXPECT_EQ(stream_.read(bytes.data(), length, &count), 0);
        bytes.resize(static_cast<size_t>(count));
        return bytes;
    }

    std::string journal_;
    std::vector<std::unique_ptr<Member>> members_;
    PMemStream memory_{4};
    PMultiStream stream_;
};

TEST_F(MultiStreamTest, ReadsTheMembersAsOneConcatenation) {
    EXPECT_EQ(stream_.getSize(), 10);
    EXPECT_EQ(readSome(100), "abcdefghij");
    EXPECT_EQ(stream_.tell(), 10);
    EXPECT_EQ(stream_.isEof(), 1);
    EXPECT_EQ(readSome(4), "");  // at the end: nothing, no error

    ASSERT_EQ(stream_.seek(0), 0);
    std::string pieces;
    while (stream_.isEof() == 0) pieces += readSome(3) + "|";
    EXPECT_EQ(pieces, "abc|def|ghi|j|");
}

TEST_F(MultiStreamTest, PositionsAcrossMembers) {
    const struct {
        int which;  // 0 seek, 1 seekRelative, 2 seekFromEnd
        int64_t argument;
        int result;
        std::string rest;
    } rows[] = {
        {0, 2, 0, "cdefghij"},
        {0, 3, 0, "defghij"},  // over the empty member
        {0, 9, 0, "j"},
        {0, 12, 0, ""},
        {0, -1, -1, "efghij"},
        {1, -2, 0, "cdefghij"},
        {1, -100, 0, "abcdefghij"},  // stops at the start
        {2, 1, 0, "j"},
        {2, 10, 0, "abcdefghij"},
        {2, 11, -1, "efghij"},
        {2, -1, -1, "efghij"},
    };
    for (const auto& row : rows) {
        ASSERT_EQ(stream_.seek(4), 0);
        const int result = row.which == 0   ? stream_.seek(row.argument)
                           : row.which == 1 ? stream_.seekRelative(row.argument)
                                            : stream_.seekFromEnd(row.argument);
        EXPECT_EQ(result, row.result) << row.which << " " << row.argument;
        EXPECT_EQ(readSome(100), row.rest) << row.which << " " << row.argument;
    }
}

TEST_F(MultiStreamTest, ReadsDoNotDependOnWhereTheMembersStand) {
    ASSERT_EQ(members_[0]->seek(3), 0);
    ASSERT_EQ(members_[2]->seek(5), 0);
    ASSERT_EQ(stream_.seek(1), 0);
    EXPECT_EQ(readSome(6), "bcdefg");
}

TEST_F(MultiStreamTest, OpensAndClosesTheMembersFromTheLast) {
    ASSERT_EQ(stream_.open(), 0);
    EXPECT_EQ(stream_.getOpenCount(), 1);
    EXPECT_EQ(memory_.getOpenCount(), 1);
    EXPECT_EQ(journal_, "open C;open B;open A;");
    journal_.clear();
    ASSERT_EQ(stream_.close(), 0);
    EXPECT_EQ(stream_.getOpenCount(), 0);
    EXPECT_EQ(journal_, "close C;close B;close A;");

    std::string failing;
    Member first("x", &failing, '1');
    Member refusing("y", &failing, '2', 5);
    Member last("z", &failing, '3');
    PMultiStream broken;
    broken.addStream(&first);
    broken.addStream(&refusing);
    broken.addStream(&last);
    EXPECT_EQ(broken.open(), 5);
    EXPECT_EQ(failing, "open 3;open 2;");
    EXPECT_EQ(broken.getOpenCount(), 0);
}

TEST_F(MultiStreamTest, WritingDoesNothing) {
    int count = -1;
    EXPECT_EQ(stream_.write("zz", 2, &count), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(stream_.writeString("zz"), 0);
    EXPECT_EQ(stream_.flush(), 0);
    EXPECT_EQ(stream_.truncate(), -1);
    EXPECT_EQ(readSome(100), "abcdefghij");
}

TEST_F(MultiStreamTest, CopiesIntoAnotherStream) {
    PMemStream copy(3);
    int64_t totalRead = 0;
    int64_t totalWritten = 0;
    EXPECT_EQ(copy.copyFrom(&stream_, 1000, &totalRead, &totalWritten, 4), 0);
    EXPECT_EQ(totalWritten, 10);
    ASSERT_EQ(copy.seek(0), 0);
    char bytes[16] = {};
    int count = 0;
    ASSERT_EQ(copy.read(bytes, 16, &count), 0);
    EXPECT_EQ(std::string(bytes, static_cast<size_t>(count)), "abcdefghij");
}

}  // namespace
}  // namespace multi_stream_test
