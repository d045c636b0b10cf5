// The library-wide pointers to the host's Display and VFile modules, and the
// one function through which the library opens VFile streams.
#pragma once

#include "Display.h"
#include "VFile.h"

// Set by the image library at start; null until then.
Display* GetLibDisplay();
void SetLibDisplay(Display* display);

// Set at creation of the image library and at its start, or by SetVFile.
VFile* GetLibVFile();
void SetLibVFile(VFile* vfile);

// Turns a mode text of the standard open function into VFile flags:
// 1 for 'r', 2 for 'w', 4 for 't', combined.
int VFileModeFlags(const char* mode);

// Opens a file through the library-wide VFile ("rb" everywhere in the
// library). Null when there is no VFile or the file is absent.
IVFileStream* OpenVFile(const char* name, const char* mode);
