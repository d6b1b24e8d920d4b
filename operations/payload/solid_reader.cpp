#include "operations/payload/solid_reader.h"

#include <zlib.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <new>
#include <tuple>
#include <utility>

#include "operations/payload/piece_deflate.h"
#include "platform/threads.h"
#include "utility/adler32.h"
#include "utility/thread_pool.h"

namespace {

// What deflate may refer back to: a stream resumed mid-way needs the bytes it
// inflated last, this many at most.
constexpr int64_t kWindowBytes = 32768;
// Compressed bytes read at a time: by the opening pass, and by a cursor, of
// which a run keeps many.
constexpr int64_t kInputPiece = int64_t{128} << 10;
constexpr int64_t kCursorInputPiece = int64_t{32} << 10;
// Inflated bytes the opening pass holds past the window it keeps.
constexpr int64_t kScanPiece = int64_t{1} << 20;
// Bytes inflated at a time when a read passes over what it does not want.
constexpr int64_t kSkipPiece = int64_t{64} << 10;
// Idle cursors kept for later reads; each holds about 75 KiB. A run that
// takes files from this many places of one stripe in turn still reads on.
constexpr size_t kMaxIdleCursors = 64;

// inflate's output room is 32-bit.
constexpr int64_t kMostOutputPerCall = UINT_MAX;
// A stream's zlib head, without a preset dictionary (the opening refuses
// one), and its check sum at the end.
constexpr auto kZlibHeadBytes = static_cast<int64_t>(kZlibHeadSize);
constexpr auto kZlibCheckBytes = static_cast<int64_t>(kZlibTrailerSize);

// Hands found each place below count where one of the little-endian words
// begins, in increasing order, until it returns false; bytes holds count + 3
// bytes. One pass for all the words: the opening searches everything it
// inflates.
template <typename Found>
void FindWords(const uint8_t* bytes, size_t count, const std::vector<uint32_t>& words, Found&& found) {
    size_t at = 0;
#if defined(__SSE2__)
    constexpr size_t kVector = 16;
    // Each byte of a word in every lane.
    struct Splat {
        __m128i bytes[4];
    };
    std::vector<Splat> splats(words.size());
    for (size_t w = 0; w < words.size(); ++w)
        for (int k = 0; k < 4; ++k) splats[w].bytes[k] = _mm_set1_epi8(static_cast<char>(words[w] >> (8 * k)));
    for (; at + kVector <= count; at += kVector) {
        __m128i shifted[4];
        for (int k = 0; k < 4; ++k) shifted[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at + k));
        __m128i begins = _mm_setzero_si128();
        for (const Splat& splat : splats) {
            const __m128i* word = splat.bytes;
            const __m128i low = _mm_and_si128(_mm_cmpeq_epi8(shifted[0], word[0]), _mm_cmpeq_epi8(shifted[1], word[1]));
            const __m128i high =
                _mm_and_si128(_mm_cmpeq_epi8(shifted[2], word[2]), _mm_cmpeq_epi8(shifted[3], word[3]));
            begins = _mm_or_si128(begins, _mm_and_si128(low, high));
        }
        for (auto mask = static_cast<unsigned>(_mm_movemask_epi8(begins)); mask != 0; mask &= mask - 1)
            if (!found(at + static_cast<size_t>(__builtin_ctz(mask)))) return;
    }
#endif
    for (; at < count; ++at) {
        const uint32_t word = uint32_t{bytes[at]} | uint32_t{bytes[at + 1]} << 8 | uint32_t{bytes[at + 2]} << 16 |
                              uint32_t{bytes[at + 3]} << 24;
        if (std::find(words.begin(), words.end(), word) != words.end() && !found(at)) return;
    }
}

// A noted span is kept with its runs of zeros shortened: a list header's
// names take a few dozen of its 608 bytes. Packed, a span is pairs of a
// zero run's length and a run of literal bytes' length, each one byte, the
// literal bytes following their pair.
constexpr size_t kShortestPackedZeros = 4;
constexpr size_t kLongestPackedRun = 255;

