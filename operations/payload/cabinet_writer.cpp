#include "operations/payload/cabinet_writer.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <memory>
#include <new>

#include "operations/payload/cabinet.h"
#include "operations/payload/piece_deflate.h"
#include "operations/payload/solid_compression.h"
#include "operations/payload/solid_list_index.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "platform/threads.h"
#include "utility/adler32.h"
#include "utility/md5.h"

namespace {

void appendBytes(std::vector<uint8_t>& out, const void* data, size_t length) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    out.insert(out.end(), bytes, bytes + length);
}

CabinetHeader cabinetHeader() {
    CabinetHeader header;
    std::memset(&header, 0, sizeof header);
    header.magic1 = kCabinetMagic1;
    header.magic2 = kCabinetMagic2;
    header.magic3 = kCabinetMagic3;
    return header;
}

CabinetFileHeader endOfList() {
    CabinetFileHeader end;
    std::memset(&end, 0, sizeof end);
    end.tag = kCabinetEndTag;
    return end;
}

}  // namespace

CabinetWriter::CabinetWriter(int level, int stripes) : level_(level), stripes_(stripes) {}

int CabinetWriter::Add(const std::string& payloadName, const std::string& installedName, std::string contents) {
    if (payloadName.size() >= sizeof(CabinetFileHeader::payloadName) ||
        installedName.size() >= sizeof(CabinetFileHeader::installedName) || contents.size() > INT32_MAX)
        return -1;
    files_.push_back({payloadName, installedName, std::move(contents)});
    return 0;
}

CabinetFileHeader MakeFileHeader(const std::string& payloadName, const std::string& installedName,
                                 int32_t uncompressedSize, int32_t storedSize, const uint8_t digest[16]) {
    CabinetFileHeader header;
    std::memset(&header, 0, sizeof header);
    header.tag = kCabinetFileTag;
    header.uncompressedSize = uncompressedSize;
    header.storedSize = storedSize;
    std::memcpy(header.digest, digest, sizeof header.digest);
    std::memcpy(header.installedName, installedName.data(), installedName.size());
    std::memcpy(header.payloadName, payloadName.data(), payloadName.size());
    return header;
}

int CabinetWriter::AppendEntry(std::vector<uint8_t>& list, const File& file) {
    uint8_t digest[16];
    KUtils::md5(file.contents.data(), static_cast<uint32_t>(file.contents.size()), digest);
    CabinetFileHeader header =
        MakeFileHeader(file.payloadName, file.installedName, static_cast<int32_t>(file.contents.size()), 0, digest);
    fileBytes_ += static_cast<int64_t>(file.contents.size());
    if (stripes_ > 0) {
        header.storedSize = header.uncompressedSize;
        appendBytes(list, &header, sizeof header);
        appendBytes(list, file.contents.data(), file.contents.size());
        storedBytes_ += static_cast<int64_t>(file.contents.size());
        return 0;
    }
    uLongf storedSize = compressBound(static_cast<uLong>(file.contents.size()));
    if (storedSize > INT32_MAX) return -1;
    const size_t headerAt = list.size();
    list.resize(headerAt + sizeof header + storedSize);
    if (compress2(list.data() + headerAt + sizeof header, &storedSize,
                  reinterpret_cast<const Bytef*>(file.contents.data()), static_cast<uLong>(file.contents.size()),
                  level_) != Z_OK)
        return -1;
    list.resize(headerAt + sizeof header + storedSize);
    header.storedSize = static_cast<int32_t>(storedSize);
    std::memcpy(list.data() + headerAt, &header, sizeof header);
    storedBytes_ += static_cast<int64_t>(storedSize);
    return 0;
}

int CabinetWriter::Write(std::vector<uint8_t>& cabinet) {
    storedBytes_ = 0;
    fileBytes_ = 0;
    const CabinetHeader header = cabinetHeader();
    std::vector<uint8_t> list;
    if (stripes_ == 0) appendBytes(list, &header, sizeof header);
    for (const File& file : files_)
        if (AppendEntry(list, file) != 0) return -1;
    const CabinetFileHeader end = endOfList();
    appendBytes(list, &end, sizeof end);
    if (stripes_ == 0) {
        cabinet = std::move(list);
        return 0;
    }
    if (list.size() > INT32_MAX) return -1;
    std::unique_ptr<SolidCompressor, void (*)(SolidCompressor*)> compressor(CreateSolidCompressor(kSolidMethodZlib),
                                                                            DeleteSolidCompressor);
    int result = compressor->configure(stripes_, level_);
    if (result == 0) result = compressor->append(list.data(), static_cast<int32_t>(list.size()));
    uint8_t* blob = nullptr;
    int32_t blobLength = 0;
    int32_t inflatedLength = 0;
    if (result == 0) result = compressor->compress(&blob, &blobLength, &inflatedLength);
    if (result != 0) return result;
    const std::unique_ptr<uint8_t[]> owned(blob);
    cabinet.clear();
    cabinet.reserve(sizeof header + static_cast<size_t>(blobLength));
    appendBytes(cabinet, &header, sizeof header);
    appendBytes(cabinet, blob, static_cast<size_t>(blobLength));
    return 0;
}

