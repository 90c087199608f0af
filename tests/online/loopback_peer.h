// A TCP connection over 127.0.0.1 for the online service's tests: `ours` is the end handed to
// the code under test, `peer` the end the test writes scripted bytes to and reads from.
#pragma once

#include <string>

struct LoopbackPair {
  int ours = -1;
  int peer = -1;
  LoopbackPair();
  ~LoopbackPair();
  LoopbackPair(const LoopbackPair&) = delete;
  LoopbackPair& operator=(const LoopbackPair&) = delete;

  bool ok() const { return ours >= 0 && peer >= 0; }
  // Writes all of text on the peer end (blocking).
  void peer_write(const std::string& text) const;
  // Closes the peer's sending side: our end then reads end of stream.
  void peer_finish() const;
  // What the peer end can read within wait_ms (stops at end of stream or after a quiet wait).
  std::string peer_read(int wait_ms) const;
  // What is still unread on our end, waiting at most wait_ms for the first byte.
  std::string ours_unread(int wait_ms) const;

  // Every byte the peer wrote has reached our end and been read from it.
  bool all_taken() const;
  // What is unread on our end once everything the peer wrote has arrived (waiting for that at
  // most wait_ms), without waiting for more.
  std::string ours_unread_now(int wait_ms) const;
  // What the peer end reads up to the end of the stream, waiting at most wait_ms for each piece;
  // *closed tells whether the end came.
  std::string peer_read_to_end(int wait_ms, bool* closed) const;
};
