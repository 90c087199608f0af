// Reads one HTTP message from a socket into a caller's buffer: the header in pieces until the
// blank line, then the body that a "Content-Length:" (or "content-length:") header announces,
// or a chunked body rebuilt without its size lines. Shared by the relay reply reader and the
// web administration's request reader, which differ only in the shape below.
#pragma once

#include <cstdint>

struct HttpReadShape {
  int piece_size;     // the largest receive while the header is read
  int capacity;       // the caller's capacity; a length-delimited body must end below it
  int text_limit;     // the most bytes the text may hold while reading the header or chunks
  int copy_capacity;  // size of the working copy that chunked bodies are read through
  bool trace;         // trace the header's pieces (the relay reply does)
};

enum HttpBodyKind { HTTP_BODY_NONE, HTTP_BODY_LENGTH, HTTP_BODY_CHUNKED };

// text holds *count bytes on entry (normally 0) and room for shape.capacity + 1; it stays
// terminated. Returns 0 when the message is complete (or has no announced body: *kind is then
// HTTP_BODY_NONE), -1 on a malformed or oversized message or a closed peer, or the failing
// receive's code (SOCK_TIMED_OUT). timeout_us applies to each receive.
int http_read_message(int s, char* text, int* count, const HttpReadShape& shape, int32_t timeout_us,
                      HttpBodyKind* kind);

// Seconds as the microseconds of a socket wait, kept within its 32-bit range.
int32_t http_timeout_us(int seconds);
