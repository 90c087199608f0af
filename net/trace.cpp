/*
 * log_trace forwards its arguments to log_write, which, like log_open, discards them.
 */
#include "net/trace.h"

void log_open(const char* /*path*/) {}

void log_trace(const char* format, ...) {
  va_list args;
  va_start(args, format);
  log_write(format, args);
  va_end(args);
}

void log_write(const char* /*format*/, va_list /*args*/) {}
