#include "online/webadmin_files.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "net/sockets.h"

const MimeType mime_types[36] = {
    {".html", "text/html"},
    {".htm", "text/html"},
    {".shtml", "text/html"},
    {".css", "text/css"},
    {".txt", "text/plain"},
    {".js", "text/javascript"},
    {".mdb", "application/msaccess"},
    {".xls", "application/msexcel"},
    {".doc", "application/msword"},
    {".exe", "application/octet-stream"},
    {".pdf", "application/pdf"},
    {".rtf", "application/rtf"},
    {".tgz", "application/x-compressed"},
    {".gz", "application/x-compressed"},
    {".z", "application/x-compress"},
    {".swf", "application/x-shockwave-flash"},
    {".tar", "application/x-tar"},
    {".rar", "application/x-rar-compressed"},
    {".zip", "application/x-zip-compressed"},
    {".ra", "audio/x-pn-realaudio"},
    {".ram", "audio/x-pn-realaudio"},
    {".wav", "audio/x-wav"},
    {".gif", "image/gif"},
    {".jpeg", "image/jpeg"},
    {".jpe", "image/jpeg"},
    {".jpg", "image/jpeg"},
    {".png", "image/png"},
    {".ico", "image/bitmap"},
    {".bmp", "image/bitmap"},
    {".avi", "video/avi"},
    {".mp3", "audio/mpeg"},
    {".mpeg", "video/mpeg"},
    {".mpg", "video/mpeg"},
    {".qt", "video/quicktime"},
    {".mov", "video/quicktime"},
    {"", nullptr},
};

namespace {

constexpr int32_t kFileSendTimeoutUs = 30000000;
constexpr size_t kFileBlockSize = 2048;

// True when the URL part holds a parent-folder segment: ".." between separators (or at either
// end of the text).
bool has_parent_segment(const std::string& url) {
  size_t start = 0;
  while (start <= url.size()) {
    size_t end = url.find('/', start);
    if (end == std::string::npos) end = url.size();
    if (url.compare(start, end - start, "..") == 0 && end - start == 2) return true;
    start = end + 1;
  }
  return false;
}

// The real path of an existing file or folder, or "" when it cannot be resolved.
std::string real_path(const std::string& path) {
  std::unique_ptr<char, decltype(&free)> resolved(realpath(path.c_str(), nullptr), &free);
  return resolved ? std::string(resolved.get()) : std::string();
}

struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) close(fd);
  }
};

}  // namespace

const char* webadmin_mime_type(const char* path) {
  const char* key = std::strrchr(path, '.');
  if (key == nullptr) return "text/plain";
  for (const MimeType* row = mime_types; row->extension[0] != '\0'; ++row) {
    if (std::strcmp(key, row->extension) == 0) return row->content_type;
  }
  return "application/octet-stream";
}

int webadmin_send_file_from(const std::string& program_folder, const std::string& file_path,
                            int sock) {
  // The URL is joined to the folder as text: a path library would drop the folder for a URL that
  // begins with "/".
  if (file_path.compare(0, program_folder.size(), program_folder) != 0) return -1;
  if (has_parent_segment(file_path.substr(program_folder.size()))) return -1;

  // The file found must lie inside the program folder also after every symbolic link is followed.
  const std::string folder = real_path(program_folder);
  const std::string target = real_path(file_path);
  if (folder.empty() || target.empty()) return -1;
  const std::string inside = folder == "/" ? folder : folder + "/";
  if (target.compare(0, inside.size(), inside) != 0) return -1;

  // Opened before the header goes out, so a file that cannot be read gets no reply at all rather
  // than a header announcing a body that never comes. Non-blocking open: a FIFO must not hang us.
  FdCloser file{open(target.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK)};
  if (file.fd < 0) return -1;
  struct stat status {};
  if (fstat(file.fd, &status) != 0 || !S_ISREG(status.st_mode)) return -1;

  char header[1024] = {};
  const int header_length = std::snprintf(
      header, sizeof header, "HTTP/1.1 200 OK\r\nContent-Type:%s\r\nContent-Length:%lld\r\n\r\n",
      webadmin_mime_type(file_path.c_str()), static_cast<long long>(status.st_size));
  sock_send_all(sock, header, header_length, nullptr, kFileSendTimeoutUs);

  // Never more than announced, should the file grow meanwhile; a failed send does not stop the
  // reading, as the reply's length stays what the header said.
  long long remaining = status.st_size;
  char block[kFileBlockSize];
  while (remaining > 0) {
    std::memset(block, 0, sizeof block);
    const size_t wanted = remaining < static_cast<long long>(sizeof block)
                              ? static_cast<size_t>(remaining)
                              : sizeof block;
    const ssize_t got = read(file.fd, block, wanted);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    sock_send_all(sock, block, static_cast<int>(got), nullptr, kFileSendTimeoutUs);
    remaining -= got;
  }
  return 0;
}
