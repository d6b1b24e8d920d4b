#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

// Standard streams in memory for the console tests: input read from a text,
// output gathered.
class MemoryStreams {
public:
    explicit MemoryStreams(std::string input = "") : input_(std::move(input)) {
        in = fmemopen(input_.data(), input_.size(), "r");
        out = open_memstream(&buffer_, &length_);
    }
    ~MemoryStreams() {
        std::fclose(in);
        std::fclose(out);
        std::free(buffer_);
    }
    MemoryStreams(const MemoryStreams&) = delete;
    MemoryStreams& operator=(const MemoryStreams&) = delete;

    std::string output() {
        std::fflush(out);
        return std::string(buffer_, length_);
    }
    // The input not read yet.
    std::string unread() {
        std::string rest;
        for (int c = std::fgetc(in); c != EOF; c = std::fgetc(in)) rest += static_cast<char>(c);
        return rest;
    }

    std::FILE* in = nullptr;
    std::FILE* out = nullptr;

private:
    std::string input_;
    char* buffer_ = nullptr;
    size_t length_ = 0;
};
