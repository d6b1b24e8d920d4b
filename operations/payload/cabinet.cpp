#include "operations/payload/cabinet.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <climits>
#include <cstring>
#include <new>
#include <string_view>
#include <vector>

#include "operations/payload/piece_deflate.h"
#include "operations/payload/solid_compression.h"
#include "operations/payload/solid_list_index.h"
#include "operations/payload/solid_reader.h"
#include "platform/errors.h"
#include "platform/platform.h"
#include "platform/threads.h"
#include "utility/adler32.h"
#include "utility/buffer_pool.h"
#include "utility/console.h"
#include "utility/md5.h"
#include "utility/relay.h"

namespace {

// A per-file entry's stored bytes are read in pieces of at most this size,
// so that inflating a large file never holds its stored bytes whole.
constexpr uint32_t kReadPiece = 1u << 20;
// The header walk reads the file in windows of this size: a list of many
// small files costs few reads.
constexpr int64_t kWalkWindow = int64_t{1} << 18;
// A per-file entry's stored bytes are a zlib stream. Its deflate data is
// inflated raw once its head is looked at, and what it inflates to is checked
// against the entry's MD5; in a payload that the setup's checksum covers, the
// stream's own Adler-32 is enough (its trailer, checked here, where the sum is
// faster than zlib's own).
constexpr int kRawDeflateWindowBits = -MAX_WBITS;
// The stored bytes of the entries of a per-file list are read a window of
// this size at a time, on each thread: an entry of a few KB then costs no
// read call of its own.
constexpr int64_t kStoredWindow = int64_t{256} << 10;

// Each opening of a cabinet, so that a window read from one is never taken
// for another's.
std::atomic<uint64_t> lastOpening{0};

void logLine(PConsole* log, const char* format, ...) KUTILS_PRINTF(2, 3);

void logLine(PConsole* log, const char* format, ...) {
    if (!log) return;
    va_list args;
    va_start(args, format);
    log->printfV(format, args);
    va_end(args);
}

// A name field that may lack its NUL, read within the field.
std::string_view fieldText(const char* field, size_t size) { return {field, strnlen(field, size)}; }

// Bytes a thread keeps for its next entry, each use writing them before it
// reads them: they grow uncleared, since clearing a fresh thread's megabyte
// cost an install of a few files as much processor time as inflating them.
class ThreadBytes {
public:
    // Room for at least count bytes; what they held is lost when they grow.
    uint8_t* room(size_t count) {
        if (static_cast<size_t>(bytes_.size) < count) bytes_ = BufferPool::allocate(count);
        return bytes_.data;
    }

private:
    RefBuffer<> bytes_;
};

// The stored bytes read on this thread, kept for its next entry.
ThreadBytes& threadReadPiece() {
    thread_local ThreadBytes piece;
    return piece;
}

// The window of stored bytes this thread read last: the held bytes from
// start of the cabinet of that opening.
struct StoredWindow {
    uint64_t opening = 0;
    int64_t start = 0;
    int64_t held = 0;
    ThreadBytes bytes;
};

StoredWindow& threadStoredWindow() {
    thread_local StoredWindow window;
    return window;
}

// The piece an entry given in pieces is inflated into on this thread.
uint8_t* threadInflatePiece() {
    thread_local ThreadBytes piece;
    return piece.room(static_cast<size_t>(kCabinetPieceBytes));
}

// A raw inflater kept on this thread from one entry to the next: its state
// and window cost an allocation and fresh pages per entry otherwise, as much
// processor time as a small entry's inflating. Null when zlib has no memory.
z_stream* threadInflater() {
    struct Inflater {
        Inflater() { ready = inflateInit2(&stream, kRawDeflateWindowBits) == Z_OK; }
        ~Inflater() {
            if (ready) inflateEnd(&stream);
        }
        Inflater(const Inflater&) = delete;
        Inflater& operator=(const Inflater&) = delete;

        z_stream stream{};
        bool ready = false;
    };
    thread_local Inflater inflater;
    if (!inflater.ready || inflateReset(&inflater.stream) != Z_OK) return nullptr;
    // The reset keeps what the last entry left of its input and room.
    inflater.stream.next_in = nullptr;
    inflater.stream.avail_in = 0;
    inflater.stream.next_out = nullptr;
    inflater.stream.avail_out = 0;
    return &inflater.stream;
}

// A buffer for count bytes: the one bytes holds when nothing else shares it
// and it has the room (reuse then says so), else a new one that a pool of
// buffers can keep once it is given back; empty when the memory cannot be
// had, as a size the setup claims is no cause to end the program.
RefBuffer<> bufferFor(RefBuffer<>& bytes, int64_t count, bool mayReuse, bool& reused) {
    reused = mayReuse && bytes.counter && bytes.counter->count == 1 && bytes.size >= count;
    if (reused) return std::move(bytes);
    try {
        return BufferPool::allocate(static_cast<size_t>(count));
    } catch (const std::bad_alloc&) {
        return RefBuffer<>();
    }
}

// The pieces in flight between the thread that inflates an entry and the
// threads that take them.
constexpr size_t kRelaySlots = 4;

}  // namespace

