#pragma once

#include <string>

// The broadcast that tells every window of the machine that a system setting
// changed (WM_SETTINGCHANGE sent to all top-level windows). There are no
// windows to tell here: each broadcast is recorded as one line
// "WM_SETTINGCHANGE <A|W> <setting>" appended to <root>/broadcast.log, A for
// the 8-bit message and W for the wide one.

namespace plat {

enum class MessageText { narrow, wide };

class Broadcast {
public:
    virtual ~Broadcast() = default;
    // 0 or a Win32 error.
    virtual int settingChange(const std::string& setting, MessageText text) = 0;
};

Broadcast& linuxBroadcast();

}  // namespace plat
