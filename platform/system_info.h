#pragma once

#include <cstdint>
#include <string>
#include <vector>

// What the system tells about the machine and the running process.

namespace plat {

// The kernel's name and the major and minor numbers of its release; false,
// with the outputs untouched, when they cannot be read.
bool kernelVersion(std::string& name, int& major, int& minor);

// The host's name; "" when it cannot be read.
std::string hostName();

// Physical memory in bytes: all of it, and what is available to new work now.
// -1 when it cannot be read.
int64_t physicalMemoryBytes();
int64_t availableMemoryBytes();

// The running process's address space in use and its resident memory, in
// bytes; -1 when they cannot be read.
int64_t processAddressSpaceBytes();
int64_t processResidentBytes();

// The arguments the running process was started with, its program first (an
// argument may be empty); false, with the list empty, when they cannot be read.
bool processArguments(std::vector<std::string>& arguments);

}  // namespace plat