namespace {

// Large enough that priming and flushing each piece cost little of the ratio,
// small enough that a few per worker stay a few MB.
constexpr size_t kPieceSize = size_t{1} << 20;
// One piece being filled or waiting, one being deflated and one waiting to be
// written, per worker.
constexpr size_t kSlotsPerWorker = 3;
// Small files' streams are written in blocks of this size rather than a call each.
constexpr size_t kStagingSize = size_t{4} << 20;

// The most one platform call reads or writes.
constexpr size_t kMostPerCall = size_t{1} << 30;

std::string systemProblem(const std::string& what, int error) { return what + ": " + plat::errorText(error); }

// Buffered writes to a file from a start offset on; bytes already written
// can be patched.
class CabinetOutput {
public:
    CabinetOutput(plat::File& file, int64_t start) : file_(file), flushedTo_(start) { staging_.reserve(kStagingSize); }

    int64_t end() const { return flushedTo_ + static_cast<int64_t>(staging_.size()); }

    std::string append(const void* data, size_t length) {
        appendBytes(staging_, data, length);
        return staging_.size() >= kStagingSize ? flush() : std::string();
    }

    // The length bytes at offset, which lie before end().
    std::string patch(int64_t offset, const void* data, size_t length) {
        const auto* bytes = static_cast<const uint8_t*>(data);
        const size_t written =
            static_cast<size_t>(std::clamp<int64_t>(flushedTo_ - offset, 0, static_cast<int64_t>(length)));
        if (written > 0) {
            if (std::string problem = writeAt(offset, bytes, written); !problem.empty()) return problem;
        }
        std::memcpy(staging_.data() + (offset + static_cast<int64_t>(written) - flushedTo_), bytes + written,
                    length - written);
        return std::string();
    }

    std::string flush() {
        std::string problem = writeAt(flushedTo_, staging_.data(), staging_.size());
        flushedTo_ += static_cast<int64_t>(staging_.size());
        staging_.clear();
        return problem;
    }

private:
    std::string writeAt(int64_t offset, const uint8_t* bytes, size_t length) {
        int64_t position = 0;
        if (const int error = file_.seek(offset, plat::SeekOrigin::begin, position))
            return systemProblem("cannot write the cabinet", error);
        while (length > 0) {
            uint32_t written = 0;
            const auto count = static_cast<uint32_t>(std::min(length, kMostPerCall));
            if (const int error = file_.write(bytes, count, written))
                return systemProblem("cannot write the cabinet", error);
            bytes += written;
            length -= written;
        }
        return std::string();
    }

    plat::File& file_;
    int64_t flushedTo_;
    std::vector<uint8_t> staging_;
};

// A file being packed, open for reading.
class SourceFile {
public:
    explicit SourceFile(const PackSource& source) : source_(source) {}

    // Opens the file, which must still have its listed size.
    std::string open() {
        int64_t size = 0;
        int error = plat::current().files().open(source_.path.c_str(), plat::kAccessRead,
                                                 plat::Disposition::openExisting, file_);
        if (error == 0) error = file_->getSize(size);
        if (error != 0) return systemProblem("cannot read " + source_.path, error);
        return size == source_.size ? std::string() : changed();
    }

    std::string read(uint8_t* into, size_t length, int64_t offset) const {
        while (length > 0) {
            uint32_t got = 0;
            const auto count = static_cast<uint32_t>(std::min(length, kMostPerCall));
            if (const int error = file_->readAt(into, count, offset, got))
                return systemProblem("cannot read " + source_.path, error);
            if (got == 0) return changed();
            into += got;
            length -= got;
            offset += got;
        }
        return std::string();
    }