Cabinet::Cabinet() = default;

Cabinet::~Cabinet() = default;

void Cabinet::Clear() {
    opening_ = ++lastOpening;
    checksummed_ = false;
    file_.reset();
    start_ = 0;
    {
        const std::lock_guard<std::mutex> lock(readFailureMutex_);
        readFailure_.clear();
    }
    buffer_.reset();
    length_ = 0;
    solidList_.reset();
    listEnd_ = 0;
    entries_.clear();
    lastEntryByName_.clear();
    nameBlocks_.clear();
    nameBlockUsed_ = 0;
}

int Cabinet::Open(const char* path, int64_t offset, PConsole* log, bool checksummed) {
    Clear();
    std::unique_ptr<plat::File> file;
    if (!path || plat::current().files().open(path, plat::kAccessRead, plat::Disposition::openExisting, file) != 0) {
        logLine(log, "ERROR: Failed to open %s for decompressing!", path ? path : "");
        return -2;
    }
    int64_t fileSize = 0;
    if (file->getSize(fileSize) != 0) return -4;
    if (offset < 0 || offset > fileSize) return -3;
    const int64_t length = fileSize - offset;
    logLine(log, "Initalizing memory for the compressed cabinet (%lld B)", static_cast<long long>(length));
    logLine(log, "Seeking file offset %lld", static_cast<long long>(offset));
    logLine(log, "Reading compressed cabinet into memory");
    file_ = std::move(file);
    start_ = offset;
    length_ = length;
    checksummed_ = checksummed;
    const int result = OpenList(log);
    if (result != 0) Clear();
    return result;
}

int Cabinet::OpenBytes(const uint8_t* data, int64_t length, PConsole* log) {
    Clear();
    if (length < 0 || length > INT32_MAX) return -10;
    buffer_.reset(new (std::nothrow) uint8_t[static_cast<size_t>(std::max<int64_t>(length, 1))]);
    if (!buffer_) return -10;
    if (length > 0) std::memcpy(buffer_.get(), data, static_cast<size_t>(length));
    length_ = length;
    const int result = OpenList(log);
    if (result != 0) Clear();
    return result;
}

bool Cabinet::ReadCabinet(int64_t position, uint8_t* into, int64_t count, bool willBeTriedAgain) const {
    if (position < 0 || count < 0 || count > length_ - position) return false;
    if (!file_) {
        std::memcpy(into, buffer_.get() + position, static_cast<size_t>(count));
        return true;
    }
    if (count > UINT32_MAX) return false;
    uint32_t done = 0;
    if (const int error = file_->readAt(into, static_cast<uint32_t>(count), start_ + position, done)) {
        if (willBeTriedAgain) return false;
        const std::lock_guard<std::mutex> lock(readFailureMutex_);
        if (readFailure_.empty()) readFailure_ = plat::errorText(error);
        return false;
    }
    return done == count;
}

std::string Cabinet::ReadFailure() const {
    const std::lock_guard<std::mutex> lock(readFailureMutex_);
    return readFailure_;
}

