// The diagnostic trace. Silent by design: it writes nothing anywhere, keeps nothing and never
// fails, whatever the format and values; any thread may call it at any time.
#pragma once

#include <cstdarg>

// Names the log file. Does nothing: the file is not created, opened or looked at.
void log_open(const char* path);

// A printf-style trace line, handed unchanged to log_write.
void log_trace(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The back end of log_trace; writes nothing.
void log_write(const char* format, va_list args);
