#pragma once

#include <cstdint>

#include "utility/list.h"
#include "utility/stream.h"

// Reads a list of member streams, which it does not own, as one stream: the
// members' bytes one after the other. Writing does nothing. Reads seek the
// members themselves, so a member should not be used elsewhere meanwhile.
class PMultiStream : public PStream {
public:
    PMultiStream() = default;

    void addStream(PStream* stream);

    // Position 0, then opens the members from the last to the first: the
    // first failure is returned (the members opened before it stay open).
    [[nodiscard]] int open() override;
    // Closes the members from the last to the first, likewise.
    [[nodiscard]] int close() override;
    [[nodiscard]] int flush() override;
    // Writes nothing; 0.
    [[nodiscard]] int write(const void* data, int length, int* written) override;
    [[nodiscard]] int writeString(const char* text) override;
    // Reads up to length bytes across the members from the position, which
    // moves by the bytes read; at the end 0 with nothing read. -1 for a
    // negative length or a member whose size is unknown; a member's error
    // ends the read with the bytes read so far counted.
    [[nodiscard]] int read(void* buffer, int length, int* read) override;
    // -1 for a negative position; a position past the end reads nothing.
    [[nodiscard]] int seek(int64_t position) override;
    // Moves by offset, stopping at 0; -1 past the largest position.
    [[nodiscard]] int seekRelative(int64_t offset) override;
    // Positions offset bytes before the end; -1 outside [0, size].
    [[nodiscard]] int seekFromEnd(int64_t offset) override;
    // The sum of the members' sizes; -1 when one is unknown.
    int64_t getSize() override;
    int64_t tell() override;
    int isEof() override;

private:
    PList<PStream*> members_;
    int64_t position_ = 0;
};