void AppendPacked(const uint8_t* span, size_t size, std::vector<uint8_t>& packed) {
    for (size_t at = 0; at < size;) {
        size_t zeros = 0;
        while (at + zeros < size && zeros < kLongestPackedRun && span[at + zeros] == 0) ++zeros;
        if (zeros < kShortestPackedZeros) zeros = 0;
        at += zeros;
        // Literal bytes up to the next run of zeros worth packing.
        size_t literals = 0;
        size_t run = 0;
        while (at + literals < size && literals < kLongestPackedRun) {
            run = span[at + literals] == 0 ? run + 1 : 0;
            ++literals;
            if (run == kShortestPackedZeros) {
                literals -= run;
                break;
            }
        }
        packed.push_back(static_cast<uint8_t>(zeros));
        packed.push_back(static_cast<uint8_t>(literals));
        packed.insert(packed.end(), span + at, span + at + literals);
        at += literals;
    }
}

void Unpack(const uint8_t* packed, uint8_t* span, size_t size) {
    for (size_t at = 0; at < size;) {
        const size_t zeros = packed[0];
        const size_t literals = packed[1];
        std::memset(span + at, 0, zeros);
        std::memcpy(span + at + zeros, packed + 2, literals);
        at += zeros + literals;
        packed += 2 + literals;
    }
}

}  // namespace

struct SolidReader::Checkpoint {
    int64_t position = 0;  // in the inflated data
    int64_t input = 0;     // the blob's first byte the stream has not taken
    int bits = 0;          // bits of the byte before input the stream still holds
    uint32_t adler = 1;    // the sum of the stripe's bytes before position
    std::vector<uint8_t> window;
};

struct SolidReader::Stripe {
    SolidHDStripe record{};
    // In increasing order; the stripe's start is one too, without an entry.
    std::vector<Checkpoint> checkpoints;
    // The places noted in the stripe in increasing order, each with its
    // markSpan bytes packed in marks from the offset beside it.
    std::vector<int64_t> markPlaces;
    std::vector<uint32_t> markOffsets;
    std::vector<uint8_t> marks;

    int64_t start() const { return record.uncompressedOffset; }
    int64_t end() const { return static_cast<int64_t>(record.uncompressedOffset) + record.uncompressedSize; }
    int64_t inputEnd() const { return static_cast<int64_t>(record.compressedOffset) + record.compressedSize; }
};

// A stripe's stream stopped somewhere, to go on from there.
struct SolidReader::Cursor {
    z_stream stream{};
    bool live = false;
    size_t stripe = 0;
    int64_t position = 0;  // of the next byte it inflates
    int64_t input = 0;     // the next blob byte to read
    int64_t inputEnd = 0;
    uint32_t adler = 1;  // the sum of the stripe's bytes before position
    // With checkOnRead: the bytes before checkedTo are covered by a sum that
    // held, reads took the bytes before givenTo, and the next resume point to
    // check is the stripe's nextCheckpoint-th. found: the sums at the places
    // where reads began since checkedTo, which vouch for other cursors' stops
    // there once a sum after them holds.
    int64_t checkedTo = 0;
    int64_t givenTo = 0;
    size_t nextCheckpoint = 0;
    std::vector<std::pair<int64_t, uint32_t>> found;
    std::unique_ptr<uint8_t[]> piece;
    bool busy = false;
    uint64_t lastUse = 0;

    ~Cursor() { end(); }
    void end() {
        if (live) inflateEnd(&stream);
        live = false;
    }
};

// What the opening pass learns of one stripe.
struct SolidReader::StripeScan {
    int result = 0;
    std::vector<Checkpoint> checkpoints;
    std::vector<int64_t> places;
    std::vector<uint32_t> offsets;
    std::vector<uint8_t> marks;
};

SolidReader::SolidReader(Settings settings) : settings_(std::move(settings)) {}

SolidReader::~SolidReader() = default;

void SolidReader::Clear() {
    read_ = nullptr;
    length_ = 0;
    spacing_ = 0;
    stripes_.clear();
    order_.clear();
    markCount_ = 0;
    cursors_.clear();
    stops_.clear();
    foundSums_.clear();
    spoiled_ = false;
}

void SolidReader::TakeTable(BlobReader read, const SolidTable& table) {
    read_ = std::move(read);
    length_ = table.inflatedLength;
    for (const SolidHDStripe& record : table.stripes) stripes_.push_back({record, {}, {}, {}, {}});
    for (size_t index = 0; index < stripes_.size(); ++index)
        if (stripes_[index].record.uncompressedSize > 0) order_.push_back(index);
    std::sort(order_.begin(), order_.end(),
              [&](size_t a, size_t b) { return stripes_[a].start() < stripes_[b].start(); });
}

