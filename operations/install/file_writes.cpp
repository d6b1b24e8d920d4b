/*
 * Writes file contents through the platform layer and turns each failure into what it left at the
 * path. RewriteExistingFile chooses between writing in place and writing beside and renaming,
 * while WriteNewFile creates. These paths share FillAndClose, which runs a fill and closes the
 * file, and FillWith, which writes the bytes through WriteWhole. The remaining functions work on a
 * name within its opened folder, to add or delete a second name or to set a time.
 */
#include "operations/install/file_writes.h"

#include <random>

#include "platform/errors.h"
#include "platform/platform.h"

int WriteWhole(plat::File& file, const void* data, size_t length) {
    uint32_t written = 0;
    const auto count = static_cast<uint32_t>(length);
    if (count == 0) return 0;
    if (const int error = file.write(data, count, written)) return error;
    // A write that reports success but took fewer bytes is treated as a full disk, so callers have
    // one error to check.
    return written == count ? 0 : plat::kErrorDiskFull;
}

std::unique_ptr<plat::File> OpenToFill(const char* path, plat::Disposition disposition, WriteOutcome& failed) {
    std::unique_ptr<plat::File> file;
    const int opened = plat::current().files().open(path, plat::kAccessRead | plat::kAccessWrite, disposition, file);
    if (opened == 0) return file;
    // A file that already exists gives present without a reason; any other error gives untouched
    // with the system's words. When the open succeeds, failed is not written to.
    failed = opened == plat::kErrorFileExists ? WriteOutcome::present
                                              : WriteOutcome(WriteOutcome::untouched, plat::errorText(opened));
    return nullptr;
}

WriteOutcome FillAndClose(plat::File& file, const FileFill& fill) {
    const Fill filled = fill(file);
    // Closed whatever the fill gave. A close error counts only after a whole fill, which it turns
    // into cut, because bytes may be lost as late as the close; after a damaged or cut fill the
    // earlier result stands.
    const int closeError = file.close();
    if (filled == Fill::damaged) return WriteOutcome::damaged;
    if (filled == Fill::cut) return {WriteOutcome::cut, filled.reason};
    return closeError == 0 ? WriteOutcome::written : WriteOutcome(WriteOutcome::cut, plat::errorText(closeError));
}

Fill FillWith(plat::File& file, const FileContents& contents, const PieceWritten& pieceWritten) {
    // With a callback, 2.5 MiB goes out as pieces of 1 MiB, 1 MiB and 0.5 MiB, each told once it
    // is written. Without one, the whole length is a single piece. Empty contents make no write
    // and count as whole.
    const size_t piece = pieceWritten ? kProgressPieceBytes : std::max<size_t>(contents.length, 1);
    for (size_t at = 0; at < contents.length; at += piece) {
        const size_t length = std::min(piece, contents.length - at);
        if (const int error = WriteWhole(file, contents.data + at, length)) return {Fill::cut, plat::errorText(error)};
        if (pieceWritten) pieceWritten(length);
    }
    return Fill::whole;
}

