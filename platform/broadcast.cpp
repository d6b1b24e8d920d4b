/*
 * Records each setting change as one line appended to a log under the platform root, opening and
 * closing the file on every call, so no descriptor is kept between broadcasts.
 */
#include "platform/broadcast.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/errors.h"
#include "platform/root.h"
#include "platform/system_call.h"

namespace plat {

namespace {

constexpr Facility kBroadcast = Facility::broadcast;

class LinuxBroadcast final : public Broadcast {
public:
    int settingChange(const std::string& setting, MessageText text) override {
        std::string root;
        if (const int error = platformRoot(root)) return error;
        const std::string path = root + "/broadcast.log";
        const std::string line =
            std::string("WM_SETTINGCHANGE ") + (text == MessageText::wide ? "W " : "A ") + setting + "\n";
        const int descriptor = systemCall(kBroadcast, "open", [&] {
            return ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
        });
        if (descriptor < 0) return win32Error(errno);
        // One write per line, so that lines of several processes never mix.
        const ssize_t written =
            systemCall(kBroadcast, "write", [&] { return ::write(descriptor, line.data(), line.size()); });
        // Saved before the close below, which can overwrite errno. A write error is reported ahead
        // of a close error.
        const int error = written < 0 ? errno : 0;
        const int closed = closeDescriptor(kBroadcast, descriptor) == 0 ? 0 : errno;
        if (error != 0) return win32Error(error);
        // A negative count has already returned above, so the cast is sound here. A short write
        // sets no errno, so it gets its own error code.
        if (static_cast<size_t>(written) != line.size()) return kErrorDiskFull;
        return win32Error(closed);
    }
};

}  // namespace

Broadcast& linuxBroadcast() {
    static LinuxBroadcast broadcast;
    return broadcast;
}

}  // namespace plat