int SolidReader::OpenTable(BlobReader read, int64_t blobLength) {
    Clear();
    SolidTable table;
    int result = ReadSolidTable(read, blobLength, table);
    if (result == 0) result = table.streamFault;
    if (result != 0) return result;
    TakeTable(std::move(read), table);
    return 0;
}

bool SolidReader::SetResumePoints(const std::vector<SolidResumePoint>& points) {
    const auto fits = [&](const SolidResumePoint& point) {
        if (point.position <= 0 || point.position >= length_) return false;
        const Stripe& stripe = stripes_[StripeAt(point.position)];
        const std::vector<Checkpoint>& kept = stripe.checkpoints;
        const int64_t after = kept.empty() ? stripe.start() : kept.back().position;
        const int64_t inputAfter = kept.empty() ? stripe.record.compressedOffset + kZlibHeadBytes : kept.back().input;
        return point.position > after && point.input > inputAfter && point.input <= stripe.inputEnd() - kZlibCheckBytes;
    };
    for (const SolidResumePoint& point : points) {
        if (!fits(point)) {
            for (Stripe& stripe : stripes_) stripe.checkpoints.clear();
            return false;
        }
        stripes_[StripeAt(point.position)].checkpoints.push_back({point.position, point.input, 0, point.adler, {}});
    }
    return true;
}

int64_t SolidReader::LastStripeStart() const { return order_.empty() ? 0 : stripes_[order_.back()].start(); }

int SolidReader::Open(BlobReader read, int64_t blobLength) {
    Clear();
    SolidTable table;
    const int checked = ReadSolidTable(read, blobLength, table);
    if (checked != 0) return checked;
    TakeTable(std::move(read), table);
    spacing_ = settings_.checkpointSpacing > 0
                   ? settings_.checkpointSpacing
                   : std::max(kMinCheckpointSpacing, (length_ + kMaxCheckpoints - 1) / kMaxCheckpoints);

    // The stripes before a stream out of place are inflated all the same,
    // since an earlier failing stripe decides the code.
    const size_t scanned = table.firstFaultyStream;
    std::vector<StripeScan> scans(scanned);
    std::atomic<size_t> next{0};
    const auto scanInTurn = [&] {
        for (size_t index = next++; index < scanned; index = next++)
            scans[index].result = ScanStripe(index, scans[index]);
    };
    const size_t workers = std::min<size_t>(scanned, static_cast<size_t>(std::max(1, KUtils::getDefaultThreadCount())));
    // A thread that cannot start leaves its stripes to the others.
    std::vector<plat::WorkerThread> threads(workers > 1 ? workers - 1 : 0);
    for (plat::WorkerThread& thread : threads)
        if (!thread.start(scanInTurn)) break;
    scanInTurn();
    for (plat::WorkerThread& thread : threads) thread.join();

    int result = table.streamFault;
    for (const StripeScan& scan : scans) {
        if (scan.result != 0) {
            result = scan.result;
            break;
        }
    }
    if (result != 0) {
        Clear();
        return result;
    }

    for (size_t index = 0; index < stripes_.size(); ++index) {
        Stripe& stripe = stripes_[index];
        stripe.checkpoints = std::move(scans[index].checkpoints);
        // What the scan's growth left spare would stay for the whole run.
        stripe.markPlaces = std::move(scans[index].places);
        stripe.markPlaces.shrink_to_fit();
        stripe.markOffsets = std::move(scans[index].offsets);
        stripe.markOffsets.shrink_to_fit();
        stripe.marks = std::move(scans[index].marks);
        stripe.marks.shrink_to_fit();
        markCount_ += stripe.markPlaces.size();
    }
    return 0;
}

