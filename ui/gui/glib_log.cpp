#include "ui/gui/glib_log.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

// The part of GLib's log interface used here, as GLib 2.68 and later
// declare it: the toolkit brings GLib's library but not its headers.
extern "C" {
struct GLogField {
    const char* key;
    const void* value;
    std::ptrdiff_t length;
};
enum GLogWriterOutput { G_LOG_WRITER_UNHANDLED = 0, G_LOG_WRITER_HANDLED = 1 };
using GLogWriterFunc = GLogWriterOutput (*)(int level, const GLogField* fields, std::size_t count, void* data);
void g_log_set_writer_func(GLogWriterFunc writer, void* data, void (*freeData)(void*));
char* g_log_writer_format_fields(int level, const GLogField* fields, std::size_t count, int useColour);
int g_log_writer_default_would_drop(int level, const char* domain);
void g_free(void* memory);
}

namespace {

const char* LogDomain(const GLogField* fields, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i)
        if (std::strcmp(fields[i].key, "GLIB_DOMAIN") == 0) return static_cast<const char*>(fields[i].value);
    return nullptr;
}

GLogWriterOutput WriteToStandardError(int level, const GLogField* fields, std::size_t count, void*) {
    if (g_log_writer_default_would_drop(level, LogDomain(fields, count))) return G_LOG_WRITER_HANDLED;
    char* line = g_log_writer_format_fields(level, fields, count, 0);
    // One call, so that lines from the toolkit's threads do not interleave.
    std::fprintf(stderr, "%s\n", line);
    std::fflush(stderr);
    g_free(line);
    return G_LOG_WRITER_HANDLED;
}

}  // namespace

void SendGLibLogToStandardError() {
    // GLib ends the process when a writer is set twice. The toolkit sets one
    // of its own only when its diagnostics control is allowed, which this
    // program never does.
    static const bool set = [] {
        g_log_set_writer_func(WriteToStandardError, nullptr, nullptr);
        return true;
    }();
    static_cast<void>(set);
}
