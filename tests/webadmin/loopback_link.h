// A TCP connection over 127.0.0.1 for handler tests: `program` is the end a handler writes its
// reply to, `browser` the end the test reads it from.
#pragma once

#include <functional>
#include <string>

struct LoopbackLink {
  int program = -1;
  int browser = -1;

  LoopbackLink();  // fails the running test when the connection cannot be made
  ~LoopbackLink();
  LoopbackLink(const LoopbackLink&) = delete;
  LoopbackLink& operator=(const LoopbackLink&) = delete;

  // Closes the program's end (as the web administration thread does after its handler) and
  // returns everything the browser's end received.
  std::string reply();

  // Runs handler(program) on a thread of its own while the browser's end reads, so replies larger
  // than the socket buffers go through; then closes the program's end and returns what came.
  std::string serve(const std::function<void(int sock)>& handler);

  // For callers that run the handler themselves: hands over the program's end (the caller closes
  // it), and reads the browser's end until the program's end is closed (at most 60 s).
  int take_program();
  std::string read_until_closed();
};
