// Reading the relay server's HTTP reply to a control-link registration. The reply buffer has
// room for capacity + 1 bytes and is cleared by the caller; *read_len counts the bytes in it
// (0 on entry). Every receive waits at most `seconds` seconds.
#pragma once

// Reads one reply: header in pieces of at most 59 bytes, then a body by "Content-Length:" or
// "content-length:", or chunked (rebuilt in the buffer; the line break after the last chunk
// stays unread); a reply with neither counts only when it holds "Connection established".
// 0, -1 (malformed, too large, closed peer) or the failing receive's code (SOCK_TIMED_OUT).
int relay_read_response(int sock, char* buff, int capacity, int* read_len, int seconds);

// relay_read_response, then the status code of a reply that begins with "HTTP" into *status
// (left unchanged otherwise). 0, or -1 on any failure.
int relay_read_status(int sock, char* buff, int capacity, int* read_len, int* status, int seconds);
