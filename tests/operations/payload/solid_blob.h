#pragma once

#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "operations/payload/solid_compression.h"

// Lays out SolidHD blobs by hand, so that tests can place the streams where
// they like and spoil any field.
struct HandStripe {
    std::string data;       // the stripe's inflated bytes
    int32_t gapBefore = 0;  // bytes left free before its stream
};

struct HandBlob {
    SolidHDHeader header{{'S', 'o', 'l', 'i', 'd', 'H', 'D', '\0'}, kSolidMethodZlib, kSolidVersion, 0};
    std::vector<SolidHDStripe> stripes;
    std::vector<std::string> streams;
    // Where each stream lies; a test may spoil the records, never this.
    std::vector<int32_t> storedAt;

    // The stripes tile their data in the order given; their streams are
    // stored in the order of storeOrder (indexes), each after its gap.
    HandBlob(const std::vector<HandStripe>& parts, const std::vector<int>& storeOrder) {
        header.stripeCount = static_cast<int32_t>(parts.size());
        int32_t inflatedAt = 0;
        for (const HandStripe& part : parts) {
            uLongf length = compressBound(static_cast<uLong>(part.data.size()));
            std::string stream(length, '\0');
            compress2(reinterpret_cast<Bytef*>(stream.data()), &length,
                      reinterpret_cast<const Bytef*>(part.data.data()), part.data.size(), 6);
            stream.resize(length);
            stripes.push_back({inflatedAt, static_cast<int32_t>(part.data.size()), 0, static_cast<int32_t>(length)});
            streams.push_back(stream);
            inflatedAt += static_cast<int32_t>(part.data.size());
        }
        int32_t at = static_cast<int32_t>(sizeof header + sizeof(SolidHDStripe) * parts.size());
        for (int index : storeOrder) {
            at += parts[static_cast<size_t>(index)].gapBefore;
            stripes[static_cast<size_t>(index)].compressedOffset = at;
            at += stripes[static_cast<size_t>(index)].compressedSize;
        }
        for (const SolidHDStripe& stripe : stripes) storedAt.push_back(stripe.compressedOffset);
    }

    std::string bytes() const {
        std::string out(reinterpret_cast<const char*>(&header), sizeof header);
        out.append(reinterpret_cast<const char*>(stripes.data()), sizeof(SolidHDStripe) * stripes.size());
        for (size_t i = 0; i < streams.size(); ++i) {
            const size_t end = static_cast<size_t>(storedAt[i]) + streams[i].size();
            if (out.size() < end) out.resize(end, '\xAA');
            out.replace(static_cast<size_t>(storedAt[i]), streams[i].size(), streams[i]);
        }
        return out;
    }
};
