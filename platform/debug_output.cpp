/*
 * Routes debug text either to the innermost live capture or to the destination named by the
 * environment. Captures form a linked stack through previous_, with activeCapture as its top,
 * guarded by captureMutex. Each capture's own mutex guards its collected text, so reading or
 * clearing it doesn't block the routing.
 */
#include "platform/debug_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace plat {

namespace {

std::mutex captureMutex;
DebugOutputCapture* activeCapture = nullptr;

void writeUntraced(int descriptor, const char* text, size_t length) {
    while (length > 0) {
        const ssize_t written = ::write(descriptor, text, length);
        if (written < 0) {
            if (errno == EINTR) continue;
            return;
        }
        text += written;
        length -= static_cast<size_t>(written);
    }
}

void appendToFile(const char* path, const char* text, size_t length) {
    const int descriptor = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (descriptor < 0) return;
    writeUntraced(descriptor, text, length);
    ::close(descriptor);
}

}  // namespace

void writeDebugOutput(const char* text) {
    if (text == nullptr) return;
    {
        // Held through the append, because the destructor takes the same mutex and so can't finish
        // while text is still being added. The lock order is captureMutex, then the capture's
        // mutex_.
        std::lock_guard<std::mutex> lock(captureMutex);
        if (activeCapture != nullptr) {
            activeCapture->append(text);
            return;
        }
    }
    const char* destination = std::getenv("KAVO_DEBUG_OUTPUT");
    if (destination == nullptr || *destination == '\0') return;
    const size_t length = std::strlen(text);
    if (std::strcmp(destination, "stderr") == 0) {
        writeUntraced(STDERR_FILENO, text, length);
        return;
    }
    appendToFile(destination, text, length);
}

DebugOutputCapture::DebugOutputCapture() {
    std::lock_guard<std::mutex> lock(captureMutex);
    previous_ = activeCapture;
    activeCapture = this;
}

DebugOutputCapture::~DebugOutputCapture() {
    std::lock_guard<std::mutex> lock(captureMutex);
    // Restores the outer capture unconditionally, so captures must end in the reverse order of
    // their construction, as scoped objects do.
    activeCapture = previous_;
}

std::string DebugOutputCapture::text() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return text_;
}

void DebugOutputCapture::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    text_.clear();
}

void DebugOutputCapture::append(const char* text) {
    std::lock_guard<std::mutex> lock(mutex_);
    text_ += text;
}

}  // namespace plat
