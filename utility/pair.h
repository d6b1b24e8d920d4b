#pragma once

#include <cstring>
#include <type_traits>

// Plain member-wise records. Members are destroyed in reverse order, so a text
// member releases after the ones declared behind it.

template <typename A, typename B>
struct PPair {
    PPair() = default;
    PPair(const A& a, const B& b) : first(a), second(b) {}

    void assign(const PPair& other) { *this = other; }

    // Zero-fills n plain pairs such as {int, int}.
    static void initArray(PPair* items, int n) {
        static_assert(std::is_trivially_copyable_v<A> && std::is_trivially_copyable_v<B>);
        if (n > 0) std::memset(static_cast<void*>(items), 0, sizeof(PPair) * static_cast<size_t>(n));
    }

    A first{};
    B second{};
};

template <typename A, typename B, typename C>
struct PTriple {
    PTriple() = default;
    PTriple(const A& a, const B& b, const C& c) : first(a), second(b), third(c) {}

    void assign(const PTriple& other) { *this = other; }

    A first{};
    B second{};
    C third{};
};
