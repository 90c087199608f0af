#include "router/soap_exchange.h"

#include <errno.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/winsock.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How often a pause looks for new bytes while a reply is arriving.
constexpr int kGrowthCheckMs = 10;

constexpr std::string_view kEnvelopeEnd = "Envelope>";
// The longest namespace prefix of a closing envelope tag that ends a pause.
constexpr size_t kLongestPrefix = 64;

// One poll's text: its bytes up to the first zero byte.
std::string_view poll_text(const char* bytes, ssize_t count) {
  return std::string_view(bytes, strnlen(bytes, static_cast<size_t>(count)));
}

int ms_until(Clock::time_point when) {
  const auto left = std::chrono::duration_cast<milliseconds>(when - Clock::now()).count();
  return static_cast<int>(std::max<long long>(left, 0));
}

// Whether an HTTP message is whole, judged by its Content-Length header.
enum class Whole { kYes, kNo, kUnknown };

// A header longer than this is not looked into.
constexpr size_t kLongestHeader = 64 * 1024;

// Case-insensitive search for the header field `name` (lower case, colon included) in header.
size_t find_field(std::string_view header, std::string_view name) {
  for (size_t at = header.find("\r\n"); at != std::string_view::npos;
       at = header.find("\r\n", at + 2)) {
    const std::string_view line = header.substr(at + 2, name.size());
    if (line.size() == name.size() &&
        std::equal(line.begin(), line.end(), name.begin(),
                   [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; }))
      return at + 2 + name.size();
  }
  return std::string_view::npos;
}

// Is the message made of `read` (collected by the polls so far) followed by `waiting` whole?
// Unknown while its header has not ended or names no length.
Whole message_whole(std::string_view read, std::string_view waiting) {
  std::string joined;
  std::string_view message = read;
  size_t header_end = read.substr(0, kLongestHeader).find("\r\n\r\n");
  if (header_end == std::string_view::npos) {
    if (read.size() >= kLongestHeader) return Whole::kUnknown;
    joined.assign(read).append(waiting);
    message = joined;
    header_end = message.find("\r\n\r\n");
    if (header_end == std::string_view::npos) return Whole::kUnknown;
  }
  size_t at = find_field(message.substr(0, header_end + 2), "content-length:");
  if (at == std::string_view::npos) return Whole::kUnknown;
  while (at < header_end && (message[at] == ' ' || message[at] == '\t')) ++at;
  uint64_t length = 0;
  bool digits = false;
  for (; at < header_end && message[at] >= '0' && message[at] <= '9'; ++at, digits = true) {
    length = std::min<uint64_t>(length * 10 + static_cast<uint64_t>(message[at] - '0'), 1ull << 40);
  }
  if (!digits) return Whole::kUnknown;
  const uint64_t have = read.size() + waiting.size() - (header_end + 4);
  return have >= length ? Whole::kYes : Whole::kNo;
}

bool is_name_char(char c) {
  return c != '<' && c != '>' && c != '/' && c != ':' && c != '"' && c != '\'' && c != '=' &&
         !std::isspace(static_cast<unsigned char>(c));
}

// Does `waiting` hold the "Envelope>" of a closing envelope tag, "</Envelope>" or "</p:Envelope>"
// for any prefix p? The start of the tag may lie in `read`, the text the polls collected before.
bool holds_closing_envelope_tag(std::string_view read, std::string_view waiting) {
  // The character at position i of read followed by waiting.
  auto at = [&](size_t i) { return i < read.size() ? read[i] : waiting[i - read.size()]; };
  for (size_t found = waiting.find(kEnvelopeEnd); found != std::string_view::npos;
       found = waiting.find(kEnvelopeEnd, found + 1)) {
    size_t start = read.size() + found;  // where the name begins, its prefix included
    if (start > 0 && at(start - 1) == ':') {
      // A prefix: one or more name characters before the colon. A longer one than any router
      // writes is not looked through; such a reply only waits out its pauses.
      size_t prefix = start - 1;
      while (prefix > 0 && start - prefix <= kLongestPrefix && is_name_char(at(prefix - 1))) {
        --prefix;
      }
      if (prefix == start - 1) continue;
      start = prefix;
    }
    if (start >= 2 && at(start - 2) == '<' && at(start - 1) == '/') return true;
  }
  return false;
}

