// The request exchange every SOAP action shares: one send, then receive polls on the socket made
// non-blocking. Polling stops at a poll whose own text holds "Envelope>", after `polls` polls, or
// once the router has closed the connection (later polls would read nothing).
//
// A pause of at most 1000 ms follows each poll. It ends early where the next poll then reads
// what it would read after the whole second:
// - the router has closed the connection, or a full receive buffer is waiting: always the same
//   text, since nothing more can come or the poll takes one buffer either way;
// - the reply has arrived and no new bytes came for kSoapQuietMs. Arrived means whole by its
//   Content-Length, or, without one, a closing envelope tag ("</", any prefix, "Envelope>") is
//   waiting, so that the next poll ends the polling. The same text as long as the router writes
//   nothing more before the second would have ended, which a router that has ended its reply
//   does not do.
// An opening "<s:Envelope>" holds "Envelope>" too: it ends the polling at the poll that reads it
// but never a pause, because the rest of a reply may still come within that second.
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
