/*
 * Turns the grid names found in Field3D and OpenVDB files into the mapping text that assigns grids
 * to frame channels, and reads such text back into records. For a path, the extension picks the
 * format, a visitor gathers the distinct grids of the files through the plug-in's entry point, and
 * a name table plus a fallback for smoke yields records that are then formatted. Parsing and the
 * one-line frame description work on their own and share no mutable state with this path.
 */
#include "cacheloader/channel_mapping.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "cacheloader/frame_data.h"
#include "cacheloader/plugins.h"
#include "utility/text.h"

namespace {

using CacheIO::AvaiableChannels;
using CacheIO::GridMapping;

// A row ties one exact grid name to a channel number. Several rows may share a channel, and the
// numbers must stay non-negative because -1 means that no row matched.
struct NamedChannel {
    const char* name;
    int32_t channel;
};

constexpr int32_t kSmoke = 2;

// The exact names of the files each format comes from. Field3D's
// "VelocitiesX" and "VelocitiesZ" go to z and x, and only its "velocity(Y)"
// and "velocity(Z)" are written with capitals: the names as written.
constexpr NamedChannel kF3DNames[] = {
    {"density", 2},
    {"fuel", 10},
    {"temperature", 1},
    {"v_mac(x)", 4},
    {"velocity(x)", 4},
    {"v_mac(y)", 5},
    {"velocity(Y)", 5},
    {"v_mac(z)", 6},
    {"velocity(Z)", 6},
    {"Smoke", 2},
    {"FireFuel", 10},
    {"Temperature", 1},
    {"VelocitiesX", 6},
    {"VelocitiesY", 5},
    {"VelocitiesZ", 4},
    {"ColorR", 7},
    {"ColorG", 8},
    {"ColorB", 9},
    {"particle_count_per_cell", 1},
    {"fluid_velocity(x)", 4},
    {"fluid_velocity(y)", 5},
    {"fluid_velocity(z)", 6},
    {"Velocity(x)", 4},
    {"Velocity(y)", 5},
    {"Velocity(z)", 6},
    {"Density", 2},
    {"TextureCoord(x)", 7},
    {"TextureCoord(y)", 8},
    {"TextureCoord(z)", 9},
};
constexpr const char* kF3DVelocityNames[] = {"VelocitiesX", "VelocitiesY", "VelocitiesZ"};

// Rows sharing a channel do not exclude each other: a file with both "color(x)" and "rest.x" gets
// two records for channel 7, in the order its grids are listed.
constexpr NamedChannel kVDBNames[] = {
    {"density", 2},       {"temperature", 1},
    {"fluid_density", 1}, {"surface", 1},
    {"vel.x", 4},         {"vel.y", 5},
    {"vel.z", 6},         {"V(x)", 4},
    {"V(y)", 5},          {"V(z)", 6},
    {"color(x)", 7},      {"color(y)", 8},
    {"color(z)", 9},      {"particle_count_per_cell", 1},
    {"rest.x", 7},        {"rest.y", 8},
    {"rest.z", 9},
};
constexpr const char* kVDBVelocityNames[] = {"vel.x", "vel.y", "vel.z"};

// Borrows the constant arrays above, so they need static storage. velocityNames carries no count:
// isVelocityName reads exactly three entries.
struct NameTable {
    const NamedChannel* rows;
    size_t rowCount;
    const char* const* velocityNames;
};

// Taking the arrays by reference lets the compiler deduce the row count and reject a velocity list
// that does not have three names.
template <size_t rows>
constexpr NameTable tableOf(const NamedChannel (&names)[rows], const char* const (&velocity)[3]) {
    return {names, rows, velocity};
}

constexpr NameTable kF3DTable = tableOf(kF3DNames, kF3DVelocityNames);
constexpr NameTable kVDBTable = tableOf(kVDBNames, kVDBVelocityNames);

// A ',' or ';' in a name would split or inject pairs of the mapping text.
bool fitsMappingText(const iString& name) { return std::strpbrk(name.Text(), ",;") == nullptr; }

int32_t tableChannel(const NameTable& table, const iString& name) {
    for (size_t row = 0; row < table.rowCount; ++row) {
        if (name.Equals(table.rows[row].name)) return table.rows[row].channel;
    }
    return -1;
}

bool isVelocityName(const NameTable& table, const iString& name) {
    for (int axis = 0; axis < 3; ++axis) {
        if (name.Equals(table.velocityNames[axis])) return true;
    }
    return false;
}

// The type code alone would let a velocity component through, so the name is checked too. The name
// must also survive the text form, since unlike the table's names it can hold anything.
bool mayStandForSmoke(const NameTable& table, const AvaiableChannels& grid) {
    const bool typeQualifies = grid.type == 5 || grid.type == 4 || grid.type == 3 || grid.type == 1;
    return typeQualifies && !isVelocityName(table, grid.name) && fitsMappingText(grid.name);
}

void appendRecord(iArray<GridMapping>& records, const iString& name, int32_t channel) {
    GridMapping* record = records.AddNew();
    record->name = name;
    record->channel = channel;
}

bool hasChannel(const iArray<GridMapping>& records, int32_t channel) {
    for (int32_t i = 0; i < records.Count(); ++i) {
        if (records.Item(i)->channel == channel) return true;
    }
    return false;
}

// Records follow the order of the list, not of the table. A grid may end up in two records: a lone
// OpenVDB "fluid_density" of type 5 maps to 1 by the table and to 2 by the fallback, giving
// "1,fluid_density;2,fluid_density;".
iString makeMapping(const iArray<AvaiableChannels>& list, const NameTable& table) {
    iString text;
    if (list.Count() == 0) return text;
    iArray<GridMapping> records;
    for (int32_t i = 0; i < list.Count(); ++i) {
        const iString& name = list.Item(i)->name;
        const int32_t channel = tableChannel(table, name);
        if (channel >= 0) appendRecord(records, name, channel);
    }
    if (!hasChannel(records, kSmoke)) {
        for (int32_t i = 0; i < list.Count(); ++i) {
            if (!mayStandForSmoke(table, *list.Item(i))) continue;
            appendRecord(records, list.Item(i)->name, kSmoke);
            break;
        }
    }
    CacheIO::FormatMapping(records, text);
    return text;
}

bool hasName(const iArray<AvaiableChannels>& list, const iString& name) {
    for (int32_t i = 0; i < list.Count(); ++i) {
        if (list.Item(i)->name.Equals(name)) return true;
    }
    return false;
}

// atoi as the Windows run-time reads it: a 32-bit long that saturates.
int32_t readChannelId(const char* text) {
    // strtoll saturates at 64 bits itself, so the two tests below complete the clamp: "3000000000"
    // becomes 2147483647, where a plain cast would change the value.
    const long long value = std::strtoll(text, nullptr, 10);
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(value);
}

}  // namespace