bool Cabinet::ReadList(int64_t position, uint8_t* into, int64_t count) const {
    return solidList_ ? solidList_->Read(position, into, count) : ReadCabinet(position, into, count);
}

int Cabinet::OpenList(PConsole* log) {
    logLine(log, "Checking compressed cabinet version compatibility");
    uint8_t head[sizeof(CabinetHeader) + sizeof(SolidHDHeader)];
    const int64_t headLength = std::min<int64_t>(length_, sizeof head);
    if (headLength < static_cast<int64_t>(sizeof(CabinetHeader)) || !ReadCabinet(0, head, headLength)) return -4;
    CabinetHeader header;
    std::memcpy(&header, head, sizeof header);
    if (header.magic1 != kCabinetMagic1) return -5;
    if (header.magic2 != kCabinetMagic2) return -6;
    if (header.magic3 != kCabinetMagic3) return -7;
    logLine(log, "Starting decompression of data ...");
    const bool solidHead = headLength == static_cast<int64_t>(sizeof head);
    bool listed = false;
    if (SolidDecompressor* decompressor = solidHead ? CreateSolidDecompressor(head + sizeof header) : nullptr) {
        DeleteSolidDecompressor(decompressor);
        const int result = OpenSolid(log, listed);
        if (result != 0) return result;
    }
    logLine(log, "Finished decompression. Initializing file headers ...");
    const int result = listed ? 0 : ReadEntries();
    if (result != 0) return result;
    logLine(log, "Finished file headers initialization.");
    return 0;
}

// The blob's stripes are read from their starts only: without an index the
// list in it is found by inflating them all once, which notes where headers
// may begin, and an entry's bytes are inflated again when it is extracted.
int Cabinet::OpenSolid(PConsole* log, bool& listed) {
    SolidReader::Settings settings;
    settings.markers = {kCabinetFileTag, kCabinetEndTag};
    settings.markSpan = sizeof(CabinetFileHeader);
    settings.checkOnRead = checksummed_;
    const int64_t blobStart = sizeof(CabinetHeader);
    const SolidBlobRead read = [this](int64_t position, uint8_t* into, int64_t count) {
        return ReadCabinet(blobStart + position, into, count);
    };
    auto reader = std::make_unique<SolidReader>(settings);
    // Every stripe is checked before any change unless the setup's checksum
    // did so already.
    listed = checksummed_ && reader->OpenTable(read, length_ - blobStart) == 0 && ListFromIndex(*reader);
    const int result = listed ? 0 : reader->Open(read, length_ - blobStart);
    if (result != 0) {
        logLine(log, "ERROR: The solid compressor failed with decompressing the data!");
        return result;
    }
    listEnd_ = listed ? reader->LastStripeStart() : reader->Length();
    solidList_ = std::move(reader);
    return 0;
}

bool Cabinet::ListFromIndex(SolidReader& reader) {
    const int64_t indexStart = reader.LastStripeStart();
    const int64_t indexLength = reader.Length() - indexStart;
    uint8_t head[64];
    const int64_t headLength = std::min<int64_t>(indexLength, sizeof head);
    // An index is shorter than the list it indexes: a longer last stripe is
    // the list's own, not worth inflating to look.
    if (indexStart <= 0 || indexLength > indexStart || !reader.Read(indexStart, head, headLength) ||
        !OpensSolidListIndex(head, static_cast<size_t>(headLength)))
        return false;
    SolidListIndex index;
    try {
        std::vector<uint8_t> bytes(static_cast<size_t>(indexLength));
        std::memcpy(bytes.data(), head, static_cast<size_t>(headLength));
        // Its stripe's sum is checked as the read reaches the stripe's end.
        if (!reader.Read(indexStart + headLength, bytes.data() + headLength, indexLength - headLength) ||
            !ReadSolidListIndex(bytes.data(), bytes.size(), index) || index.listLength != indexStart ||
            !reader.SetResumePoints(index.resumePoints))
            return false;
        entries_.reserve(index.entries.size());
        int64_t position = 0;
        for (const SolidIndexEntry& indexed : index.entries) {
            CabinetEntry& entry = entries_.emplace_back();
            entry.position = position;
            entry.uncompressedSize = indexed.size;
            entry.storedSize = indexed.size;
            std::memcpy(entry.digest, indexed.digest, sizeof entry.digest);
            entry.payloadName = KeepName(indexed.payloadName);
            entry.installedName = KeepName(indexed.installedName);
            position += static_cast<int64_t>(sizeof(CabinetFileHeader)) + indexed.size;
        }
    } catch (const std::bad_alloc&) {
        entries_.clear();
        nameBlocks_.clear();
        nameBlockUsed_ = 0;
        return false;
    }
    IndexNames();
    return true;
}

