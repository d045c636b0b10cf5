// The host's VFile module as the library uses it. Its face found by
// IModuleManager::FindModule("VFile") is this class.
#pragma once

#include <string>

#include "IModule.h"

enum : int {
    kVSeekSet = 5, // from the start of the file
    kVSeekCur = 6, // from the current position
};

// One open file. Used by one caller at a time.
class IVFileStream {
public:
    // true only when all bytes were read; the position advances.
    virtual bool Read(void* buffer, int length) = 0;
    virtual int Seek(int offset, int origin) = 0;
    virtual int GetSize() = 0;
    virtual int Tell() = 0;
    virtual std::string GetPath() = 0;
    // Closes the file and frees the object.
    virtual void Close() = 0;
};

class VFile : public IModule {
public:
    // flags: 1 read, 2 write, 4 text (see VFileModeFlags). Null when absent.
    // Open and the stream operations are called from the host thread and the
    // loader thread at overlapping times.
    virtual IVFileStream* Open(const char* name, int flags) = 0;
    // Nonzero when the file is present; the library always passes 3.
    virtual bool Exists(const char* name, int what) = 0;
};
