/*
 * Hands both pipe calls unchanged to the current platform's process service, which does the work.
 */
#include "operations/windows/pipe.h"

#include "platform/platform.h"
#include "platform/processes.h"

FILE* OpenPipeUtf8(const char* command, const char* mode) { return plat::current().processes().openPipe(command, mode); }

int ClosePipe(FILE* pipe) { return plat::current().processes().closePipe(pipe); }