int Cabinet::ReadEntries() {
    // A list in a file is read a window at a time.
    std::vector<uint8_t> window;
    int64_t windowStart = 0;
    const auto headerAt = [&](int64_t position, CabinetFileHeader& header) {
        const int64_t size = sizeof header;
        if (solidList_) {
            uint8_t* into = reinterpret_cast<uint8_t*>(&header);
            return solidList_->Marked(position, into) || ReadList(position, into, size);
        }
        if (!file_) return ReadCabinet(position, reinterpret_cast<uint8_t*>(&header), size);
        const int64_t windowEnd = windowStart + static_cast<int64_t>(window.size());
        if (position < windowStart || position + size > windowEnd) {
            window.resize(static_cast<size_t>(std::min(std::max(kWalkWindow, size), length_ - position)));
            windowStart = position;
            if (!ReadCabinet(position, window.data(), static_cast<int64_t>(window.size()))) return false;
        }
        std::memcpy(&header, window.data() + (position - windowStart), sizeof header);
        return true;
    };
    // A solid list starts the inflated data; a per-file one follows the
    // cabinet's header.
    int64_t position = IsSolid() ? 0 : static_cast<int64_t>(sizeof(CabinetHeader));
    // Every header of a solid list was noted (with the end's and any marker
    // word in the files' bytes), unless the notes ran out of room.
    if (IsSolid()) entries_.reserve(solidList_->MarkedCount());
    const int64_t listEnd = IsSolid() ? solidList_->Length() : length_;
    const int64_t headerSize = sizeof(CabinetFileHeader);
    for (;;) {
        if (listEnd - position < headerSize) return -8;
        CabinetFileHeader header;
        if (!headerAt(position, header)) return -4;
        if (header.tag == kCabinetEndTag) {
            IndexNames();
            return 0;
        }
        if (header.tag != kCabinetFileTag || header.storedSize < 0) return -8;
        if (listEnd - position - headerSize < header.storedSize) return -8;
        CabinetEntry& entry = entries_.emplace_back();
        entry.position = position;
        entry.uncompressedSize = header.uncompressedSize;
        entry.storedSize = header.storedSize;
        std::memcpy(entry.digest, header.digest, sizeof entry.digest);
        entry.payloadName = KeepName(fieldText(header.payloadName, sizeof header.payloadName));
        entry.installedName = KeepName(fieldText(header.installedName, sizeof header.installedName));
        position += headerSize + header.storedSize;
    }
}

std::string_view Cabinet::KeepName(std::string_view text) {
    // Room for many of the longest names a header holds.
    constexpr size_t kNameBlockBytes = size_t{64} << 10;
    static_assert(kNameBlockBytes > sizeof(CabinetFileHeader));
    if (nameBlocks_.empty() || kNameBlockBytes - nameBlockUsed_ < text.size() + 1) {
        nameBlocks_.push_back(std::make_unique<char[]>(kNameBlockBytes));
        nameBlockUsed_ = 0;
    }
    char* const kept = nameBlocks_.back().get() + nameBlockUsed_;
    std::memcpy(kept, text.data(), text.size());
    kept[text.size()] = '\0';
    nameBlockUsed_ += text.size() + 1;
    return {kept, text.size()};
}