    std::string changed() const { return source_.path + " changed while it was packed"; }

private:
    const PackSource& source_;
    std::unique_ptr<plat::File> file_;
};

// Fills the pipeline's pieces with the streams' bytes in order, each piece
// primed with the end of the one before it in its stream, or, unprimed, with
// nothing: its stream can then be inflated from the piece on.
class PieceFeeder {
public:
    // The streams that follow one another as the bytes come; more can be
    // begun one at a time.
    PieceFeeder(PiecePipeline& pipeline, std::vector<int64_t> queued, bool primed)
        : pipeline_(pipeline), queued_(std::move(queued)), primed_(primed) {}

    // A stream without bytes is handed over at once.
    void beginStream(int64_t length) {
        remaining_ = length;
        stream_ = streams_++;
        previous_ = nullptr;
        if (length == 0 && acquire()) handOver(true);
    }

    // Room for the stream's next bytes in the piece being filled, no more than
    // the stream has left; null when the run failed or no stream has bytes left.
    uint8_t* room(size_t& available) {
        if (remaining_ == 0 && next_ < queued_.size()) beginStream(queued_[next_++]);
        if (remaining_ == 0 || (!piece_ && !acquire())) return nullptr;
        available = static_cast<size_t>(std::min<int64_t>(pipeline_.pieceSize() - piece_->length, remaining_));
        return piece_->bytes() + piece_->length;
    }

    // Count bytes were put at room; a full piece or the stream's last is handed over.
    void commit(size_t count) {
        piece_->length += count;
        remaining_ -= static_cast<int64_t>(count);
        if (remaining_ == 0 || piece_->length == pipeline_.pieceSize()) handOver(remaining_ == 0);
    }

    // Whether every stream was fed to its end.
    bool complete() const { return remaining_ == 0 && next_ == queued_.size(); }

    bool put(const uint8_t* bytes, size_t length) {
        while (length > 0) {
            size_t available = 0;
            uint8_t* into = room(available);
            if (!into) return false;
            available = std::min(available, length);
            std::memcpy(into, bytes, available);
            commit(available);
            bytes += available;
            length -= available;
        }
        return true;
    }

private:
    bool acquire() {
        piece_ = pipeline_.nextEmpty();
        if (!piece_) return false;
        piece_->stream = stream_;
        piece_->first = previous_ == nullptr;
        piece_->length = 0;
        piece_->dictionaryLength = previous_ && primed_ ? std::min(kDeflateWindow, previous_->length) : 0;
        if (previous_)
            std::memcpy(piece_->bytes() - piece_->dictionaryLength,
                        previous_->bytes() + previous_->length - piece_->dictionaryLength, piece_->dictionaryLength);
        return true;
    }

    void handOver(bool last) {
        piece_->last = last;
        pipeline_.submit();
        // Its slot is filled again only after the next piece's, so its bytes
        // stay to prime the next piece.
        previous_ = piece_;
        piece_ = nullptr;
    }

