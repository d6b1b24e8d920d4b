#pragma once

#include <cstdint>
#include <cstdio>

// How the cache file reader opens a file and waits before trying again. Tests
// install their own to see the retried open without real failures or waits.
struct MrvFileAccess {
    // Like fopen: null with errno set on failure.
    FILE* (*open)(const char* path, const char* mode);
    void (*pause)(uint32_t milliseconds);
};

// Installs access for the reader and returns the one it replaces. Not for
// use while a read runs.
MrvFileAccess SetMrvFileAccess(const MrvFileAccess& access);
// The real access: KUtils::fopenUtf8 and a sleep.
MrvFileAccess DefaultMrvFileAccess();
