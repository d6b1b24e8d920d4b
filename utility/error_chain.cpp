/*
 * Records failures as a linked list whose entries several handles can share, and turns image codes
 * into texts and pixel-format codes into sizes. The functions that create an entry for a result
 * push it on a separate chain first and then let the result take that chain over, so the result is
 * not touched while arguments are still being read. A push adds a fresh entry that points to the
 * old head, so other handles on that head see no change. Destruction and replacement go through
 * release, which counts down and frees what nobody holds any longer.
 */
#include "utility/error_chain.h"

#include <new>

namespace KUtils {

namespace {

constexpr int kEntryTextSize = sizeof(ErrorEntry::text);

ErrorEntry* newEntry(const char* source, int code) {
    auto* entry = new (std::nothrow) ErrorEntry;
    if (!entry) return nullptr;
    entry->source = source;
    entry->text[0] = '\0';
    entry->code = code;
    entry->next = nullptr;
    // This one reference belongs to the chain that will hold the entry as its head.
    entry->refCount = 1;
    return entry;
}

// A text cut to the buffer is still the one to keep.
void formatEntryText(char* buffer, const char* format, va_list args) {
    if (!format) {
        buffer[0] = '\0';
        return;
    }
    formatTextV(buffer, kEntryTextSize, format, args);
}

// getText and copyText both walk through here, so the two texts cannot differ in form; the
// separator goes before each entry but the first.
template <typename AppendPiece>
void forEachTextPiece(const ErrorEntry* head, AppendPiece appendPiece) {
    if (!head) {
        appendPiece("No error");
        return;
    }
    for (const ErrorEntry* entry = head; entry; entry = entry->next) {
        if (entry != head) appendPiece(" | ");
        if (entry->source) {
            appendPiece("[");
            appendPiece(entry->source);
            appendPiece("] ");
        }
        appendPiece(entry->text);
    }
}

}  // namespace

ErrorChain::ErrorChain(const ErrorChain& other) : head_(other.head_) {
    if (head_) ++head_->refCount;
}

ErrorChain& ErrorChain::operator=(const ErrorChain& other) {
    copy(*this, other);
    return *this;
}

void ErrorChain::make(ErrorChain& result, const char* source, int code, const char* format, ...) {
    ErrorChain made;
    va_list args;
    va_start(args, format);
    made.pushV(source, code, format, args);
    va_end(args);
    result.takeOver(made);
}

void ErrorChain::makeFormatted(ErrorChain& result, const char* source, int code, const char* format, ...) {
    char message[kEntryTextSize];
    va_list args;
    va_start(args, format);
    formatEntryText(message, format, args);
    va_end(args);
    ErrorChain made;
    // Both buffers have the same size, so the second formatting cuts nothing more.
    made.push(source, code, "%s", message);
    result.takeOver(made);
}

void ErrorChain::fromImageCode(ErrorChain& result, int code) {
    ErrorChain made;
    if (code != 0) made.push(nullptr, code, "%s", imageErrorText(code));
    result.takeOver(made);
}

void ErrorChain::wrap(ErrorChain& result, ErrorChain& chain, const char* source, int code, const char* format, ...) {
    ErrorChain wrapped;
    // Emptying chain at once lets result and chain be the same object. The old entries live on in
    // wrapped, so arguments pointing into them can still be read.
    wrapped.takeOver(chain);
    va_list args;
    va_start(args, format);
    wrapped.pushV(source, code, format, args);
    va_end(args);
    result.takeOver(wrapped);
}

void ErrorChain::copy(ErrorChain& result, const ErrorChain& chain) {
    ErrorEntry* shared = chain.head_;
    if (shared) ++shared->refCount;  // counted before result lets go, in case it held the same entry
    result.release();
    result.head_ = shared;
}

void ErrorChain::push(const char* source, int code, const char* format, ...) {
    va_list args;
    va_start(args, format);
    pushV(source, code, format, args);
    va_end(args);
}

void ErrorChain::pushV(const char* source, int code, const char* format, va_list args) {
    ErrorEntry* entry = newEntry(source, code);
    if (!entry) return;
    formatEntryText(entry->text, format, args);
    putInFront(entry);
}

void ErrorChain::pushCode(int code) {
    ErrorEntry* entry = newEntry(nullptr, code);
    if (!entry) return;
    putInFront(entry);
}

void ErrorChain::takeOver(ErrorChain& other) {
    ErrorEntry* taken = other.head_;
    // Clearing other before the release matters when other is this very chain: release then finds
    // nothing, and the entries come back through taken.
    other.head_ = nullptr;
    release();
    head_ = taken;
}

void ErrorChain::putInFront(ErrorEntry* entry) {
    entry->next = head_;
    head_ = entry;
}

void ErrorChain::release() {
    // A loop rather than recursion, so that a long chain cannot exhaust the stack.
    ErrorEntry* entry = head_;
    head_ = nullptr;
    // Stops at the first entry someone else still holds. If A leads to B and another chain also
    // starts at B, A falls from 1 to 0 and is deleted, while B falls from 2 to 1 and stays with
    // everything behind it.
    while (entry && --entry->refCount == 0) {
        ErrorEntry* next = entry->next;
        delete entry;
        entry = next;
    }
}

CharString ErrorChain::getText() const {
    CharString text("");
    forEachTextPiece(head_, [&text](const char* piece) { text.append(piece); });
    return text;
}

void ErrorChain::copyText(char* buffer, int size) const {
    if (!buffer || size <= 0) return;
    // used leaves out the NUL, so each piece starts on the terminator of the one before and
    // overwrites it.
    int used = 0;
    forEachTextPiece(head_,
                     [&](const char* piece) { used += KUtils::copyText(buffer + used, piece, size - used) - 1; });
}

// 0 is also returned for an entry that was itself recorded with code 0, so isSet is the way to
// tell whether there is an error.
int ErrorChain::getCode(int n) const {
    if (n < 0) return 0;
    const ErrorEntry* entry = head_;
    for (; entry && n > 0; --n) entry = entry->next;
    return entry ? entry->code : 0;
}

const char* imageErrorText(int code) {
    switch (code) {
        case 0:
            return "no error";
        case 1:
            return "cannot open file";
        case 2:
            return "error reading file";
        case 3:
            return "error in file format";
        case 4:
            return "cannot allocate memory";
        case 5:
            return "format is not supported";
        case 6:
            return "internal error";
        case 7:
            return "error writing file";
        default:
            return "unknown error";
    }
}

const char* getImageResultText(const ErrorChain& chain) { return imageErrorText(chain.getCode(0)); }

void getImageErrorText(const ErrorChain& chain, char* buffer, int size) { chain.copyText(buffer, size); }

// Sizes do not follow from the order of the codes: 103 takes 2 bytes and 104 takes 4, so a new
// code needs a case of its own.
int bytesPerPixel(int code) {
    switch (code) {
        case 100:
            return 1;
        case 101:
        case 103:
            return 2;
        case 200:
            return 3;
        case 102:
        case 104:
        case 300:
            return 4;
        case 201:
        case 202:
            return 6;
        case 301:
        case 302:
            return 8;
        case 203:
            return 12;
        case 303:
            return 16;
        default:
            return 0;
    }
}

}  // namespace KUtils