// Inflates the stripe through a window, noting resume points and marked
// places on the way: 0, -29 when the stream fails or inflates to another
// size than its record's, -26 without memory.
int SolidReader::ScanStripe(size_t index, StripeScan& scan) try {
    const Stripe& stripe = stripes_[index];
    const int64_t span = settings_.markSpan;
    // A place is noted when both its marker word and its span lie in out.
    const int64_t need = std::max<int64_t>(span, sizeof(uint32_t));
    const int64_t keep = std::max(kWindowBytes, need);
    // A share's marks are found by 32-bit offsets.
    const int64_t markShare =
        std::min<int64_t>(settings_.markBytesLimit / static_cast<int64_t>(stripes_.size()), UINT32_MAX);
    std::vector<uint8_t> out(static_cast<size_t>(keep + kScanPiece));
    std::vector<uint8_t> piece(static_cast<size_t>(kInputPiece));
    int64_t base = stripe.start();  // the place of out[0] in the data
    int64_t filled = 0;
    int64_t scannedTo = 0;  // out's first place not yet searched for markers
    int64_t lastCheckpoint = stripe.start();
    // The stream is inflated raw and its check sum taken here, where it is
    // faster than zlib's own.
    uint8_t head[kZlibHeadBytes];
    if (stripe.record.compressedSize < kZlibHeadBytes + kZlibCheckBytes ||
        !read_(stripe.record.compressedOffset, head, kZlibHeadBytes) || !OpensZlibStream(head))
        return -29;
    int64_t input = stripe.record.compressedOffset + kZlibHeadBytes;
    uint32_t adler = 1;

    // Notes the marker places whose span out holds, up to before.
    bool shareFull = false;
    const auto noteMarks = [&](int64_t before) {
        if (span <= 0 || shareFull || before <= scannedTo) return;
        FindWords(out.data() + scannedTo, static_cast<size_t>(before - scannedTo), settings_.markers,
                  [&](size_t offset) {
                      const size_t packedAt = scan.marks.size();
                      const int64_t at = scannedTo + static_cast<int64_t>(offset);
                      AppendPacked(out.data() + at, static_cast<size_t>(span), scan.marks);
                      if (static_cast<int64_t>(scan.marks.size()) > markShare) {
                          scan.marks.resize(packedAt);
                          shareFull = true;
                          return false;
                      }
                      scan.places.push_back(base + at);
                      scan.offsets.push_back(static_cast<uint32_t>(packedAt));
                      return true;
                  });
        scannedTo = before;
    };

    z_stream stream{};
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) return -26;
    int status = Z_OK;
    for (;;) {
        if (stream.avail_in == 0) {
            const int64_t count = std::min(kInputPiece, stripe.inputEnd() - input);
            if (count <= 0 || !read_(input, piece.data(), count)) break;
            stream.next_in = piece.data();
            stream.avail_in = static_cast<uInt>(count);
            input += count;
        }
        if (filled == static_cast<int64_t>(out.size())) {
            noteMarks(filled - need + 1);
            const int64_t dropped = filled - keep;
            std::memmove(out.data(), out.data() + dropped, static_cast<size_t>(keep));
            base += dropped;
            scannedTo -= dropped;
            filled = keep;
        }
        stream.next_out = out.data() + filled;
        stream.avail_out = static_cast<uInt>(static_cast<int64_t>(out.size()) - filled);
        status = inflate(&stream, Z_BLOCK);
        const int64_t before = filled;
        filled = static_cast<int64_t>(out.size()) - stream.avail_out;
        adler = KUtils::adler32(adler, out.data() + before, static_cast<size_t>(filled - before));
        const int64_t position = base + filled;
        if (position > stripe.end()) break;
        if (status != Z_OK) break;
        const bool atBlockStart = (stream.data_type & 128) != 0 && (stream.data_type & 64) == 0;
        if (atBlockStart && position - lastCheckpoint >= spacing_ && position < stripe.end()) {
            Checkpoint checkpoint;
            checkpoint.position = position;
            checkpoint.input = input - stream.avail_in;
            checkpoint.bits = stream.data_type & 7;
            checkpoint.adler = adler;
            const int64_t windowLength = std::min(kWindowBytes, position - stripe.start());
            checkpoint.window.assign(out.begin() + filled - windowLength, out.begin() + filled);
            scan.checkpoints.push_back(std::move(checkpoint));
            lastCheckpoint = position;
        }
    }
    inflateEnd(&stream);
    if (status != Z_STREAM_END || base + filled != stripe.end()) return -29;
    const int64_t checkAt = input - stream.avail_in;
    uint8_t check[kZlibCheckBytes];
    if (checkAt + kZlibCheckBytes > stripe.inputEnd() || !read_(checkAt, check, kZlibCheckBytes) ||
        ReadZlibTrailer(check) != adler)
        return -29;
    noteMarks(filled - need + 1);
    return 0;
} catch (const std::bad_alloc&) {
    return -26;
}

size_t SolidReader::StripeAt(int64_t position) const {
    const auto after = std::upper_bound(order_.begin(), order_.end(), position,
                                        [&](int64_t at, size_t index) { return at < stripes_[index].start(); });
    return *(after - 1);
}