// An install looks up every entry by name, so a walk of the list per lookup
// would grow with the square of the entry count.
void Cabinet::IndexNames() {
    lastEntryByName_.reserve(entries_.size());
    for (size_t index = 0; index < entries_.size(); ++index)
        lastEntryByName_[entries_[index].payloadName] = static_cast<int>(index);
}

int Cabinet::FindEntry(const char* payloadName) const {
    if (!payloadName) return -1;
    const auto found = lastEntryByName_.find(payloadName);
    return found == lastEntryByName_.end() ? -1 : found->second;
}

// The entry's stored bytes when they fit a window: from this thread's
// window, read anew from the entry on when it does not hold them; null when
// they do not fit or cannot be read so.
const uint8_t* Cabinet::WindowedStored(const CabinetEntry& entry) const {
    const int64_t position = entry.position + static_cast<int64_t>(sizeof(CabinetFileHeader));
    const int64_t count = entry.storedSize;
    if (!file_ || count > kStoredWindow) return nullptr;
    StoredWindow& window = threadStoredWindow();
    uint8_t* const bytes = window.bytes.room(static_cast<size_t>(kStoredWindow));
    if (window.opening == opening_ && position >= window.start && position + count <= window.start + window.held)
        return bytes + (position - window.start);
    const int64_t length = std::min(kStoredWindow, length_ - position);
    window.opening = 0;
    // A file cut short since it was opened fails here, and the entry's own
    // read then tells.
    if (!ReadCabinet(position, bytes, length, true)) return nullptr;
    window.opening = opening_;
    window.start = position;
    window.held = length;
    return bytes;
}

// One zlib stream of at most room bytes: its length, or -1 when it does not
// end there, or -2 when sink stopped. Without a sink it inflates into out,
// which holds room bytes; with one, into out's outSize bytes a piece at a
// time, each handed to sink. Its stored bytes are read a piece at a time from
// the file, into this thread's kept buffer, or a window at a time for small
// entries; a file cut short since it was opened fails the entry. check, when
// given, gets the stream's Adler-32 from its trailer, which must end the
// stored bytes.
int64_t Cabinet::InflateStored(const CabinetEntry& entry, uint8_t* out, int64_t outSize, int64_t room,
                               const PieceSink* sink, uint32_t* check) const {
    z_stream* const inflater = threadInflater();
    if (!inflater) return -1;
    z_stream& stream = *inflater;
    const int64_t storedStart = entry.position + static_cast<int64_t>(sizeof(CabinetFileHeader));
    int64_t position = storedStart;
    int64_t left = entry.storedSize;
    const uint8_t* windowed = WindowedStored(entry);
    ThreadBytes& piece = threadReadPiece();
    int64_t handedOn = 0;
    stream.next_out = out;
    stream.avail_out = static_cast<uInt>(std::min(outSize, room));
    // Hands out's piece to sink; false when sink stopped.
    const auto handOn = [&] {
        const int64_t length = stream.next_out - out;
        if (length == 0) return true;
        if (!(*sink)(out, static_cast<size_t>(length))) return false;
        handedOn += length;
        stream.next_out = out;
        stream.avail_out = static_cast<uInt>(std::min(outSize, room - handedOn));
        return true;
    };
    int status = Z_OK;
    bool stopped = false;
    bool headPassed = false;
    while (status == Z_OK) {
        if (stream.avail_in == 0) {
            if (left == 0) break;
            const int64_t count = file_ && !windowed ? std::min<int64_t>(left, kReadPiece) : left;
            if (windowed) {
                stream.next_in = const_cast<uint8_t*>(windowed);
            } else if (file_) {
                uint8_t* const read = piece.room(static_cast<size_t>(count));
                if (!ReadCabinet(position, read, count)) break;
                stream.next_in = read;
            } else {
                stream.next_in = buffer_.get() + position;
            }
            stream.avail_in = static_cast<uInt>(count);
            position += count;
            left -= count;
            // The first read holds the head whole, unless the stream is
            // shorter than a head.
            if (!headPassed) {
                if (stream.avail_in < kZlibHeadSize || !OpensZlibStream(stream.next_in)) break;
                stream.next_in += kZlibHeadSize;
                stream.avail_in -= kZlibHeadSize;
                headPassed = true;
            }
        }
        if (sink && stream.avail_out == 0 && !handOn()) {
            stopped = true;
            break;
        }
        // Inflated whole in one call, with the last of the stored bytes,
        // zlib neither allocates a window nor copies the bytes into it.
        status = inflate(&stream, !sink && left == 0 ? Z_FINISH : Z_NO_FLUSH);
    }
    if (sink && status == Z_STREAM_END && !handOn()) stopped = true;
    int64_t length = status == Z_STREAM_END ? static_cast<int64_t>(stream.total_out) : -1;
    if (length >= 0 && check) {
        const int64_t trailerAt = storedStart + static_cast<int64_t>(kZlibHeadSize + stream.total_in);
        uint8_t trailer[kZlibTrailerSize];
        const auto trailerSize = static_cast<int64_t>(kZlibTrailerSize);
        bool read = trailerAt + trailerSize == storedStart + entry.storedSize;
        if (read && windowed) {
            std::memcpy(trailer, windowed + (trailerAt - storedStart), sizeof trailer);
        } else if (read) {
            read = ReadCabinet(trailerAt, trailer, trailerSize);
        }
        if (read) {
            *check = ReadZlibTrailer(trailer);
        } else {
            length = -1;
        }
    }
    return stopped ? -2 : length;
}

