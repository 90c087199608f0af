// The request exchange every SOAP action shares: one send, then receive polls on the socket made
// non-blocking. A pause of at most 1000 ms follows each poll; it ends early when waiting longer
// would not change what the next poll reads: the router closed the connection, a full receive
// buffer is waiting, or the reply has arrived (whole by its Content-Length; without one, once
// the waiting text holds "Envelope>") and no new bytes came for kSoapQuietMs. Polling stops at a
// poll whose own text holds "Envelope>", after `polls` polls, or once the router has closed the
// connection (later polls would read nothing).
#pragma once

#include <string>

// What one poll reads at most.
constexpr int kSoapReceiveBytes = 102400;
// The longest pause after a poll.
constexpr int kSoapPauseMs = 1000;
// How long an arrived reply must have gone without new bytes to end a pause early.
constexpr int kSoapQuietMs = 80;

// Sends http_request on the connected socket s (one send; its result is not examined), makes s
// non-blocking and returns the text collected over at most `polls` polls (each poll's bytes up
// to their first zero byte). Never closes s.
std::string soap_exchange(int s, const std::string& http_request, int polls);
