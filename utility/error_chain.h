#pragma once

#include <cstdarg>

#include "utility/char_string.h"
#include "utility/text.h"

namespace KUtils {

// One failed step. Entries never change after creation except for refCount,
// which counts the handles and the newer entries that point to this one.
struct ErrorEntry {
    const char* source;  // static operation name, not owned; null for none
    char text[512];
    int code;
    ErrorEntry* next;  // the older entry
    int refCount;
};

// Shared, immutable list of failures, newest first; an empty chain means no
// error. Copies share the entries. Result parameters release what they held
// before being written. When no entry can be allocated, a result stays empty
// and a push leaves the chain as it was. Counts are plain ints: a chain stays
// on one thread. Formats cut their text to 511 characters; a null format gives "".
class ErrorChain {
public:
    ErrorChain() = default;
    ErrorChain(const ErrorChain& other);
    ErrorChain& operator=(const ErrorChain& other);
    ~ErrorChain() { release(); }

    static void make(ErrorChain& result, const char* source, int code, const char* format, ...) KUTILS_PRINTF(4, 5);
    // The formatted message is stored as it is; a '%' in it is never read as a format.
    static void makeFormatted(ErrorChain& result, const char* source, int code, const char* format, ...)
        KUTILS_PRINTF(4, 5);
    // Empty for code 0, else one entry with imageErrorText(code) and no source.
    static void fromImageCode(ErrorChain& result, int code);
    // Result takes over chain (which becomes empty) and then gets a new entry in front.
    static void wrap(ErrorChain& result, ErrorChain& chain, const char* source, int code, const char* format, ...)
        KUTILS_PRINTF(5, 6);
    static void copy(ErrorChain& result, const ErrorChain& chain);

    void push(const char* source, int code, const char* format, ...) KUTILS_PRINTF(4, 5);
    void pushV(const char* source, int code, const char* format, va_list args) KUTILS_PRINTF(4, 0);
    // An entry with no source and an empty text.
    void pushCode(int code);
    void release();

    bool isSet() const { return head_ != nullptr; }
    // "No error" when empty; else each entry as "[source] text" (text alone
    // without a source), newest first, separated by " | ".
    CharString getText() const;
    // The same text cut to size - 1 characters; nothing is written for size <= 0.
    void copyText(char* buffer, int size) const;
    // The code of the n-th entry, 0 being the newest; 0 beyond the chain.
    int getCode(int n) const;

private:
    // Takes other's entries, releasing the ones held before. Results are built
    // aside first, so format arguments that point into the old entries stay valid.
    void takeOver(ErrorChain& other);
    // Puts entry in front, handing the chain's reference to entry->next.
    void putInFront(ErrorEntry* entry);

    ErrorEntry* head_ = nullptr;
};

const char* imageErrorText(int code);
// The text of the newest entry's code: "no error" for an empty chain.
const char* getImageResultText(const ErrorChain& chain);
void getImageErrorText(const ErrorChain& chain, char* buffer, int size);
// Bytes per pixel of a pixel-format code; 0 for an unknown code.
int bytesPerPixel(int code);

}  // namespace KUtils