    PiecePipeline& pipeline_;
    std::vector<int64_t> queued_;
    const bool primed_;
    size_t next_ = 0;
    DeflatePiece* piece_ = nullptr;
    const DeflatePiece* previous_ = nullptr;
    size_t streams_ = 0;
    size_t stream_ = 0;
    int64_t remaining_ = 0;
};

using Digest = std::array<uint8_t, 16>;

// A stream per file, its digest taken as it is read.
std::string feedPerFile(PieceFeeder& feeder, const std::vector<PackSource>& files, std::vector<Digest>& digests) {
    for (size_t i = 0; i < files.size(); ++i) {
        SourceFile source(files[i]);
        if (std::string problem = source.open(); !problem.empty()) return problem;
        MD5Context context;
        context.init();
        // The writer takes the digest with the stream's last piece, which for
        // an empty file goes at once.
        if (files[i].size == 0) context.final(digests[i].data());
        feeder.beginStream(files[i].size);
        for (int64_t offset = 0; offset < files[i].size;) {
            size_t available = 0;
            uint8_t* into = feeder.room(available);
            if (!into) return std::string();
            if (std::string problem = source.read(into, available, offset); !problem.empty()) return problem;
            context.update(into, static_cast<uint32_t>(available));
            offset += static_cast<int64_t>(available);
            if (offset == files[i].size) context.final(digests[i].data());
            feeder.commit(available);
        }
    }
    return std::string();
}

// The entry list of a solid cabinet. A header holds the digest of the bytes
// after it, so a file is read for its digest first: a small one into scratch,
// whose bytes then follow, a larger one again, and then its sum must come out
// as the first reading's, or the digest would not be that of the bytes packed.
std::string feedSolid(PieceFeeder& feeder, const std::vector<PackSource>& files, std::vector<Digest>& digests) {
    std::vector<uint8_t> scratch(kPieceSize);
    for (size_t i = 0; i < files.size(); ++i) {
        const PackSource& file = files[i];
        SourceFile source(file);
        if (std::string problem = source.open(); !problem.empty()) return problem;
        MD5Context context;
        context.init();
        uint32_t firstSum = 1;
        for (int64_t offset = 0; offset < file.size;) {
            const size_t length = static_cast<size_t>(std::min<int64_t>(file.size - offset, kPieceSize));
            if (std::string problem = source.read(scratch.data(), length, offset); !problem.empty()) return problem;
            context.update(scratch.data(), static_cast<uint32_t>(length));
            if (file.size > static_cast<int64_t>(kPieceSize))
                firstSum = KUtils::adler32(firstSum, scratch.data(), length);
            offset += static_cast<int64_t>(length);
        }
        Digest& digest = digests[i];
        context.final(digest.data());
        const CabinetFileHeader header =
            MakeFileHeader(file.payloadName, file.installedName, static_cast<int32_t>(file.size),
                           static_cast<int32_t>(file.size), digest.data());
        if (!feeder.put(reinterpret_cast<const uint8_t*>(&header), sizeof header)) return std::string();
        if (file.size <= static_cast<int64_t>(kPieceSize)) {
            if (!feeder.put(scratch.data(), static_cast<size_t>(file.size))) return std::string();
            continue;
        }
        uint32_t secondSum = 1;
        for (int64_t offset = 0; offset < file.size;) {
            size_t available = 0;
            uint8_t* into = feeder.room(available);
            if (!into) return std::string();
            available = static_cast<size_t>(std::min<int64_t>(available, file.size - offset));
            if (std::string problem = source.read(into, available, offset); !problem.empty()) return problem;
            secondSum = KUtils::adler32(secondSum, into, available);
            offset += static_cast<int64_t>(available);
            feeder.commit(available);
        }
        if (secondSum != firstSum) return source.changed();
    }
    const CabinetFileHeader end = endOfList();
    feeder.put(reinterpret_cast<const uint8_t*>(&end), sizeof end);
    return std::string();
}

std::string checkSources(const std::vector<PackSource>& files) {
    for (const PackSource& file : files) {
        if (file.payloadName.size() >= sizeof(CabinetFileHeader::payloadName) ||
            file.installedName.size() >= sizeof(CabinetFileHeader::installedName))
            return "a name of " + file.path + " is too long for the cabinet";
        if (file.size < 0 || file.size > kLargestEntryFile) return file.path + " is too large to pack";
    }
    return std::string();
}

// The bytes that a stream's pieces make once its head and trailer are added.
class StreamAssembly {
public:
    StreamAssembly(CabinetOutput& output, int level) : output_(output) { WriteZlibHead(level, head_); }

    // The Adler-32 of the stream's bytes so far.
    uint32_t adler() const { return adler_; }

    std::string add(const DeflatePiece& piece) {
        if (piece.first) {
            adler_ = piece.adler;
            if (std::string problem = output_.append(head_, sizeof head_); !problem.empty()) return problem;
        } else {
            adler_ = static_cast<uint32_t>(adler32_combine(adler_, piece.adler, static_cast<z_off_t>(piece.length)));
        }
        std::string problem = output_.append(piece.output.get(), piece.outputLength);
        if (!problem.empty() || !piece.last) return problem;
        uint8_t trailer[kZlibTrailerSize];
        WriteZlibTrailer(adler_, trailer);
        return output_.append(trailer, sizeof trailer);
    }

private:
    CabinetOutput& output_;
    uint8_t head_[kZlibHeadSize];
    uint32_t adler_ = 1;
};

// One cabinet written as its pieces come: the reader on the calling thread,
// the workers and the writer on threads of their own.
class StreamingPack {
public:
    StreamingPack(const std::vector<PackSource>& files, const PackSettings& settings, plat::File& output, int64_t start)
        : files_(files),
          settings_(settings),
          workers_(static_cast<size_t>(std::max(1, settings.workers))),
          output_(output, start),
          pipeline_(workers_ * kSlotsPerWorker, kPieceSize),
          digests_(files.size()),
          assembly_(output_, settings.level) {}

