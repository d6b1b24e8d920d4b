#pragma once

#include <functional>
#include <string>

// Runs work and gives what it printed on standard output, which gets it as
// well, once work is done. When no place can be had to collect it, work
// prints as ever and nothing is given.
std::string CopyOfStandardOutput(const std::function<void()>& work);
