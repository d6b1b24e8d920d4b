#pragma once

// Sends the lines of GLib's log (the toolkit's warnings and criticals) to
// the process's standard error as it is now, without colour, showing the
// levels GLib's own writer shows (debug lines only for the domains in
// G_MESSAGES_DEBUG). GLib's own writer writes nothing to a stream without a
// file descriptor, which the process's filtered standard error is. Once per
// process, before the toolkit starts: a later call changes nothing.
void SendGLibLogToStandardError();