bool SolidReader::Read(int64_t position, uint8_t* into, int64_t count) {
    if (position < 0 || count < 0 || count > length_ - position) return false;
    while (count > 0) {
        const size_t stripe = StripeAt(position);
        const int64_t here = std::min(count, stripes_[stripe].end() - position);
        Cursor* cursor = TakeCursor(stripe, position);
        if (!cursor) return false;
        bool read = Inflate(*cursor, nullptr, position - cursor->position);
        // Another read may have stopped short here.
        if (read && settings_.checkOnRead && cursor->givenTo != position && cursor->checkedTo < position)
            cursor->found.emplace_back(position, cursor->adler);
        read = read && Inflate(*cursor, into, here);
        if (read) cursor->givenTo = cursor->position;
        ReturnCursor(cursor, read);
        if (!read) return false;
        position += here;
        into += here;
        count -= here;
    }
    return true;
}

const SolidReader::Checkpoint* SolidReader::ResumePoint(size_t stripe, int64_t position) const {
    const std::vector<Checkpoint>& checkpoints = stripes_[stripe].checkpoints;
    const auto after = std::upper_bound(checkpoints.begin(), checkpoints.end(), position,
                                        [](int64_t at, const Checkpoint& point) { return at < point.position; });
    return after == checkpoints.begin() ? nullptr : &*(after - 1);
}

int64_t SolidReader::LeadIn(int64_t position) const {
    if (position < 0 || position >= length_) return 0;
    const size_t stripe = StripeAt(position);
    const Checkpoint* from = ResumePoint(stripe, position);
    return position - (from ? from->position : stripes_[stripe].start());
}

// An idle cursor of the stripe at or before position, when none of the
// stripe's resume points is nearer; else a cursor started at the nearest.
SolidReader::Cursor* SolidReader::TakeCursor(size_t stripe, int64_t position) {
    const Checkpoint* from = ResumePoint(stripe, position);
    const int64_t restartAt = from ? from->position : stripes_[stripe].start();

    Cursor* nearest = nullptr;
    Cursor* oldestIdle = nullptr;
    {
        std::lock_guard<std::mutex> lock(cursorsLock_);
        for (const std::unique_ptr<Cursor>& cursor : cursors_) {
            if (cursor->busy) continue;
            if (!oldestIdle || cursor->lastUse < oldestIdle->lastUse) oldestIdle = cursor.get();
            if (cursor->live && cursor->stripe == stripe && cursor->position <= position &&
                cursor->position >= restartAt && (!nearest || cursor->position > nearest->position))
                nearest = cursor.get();
        }
        if (nearest) {
            nearest->busy = true;
            return nearest;
        }
        if (!oldestIdle || cursors_.size() < kMaxIdleCursors) {
            cursors_.push_back(std::make_unique<Cursor>());
            oldestIdle = cursors_.back().get();
        }
        if (oldestIdle->live && oldestIdle->checkedTo < oldestIdle->givenTo) KeepStop(*oldestIdle);
        oldestIdle->busy = true;
    }
    if (StartCursor(*oldestIdle, from, stripe)) return oldestIdle;
    ReturnCursor(oldestIdle, false);
    return nullptr;
}

void SolidReader::ReturnCursor(Cursor* cursor, bool usable) {
    std::lock_guard<std::mutex> lock(cursorsLock_);
    // What it gave unchecked can no longer be vouched for.
    if (!usable && cursor->live && cursor->checkedTo < cursor->givenTo) spoiled_ = true;
    if (!usable) cursor->end();
    cursor->busy = false;
    cursor->lastUse = ++useClock_;
}