    // Empty, or the first problem.
    std::string run(int64_t listLength) {
        if (!pipeline_.ready()) return "no memory for the workers' buffers";
        if (settings_.stripes > 0) {
            stripes_ = CutSolidStripes(listLength, settings_.stripes);
            listStripes_ = stripes_.size();
            planIndex(listLength);
        }
        if (std::string problem = writeOpening(); !problem.empty()) return problem;
        std::vector<plat::WorkerThread> threads(workers_ + 1);
        bool started = threads.front().start([this] {
            pipeline_.takePieces(
                [this](const DeflatePiece& piece) { return stripes_.empty() ? takePerFile(piece) : takeSolid(piece); });
        });
        for (size_t i = 1; started && i < threads.size(); ++i)
            started = threads[i].start([this] { pipeline_.deflatePieces(settings_.level); });
        if (!started) pipeline_.fail("cannot start the workers");
        const std::string problem = feed();
        if (problem.empty())
            pipeline_.finish();
        else
            pipeline_.fail(problem);
        for (plat::WorkerThread& thread : threads) thread.join();
        if (std::string failure = pipeline_.problem(); !failure.empty()) return failure;
        if (std::string closing = writeClosing(); !closing.empty()) return closing;
        return output_.flush();
    }

    int64_t storedBytes() const { return storedBytes_; }

private:
    std::string writeOpening() {
        const CabinetHeader header = cabinetHeader();
        std::string problem = output_.append(&header, sizeof header);
        blobStart_ = output_.end();
        if (!problem.empty() || stripes_.empty()) return problem;
        const std::vector<uint8_t> head = SolidHeadAndTable(stripes_);
        return output_.append(head.data(), head.size());
    }

    // The list's index, in a stripe after the list's, when the table has room
    // for one more and the inflated data for the index: the index as it will
    // be but for its resume points' inputs and sums, which stay 0 until the
    // list's pieces are deflated, and the digests.
    void planIndex(int64_t listLength) {
        index_.listLength = listLength;
        for (const SolidHDStripe& stripe : stripes_)
            for (int64_t at = kPieceSize; at < stripe.uncompressedSize; at += kPieceSize)
                index_.resumePoints.push_back({stripe.uncompressedOffset + at, 0, 0});
        for (const PackSource& file : files_) {
            SolidIndexEntry& entry = index_.entries.emplace_back();
            entry.size = static_cast<int32_t>(file.size);
            entry.installedName = file.installedName;
            entry.payloadName = file.payloadName;
        }
        const auto indexLength = static_cast<int64_t>(MakeSolidListIndex(index_).size());
        if (stripes_.size() < static_cast<size_t>(kSolidMaxStripes) && listLength + indexLength <= kSolidMaxInput)
            stripes_.push_back({static_cast<int32_t>(listLength), static_cast<int32_t>(indexLength), -1, -1});
        else
            index_ = SolidListIndex();
    }

    bool indexed() const { return stripes_.size() > listStripes_; }

    std::string feed() {
        std::vector<int64_t> stripeLengths;
        for (size_t i = 0; i < listStripes_; ++i) stripeLengths.push_back(stripes_[i].uncompressedSize);
        PieceFeeder feeder(pipeline_, std::move(stripeLengths), stripes_.empty());
        std::string problem;
        try {
            problem = stripes_.empty() ? feedPerFile(feeder, files_, digests_) : feedSolid(feeder, files_, digests_);
        } catch (const std::bad_alloc&) {
            problem = "no memory to read the files";
        }
        // A feeder stopped by a failed run leaves the run's own problem first.
        if (problem.empty() && !feeder.complete()) problem = "the entry list came out at another length than counted";
        return problem;
    }

    // A file's stream follows a header that is filled in at its end.
    std::string takePerFile(const DeflatePiece& piece) {
        if (piece.first) {
            streamStart_ = output_.end();
            const CabinetFileHeader placeholder{};
            if (std::string problem = output_.append(&placeholder, sizeof placeholder); !problem.empty())
                return problem;
        }
        std::string problem = assembly_.add(piece);
        if (!problem.empty() || !piece.last) return problem;
        const PackSource& file = files_[piece.stream];
        const int64_t stored = output_.end() - streamStart_ - static_cast<int64_t>(sizeof(CabinetFileHeader));
        if (stored > INT32_MAX) return file.path + " deflates to more than a cabinet entry holds";
        storedBytes_ += stored;
        const CabinetFileHeader entry =
            MakeFileHeader(file.payloadName, file.installedName, static_cast<int32_t>(file.size),
                           static_cast<int32_t>(stored), digests_[piece.stream].data());
        return output_.patch(streamStart_, &entry, sizeof entry);
    }

