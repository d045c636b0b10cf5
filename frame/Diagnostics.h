// The client log and the switches of the assertion.
#pragma once

#include "kernel.h"

// One time-stamped client-log line. Safe from both threads.
void WriteClientLog(const char* format, ...);
// The same, unless the same text (exactly, case counts) was taken before.
void WriteClientLogOnce(const char* format, ...);

// The library never opens the client log itself; hosts and tests do it here.
// Returns false when the file cannot be opened. Null closes it.
bool OpenClientLog(const char* path);
void CloseClientLog();

// The dialog switch of ReportAssertion (off at load).
void SetAssertDialog(bool on);
