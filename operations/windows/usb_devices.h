#pragma once

#include <cstdint>

#include "utility/array.h"

// The USB devices present on the machine, found by vendor and product id,
// and the configuration manager's calls on them. A device list holds device
// instance handles.

// Appends to list the handle of every present USB device whose first
// hardware id holds "VID_%04X&PID_%04X" (upper-case hexadecimal, compared
// with case): how many it appended, 0 when the devices cannot be read.
int FindUsbDevices(uint16_t vendorId, uint16_t productId, PArray<int>& list);
// Finds the devices as FindUsbDevices does and asks the system to remove
// each in turn: 0 when all were removed, the first refusal's code (which
// stops the removals), or 0xFFFFFFFF when none was found.
uint32_t RemoveUsbDevices(uint16_t vendorId, uint16_t productId, PArray<int>& list);
// Sets up and enumerates again every device of the list but the entries 5:
// the code of the last enumeration, 0 for an empty list.
uint32_t ReenumerateDevices(const PArray<int>& list);
