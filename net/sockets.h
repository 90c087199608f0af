// Plain helpers over TCP sockets. Every call returns 0 on success, -1 on failure (socket error,
// peer closed on a receive, missing address, line too long) or SOCK_TIMED_OUT when a readiness
// wait ran out. Time-outs are microseconds and apply to each single wait: negative waits
// without limit, 0 never waits (a call that would block fails with -1). Only sock_close closes
// a socket; nothing keeps state or takes locks.
#pragma once

#include <cstdint>

// Result of a readiness wait that ran out.
constexpr int SOCK_TIMED_OUT = 258;

// Creates a socket (protocol 0) and stores it through out, -1 when creation failed.
int sock_create(int* out, int family, int type);

// sock_create with AF_INET and SOCK_STREAM.
int sock_create_tcp(int* out);

int sock_close(int s);

// blocking 1 makes the socket blocking, 0 non-blocking.
int sock_set_blocking(int s, int blocking);

// Connects to a dotted IPv4 address (never a host name: there is no look-up) and a port in
// host byte order. NULL address gives -1. No time-out of its own.
int sock_connect(int s, const char* address, uint16_t port);

// Waits until the socket is readable (direction 1) or writable (direction 0). An interrupted
// wait starts again with the full time-out. A socket that select cannot hold gives -1.
int sock_wait(int s, int direction, int32_t timeout_us);

// One send (one receive) with at most one readiness wait. *count is the amount asked on entry
// and the amount done on return, which may be less; 0 after any failure. A receive that finds
// the peer closed gives -1. A send to a closed peer gives -1 and raises no signal.
int sock_send(int s, const void* data, int* count, int32_t timeout_us);
int sock_recv(int s, void* buffer, int* count, int32_t timeout_us);

// Sends (receives) exactly count bytes, one step after another; the code of the last step.
// The running total, also after a failure, goes through total unless it is NULL.
int sock_send_all(int s, const void* data, int count, int* total, int32_t timeout_us);
int sock_recv_all(int s, void* buffer, int count, int* total, int32_t timeout_us);

// Reads one byte at a time up to and including a line feed, so nothing after the line is
// taken from the socket. Stores at most capacity bytes (line end included, no terminating NUL)
// and their number in *stored (must not be NULL). 0 on a whole line; -1 once capacity bytes
// are stored without a line feed, on a closed peer or an error; SOCK_TIMED_OUT on a time-out.
// Bytes stored before a failure stay counted.
int sock_read_line(int s, char* buffer, int capacity, int* stored, int32_t timeout_us);