    // A stripe's place goes into the table written at the end, and where each
    // of its pieces after the first begins into the index.
    std::string takeSolid(const DeflatePiece& piece) {
        SolidHDStripe& stripe = stripes_[piece.stream];
        if (piece.first) {
            stripe.compressedOffset = static_cast<int32_t>(output_.end() - blobStart_);
        } else if (nextResumePoint_ < index_.resumePoints.size()) {
            SolidResumePoint& point = index_.resumePoints[nextResumePoint_++];
            point.input = output_.end() - blobStart_;
            point.adler = assembly_.adler();
        }
        std::string problem = assembly_.add(piece);
        if (output_.end() - blobStart_ > INT32_MAX) return "the solid payload deflates to 2 GiB or more";
        if (piece.last)
            stripe.compressedSize = static_cast<int32_t>(output_.end() - blobStart_ - stripe.compressedOffset);
        return problem;
    }

    std::string writeClosing() {
        if (stripes_.empty()) {
            const CabinetFileHeader end = endOfList();
            return output_.append(&end, sizeof end);
        }
        if (indexed()) {
            if (std::string problem = writeIndex(); !problem.empty()) return problem;
        }
        const std::vector<uint8_t> head = SolidHeadAndTable(stripes_);
        return output_.patch(blobStart_, head.data(), head.size());
    }

    // One zlib stream after the list's.
    std::string writeIndex() {
        for (size_t i = 0; i < files_.size(); ++i)
            std::memcpy(index_.entries[i].digest, digests_[i].data(), sizeof index_.entries[i].digest);
        const std::vector<uint8_t> index = MakeSolidListIndex(index_);
        SolidHDStripe& stripe = stripes_.back();
        if (nextResumePoint_ != index_.resumePoints.size() ||
            static_cast<int64_t>(index.size()) != stripe.uncompressedSize)
            return "the index came out otherwise than planned";
        uLongf length = compressBound(static_cast<uLong>(index.size()));
        std::vector<uint8_t> stream(length);
        if (compress2(stream.data(), &length, index.data(), static_cast<uLong>(index.size()), settings_.level) != Z_OK)
            return "no memory to deflate the index";
        stripe.compressedOffset = static_cast<int32_t>(output_.end() - blobStart_);
        if (output_.end() - blobStart_ + static_cast<int64_t>(length) > INT32_MAX)
            return "the solid payload deflates to 2 GiB or more";
        stripe.compressedSize = static_cast<int32_t>(length);
        return output_.append(stream.data(), length);
    }

    const std::vector<PackSource>& files_;
    const PackSettings& settings_;
    const size_t workers_;
    CabinetOutput output_;
    PiecePipeline pipeline_;
    std::vector<Digest> digests_;
    StreamAssembly assembly_;
    std::vector<SolidHDStripe> stripes_;
    size_t listStripes_ = 0;
    SolidListIndex index_;
    size_t nextResumePoint_ = 0;
    int64_t blobStart_ = 0;
    int64_t streamStart_ = 0;
    int64_t storedBytes_ = 0;
};

}  // namespace

PackOutcome PackCabinet(const std::vector<PackSource>& files, const PackSettings& settings, plat::File& output,
                        int64_t start) {
    PackOutcome outcome;
    outcome.problem = checkSources(files);
    if (!outcome.problem.empty()) return outcome;
    int64_t listLength = static_cast<int64_t>(sizeof(CabinetFileHeader));
    for (const PackSource& file : files) {
        outcome.fileBytes += file.size;
        listLength += static_cast<int64_t>(sizeof(CabinetFileHeader)) + file.size;
    }
    const bool solid = settings.stripes > 0;
    if (solid && listLength > kSolidMaxInput) {
        outcome.problem = "the files and their headers come to " + std::to_string(listLength) +
                          " bytes, more than a solid payload holds (" + std::to_string(kSolidMaxInput) + ")";
        return outcome;
    }
    StreamingPack pack(files, settings, output, start);
    outcome.problem = pack.run(listLength);
    // A solid cabinet stores the files' bytes as they are, in its deflated list.
    outcome.storedBytes = solid ? outcome.fileBytes : pack.storedBytes();
    return outcome;
}