int64_t Cabinet::RoomFor(const CabinetEntry& entry) const {
    const int64_t uncompressedSize = entry.uncompressedSize;
    const int64_t storedSize = entry.storedSize;
    if (uncompressedSize < 0) return -1;
    if (IsSolid() && storedSize != uncompressedSize) return -1;
    // A stream is given the claimed size and some bytes more of room, but
    // never more than it could inflate to.
    const int64_t room =
        IsSolid() ? uncompressedSize
                  : std::min(uncompressedSize + kInflateSlack, storedSize * kMaxInflateRatio + kInflateSlack);
    return room + 1 > INT_MAX ? -1 : room;
}

int Cabinet::ExtractEntry(int index, int* size, RefBuffer<>& bytes, uint8_t* digest) {
    return ExtractInto(index, size, bytes, digest, false);
}

int Cabinet::ExtractInto(int index, int* size, RefBuffer<>& bytes, uint8_t* digest, bool mayReuse) const {
    if (size) *size = 0;
    if (index < 0 || index >= EntryCount()) return -1;
    const CabinetEntry& entry = entries_[static_cast<size_t>(index)];
    const int64_t room = RoomFor(entry);
    if (room < 0) return -1;
    bool reused = false;
    RefBuffer<> contents = bufferFor(bytes, room + 1, mayReuse, reused);
    if (!contents.data) return -1;
    const auto fail = [&] {
        if (reused) bytes = std::move(contents);
        return -1;
    };
    int64_t length = room;
    uint32_t storedCheck = 0;
    const bool bySum = SumsSuffice();
    if (IsSolid()) {
        if (!ReadSolidFrame(entry, true) ||
            !ReadList(entry.position + static_cast<int64_t>(sizeof(CabinetFileHeader)), contents.data, room) ||
            !ReadSolidFrame(entry, false))
            return fail();
    } else {
        length = InflateStored(entry, contents.data, room, room, nullptr, bySum ? &storedCheck : nullptr);
        if (length < 0) return fail();
    }
    // Inflating checks the stream, not that the bytes are those the packer
    // read. The setup's checksum vouched for that before the run, and the
    // stream's sum tells whether the setup changed since; nothing else covers
    // a payload read without the setup's checksum.
    if (bySum) {
        // A solid list's stripes are checked as they are inflated.
        if (!IsSolid() && KUtils::adler32(1, contents.data, static_cast<size_t>(length)) != storedCheck) return fail();
    } else {
        uint8_t found[sizeof entry.digest];
        KUtils::md5(contents.data, static_cast<uint32_t>(length), found);
        if (std::memcmp(found, entry.digest, sizeof found) != 0) return fail();
    }
    contents.data[length] = 0;
    if (size) *size = static_cast<int>(length);
    bytes = std::move(contents);
    if (digest) std::memcpy(digest, entry.digest, sizeof entry.digest);
    return 0;
}

