/*
 * Fills a frame from a cache file, choosing the reader by the file's extension. Load empties the
 * frame, sends header-only requests through LoadHeader and full ones straight to the matching
 * importer, and keeps the path only when the status is Loaded.
 */
#include "cacheloader/frame_data.h"
#include "cacheloader/imported_frames.h"
#include "cacheloader/sequences.h"

namespace {

enum class FileKind { Mrv, Field3D, OpenVDB, Unknown };

FileKind kindOf(const char* fileName) {
    const iString extension = SolvaneEnum::GetExtension(fileName);
    if (extension.Equals("mrv")) return FileKind::Mrv;
    if (extension.Equals("f3d")) return FileKind::Field3D;
    if (extension.Equals("vdb")) return FileKind::OpenVDB;
    return FileKind::Unknown;
}

}  // namespace

int SolvaneFrameData::Load(const char* fileName, const char* mappingText, bool noRetry, bool headerOnly) {
    // Clear does not free the decoded channels, so they go separately. Both calls come before
    // fileName is looked at, so even a null name leaves the frame emptied.
    FreeChannels();
    Clear();
    // Remains the result for a null or empty name and for an extension that kindOf does not know.
    int status = LoadStatus::CannotOpen;
    if (fileName && *fileName) {
        if (headerOnly) {
            status = LoadHeader(fileName, this, mappingText);
        } else {
            switch (kindOf(fileName)) {
                case FileKind::Mrv:
                    status = ImportMrv(fileName, noRetry, false);
                    break;
                case FileKind::Field3D:
                    status = CacheIO::ImportF3D(fileName, *this, mappingText, false);
                    break;
                case FileKind::OpenVDB:
                    status = CacheIO::ImportVDB(fileName, *this, mappingText, false);
                    break;
                case FileKind::Unknown:
                    break;
            }
        }
    }
    if (status == LoadStatus::Loaded) {
        path.Assign(fileName);
    } else {
        path.Clear();
    }
    return status;
}

// Load has ruled out a null or empty fileName before it calls; here only frame is checked.
int SolvaneFrameData::LoadHeader(const char* fileName, SolvaneFrameData* frame, const char* mappingText) {
    if (!frame) return LoadStatus::NoFrame;
    switch (kindOf(fileName)) {
        case FileKind::Mrv:
            return frame->ImportMrv(fileName, true, true);
        case FileKind::Field3D:
            return CacheIO::ImportF3DHeader(fileName, *frame, mappingText);
        case FileKind::OpenVDB:
            return CacheIO::ImportVDBHeader(fileName, *frame, mappingText);
        case FileKind::Unknown:
            break;
    }
    return LoadStatus::CannotOpen;
}