bool SolidReader::StartCursor(Cursor& cursor, const Checkpoint* from, size_t stripe) {
    cursor.end();
    const Stripe& own = stripes_[stripe];
    if (!cursor.piece) cursor.piece.reset(new (std::nothrow) uint8_t[kCursorInputPiece]);
    if (!cursor.piece) return false;
    cursor.stream = z_stream{};
    cursor.stripe = stripe;
    cursor.inputEnd = own.inputEnd();
    cursor.checkedTo = from ? from->position : own.start();
    cursor.givenTo = cursor.checkedTo;
    cursor.nextCheckpoint = from ? static_cast<size_t>(from - own.checkpoints.data()) + 1 : 0;
    cursor.found.clear();
    // A raw stream: the opening checked the zlib head and the check sum.
    if (inflateInit2(&cursor.stream, -MAX_WBITS) != Z_OK) return false;
    cursor.live = true;
    if (!from) {
        cursor.position = own.start();
        cursor.input = own.record.compressedOffset + kZlibHeadBytes;
        cursor.adler = 1;
        return true;
    }
    cursor.position = from->position;
    cursor.input = from->input;
    cursor.adler = from->adler;
    if (from->bits > 0) {
        uint8_t last = 0;
        if (!read_(from->input - 1, &last, 1)) return false;
        if (inflatePrime(&cursor.stream, from->bits, last >> (8 - from->bits)) != Z_OK) return false;
    }
    return from->window.empty() ||
           inflateSetDictionary(&cursor.stream, from->window.data(), static_cast<uInt>(from->window.size())) == Z_OK;
}

// Gives the cursor's stream its next compressed piece when it has taken the
// last: false when there is none or it cannot be read.
bool SolidReader::Feed(Cursor& cursor) {
    z_stream& stream = cursor.stream;
    if (stream.avail_in != 0) return true;
    const int64_t length = std::min(kCursorInputPiece, cursor.inputEnd - cursor.input);
    if (length <= 0 || !read_(cursor.input, cursor.piece.get(), length)) return false;
    stream.next_in = cursor.piece.get();
    stream.avail_in = static_cast<uInt>(length);
    cursor.input += length;
    return true;
}

// Inflates count bytes of the cursor's stripe into `into`, or past them when
// into is null. With checkOnRead, the sum is checked at each resume point the
// bytes reach, and bytes that end the stripe end its stream too, whose sum is
// checked.
bool SolidReader::Inflate(Cursor& cursor, uint8_t* into, int64_t count) {
    thread_local std::vector<uint8_t> skipped;
    if (!into && count > 0 && skipped.empty()) skipped.resize(static_cast<size_t>(kSkipPiece));
    z_stream& stream = cursor.stream;
    const bool checking = settings_.checkOnRead;
    const Stripe& own = stripes_[cursor.stripe];
    while (count > 0) {
        if (!Feed(cursor)) return false;
        int64_t room = std::min(count, into ? kMostOutputPerCall : kSkipPiece);
        if (checking) room = std::min(room, NextCheck(cursor) - cursor.position);
        stream.next_out = into ? into : skipped.data();
        stream.avail_out = static_cast<uInt>(room);
        const int status = inflate(&stream, Z_NO_FLUSH);
        const int64_t produced = room - stream.avail_out;
        if (checking)
            cursor.adler = KUtils::adler32(cursor.adler, stream.next_out - produced, static_cast<size_t>(produced));
        cursor.position += produced;
        count -= produced;
        if (into) into += produced;
        if (status == Z_STREAM_END) return count == 0 && (!checking || Checked(cursor, SumHolds(cursor)));
        if (status != Z_OK && !(status == Z_BUF_ERROR && stream.avail_in == 0)) return false;
        if (checking && cursor.position == NextCheck(cursor) && cursor.position != own.end()) {
            const uint32_t expected = own.checkpoints[cursor.nextCheckpoint++].adler;
            if (!Checked(cursor, cursor.adler == expected)) return false;
        }
    }
    if (!checking || cursor.position != own.end()) return true;
    // The stream's end code may follow its last byte: inflated with room
    // for one byte more, which a sound stream never fills.
    for (;;) {
        if (!Feed(cursor)) return false;
        uint8_t beyond = 0;
        stream.next_out = &beyond;
        stream.avail_out = 1;
        const int status = inflate(&stream, Z_NO_FLUSH);
        if (stream.avail_out == 0) return Checked(cursor, false);
        if (status == Z_STREAM_END) return Checked(cursor, SumHolds(cursor));
        if (status != Z_OK && !(status == Z_BUF_ERROR && stream.avail_in == 0)) return false;
    }
}

// Whether the sum after the stream the cursor ended is that of the bytes it
// inflated.
bool SolidReader::SumHolds(const Cursor& cursor) const {
    const int64_t checkAt = cursor.input - cursor.stream.avail_in;
    uint8_t check[kZlibCheckBytes];
    return checkAt + kZlibCheckBytes <= cursor.inputEnd && read_(checkAt, check, kZlibCheckBytes) &&
           ReadZlibTrailer(check) == cursor.adler;
}

