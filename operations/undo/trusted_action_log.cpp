/*
 * Opens an action log through the platform layer, which judges the file as it opens it, and turns
 * an unfavourable verdict into a message naming the path. A separate helper copies an open stream
 * onwards in pieces.
 */
#include "operations/undo/trusted_action_log.h"

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/platform.h"

namespace {

constexpr size_t kStreamCopyPiece = 65536;

const char* RefusalReason(plat::FileTrust trust) {
    switch (trust) {
        case plat::FileTrust::trusted:
            return "";
        case plat::FileTrust::link:
            return "is a symbolic link";
        case plat::FileTrust::notAFile:
            return "is not a regular file";
        case plat::FileTrust::otherOwner:
            return "belongs to another user";
        case plat::FileTrust::writableByOthers:
            return "can be changed by other users";
        case plat::FileTrust::replaceableByOthers:
            return "lies in a folder where other users can put another file in its place";
    }
    // Reached only by a value that no case names.
    return "cannot be trusted";
}

}  // namespace

OpenedActionLog OpenActionLog(const char* path) {
    OpenedActionLog opened;
    if (!path) {
        opened.error = plat::kErrorInvalidParameter;
        return opened;
    }
    FILE* stream = nullptr;
    plat::FileTrust trust = plat::FileTrust::trusted;
    opened.error = plat::current().files().openTrustedFile(path, stream, trust);
    // Owned before the verdict is looked at, so a stream handed over is closed whichever way the
    // result ends.
    opened.stream.reset(stream);
    // A refusal leaves error at 0, so error alone does not tell whether the log can be used.
    if (opened.error == 0 && trust != plat::FileTrust::trusted)
        opened.refusal =
            "ERROR: The action log " + std::string(path) + " " + RefusalReason(trust) + "; it is not used.";
    return opened;
}

bool CopyStream(FILE* from, FILE* to) {
    const std::unique_ptr<char[]> piece(new char[kStreamCopyPiece]);
    for (;;) {
        const size_t got = std::fread(piece.get(), 1, kStreamCopyPiece, from);
        // fread returns 0 at the end as well as on a failure; ferror tells them apart.
        if (got == 0) return std::ferror(from) == 0;
        if (std::fwrite(piece.get(), 1, got, to) != got) return false;
    }
}
