// Reading one web administration request from a data link. The socket is made non-blocking;
// every receive waits at most timeout_seconds.
#pragma once

// Request buffer of one data link: capacity 120000 and a terminator.
constexpr int kWebRequestCapacity = 120000;

// Reads header and body into buffer (room for capacity + 1 bytes, zero-filled by the caller;
// *received 0 on entry, the byte count on return). The body is announced by "Content-Length:"
// or "content-length:" (no other spelling), or chunked (rebuilt after the blank line without
// its size lines); without either there is none. 0 complete; -1 malformed, too large, peer
// closed or socket error; SOCK_TIMED_OUT when a wait ran out.
int webadmin_read_request(int sock, char* buffer, int capacity, int* received, int timeout_seconds);