int64_t SolidReader::NextCheck(const Cursor& cursor) const {
    const Stripe& stripe = stripes_[cursor.stripe];
    return cursor.nextCheckpoint < stripe.checkpoints.size() ? stripe.checkpoints[cursor.nextCheckpoint].position
                                                             : stripe.end();
}

bool SolidReader::Checked(Cursor& cursor, bool held) {
    if (!held) {
        spoiled_ = true;
        return false;
    }
    cursor.checkedTo = cursor.position;
    if (cursor.found.empty()) return true;
    std::lock_guard<std::mutex> lock(cursorsLock_);
    for (const auto& [at, adler] : cursor.found) {
        const auto vouched = [&, at = at, adler = adler](const Stop& stop) {
            if (stop.stripe != cursor.stripe || stop.at != at) return false;
            if (stop.adler != adler) spoiled_ = true;
            return true;
        };
        stops_.erase(std::remove_if(stops_.begin(), stops_.end(), vouched), stops_.end());
        foundSums_[{cursor.stripe, at}] = adler;
    }
    cursor.found.clear();
    return true;
}

void SolidReader::KeepStop(const Cursor& cursor) {
    const auto found = foundSums_.find({cursor.stripe, cursor.givenTo});
    if (found == foundSums_.end()) {
        stops_.push_back({cursor.stripe, cursor.checkedTo, cursor.givenTo, cursor.adler});
    } else if (found->second != cursor.adler) {
        spoiled_ = true;
    }
}

bool SolidReader::FinishChecks() {
    if (!settings_.checkOnRead) return true;
    std::vector<Cursor*> stoppedShort;
    {
        std::lock_guard<std::mutex> lock(cursorsLock_);
        for (const std::unique_ptr<Cursor>& cursor : cursors_) {
            if (cursor->busy || !cursor->live || cursor->checkedTo >= cursor->givenTo) continue;
            const auto found = foundSums_.find({cursor->stripe, cursor->givenTo});
            if (found != foundSums_.end()) {
                if (found->second != cursor->adler) spoiled_ = true;
                continue;
            }
            cursor->busy = true;
            stoppedShort.push_back(cursor.get());
        }
    }
    // Carried on to their sums, they vouch for stops too.
    for (Cursor* cursor : stoppedShort) {
        const bool checked = Inflate(*cursor, nullptr, NextCheck(*cursor) - cursor->position);
        ReturnCursor(cursor, checked);
    }
    std::vector<Stop> stops;
    {
        std::lock_guard<std::mutex> lock(cursorsLock_);
        stops.swap(stops_);
    }
    return CheckStops(std::move(stops)) && !spoiled_;
}

// Inflates each stretch with stops again, from its start to the place where
// its sum is checked, holding it against each stop's sum on the way: once for
// all the stops of a stretch.
bool SolidReader::CheckStops(std::vector<Stop> stops) {
    std::sort(stops.begin(), stops.end(), [](const Stop& a, const Stop& b) {
        return std::tie(a.stripe, a.from, a.at) < std::tie(b.stripe, b.from, b.at);
    });
    for (size_t first = 0; first < stops.size() && !spoiled_;) {
        const Stop& head = stops[first];
        const Stripe& stripe = stripes_[head.stripe];
        Cursor cursor;
        bool held = StartCursor(cursor, head.from == stripe.start() ? nullptr : ResumePoint(head.stripe, head.from),
                                head.stripe);
        size_t next = first;
        for (; next < stops.size() && stops[next].stripe == head.stripe && stops[next].from == head.from; ++next)
            held =
                held && Inflate(cursor, nullptr, stops[next].at - cursor.position) && cursor.adler == stops[next].adler;
        held = held && Inflate(cursor, nullptr, NextCheck(cursor) - cursor.position);
        if (!held) spoiled_ = true;
        first = next;
    }
    return !spoiled_;
}

bool SolidReader::Marked(int64_t position, uint8_t* into) const {
    if (position < 0 || position >= length_) return false;
    const Stripe& stripe = stripes_[StripeAt(position)];
    const auto found = std::lower_bound(stripe.markPlaces.begin(), stripe.markPlaces.end(), position);
    if (found == stripe.markPlaces.end() || *found != position) return false;
    const uint32_t offset = stripe.markOffsets[static_cast<size_t>(found - stripe.markPlaces.begin())];
    Unpack(stripe.marks.data() + offset, into, static_cast<size_t>(settings_.markSpan));
    return true;
}
