/*
 * Packs an entry list's index into one byte buffer and parses such a buffer back. Both directions
 * copy the same two packed structs as raw memory, so their layout is the stored format. The writer
 * checks nothing it is given. The reader moves one cursor through head, resume points and entries,
 * holding counts and sizes against the bytes left and the list length as it goes.
 */
#include "operations/payload/solid_list_index.h"

#include <cstring>

#include "operations/payload/cabinet.h"

namespace {

constexpr char kMagic[8] = {'L', 'i', 's', 't', 'I', 'd', 'x', '\0'};

struct IndexHead {
    char magic[8];
    int32_t version;
    int32_t entryCount;
    int32_t resumeCount;
    int32_t listLength;
};
// Padding would be written out with the fields and shift what follows, so the size is pinned.
static_assert(sizeof(IndexHead) == 24);

struct IndexResumePoint {
    int32_t position;
    int32_t input;
    uint32_t adler;
};
static_assert(sizeof(IndexResumePoint) == 12);

constexpr size_t kEntryFixedBytes = sizeof(int32_t) + sizeof(SolidIndexEntry::digest);
constexpr auto kHeaderBytes = static_cast<int64_t>(sizeof(CabinetFileHeader));

// Copies the object's memory as it lies, so T must be free of pointers and padding.
template <typename T>
void append(std::vector<uint8_t>& out, const T& value) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(&value);
    out.insert(out.end(), bytes, bytes + sizeof value);
}

void appendName(std::vector<uint8_t>& out, std::string_view name) {
    out.insert(out.end(), name.begin(), name.end());
    out.push_back(0);
}

// The name at the cursor, NUL-terminated within end and shorter than field.
bool takeName(const uint8_t*& at, const uint8_t* end, size_t field, std::string_view& name) {
    const auto* nul = static_cast<const uint8_t*>(std::memchr(at, 0, static_cast<size_t>(end - at)));
    // A name as long as its field is refused too, which leaves room for the NUL there. On failure
    // the cursor stays put.
    if (!nul || static_cast<size_t>(nul - at) >= field) return false;
    name = {reinterpret_cast<const char*>(at), static_cast<size_t>(nul - at)};
    at = nul + 1;
    return true;
}

}  // namespace

std::vector<uint8_t> MakeSolidListIndex(const SolidListIndex& index) {
    std::vector<uint8_t> out;
    IndexHead head;
    std::memcpy(head.magic, kMagic, sizeof kMagic);
    head.version = kSolidListIndexVersion;
    // These casts narrow without a check, so the caller must keep counts, positions and the list
    // length within int32.
    head.entryCount = static_cast<int32_t>(index.entries.size());
    head.resumeCount = static_cast<int32_t>(index.resumePoints.size());
    head.listLength = static_cast<int32_t>(index.listLength);
    append(out, head);
    for (const SolidResumePoint& point : index.resumePoints)
        append(out,
               IndexResumePoint{static_cast<int32_t>(point.position), static_cast<int32_t>(point.input), point.adler});
    for (const SolidIndexEntry& entry : index.entries) {
        append(out, entry.size);
        append(out, entry.digest);
        appendName(out, entry.installedName);
        appendName(out, entry.payloadName);
    }
    return out;
}

bool OpensSolidListIndex(const uint8_t* bytes, size_t length) {
    return length >= sizeof(IndexHead) && std::memcmp(bytes, kMagic, sizeof kMagic) == 0;
}

bool ReadSolidListIndex(const uint8_t* bytes, size_t count, SolidListIndex& index) {
    // A failure further down can leave resume points and entries partly filled, but listLength
    // stays 0 until all checks have passed.
    index = SolidListIndex();
    if (!OpensSolidListIndex(bytes, count)) return false;
    IndexHead head;
    std::memcpy(&head, bytes, sizeof head);
    const uint8_t* at = bytes + sizeof head;
    const uint8_t* const end = bytes + count;
    if (head.version != kSolidListIndexVersion || head.entryCount < 0 || head.resumeCount < 0 ||
        head.listLength < kHeaderBytes)
        return false;
    // Counts checked against the bytes there are before anything is allocated.
    const auto left = [&] { return static_cast<size_t>(end - at); };
    // Dividing avoids a product that might overflow: 30 bytes left have room for two 12-byte
    // points.
    if (left() / sizeof(IndexResumePoint) < static_cast<size_t>(head.resumeCount)) return false;
    index.resumePoints.resize(static_cast<size_t>(head.resumeCount));
    // Starting from 0 refuses a resume point at the list's very start, where none is needed.
    int64_t after = 0;
    for (SolidResumePoint& point : index.resumePoints) {
        IndexResumePoint stored;
        // Copied out because names of any length leave later fields unaligned, and the buffer
        // itself may be.
        std::memcpy(&stored, at, sizeof stored);
        at += sizeof stored;
        point = {stored.position, stored.input, stored.adler};
        if (point.position <= after || point.position >= head.listLength) return false;
        after = point.position;
    }
    // The smallest entry takes 22 bytes: 4 of size, 16 of digest and two NULs for empty names.
    if (left() / (kEntryFixedBytes + 2) < static_cast<size_t>(head.entryCount)) return false;
    index.entries.resize(static_cast<size_t>(head.entryCount));
    int64_t position = 0;
    for (SolidIndexEntry& entry : index.entries) {
        // Longer names in earlier entries may have used up bytes the count check reckoned with.
        if (left() < kEntryFixedBytes) return false;
        std::memcpy(&entry.size, at, sizeof entry.size);
        std::memcpy(entry.digest, at + sizeof entry.size, sizeof entry.digest);
        at += kEntryFixedBytes;
        if (entry.size < 0 || !takeName(at, end, sizeof(CabinetFileHeader::installedName), entry.installedName) ||
            !takeName(at, end, sizeof(CabinetFileHeader::payloadName), entry.payloadName))
            return false;
        position += kHeaderBytes + entry.size;
        // Leaves room for the end header after each entry; the 64-bit sum cannot overflow, being
        // checked at every step.
        if (position > head.listLength - kHeaderBytes) return false;
    }
    // With header size H, entries of 10 and 5 bytes need a list length of 3H + 15, and no entries
    // need exactly H. Bytes after the last name are refused.
    if (at != end || position + kHeaderBytes != head.listLength) return false;
    index.listLength = head.listLength;
    return true;
}