// Has the reply arrived, with what is waiting on s? Whole by its length; without a length, once
// the waiting text (what the next poll reads) holds a closing envelope tag.
bool reply_arrived(int s, std::string_view read, char* scratch) {
  const ssize_t n = recv(s, scratch, kSoapReceiveBytes, MSG_PEEK);
  if (n <= 0) return false;
  const std::string_view waiting = poll_text(scratch, n);
  switch (message_whole(read, waiting)) {
    case Whole::kYes:
      return true;
    case Whole::kNo:
      return false;
    case Whole::kUnknown:
      break;
  }
  return holds_closing_envelope_tag(read, waiting);
}

// The pause after a poll: at most kSoapPauseMs, ended early by a closed connection, a full buffer
// waiting, or a reply that has arrived and gone quiet for kSoapQuietMs (soap_exchange.h says when
// the next poll then reads what it would read after the whole second).
void pause_after_poll(int s, std::string_view read, char* scratch) {
  const Clock::time_point deadline = Clock::now() + milliseconds(kSoapPauseMs);
  int waiting = 0;
  bool arrived = false;
  Clock::time_point last_growth = Clock::now();
  for (;;) {
    int wait_ms = ms_until(deadline);
    if (wait_ms == 0) return;
    // Until bytes arrive, their arrival wakes the wait; afterwards only the peer's close does
    // (the waiting bytes would wake it at once), and growth is checked every few milliseconds.
    short events = POLLRDHUP;
    if (waiting == 0) {
      events |= POLLIN;
    } else if (arrived) {
      const int quiet_left =
          kSoapQuietMs -
          static_cast<int>(
              std::chrono::duration_cast<milliseconds>(Clock::now() - last_growth).count());
      wait_ms = std::clamp(std::min(quiet_left, kGrowthCheckMs), 0, wait_ms);
    } else {
      wait_ms = std::min(wait_ms, kGrowthCheckMs);
    }
    pollfd p{s, events, 0};
    const int ready = poll(&p, 1, wait_ms);
    if (ready < 0 && errno != EINTR) return;
    if (ready > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0) return;

    int now_waiting = 0;
    if (ioctl(s, FIONREAD, &now_waiting) != 0) return;
    if (now_waiting >= kSoapReceiveBytes) return;
    if (now_waiting != waiting) {
      waiting = now_waiting;
      last_growth = Clock::now();
      arrived = waiting > 0 && reply_arrived(s, read, scratch);
    } else if (arrived && Clock::now() - last_growth >= milliseconds(kSoapQuietMs)) {
      return;
    }
  }
}

}  // namespace

std::string soap_exchange(int s, const std::string& http_request, int polls) {
  // A router that closed early must not raise a signal: the failed send shows as a reply
  // without "200 OK".
  (void)send(s, http_request.data(), http_request.size(), MSG_NOSIGNAL);
  unsigned long nonblocking = 1;
  (void)ioctlsocket_fionbio(s, &nonblocking);

  std::string response;
  std::vector<char> buffer(kSoapReceiveBytes + 1);
  for (int poll_number = 1; poll_number <= polls; ++poll_number) {
    const ssize_t got = recv(s, buffer.data(), kSoapReceiveBytes, 0);
    if (got > 0) {
      const std::string_view text = poll_text(buffer.data(), got);
      response.append(text);
      if (text.find(kEnvelopeEnd) != std::string_view::npos) break;
    } else if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
      break;  // closed or failed: every later poll would read nothing
    }
    pause_after_poll(s, response, buffer.data());
  }
  return response;
}
