// Inside the diagnostics: the pieces the static objects create and destroy,
// and the parts that tests reach directly.
#pragma once

#include <cstddef>
#include <cstdio>

#include "platform/Platform.h"

namespace diag {

constexpr size_t kAssertTextSize = 256;     // the dialog text, zero byte included
constexpr size_t kClientLogBufferSize = 1024; // the message buffer, zero byte included
constexpr long long kClientLogSizeLimit = 1048576; // a larger "client.log" is deleted at load

// The assertion stream: an output file stream that is never opened.
void CreateAssertionStream();
void DestroyAssertionStream();

// The client-log state: lock, message buffer, logged texts, file. Creating it
// runs CheckClientLogSize("client.log"); destroying it closes the file.
void CreateClientLogState();
void DestroyClientLogState();

// Deletes the file when it is larger than kClientLogSizeLimit; a file that is
// absent or cannot be opened is left alone. True when it was deleted.
bool CheckClientLogSize(const char* path);

// One client-log line: "[%d-%.2d-%.2d %.2d:%.2d:%.2d.%.3d]%s\n", flushed.
void WriteClientLogLine(FILE* file, const platform::LocalTime& time, const char* text);

} // namespace diag