namespace CacheIO {

iString MakeDefaultMapping(const char* path) {
    if (!path || !*path) return iString();
    // Only the plug-ins' formats have mappings: other files are not asked for their grids.
    const iString extension = SolvaneEnum::GetExtension(path);
    const bool vdb = extension.Equals("vdb");
    if (!vdb && !extension.Equals("f3d")) return iString();
    iArray<AvaiableChannels> list;
    CollectAvailableChannels(path, list);
    if (list.Count() == 0) return iString();
    return vdb ? MakeVDBMapping(list) : MakeF3DMapping(list);
}

void CollectAvailableChannels(const char* path, iArray<AvaiableChannels>& list) {
    list.SetCount(0);
    Find3rdPartyCacheChannelsEnum visitor(&list);
    SolvaneEnum::EnumSequence(visitor, path, true);
}

iString MakeF3DMapping(const iArray<AvaiableChannels>& list) { return makeMapping(list, kF3DTable); }

iString MakeVDBMapping(const iArray<AvaiableChannels>& list) { return makeMapping(list, kVDBTable); }

// Only the id and name are written; a record's scale and reserved fields do not survive a trip
// through the text.
int32_t FormatMapping(const iArray<GridMapping>& records, iString& text) {
    text.Clear();
    for (int32_t i = 0; i < records.Count(); ++i) {
        // The longest id, "-2147483648,", takes 13 bytes with its terminator.
        char id[16];
        KUtils::formatText(id, sizeof id, "%d,", records.Item(i)->channel);
        text.Append(id);
        text.Append(records.Item(i)->name);
        text.AppendChar(';');
    }
    return 1;
}

// For "2,density;1,temperature" the first pass yields channel 2 with "density" and leaves the
// cursor on the '1'; the second finds no ';' and takes the rest as the name. Only the first ',' of
// a pair separates, so "1,a,b;" gives the name "a,b". Records already in the array stay.
int32_t ParseMapping(const char* text, iArray<GridMapping>& records) {
    if (!text) return 1;
    const char* cursor = text;
    while (*cursor) {
        const char* comma = std::strchr(cursor, ',');
        if (!comma) break;
        const char* nameStart = comma + 1;
        const char* nameEnd = std::strchr(nameStart, ';');
        if (!nameEnd) nameEnd = nameStart + std::strlen(nameStart);
        GridMapping* record = records.AddNew();
        // The id stops at the ',' at the latest: it is no digit.
        record->channel = readChannelId(cursor);
        // The name ends at a ';' rather than a terminator, so a temporary string supplies one; it
        // lives only until this statement ends.
        record->name.Assign(std::string(nameStart, nameEnd).c_str());
        // Steps over a ';' but stays on the terminator, so the loop never reads past the end of
        // the text.
        cursor = *nameEnd ? nameEnd + 1 : nameEnd;
    }
    return 1;
}

iString DescribeFrame(const SolvaneFrameData& frame) {
    struct ChannelName {
        int bit;
        const char* name;
    };
    // Bits without a row here add nothing to the line. A mask of 20 has bits 2 and 4 set and gives
    // "Smoke;Velocity;", in row order.
    static constexpr ChannelName kNames[] = {{1, "Temperature;"}, {2, "Smoke;"}, {3, "Speed;"},
                                             {4, "Velocity;"},    {7, "Color;"}, {10, "Fuel;"}};
    char head[100];
    KUtils::formatText(head, sizeof head, "[%dx%dx%d]", frame.resolution[0], frame.resolution[1], frame.resolution[2]);
    iString text(head);
    // Unsigned, so that the bit tests do not depend on the sign of the mask.
    const uint32_t mask = static_cast<uint32_t>(frame.channelMask);
    for (const ChannelName& channel : kNames) {
        if (mask & (1u << channel.bit)) text.Append(channel.name);
    }
    return text;
}

}  // namespace CacheIO

// Runs once per file and picks the plug-in by that file's own extension. The target list must
// outlive the visitor, which keeps only a pointer to it.
int32_t Find3rdPartyCacheChannelsEnum::Visit(const char* name) {
    const iString extension = SolvaneEnum::GetExtension(name);
    CacheIO::GetAvailableChannelsEntry getChannels = nullptr;
    if (extension.Equals("f3d")) {
        getChannels = CacheIO::GetChannelsEntry(CacheIO::PluginKind::Field3D);
    } else if (extension.Equals("vdb")) {
        getChannels = CacheIO::GetChannelsEntry(CacheIO::PluginKind::OpenVDB);
    } else {
        return 0;
    }
    if (!getChannels) return 1;
    // The plug-in fills a fresh list for each file, so its grids can be compared by name with
    // those gathered earlier. The first occurrence wins: a grid met again with another type code
    // keeps the first code.
    iArray<AvaiableChannels> found;
    getChannels(name, &found);
    for (int32_t i = 0; i < found.Count(); ++i) {
        if (!hasName(*target_, found.Item(i)->name)) target_->Append(*found.Item(i));
    }
    return 1;
}
