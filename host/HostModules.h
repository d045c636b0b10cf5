// The library-wide pointers to the host's Display and VFile modules, and the
// one function through which the library opens VFile streams.
#pragma once

#include <atomic>

#include "Display.h"
#include "VFile.h"

// How far the image library that owns a loader thread has come in its end.
// The loader thread carries that state (SetThreadHostStop); every host call
// it would make next is decided against it. Stopping: the destructor waits
// for the loader, which may still give back what it holds (Close a stream,
// destroy a surface) but takes nothing new (no Open, no read, no surface, no
// log line). Abandoned: the wait is over and the library gone, and the
// loader makes no host call at all. Other threads carry none and are never
// refused.
enum HostStop : int { kHostRunning = 0, kHostStopping = 1, kHostAbandoned = 2 };
void SetThreadHostStop(const std::atomic<int>* stop);
// What a host call does: take new work from the host, or give something back.
enum class HostUse { Take, GiveBack };
bool HostRefused(HostUse use);

// Set by the image library at start; null until then. Null too on a loader
// thread that may take nothing new from the host.
Display* GetLibDisplay();
// The same for giving surfaces back (DestroySurface).
Display* GetLibDisplayToRelease();
void SetLibDisplay(Display* display);

// Set at creation of the image library and at its start, or by SetVFile.
VFile* GetLibVFile();
void SetLibVFile(VFile* vfile);

// Turns a mode text of the standard open function into VFile flags:
// 1 for 'r', 2 for 'w', 4 for 't', combined.
int VFileModeFlags(const char* mode);

// Opens a file through the library-wide VFile ("rb" everywhere in the
// library). Null when there is no VFile or the file is absent. On a loader
// thread the stream refuses every operation once the loader is refused.
IVFileStream* OpenVFile(const char* name, const char* mode);
