/*
 * Reads one HTTP message from a socket into the caller's text. Reader::read_header collects pieces
 * until the blank line and mirrors them into a private copy. http_read_message then reads either a
 * Content-Length body straight into text, or a chunked body, which read_chunked_body decodes from
 * the copy back into text after the header. *count tracks the bytes in text, and each stage
 * NUL-terminates it.
 */
#include "online/http_message_reader.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "net/sockets.h"
#include "net/trace.h"
#include "online/http_numbers.h"

namespace {

constexpr int kNumberChars = 19;
constexpr char kBlankLine[] = "\r\n\r\n";

// Offset of needle within bytes [from, length) of text, or -1. Works on the bytes received, so
// a zero byte inside a header hides nothing after it.
int find(const char* text, int from, int length, const char* needle) {
  const size_t needle_length = std::strlen(needle);
  if (from < 0 || from >= length) return -1;
  const void* at = memmem(text + from, static_cast<size_t>(length - from), needle, needle_length);
  return at == nullptr ? -1 : static_cast<int>(static_cast<const char*>(at) - text);
}

struct Reader {
  int s;
  char* text;
  int* count;
  const HttpReadShape& shape;
  int32_t timeout_us;
  std::unique_ptr<char[]> copy;
  int copy_length = 0;

  int read_header() {
    while (find(text, 0, *count, kBlankLine) < 0) {
      // Each piece is bounded by the piece size and by the room left in both text and copy; no
      // room left means the header is too long.
      const int room = std::min(
          {shape.piece_size, shape.text_limit - *count, shape.copy_capacity - copy_length});
      if (room <= 0) return -1;
      char piece[256] = {};
      // One byte below the array size, so piece stays NUL-terminated for the trace.
      int got = std::min(room, static_cast<int>(sizeof piece) - 1);
      const int code = sock_recv(s, piece, &got, timeout_us);
      if (code != 0) return code;
      std::memcpy(text + *count, piece, static_cast<size_t>(got));
      *count += got;
      text[*count] = '\0';
      std::memcpy(copy.get() + copy_length, piece, static_cast<size_t>(got));
      copy_length += got;
      if (shape.trace) log_trace("the buff is %s\n", piece);
    }
    if (shape.trace) log_trace("end end\n");
    return 0;
  }

  // The body after a length header whose name ends at value_at; kind stays LENGTH.
  int read_length_body(int value_at) {
    const int line_end = find(text, value_at, *count, "\r");
    if (line_end < 0) return -1;
    const int64_t length = http_read_decimal(text + value_at, line_end - value_at, kNumberChars);
    const int blank_line = find(text, line_end, *count, kBlankLine);
    if (blank_line < 0) return -1;
    // Body bytes still owed are the declared length minus what already arrived after the blank
    // line. A blank line at 100 puts the body at 104, so length 50 with 120 bytes held leaves 34.
    const int64_t missing = length + (blank_line + 4) - *count;
    if (missing <= 0) return 0;
    if (missing >= shape.capacity - *count) return -1;
    int got = 0;
    const int code = sock_recv_all(s, text + *count, static_cast<int>(missing), &got, timeout_us);
    *count += got;
    text[*count] = '\0';
    return code;
  }

  // Rebuilds a chunked body in text right after the header's blank line, reading through the
  // copy. Trailer lines after the last chunk are left unread.
  int read_chunked_body() {
    // The copy holds the raw header and chunks, while text keeps only the header and is
    // overwritten from header_end with chunk data.
    const int header_end = find(copy.get(), 0, copy_length, kBlankLine) + 4;
    const int old_count = *count;
    *count = header_end;
    int position = header_end;
    int code = 0;
    for (;;) {
      int size_end = find(copy.get(), position, copy_length, "\r\n");
      if (size_end < 0) {
        // The size line is read byte by byte, so no chunk data is taken from the socket early; a
        // full copy makes sock_read_line refuse with -1.
        int stored = 0;
        code = sock_read_line(s, copy.get() + copy_length, shape.copy_capacity - copy_length,
                              &stored, timeout_us);
        copy_length += stored;
        if (code != 0) break;
        size_end = find(copy.get(), position, copy_length, "\r\n");
        if (size_end < 0) {
          code = -1;
          break;
        }
      }
      const int64_t size = http_read_hex(copy.get() + position, size_end - position, kNumberChars);
      if (size == 0) break;
      // For the chunk 5, CR LF, hello, CR LF starting at position p, size_end is p + 1, data_at is
      // p + 3 and chunk_end is p + 10, just past the trailing line end.
      const int64_t data_at = size_end + 2;
      const int64_t chunk_end = data_at + size + 2;
      if (chunk_end > shape.copy_capacity || *count + size > shape.text_limit) {
        code = -1;
        break;
      }
      // Only the bytes this chunk still lacks are received, so nothing past its line end is read.
      if (chunk_end > copy_length) {
        int got = 0;
        code = sock_recv_all(s, copy.get() + copy_length, static_cast<int>(chunk_end - copy_length),
                             &got, timeout_us);
        copy_length += got;
        if (code != 0) break;
      }
      std::memcpy(text + *count, copy.get() + data_at, static_cast<size_t>(size));
      *count += static_cast<int>(size);
      position = static_cast<int>(chunk_end);
    }
    // Whatever of the old text lies past the rebuilt body goes, so the text ends where it says.
    if (old_count > *count) std::memset(text + *count, 0, static_cast<size_t>(old_count - *count));
    text[*count] = '\0';
    return code;
  }
};

}  // namespace

int32_t http_timeout_us(int seconds) {
  // 2147 seconds is the most whose microseconds fit in int32_t; negatives become 0, which the
  // socket calls treat as never waiting.
  constexpr int kMaxSeconds = INT32_MAX / 1000000;
  return static_cast<int32_t>(std::clamp(seconds, 0, kMaxSeconds)) * 1000000;
}

int http_read_message(int s, char* text, int* count, const HttpReadShape& shape, int32_t timeout_us,
                      HttpBodyKind* kind) {
  *kind = HTTP_BODY_NONE;
  // The count already in text must fit the text limit, the text limit must fit the capacity, and
  // the copy needs at least one byte.
  if (*count < 0 || *count > shape.text_limit || shape.text_limit > shape.capacity ||
      shape.copy_capacity < 1) {
    return -1;
  }
  Reader reader{s,     text,       count,
                shape, timeout_us, std::make_unique<char[]>(shape.copy_capacity + 1)};
  std::memset(reader.copy.get(), 0, static_cast<size_t>(shape.copy_capacity) + 1);
  reader.copy_length = std::min(*count, shape.copy_capacity);
  std::memcpy(reader.copy.get(), text, static_cast<size_t>(reader.copy_length));
  text[*count] = '\0';

  int code = reader.read_header();
  if (code != 0) return code;

  // Only these two spellings are searched, and only in text; a length header takes precedence over
  // chunked coding.
  int name = find(text, 0, *count, "Content-Length:");
  if (name < 0) name = find(text, 0, *count, "content-length:");
  if (name >= 0) {
    *kind = HTTP_BODY_LENGTH;
    return reader.read_length_body(name + 15);
  }

  const int coding = find(reader.copy.get(), 0, reader.copy_length, "Transfer-Encoding:");
  // "chunked" is searched anywhere from the coding name onward; without it, the message ends with
  // the header.
  if (coding < 0 || find(reader.copy.get(), coding, reader.copy_length, "chunked") < 0) return 0;
  *kind = HTTP_BODY_CHUNKED;
  return reader.read_chunked_body();
}
