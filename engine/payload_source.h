#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "utility/ref_buffer.h"

// Where the engine finds the files of its payload: the installer's cabinet,
// or a test's table of names and bytes. Names are compared with case; when
// several entries share a name, the last one counts.
class PayloadSource {
public:
    virtual ~PayloadSource() = default;

    // The entry's bytes followed by one NUL (so a text can be read in
    // place); size receives the count without the NUL and digest, when
    // given, the entry's 16-byte MD5. 0, or -1 when no entry has the name or
    // it cannot be extracted, with the outputs untouched.
    virtual int Extract(const char* name, int* size, RefBuffer<>& bytes, uint8_t* digest) = 0;
    // Extract, except that a buffer which bytes alone holds may take the
    // entry in place when it has room (after a failure its bytes are then
    // undefined): a run reuses its buffers rather than touch fresh memory
    // for every file.
    virtual int ExtractReusing(const char* name, int* size, RefBuffer<>& bytes, uint8_t* digest) {
        return Extract(name, size, bytes, digest);
    }
    // Takes a piece of an entry's bytes, valid during the call: false to stop.
    using PieceSink = std::function<bool(const uint8_t* piece, size_t length)>;
    // Gives the entry's bytes to sink a piece at a time, so that a large file
    // never has to be held whole, and checks them against the entry's digest
    // once all are given: 0; -1 when no entry has the name or its bytes cannot
    // be had whole or do not match the digest (some may have reached sink);
    // -2 when sink stopped.
    virtual int ExtractInPieces(const char* name, const PieceSink& sink) {
        RefBuffer<> bytes;
        int size = 0;
        if (Extract(name, &size, bytes, nullptr) != 0) return -1;
        return sink(bytes.data, static_cast<size_t>(size)) ? 0 : -2;
    }
    // Whether every byte given so far is still what the payload held when it
    // was opened, asked once no extraction runs. A source whose check of a
    // read may come after the read (a solid payload's sums cover stretches
    // of its stream that a read may stop inside) finishes its checks here,
    // so that a run fails rather than keep a changed byte.
    virtual bool GivenBytesHold() { return true; }
    // Why a read of the payload's file failed, as the system told it, once
    // one has: an entry that could not be had is then no proof of damage.
    // Empty while none has.
    virtual std::string ReadFailure() const { return std::string(); }
    // The entry's uncompressed size, or -1 when no entry has the name.
    virtual int EntrySize(const char* name) = 0;
    // The index of the last entry with the name, or -1 when none has it.
    virtual int FindEntry(const char* name) const = 0;
    // The name under which the entry is installed, with its NUL, into
    // buffer: 0, or -1 when no entry has the name or buffer is too small.
    virtual int InstalledName(const char* name, char* buffer, int size) = 0;
    // Whether entries come from one stream, so that an entry is had at its
    // fastest right after the one before it.
    virtual bool InflatesInOrder() const { return false; }
    // For a source that inflates in order: how many bytes of the stream a
    // read of the entry inflates before its own when no read before it went
    // on to it, so that a run of entries read in turn begins where that is
    // least. 0 for an entry that no name has.
    virtual int64_t LeadIn(const char* name) const {
        static_cast<void>(name);
        return 0;
    }
};