int Cabinet::Extract(const char* name, int* size, RefBuffer<>& bytes, uint8_t* digest) {
    int length = 0;
    if (ExtractInto(FindEntry(name), &length, bytes, digest, false) != 0) return -1;
    if (size) *size = length;
    return 0;
}

int Cabinet::ExtractReusing(const char* name, int* size, RefBuffer<>& bytes, uint8_t* digest) {
    int length = 0;
    if (ExtractInto(FindEntry(name), &length, bytes, digest, true) != 0) return -1;
    if (size) *size = length;
    return 0;
}

int Cabinet::ProducePieces(const CabinetEntry& entry, int64_t room, const PieceSink& sink, uint32_t* check) const {
    uint8_t* const piece = threadInflatePiece();
    if (!IsSolid()) {
        const int64_t length = InflateStored(entry, piece, kCabinetPieceBytes, room, &sink, check);
        return length < 0 ? static_cast<int>(length) : 0;
    }
    const int64_t start = entry.position + static_cast<int64_t>(sizeof(CabinetFileHeader));
    if (!ReadSolidFrame(entry, true)) return -1;
    for (int64_t done = 0; done < room;) {
        const int64_t count = std::min(room - done, kCabinetPieceBytes);
        if (!ReadList(start + done, piece, count)) return -1;
        if (!sink(piece, static_cast<size_t>(count))) return -2;
        done += count;
    }
    return ReadSolidFrame(entry, false) ? 0 : -1;
}

// With the setup checksummed, a solid entry is read from its header on, and
// the last one up to the list's end, so that reads in the list's order take
// every stripe to its end, where its sum is checked: before, the entry's
// header, which must say what the entry was listed with (from an index, the
// list's own header is seen first here); after, for the last entry, what
// follows it up to a header's size, an end header when that is all.
bool Cabinet::ReadSolidFrame(const CabinetEntry& entry, bool before) const {
    if (!checksummed_) return true;
    CabinetFileHeader header;
    const auto headerSize = static_cast<int64_t>(sizeof header);
    if (before) {
        return ReadList(entry.position, reinterpret_cast<uint8_t*>(&header), headerSize) &&
               header.tag == kCabinetFileTag && header.uncompressedSize == entry.uncompressedSize &&
               header.storedSize == entry.storedSize &&
               std::memcmp(header.digest, entry.digest, sizeof header.digest) == 0 &&
               fieldText(header.installedName, sizeof header.installedName) == entry.installedName &&
               fieldText(header.payloadName, sizeof header.payloadName) == entry.payloadName;
    }
    if (&entry != &entries_.back()) return true;
    const int64_t end = entry.position + headerSize + entry.storedSize;
    const int64_t rest = listEnd_ - end;
    return rest > headerSize ||
           (ReadList(end, reinterpret_cast<uint8_t*>(&header), rest) && header.tag == kCabinetEndTag);
}

int Cabinet::ProducePiecesToEach(const CabinetEntry& entry, int64_t room, const std::vector<PieceSink>& sinks,
                                 uint32_t* check) const {
    return ProducePieces(
        entry, room,
        [&](const uint8_t* piece, size_t length) {
            return std::all_of(sinks.begin(), sinks.end(), [&](const PieceSink& sink) { return sink(piece, length); });
        },
        check);
}

