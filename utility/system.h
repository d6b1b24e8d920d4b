#pragma once

#include <cstdint>

namespace KUtils {

// "Microsoft(tm) Windows(tm), version <major>.<minor>, <system>" with the
// kernel release's major and minor numbers and the system's name, or "Generic
// Microsoft(tm) Windows(tm)" when they cannot be read. Returns formatText's
// result: the length, or -1 when the text was cut to size - 1 bytes.
int getOSDescription(char* buffer, int size);
// The same text, built on the first call.
const char* getCachedOSDescription();

// The computer's name in lower case, with size in bytes in and out (the NUL
// included): the registry's "ComputerName" under HKEY_LOCAL_MACHINE
// SYSTEM\CurrentControlSet\Control\ComputerName\ComputerName, which a new
// platform root records from the host's name (the cache loader's flavour,
// which has no root, reads the host's name itself). 0 on success; -1 with
// size 0 when the name cannot be read or does not fit.
int getComputerName(char* buffer, int* size);

// Physical memory in MB rounded up to a multiple of 16; 0 when it cannot be read.
int getPhysicalMemoryMB();
// The user address space (47 bits on x86-64) in MB, rounded up to a multiple of 4.
int getVirtualMemoryMB();
// The smaller of free address space and available physical memory in MB,
// rounded up to a multiple of 16; 0 when it cannot be read.
int getAvailableMemoryMB();
// bytes in MB, rounded up to a multiple of multipleMB.
int megabytesRoundedUp(uint64_t bytes, int multipleMB);

// The process's resident memory in MB; -1 when it cannot be read.
int64_t getWorkingSetMB();
// "Working set: %lld MB": 1 when the whole text fitted, else 0. The buffer holds
// "" when the figure cannot be read; nothing is written for size <= 0.
int getWorkingSetText(char* buffer, int size);

// The run-time library's environment is the process environment here, so
// there is nothing to copy. Returns 1, as a successful copy of the process
// environment block into the run-time's would.
int syncEnvironment();

using ThreadStartRoutine = unsigned (*)(void* argument);
// Starts procedure(argument) on a new joinable thread of the machine's threads
// facility and returns its plat::ThreadHandle (0 when it cannot be started).
// plat::Threads::joinThread waits for it and releases it, giving the
// procedure's result as the thread's value. threadId, when given, receives the
// thread's system id. security is ignored; stackSize 0 takes the default;
// flags must be 0 (a suspended start does not exist here).
uintptr_t startThread(void* security, unsigned stackSize, ThreadStartRoutine procedure, void* argument, unsigned flags,
                      unsigned* threadId);

// Does nothing; the window front end calls it once when it starts.
void emptyHook();

}  // namespace KUtils
