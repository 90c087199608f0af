// A browser's request as the web administration reads it from a data link: the request reader
// (header, Content-Length or chunked body) over a socket pair, then the request parser, the Add
// form's splitting for an add, and for a file request the file sender's folder check.
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "fuzz/fuzz_support.h"
#include "net/sockets.h"
#include "online/webadmin_files.h"
#include "online/webadmin_pages.h"
#include "online/webadmin_parse.h"
#include "online/webadmin_read.h"

namespace {

// A private program folder with the style sheet in image/, removed at exit.
const std::string& program_folder() {
  static const std::string folder = [] {
    char pattern[] = "/tmp/gw_fuzz_web_XXXXXX";
    if (mkdtemp(pattern) == nullptr) fuzz_fail("mkdtemp");
    std::filesystem::create_directories(std::string(pattern) + "/image");
    std::ofstream(std::string(pattern) + "/image/style.css") << "body { color: black; }\n";
    static const std::string made = pattern;
    std::atexit([] { std::filesystem::remove_all(made); });
    return made + "/";
  }();
  return folder;
}

// A file the sender agreed to send must lie inside the program folder.
void check_file_request(const WebRequest& request) {
  const std::string& folder = program_folder();
  fuzz_check(request.file_path.compare(0, folder.size(), folder) == 0);
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) fuzz_fail("socketpair");
  const int sent = webadmin_send_file_from(folder, request.file_path, pair[0]);
  fuzz_check(sent == 0 || sent == -1);
  if (sent == 0) {
    char resolved[PATH_MAX];
    fuzz_check(realpath(request.file_path.c_str(), resolved) != nullptr);
    fuzz_check(std::string(resolved).compare(0, folder.size(), folder) == 0);
  }
  close(pair[0]);
  close(pair[1]);
}

void check_add_form(const char* text) {
  WebAddForm form;
  const WebAddFormResult result = webadmin_split_add_form(text, &form);
  fuzz_check(result == WEB_FORM_NO_BODY || result == WEB_FORM_NO_FIELDS || result == WEB_FORM_READ);
  uint16_t port = 0;
  if (webadmin_port_number(form.port_text, &port)) fuzz_check(port >= 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 125000) return -1;  // the request buffer holds 120000
  const int sock = fuzz_socket_with_input(data, size);
  // Exactly the buffer's room, so that a write past it is caught.
  const int capacity = kWebRequestCapacity;
  std::unique_ptr<char[]> buffer(new char[capacity + 1]());
  int received = 0;
  const int result = webadmin_read_request(sock, buffer.get(), capacity, &received, 1);
  close(sock);

  // The peer has sent all and closed: the reader finishes or fails at once, it never waits.
  fuzz_check(result == 0 || result == -1);
  fuzz_check(received >= 0 && received <= capacity);
  fuzz_check(buffer[capacity] == '\0');
  if (result != 0) return 0;

  WebRequest request;
  if (webadmin_parse_request(request, buffer.get(), program_folder()) != 0) return 0;
  fuzz_check(strnlen(request.name, kWebNameCapacity) < static_cast<size_t>(kWebNameCapacity));
  fuzz_check(request.action >= ACTION_NONE && request.action <= ACTION_UPDATEDONE);
  if (request.action == ACTION_FILE) check_file_request(request);
  if (request.action == ACTION_NEWDONE) {
    check_add_form(buffer.get());
  }
  return 0;
}
