#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/payload_source.h"
#include "platform/files.h"
#include "platform/memory.h"

class PConsole;
class SolidReader;

// The payload cabinet: a 64-byte header, then either a SolidHD blob whose
// inflated data is the entry list, or the entry list itself. The list is a
// run of 608-byte file headers, each followed by the file's stored bytes,
// and ends with an end header; bytes after it are ignored, but for the
// index that may follow a solid list (solid_list_index.h). All integers are
// little-endian, as this machine's are.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__);

constexpr uint32_t kCabinetMagic1 = 0x63276327u;
constexpr uint32_t kCabinetMagic2 = 0x75092612u;
constexpr uint32_t kCabinetMagic3 = 0x78011813u;
constexpr uint32_t kCabinetFileTag = 0x63270010u;
constexpr uint32_t kCabinetEndTag = 0x63270003u;
// The largest file an entry may hold: a stream is inflated into room for its
// size and kInflateSlack bytes more, to find one that runs on, and that room
// and its NUL are counted in an int.
constexpr int64_t kInflateSlack = 1024;
constexpr int64_t kLargestEntryFile = INT32_MAX - kInflateSlack - 1;

struct CabinetHeader {
    uint32_t magic1;
    uint32_t magic2;
    uint32_t magic3;
    uint8_t unused[52];
};
static_assert(sizeof(CabinetHeader) == 64);

struct CabinetFileHeader {
    uint32_t tag;
    int32_t uncompressedSize;
    // The bytes that follow the header: the contents as they are in a solid
    // cabinet, else one zlib stream of them.
    int32_t storedSize;
    uint32_t unused;
    uint8_t digest[16];  // MD5 of the contents
    char installedName[300];
    char payloadName[276];
};
static_assert(sizeof(CabinetFileHeader) == 608);
static_assert(offsetof(CabinetFileHeader, uncompressedSize) == 4);
static_assert(offsetof(CabinetFileHeader, storedSize) == 8);
static_assert(offsetof(CabinetFileHeader, digest) == 16);
static_assert(offsetof(CabinetFileHeader, installedName) == 32);
static_assert(offsetof(CabinetFileHeader, payloadName) == 332);

// One file of the list: where its header lies in the cabinet (64-bit, so
// that a payload past 2 GiB is read), and what the header says of it, its
// names as long as they are: a list of many files holds little more than
// their names. The names are held by the cabinet, each followed by a NUL,
// for as long as it stays open.
struct CabinetEntry {
    int64_t position = 0;
    int32_t uncompressedSize = 0;
    int32_t storedSize = 0;
    uint8_t digest[16] = {};
    std::string_view payloadName;
    std::string_view installedName;
};

// ExtractInPieces gives an entry in pieces of this size, the last smaller:
// small enough to stay in the processor's cache until it is written.
constexpr int64_t kCabinetPieceBytes = int64_t{256} << 10;

class Cabinet : public PayloadSource {
public:
    Cabinet();
    ~Cabinet() override;

    // Opens the cabinet that starts at offset in the file at the UTF-8 path,
    // writing its progress to log (null: none). The cabinet stays in the
    // file, whose entries are read when they are extracted; a solid one is
    // inflated once to be checked and then again where its entries lie.
    // checksummed: a checksum of the whole setup is verified before any of
    // it is used, so that the streams' own sums are enough to tell that an
    // entry's bytes did not change since, and its MD5 is not taken: a
    // per-file entry's stream, or the stripe of a solid list that a read
    // inflates to its end. Nor is a solid list then inflated to be checked
    // when its blob ends with an index of it: its entries are taken from the
    // index, and each stripe is inflated once, where its entries are read.
    // 0, or
    //   -2 the file cannot be opened
    //   -3 the offset lies before the file or beyond its end
    //   -4 the cabinet cannot be read, or is shorter than its header
    //   -5, -6, -7 the first, second or third magic word is wrong
    //   -8 an unknown tag, a negative stored size, an entry running past the
    //      cabinet, or a list without an end header
    //   -10 no memory for a cabinet given in memory
    //   -11, -21 to -29 the SolidHD blob cannot be inflated (-26: no memory
    //      to read it)
    // After a failure the cabinet holds nothing.
    [[nodiscard]] int Open(const char* path, int64_t offset, PConsole* log, bool checksummed = false);
    // The same for a cabinet held in memory (copied).
    [[nodiscard]] int OpenBytes(const uint8_t* data, int64_t length, PConsole* log);

