#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "operations/payload/solid_compression.h"
#include "operations/payload/solid_list_index.h"

// Reads the inflated data of a SolidHD blob at any place without holding it
// whole, so that a solid payload costs memory by its reads, not its size.
// Opening inflates every stripe once, side by side, to check it; on the way
// it keeps, every so often, what a stripe's stream needs to resume there
// (where its input stands, its pending bits and the 32 KiB it inflated last),
// and it notes where given marker words begin. An opening of the table alone
// takes resume points from its caller instead. A read resumes at the nearest
// such point, or goes on from where an earlier read of the stripe stopped
// when that is nearer, so reads that follow the data's order inflate each
// byte about once. Reads may run side by side on several threads.
class SolidReader {
public:
    // Called from several threads at once, by Open and by reads.
    using BlobReader = SolidBlobRead;

    struct Settings {
        // The inflated bytes between two resume points of a stripe; 0 spaces
        // them so that the whole data has at most kMaxCheckpoints, at least
        // kMinCheckpointSpacing apart.
        int64_t checkpointSpacing = 0;
        // Little-endian words whose places the opening notes, with markSpan
        // bytes from each place on.
        std::vector<uint32_t> markers;
        int32_t markSpan = 0;
        // The most bytes kept for noted places (their spans packed: runs of
        // zeros take two bytes), shared out evenly among the stripes; a
        // stripe notes no place past its share.
        int64_t markBytesLimit = int64_t{16} << 20;
        // Whether reads check the stripes' sums too, so that a blob changed
        // since the opening is caught: a read that inflates past a resume
        // point or to a stripe's end checks the sum there, and FinishChecks
        // checks what reads gave short of the next such place.
        bool checkOnRead = false;
    };

    static constexpr int64_t kMinCheckpointSpacing = int64_t{1} << 20;
    static constexpr int64_t kMaxCheckpoints = 512;

    explicit SolidReader(Settings settings);
    ~SolidReader();
    SolidReader(const SolidReader&) = delete;
    SolidReader& operator=(const SolidReader&) = delete;

    // Reads the head and the stripe table of a blob of blobLength bytes and
    // inflates every stripe: 0, or the code ZlibSolidDecompressor::decompress
    // gives for the same bytes (-26 when the reader's own memory cannot be
    // had). After a failure the reader holds nothing.
    [[nodiscard]] int Open(BlobReader read, int64_t blobLength);
    // Reads the head and the stripe table and inflates nothing, notes no
    // place: reads inflate a stripe from its start, or from the resume points
    // SetResumePoints gives. 0, or a code of Open that needs no inflating
    // (-11, -21 to -25, -27 to -29 for a stream out of place).
    [[nodiscard]] int OpenTable(BlobReader read, int64_t blobLength);
    // After OpenTable, for stripes no read reached yet: resume points whose
    // windows are empty, in increasing order, each inside a stripe and past
    // its head. False, leaving the stripes without any, when one is not.
    [[nodiscard]] bool SetResumePoints(const std::vector<SolidResumePoint>& points);
    // Where the stripe that ends the inflated data begins.
    int64_t LastStripeStart() const;

    // The length of the inflated data.
    int64_t Length() const { return length_; }
    // count bytes of the inflated data from position into `into`: false when
    // they lie outside the data, or the blob can no longer be read or fails
    // to inflate where it did at Open (or, with checkOnRead, the read ends a
    // stripe whose sum no longer holds).
    bool Read(int64_t position, uint8_t* into, int64_t count);
    // How many bytes a read at position inflates before it when no read of
    // its stripe stopped nearer: from the resume point at or before it.
    int64_t LeadIn(int64_t position) const;
    // Whether a marker word begins at position, its markSpan bytes lie in one
    // stripe and the stripe's share left room to note them; into then
    // receives the markSpan bytes.
    bool Marked(int64_t position, uint8_t* into) const;
    // How many places were noted.
    size_t MarkedCount() const { return markCount_; }
    // With checkOnRead, once no read runs: whether every byte that reads
    // gave is covered by a sum that held, inflating on to the next resume
    // point or stripe end where a read stopped short and no other read
    // vouched for the place. False too when a read found a sum that failed
    // or lost a stretch it had given unchecked.
    bool FinishChecks();

private:
    struct Checkpoint;
    struct Stripe;
    struct Cursor;
    struct StripeScan;
    // Where a cursor's given bytes were left unchecked: its stretch from
    // from, a resume point or the stripe's start, to at, and the sum there.
    struct Stop {
        size_t stripe = 0;
        int64_t from = 0;
        int64_t at = 0;
        uint32_t adler = 0;
    };

    void TakeTable(BlobReader read, const SolidTable& table);
    int ScanStripe(size_t index, StripeScan& scan);
    // The resume point of the stripe nearest at or before position; null for
    // the stripe's start.
    const Checkpoint* ResumePoint(size_t stripe, int64_t position) const;
    Cursor* TakeCursor(size_t stripe, int64_t position);
    void ReturnCursor(Cursor* cursor, bool usable);
    bool StartCursor(Cursor& cursor, const Checkpoint* from, size_t stripe);
    bool Feed(Cursor& cursor);
    bool Inflate(Cursor& cursor, uint8_t* into, int64_t count);
    bool SumHolds(const Cursor& cursor) const;
    // The place after the cursor's position where its sum can be checked:
    // its stripe's next resume point, or its end.
    int64_t NextCheck(const Cursor& cursor) const;
    // Notes that the cursor's sum held at its position; false, spoiling the
    // reader, when it did not.
    bool Checked(Cursor& cursor, bool held);
    // Under cursorsLock_: the cursor's unchecked given stretch as a stop, held
    // against the sum a checked read found there when there is one.
    void KeepStop(const Cursor& cursor);
    bool CheckStops(std::vector<Stop> stops);
    size_t StripeAt(int64_t position) const;
    void Clear();

    Settings settings_;
    BlobReader read_;
    int64_t length_ = 0;
    int64_t spacing_ = 0;
    std::vector<Stripe> stripes_;
    // Stripe indexes by their place in the inflated data.
    std::vector<size_t> order_;
    size_t markCount_ = 0;

    std::mutex cursorsLock_;
    std::vector<std::unique_ptr<Cursor>> cursors_;
    uint64_t useClock_ = 0;
    // With checkOnRead, under cursorsLock_: the stops not yet vouched for,
    // and the sums that checked reads found where they began, by stripe and
    // place.
    std::vector<Stop> stops_;
    std::map<std::pair<size_t, int64_t>, uint32_t> foundSums_;
    // A sum failed, or given bytes were lost unchecked.
    std::atomic<bool> spoiled_{false};
};
