#include "ui/gui/glib_log.h"

#include <glib.h>

#include <cstdio>
#include <cstring>

namespace {

const char* LogDomain(const GLogField* fields, gsize count) {
    for (gsize i = 0; i < count; ++i)
        if (std::strcmp(fields[i].key, "GLIB_DOMAIN") == 0) return static_cast<const char*>(fields[i].value);
    return nullptr;
}

GLogWriterOutput WriteToStandardError(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer) {
    if (g_log_writer_default_would_drop(level, LogDomain(fields, count))) return G_LOG_WRITER_HANDLED;
    char* line = g_log_writer_format_fields(level, fields, count, FALSE);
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