namespace {

WriteOutcome Untouched(int error) { return {WriteOutcome::untouched, plat::errorText(error)}; }

// Once the file is open its old bytes are being overwritten, so a failure from here on gives cut,
// not untouched.
WriteOutcome WriteWhereItStands(plat::Folder& folder, const std::string& name, const FileContents& contents,
                                const PieceWritten& pieceWritten) {
    std::unique_ptr<plat::File> file;
    if (const int error = folder.openFileToChange(name.c_str(), file)) return Untouched(error);
    return FillAndClose(*file, [&](plat::File& opened) {
        const Fill filled = FillWith(opened, contents, pieceWritten);
        // The file is shortened only after all the new bytes are in. With 100 bytes before and 60
        // now, the truncation takes away the last 40.
        if (!(filled == Fill::whole)) return filled;
        // Longer before: what is past the new end goes.
        if (const int error = opened.truncate()) return Fill(Fill::cut, plat::errorText(error));
        return filled;
    });
}

// The file at name is not touched until the rename, so a failure before it only costs the new
// file, which is deleted again.
WriteOutcome WriteBeside(plat::Folder& folder, const std::string& name, const FileContents& contents,
                         const PieceWritten& pieceWritten) {
    std::unique_ptr<plat::File> file;
    std::string newName;
    if (const int error = folder.createBeside(name.c_str(), file, newName)) return Untouched(error);
    WriteOutcome outcome =
        FillAndClose(*file, [&](plat::File& opened) { return FillWith(opened, contents, pieceWritten); });
    if (outcome != WriteOutcome::written) {
        (void)folder.deleteFile(newName.c_str());
        // The outcome of the new file is not passed on as it is: a cut there still means untouched
        // for the file at name. Only the reason is carried over.
        return {WriteOutcome::untouched, outcome.reason};
    }
    const int error = folder.renameOver(newName.c_str(), name.c_str());
    if (error == plat::kErrorSuccess) return outcome;
    // A rename that was made, of which only the folder could not be forced
    // to the disk, has replaced the file with a name that may not last.
    plat::FileInfo info;
    // The new name tells whether the rename took place. If it is gone, the old file has been
    // replaced and the result is cut; if it still stands, the old file is there and the new one is
    // removed.
    if (folder.describe(newName.c_str(), info) == plat::kErrorFileNotFound)
        return {WriteOutcome::cut, plat::errorText(error)};
    (void)folder.deleteFile(newName.c_str());
    return Untouched(error);
}

}  // namespace

WriteOutcome RewriteExistingFile(const char* path, const FileContents& contents, bool inPlace,
                                 const PieceWritten& pieceWritten) {
    std::unique_ptr<plat::Folder> folder;
    std::string name;
    if (const int error = plat::current().files().openFolderOf(path, folder, name)) return Untouched(error);
    return inPlace ? WriteWhereItStands(*folder, name, contents, pieceWritten)
                   : WriteBeside(*folder, name, contents, pieceWritten);
}

std::string KeptNameFor(const std::string& name) {
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device source;
    // The size of kLetters counts its closing NUL: 62 characters make 63, so the last index to
    // pick is 61.
    std::uniform_int_distribution<size_t> pick(0, sizeof kLetters - 2);
    std::string kept = "." + name + ".";
    for (int i = 0; i < 8; ++i) kept += kLetters[pick(source)];
    // The result is 15 characters longer than name. Whether it is already taken is not looked at
    // here; AddNameBeside reports that.
    return kept + "-kept";
}

int AddNameBeside(const char* path, const std::string& keptName) {
    std::unique_ptr<plat::Folder> folder;
    std::string name;
    if (const int error = plat::current().files().openFolderOf(path, folder, name)) return error;
    return folder->addName(name.c_str(), keptName.c_str());
}

int DeleteNameBeside(const char* path, const std::string& keptName) {
    std::unique_ptr<plat::Folder> folder;
    std::string name;
    if (const int error = plat::current().files().openFolderOf(path, folder, name)) return error;
    return folder->deleteFile(keptName.c_str());
}

int SetModifiedTime(const char* path, int64_t seconds, int32_t nanoseconds) {
    std::unique_ptr<plat::Folder> folder;
    std::string name;
    std::unique_ptr<plat::File> file;
    int error = plat::current().files().openFolderOf(path, folder, name);
    if (error == plat::kErrorSuccess) error = folder->openFileToChange(name.c_str(), file);
    if (error != plat::kErrorSuccess) return error;
    // The file is closed even when setting the time failed, and that earlier error is the one
    // returned. A close error shows only when the time was set.
    error = file->setModificationTime(seconds, nanoseconds);
    const int closed = file->close();
    return error != plat::kErrorSuccess ? error : closed;
}

WriteOutcome WriteNewFile(const char* path, const FileContents& contents, const PieceWritten& pieceWritten) {
    WriteOutcome failed = WriteOutcome::untouched;
    const std::unique_ptr<plat::File> file = OpenToFill(path, plat::Disposition::createNew, failed);
    if (file) return FillAndClose(*file, [&](plat::File& opened) { return FillWith(opened, contents, pieceWritten); });
    // Present is turned into untouched with the system's text for an existing file, so that the
    // caller has a reason to show.
    if (failed == WriteOutcome::present) return Untouched(plat::kErrorFileExists);
    return failed;
}