// The pieces are made on a thread of their own and each sink is given them
// on a thread of its own, the last on this one, so that inflating the next
// piece overlaps what every sink does with this one.
int Cabinet::ProducePiecesAlongside(const CabinetEntry& entry, int64_t room, const std::vector<PieceSink>& sinks,
                                    uint32_t* check) const {
    // Every sink is given every piece; a slot is filled again once each took it.
    Relay relay(kRelaySlots, sinks.size());
    std::vector<uint8_t> slots[kRelaySlots];
    // The sink of taker on its own thread; false when it stopped, which stops the relay.
    const auto drain = [&](size_t taker) {
        uint64_t item = 0;
        while (relay.take(taker, item)) {
            const std::vector<uint8_t>& slot = slots[item % kRelaySlots];
            if (!sinks[taker](slot.data(), slot.size())) {
                relay.stop();
                return false;
            }
            relay.done(taker, item);
        }
        return !relay.stopped();
    };
    int made = -1;
    std::vector<plat::WorkerThread> helpers(sinks.size());
    // The takers first: until the maker starts, none is given a piece.
    bool started = true;
    for (size_t taker = 0; started && taker + 1 < sinks.size(); ++taker)
        started = helpers[taker].start([&, taker] { drain(taker); });
    started = started && helpers.back().start([&] {
        made = ProducePieces(
            entry, room,
            [&](const uint8_t* piece, size_t length) {
                uint64_t item = 0;
                if (!relay.claim(item)) return false;
                // The slot is the maker's alone until it is made.
                slots[item % kRelaySlots].assign(piece, piece + length);
                relay.made(item);
                return true;
            },
            check);
        relay.finish();
    });
    if (!started) {
        relay.stop();
        for (plat::WorkerThread& helper : helpers) helper.join();
        return ProducePiecesToEach(entry, room, sinks, check);
    }
    const bool taken = drain(sinks.size() - 1);
    for (plat::WorkerThread& helper : helpers) helper.join();
    return taken ? made : -2;
}

int Cabinet::ExtractInPieces(const char* name, const PieceSink& sink) {
    const int index = FindEntry(name);
    if (index < 0) return -1;
    const CabinetEntry& entry = entries_[static_cast<size_t>(index)];
    const int64_t room = RoomFor(entry);
    if (room < 0) return -1;
    const bool bySum = SumsSuffice();
    MD5Context hash;
    hash.init();
    uint32_t sum = 1;
    const PieceSink hashed = [&](const uint8_t* piece, size_t length) {
        if (bySum) {
            if (!IsSolid()) sum = KUtils::adler32(sum, piece, length);
        } else {
            hash.update(piece, static_cast<uint32_t>(length));
        }
        return true;
    };
    const std::vector<PieceSink> sinks = {hashed, sink};
    uint32_t storedCheck = 0;
    uint32_t* check = bySum ? &storedCheck : nullptr;
    const int given = room > kCabinetPieceBytes ? ProducePiecesAlongside(entry, room, sinks, check)
                                                : ProducePiecesToEach(entry, room, sinks, check);
    if (given != 0) return given;
    if (bySum) return IsSolid() || sum == storedCheck ? 0 : -1;
    uint8_t found[sizeof entry.digest];
    hash.final(found);
    return std::memcmp(found, entry.digest, sizeof found) == 0 ? 0 : -1;
}

int Cabinet::EntrySize(const char* name) {
    const int index = FindEntry(name);
    return index < 0 ? -1 : entries_[static_cast<size_t>(index)].uncompressedSize;
}

int64_t Cabinet::LeadIn(const char* name) const {
    const int index = FindEntry(name);
    if (index < 0 || !IsSolid()) return 0;
    const CabinetEntry& entry = entries_[static_cast<size_t>(index)];
    // Checksummed, a read starts at the entry's header.
    const int64_t start = entry.position + (checksummed_ ? 0 : static_cast<int64_t>(sizeof(CabinetFileHeader)));
    return solidList_->LeadIn(start);
}

// A per-file entry is checked whole before it is given.
bool Cabinet::GivenBytesHold() { return !solidList_ || solidList_->FinishChecks(); }

int Cabinet::InstalledName(const char* name, char* buffer, int size) {
    const int index = FindEntry(name);
    if (index < 0 || !buffer) return -1;
    const std::string_view installed = entries_[static_cast<size_t>(index)].installedName;
    if (static_cast<int64_t>(installed.size()) >= size) return -1;
    std::memcpy(buffer, installed.data(), installed.size());
    buffer[installed.size()] = 0;
    return 0;
}
