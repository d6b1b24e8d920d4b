/*
 * Builds a cabinet in the layout that Cabinet::Load reads. Add collects the files, and Write lays
 * them out as headers and contents closed by an end entry. A plain cabinet compresses each file by
 * itself, while a striped one stores them raw and compresses the finished list as one blob behind
 * an uncompressed header. The files are kept after a Write, so it can be repeated.
 */
#include "operations/cabinet_writer.h"

#include <zlib.h>

#include <climits>
#include <cstring>
#include <memory>

#include "operations/cabinet.h"
#include "operations/solid_compression.h"
#include "utility/md5.h"

namespace {

void appendBytes(std::vector<uint8_t>& out, const void* data, size_t length) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    out.insert(out.end(), bytes, bytes + length);
}

}  // namespace

CabinetWriter::CabinetWriter(int level, int stripes) : level_(level), stripes_(stripes) {}

int CabinetWriter::Add(const std::string& payloadName, const std::string& installedName, std::string contents) {
    // A name as long as its field is refused, because no byte would be left for the NUL.
    if (payloadName.size() >= sizeof(CabinetFileHeader::payloadName) ||
        installedName.size() >= sizeof(CabinetFileHeader::installedName) || contents.size() > INT32_MAX)
        return -1;
    files_.push_back({payloadName, installedName, std::move(contents)});
    return 0;
}

int CabinetWriter::AppendEntry(std::vector<uint8_t>& list, const File& file) {
    CabinetFileHeader header;
    // The names are copied below without a NUL; the zeroed field supplies it.
    std::memset(&header, 0, sizeof header);
    header.tag = kCabinetFileTag;
    header.uncompressedSize = static_cast<int32_t>(file.contents.size());
    KUtils::md5(file.contents.data(), static_cast<uint32_t>(file.contents.size()), header.digest);
    std::memcpy(header.installedName, file.installedName.data(), file.installedName.size());
    std::memcpy(header.payloadName, file.payloadName.data(), file.payloadName.size());
    fileBytes_ += static_cast<int64_t>(file.contents.size());
    if (stripes_ > 0) {
        // Extraction from a solid cabinet refuses an entry whose two sizes differ.
        header.storedSize = header.uncompressedSize;
        appendBytes(list, &header, sizeof header);
        appendBytes(list, file.contents.data(), file.contents.size());
        storedBytes_ += static_cast<int64_t>(file.contents.size());
        return 0;
    }
    uLongf storedSize = compressBound(static_cast<uLong>(file.contents.size()));
    if (storedSize > INT32_MAX) return -1;
    // Kept as an index, since a resize may move the list. The entry is first sized for zlib's
    // worst case, then cut to the real length, and the header is copied in last because only then
    // is its storedSize known: a stream of 400 bytes leaves the header plus 400.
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
    CabinetHeader header;
    std::memset(&header, 0, sizeof header);
    header.magic1 = kCabinetMagic1;
    header.magic2 = kCabinetMagic2;
    header.magic3 = kCabinetMagic3;
    std::vector<uint8_t> list;
    // A plain list starts with the cabinet header. For a striped one it stays out of the
    // compressed data, so the reader's walk starts at 0 there.
    if (stripes_ == 0) appendBytes(list, &header, sizeof header);
    for (const File& file : files_)
        if (AppendEntry(list, file) != 0) return -1;
    CabinetFileHeader end;
    std::memset(&end, 0, sizeof end);
    end.tag = kCabinetEndTag;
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
    // Takes over the compressor's block, to be freed with delete[]. The caller's cabinet is not
    // touched until everything that can return a failure code has succeeded.
    const std::unique_ptr<uint8_t[]> owned(blob);
    cabinet.clear();
    cabinet.reserve(sizeof header + static_cast<size_t>(blobLength));
    appendBytes(cabinet, &header, sizeof header);
    appendBytes(cabinet, blob, static_cast<size_t>(blobLength));
    return 0;
}