    // The index of the last entry with that payload name (compared byte-wise
    // with case), or -1.
    int FindEntry(const char* payloadName) const override;
    // Entry index's contents followed by one NUL: 0, or -1 for an index
    // outside the list or an entry that cannot be read or extracted or whose
    // bytes do not match its digest (bytes is then left as it was). size is
    // set to 0 first. Threads may extract side by side; a file cut short
    // since it was opened fails the entries it no longer holds.
    int ExtractEntry(int index, int* size, RefBuffer<>& bytes, uint8_t* digest);

    int EntryCount() const { return static_cast<int>(entries_.size()); }
    const CabinetEntry& Entry(int index) const { return entries_[static_cast<size_t>(index)]; }
    bool IsSolid() const { return solidList_ != nullptr; }
    bool InflatesInOrder() const override { return IsSolid(); }

    int Extract(const char* name, int* size, RefBuffer<>& bytes, uint8_t* digest) override;
    int ExtractReusing(const char* name, int* size, RefBuffer<>& bytes, uint8_t* digest) override;
    int ExtractInPieces(const char* name, const PieceSink& sink) override;
    int EntrySize(const char* name) override;
    int InstalledName(const char* name, char* buffer, int size) override;
    int64_t LeadIn(const char* name) const override;
    bool GivenBytesHold() override;
    std::string ReadFailure() const override;

private:
    // count bytes from position in the cabinet, or in its entry list: false
    // when they cannot be read. A failed read is kept for ReadFailure unless
    // another read is to try again.
    bool ReadCabinet(int64_t position, uint8_t* into, int64_t count, bool willBeTriedAgain = false) const;
    bool ReadList(int64_t position, uint8_t* into, int64_t count) const;
    int OpenList(PConsole* log);
    // listed: whether the entries came with the blob, from its index.
    int OpenSolid(PConsole* log, bool& listed);
    // The entries from the index that ends the blob of the reader, opened on
    // its table: false, leaving none, when it holds no index or one in doubt.
    bool ListFromIndex(SolidReader& reader);
    int ReadEntries();
    // text, kept with the names of the list.
    std::string_view KeepName(std::string_view text);
    void IndexNames();
    void Clear();
    int64_t InflateStored(const CabinetEntry& entry, uint8_t* out, int64_t outSize, int64_t room, const PieceSink* sink,
                          uint32_t* check) const;
    const uint8_t* WindowedStored(const CabinetEntry& entry) const;
    bool ReadSolidFrame(const CabinetEntry& entry, bool before) const;
    // Whether the streams' sums stand for the entries' MD5.
    bool SumsSuffice() const { return checksummed_; }
    // Gives the entry's room bytes at most to sink, a piece at a time: 0, -1
    // when they cannot be had, -2 when sink stopped. ToEach: to each of sinks
    // in turn, on this thread; Alongside: to each of sinks, the pieces made
    // on a thread of their own.
    // check: as InflateStored's.
    int ProducePieces(const CabinetEntry& entry, int64_t room, const PieceSink& sink, uint32_t* check) const;
    int ProducePiecesToEach(const CabinetEntry& entry, int64_t room, const std::vector<PieceSink>& sinks,
                            uint32_t* check) const;
    int ProducePiecesAlongside(const CabinetEntry& entry, int64_t room, const std::vector<PieceSink>& sinks,
                               uint32_t* check) const;
    // The most bytes an entry may give, or -1 for an entry that cannot be
    // extracted at all.
    int64_t RoomFor(const CabinetEntry& entry) const;
    int ExtractInto(int index, int* size, RefBuffer<>& bytes, uint8_t* digest, bool mayReuse) const;

    // The cabinet's file, with the cabinet's start in it; or the cabinet in
    // memory, as OpenBytes was given it.
    std::unique_ptr<plat::File> file_;
    int64_t start_ = 0;
    // The first failed read's reason; reads come from the read-ahead's
    // threads too.
    mutable std::mutex readFailureMutex_;
    mutable std::string readFailure_;
    bool checksummed_ = false;
    // This opening among all of the process's.
    uint64_t opening_ = 0;
    std::unique_ptr<uint8_t[]> buffer_;
    int64_t length_ = 0;
    // A solid cabinet's entry list, read from its blob, and where the list
    // ends in the blob's inflated data.
    std::unique_ptr<SolidReader> solidList_;
    int64_t listEnd_ = 0;
    std::vector<CabinetEntry, plat::LargePageAllocator<CabinetEntry>> entries_;
    // The entries' names, in blocks that never move, so that the list grows
    // by copying plain records and a name costs no allocation of its own.
    std::vector<std::unique_ptr<char[]>> nameBlocks_;
    size_t nameBlockUsed_ = 0;
    // Each payload name's last entry; the names are views of entries_.
    std::unordered_map<std::string_view, int> lastEntryByName_;
};
