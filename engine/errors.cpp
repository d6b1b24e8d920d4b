/*
 * Formats exception messages into the buffer inside each object and keeps the list of a run's
 * error texts. Every printf-style constructor opens its own va_list and hands it to
 * GenericError::Format, because variadic arguments cannot be passed on to a base constructor.
 */
#include "engine/errors.h"

#include <cstdarg>
#include <cstring>

#include "engine/installer_ui.h"

GenericError::GenericError(const char* format, ...) {
    va_list args;
    va_start(args, format);
    Format(format, args);
    va_end(args);
}

void GenericError::Format(const char* format, va_list args) {
    if (!format) {
        message_[0] = '\0';
        return;
    }
    // A message that does not fit stays cut, which is all the catcher needs.
    KUtils::formatTextV(message_, kMessageSize, format, args);
}

InstallerError::InstallerError(const char* format, ...) {
    va_list args;
    va_start(args, format);
    Format(format, args);
    va_end(args);
}

NonFatalError::NonFatalError(const char* format, ...) {
    va_list args;
    va_start(args, format);
    Format(format, args);
    va_end(args);
}

void ErrorList::Add(const char* text) {
    if (!text) return;
    *texts_.appendSlot() = text;
}

const char* ErrorList::At(int index) const {
    if (index < 0 || index >= texts_.getCount()) return nullptr;
    return texts_[index].c_str();
}

int ErrorList::GetText(int index, char* buffer, int* size) const {
    const char* text = At(index);
    if (!text || !size) return 0;
    const int length = static_cast<int>(std::strlen(text));
    // The size must leave room for the NUL: a text of 5 characters needs at least 6. With 5, or
    // without a buffer, 5 is stored, so a caller can ask first and add one.
    if (buffer && *size > length) {
        std::memcpy(buffer, text, static_cast<size_t>(length) + 1);
        return 1;
    }
    *size = length;
    return 0;
}

void ErrorList::PrintSummary(InstallerUI* ui, const char* heading) const {
    if (!ui) return;
    if (heading) {
        ui->KeepAliveQuiet();
        ui->AddDetailLine(heading, 0);
    }
    for (int i = 0; i < texts_.getCount(); ++i) {
        ui->KeepAliveQuiet();
        ui->AddDetailLine(texts_[i].c_str(), i % InstallerUI::kDetailFlushInterval == 0 ? 1 : 0);
    }
    ui->AddDetailLine(nullptr, 1);
}

void ErrorList::Resize(int count) {
    const int previous = texts_.getCount();
    texts_.resize(count);
    // Growing from 2 to 5 clears 2, 3 and 4; shrinking clears nothing.
    for (int i = previous; i < texts_.getCount(); ++i) texts_[i].clear();
}
