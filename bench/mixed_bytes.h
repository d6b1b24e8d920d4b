#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Bytes as products hold them, for the benchmarks' inputs: text (kind 0),
// code-like lines (1), incompressible bytes (2) or zeros (3), by kind modulo
// 4. next gives the pseudo-random 32-bit numbers.
template <typename Next>
std::string mixedBytes(size_t size, size_t kind, Next& next) {
    static const char* const kWords[] = {"install", "payload", "cabinet", "the", "of", "stripe", "zlib", "folder"};
    std::string bytes;
    bytes.reserve(size + 4096);
    while (bytes.size() < size) {
        switch (kind % 4) {
            case 0:
                bytes += std::string(kWords[next() >> 29]) + ((next() >> 28) == 0 ? ".\n" : " ");
                break;
            case 1:
                bytes +=
                    "    value_" + std::to_string(next() % 1000) + " = compute(" + std::to_string(next() % 97) + ");\n";
                break;
            case 2:
                for (int i = 0; i < 64; ++i) bytes += static_cast<char>(next() >> 24);
                break;
            default:
                bytes.append(4096, '\0');
                break;
        }
    }
    bytes.resize(size);
    return bytes;
}
