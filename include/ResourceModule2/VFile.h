/**
 * @file
 * The host's VFile module as the library uses it. Its face found by
 * IModuleManager::FindModule("VFile") is this class. The host implements it;
 * only the operations listed are ever called, and nothing is written through it.
 */
#pragma once

#include <string>

#include "IModule.h"

enum : int {
    kVSeekSet = 5, // from the start of the file
    kVSeekCur = 6, // from the current position
};

/// One open file, from VFile::Open. Used by one caller at a time, on the host
/// thread or the loader thread.
class IVFileStream {
public:
    /// [slot 0] Reads length bytes; true only when all were read. The position advances.
    virtual bool Read(void* buffer, int length) = 0;
    /// [slot 1] Moves to offset from kVSeekSet or kVSeekCur.
    virtual int Seek(int offset, int origin) = 0;
    /// [slot 2] Length of the file in bytes.
    virtual int GetSize() = 0;
    /// [slot 3] The position; GetSize() means the end.
    virtual int Tell() = 0;
    /// [slot 4] The file's name, by value (a libstdc++ std::string across the DLL), for error lines.
    virtual std::string GetPath() = 0;
    /// [slot 5] Closes the file and frees the object; the pointer is dead afterwards.
    virtual void Close() = 0;
};

/// Reads the game's image, animation and GIF files by name, relative to the
/// resource root, and the temporary GIF file of CreateIImageByData by its
/// absolute name (data tables use the standard file functions instead). Open and the stream
/// operations come from the host thread and the loader thread at overlapping
/// times and must be safe from both.
class VFile : public IModule {
public:
    /// [slot 17] The file positioned at its start, or null when absent; the caller ends it with Close. Both threads.
    /// flags: 1 read, 2 write, 4 text, combined; the library always asks 1 ("rb").
    virtual IVFileStream* Open(const char* name, int flags) = 0;
    /// [slot 18] Nonzero when the file is present; the library passes 3. Host thread.
    virtual bool Exists(const char* name, int what) = 0;
};
