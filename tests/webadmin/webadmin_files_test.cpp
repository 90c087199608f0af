// Static files: the content-type table and the file reply from a private program folder, read
// over a loopback connection as a browser would.
#include "online/webadmin_files.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/webadmin/loopback_link.h"

namespace fs = std::filesystem;

namespace {

void write_file(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// A scratch folder with the program folder "prog/" inside it and a secret file beside it.
class WebadminFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/webadmin-files-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    scratch_ = name;
    program_folder_ = (scratch_ / "prog").string() + "/";
    write_file(scratch_ / "secret.txt", "outside the program folder");
    write_file(scratch_ / "prog" / "image" / "style.css", "body { color: #123; }\n");
  }
  void TearDown() override { fs::remove_all(scratch_); }

  // Sends the file for `url` as the dispatch would; the result and what the browser received.
  std::pair<int, std::string> request(const std::string& url) {
    LoopbackLink link;
    int result = 99;
    const std::string file_path = program_folder_ + url;
    const std::string received = link.serve(
        [&](int sock) { result = webadmin_send_file_from(program_folder_, file_path, sock); });
    return {result, received};
  }

  fs::path scratch_;
  std::string program_folder_;
};

std::string file_reply(const std::string& type, const std::string& bytes) {
  return "HTTP/1.1 200 OK\r\nContent-Type:" + type +
         "\r\nContent-Length:" + std::to_string(bytes.size()) + "\r\n\r\n" + bytes;
}

}  // namespace

TEST(WebadminMimeType, TableOrderAndKeys) {
  int rows = 0;
  while (mime_types[rows].extension[0] != '\0') ++rows;
  EXPECT_EQ(rows, 35);

  struct Case {
    const char* path;
    const char* type;
  };
  const std::vector<Case> cases = {
      {"/p//image/style.css", "text/css"},
      {"/p//index.html", "text/html"},
      {"/p//a.shtml", "text/html"},
      {"/p//a.js", "text/javascript"},
      {"/p//logo.PNG", "application/octet-stream"},  // case-sensitive
      {"/p//logo.png", "image/png"},
      {"/p//favicon.ico", "image/bitmap"},
      {"/p//a.bmp", "image/bitmap"},
      {"/p//a.z", "application/x-compress"},
      {"/p//a.gz", "application/x-compressed"},
      {"/p//a.tgz", "application/x-compressed"},
      {"/p//a.mov", "video/quicktime"},
      {"/p.d//image/README", "application/octet-stream"},  // key ".d//image/README"
      {"/p//image/README", "text/plain"},
      {"/p//image/style.css?v=2", "application/octet-stream"},
      {"/p//a.exe", "application/octet-stream"},
  };
  for (const Case& c : cases) EXPECT_STREQ(webadmin_mime_type(c.path), c.type) << c.path;
}

TEST_F(WebadminFiles, StyleSheetComesWithItsTypeAndLength) {
  const auto [result, received] = request("/image/style.css");
  EXPECT_EQ(result, 0);
  EXPECT_EQ(received, file_reply("text/css", "body { color: #123; }\n"));
}

TEST_F(WebadminFiles, LargeBinaryFileIsStreamedWholeAndEmptyFileHasLengthZero) {
  std::string bytes(2048 * 5 + 17, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 37) & 0xFF);
  write_file(scratch_ / "prog" / "image" / "banner.png", bytes);
  write_file(scratch_ / "prog" / "image" / "empty.txt", "");

  auto [result, received] = request("/image/banner.png");
  EXPECT_EQ(result, 0);
  EXPECT_EQ(received, file_reply("image/png", bytes));

  std::tie(result, received) = request("/image/empty.txt");
  EXPECT_EQ(result, 0);
  EXPECT_EQ(received, "HTTP/1.1 200 OK\r\nContent-Type:text/plain\r\nContent-Length:0\r\n\r\n");
}

TEST_F(WebadminFiles, UrlIsNotDecodedAndAQueryBelongsToTheName) {
  write_file(scratch_ / "prog" / "image" / "my%20logo.png", "PNG");
  write_file(scratch_ / "prog" / "image" / "style.css?v=2", "q");
  EXPECT_EQ(request("/image/my%20logo.png").second, file_reply("image/png", "PNG"));
  EXPECT_EQ(request("/image/my logo.png"), std::make_pair(-1, std::string()));
  EXPECT_EQ(request("/image/style.css?v=2").second, file_reply("application/octet-stream", "q"));
}

TEST_F(WebadminFiles, NothingIsSentForMissingFilesFoldersAndPathsThatLeave) {
  fs::create_directories(scratch_ / "prog" / "image" / "sub");
  // A link that leads out of the program folder, and one to a folder outside.
  fs::create_symlink(scratch_ / "secret.txt", scratch_ / "prog" / "image" / "leak.txt");
  fs::create_symlink(scratch_, scratch_ / "prog" / "image" / "up");
  for (const char* url : {
           "/image/missing.css",
           "/image/",
           "/image/sub",
           "/../secret.txt",
           "/image/../../secret.txt",
           "/image/../image/style.css",  // a parent segment is refused even when it stays inside
           "/image/..",
           "/image/leak.txt",
           "/image/up/secret.txt",
           "//etc/hostname",  // joined as text: stays under the program folder, where it is missing
           "/image/nul\x01",
       }) {
    EXPECT_EQ(request(url), std::make_pair(-1, std::string())) << url;
  }
  // A file path that does not begin with the program folder is refused outright.
  LoopbackLink link;
  const std::string secret = (scratch_ / "secret.txt").string();
  EXPECT_EQ(link.serve([&](int sock) {
    EXPECT_EQ(webadmin_send_file_from(program_folder_, secret, sock), -1);
  }),
            "");
}

TEST_F(WebadminFiles, LinksThatStayInsideAndDotsInNamesAreServed) {
  fs::create_symlink("style.css", scratch_ / "prog" / "image" / "alias.css");
  write_file(scratch_ / "prog" / "image" / "..hidden..css", "h");
  EXPECT_EQ(request("/image/alias.css").second, file_reply("text/css", "body { color: #123; }\n"));
  EXPECT_EQ(request("/image/..hidden..css").second, file_reply("text/css", "h"));

  // A program folder that is itself reached through a link.
  fs::create_directory_symlink(scratch_ / "prog", scratch_ / "linked-prog");
  program_folder_ = (scratch_ / "linked-prog").string() + "/";
  EXPECT_EQ(request("/image/style.css").second, file_reply("text/css", "body { color: #123; }\n"));
}

TEST_F(WebadminFiles, AFileThatCannotBeOpenedGetsNoHeader) {
  // A socket file: its status reads like an ordinary entry, but it cannot be opened as a file
  // (root can open any mode-000 file, so permissions would not show it).
  const fs::path socket_path = scratch_ / "prog" / "image" / "socket.css";
  const int unix_socket = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(bind(unix_socket, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  EXPECT_EQ(request("/image/socket.css"), std::make_pair(-1, std::string()));
  close(unix_socket);
}

TEST_F(WebadminFiles, AFifoGetsNoReplyAndHoldsNothingUp) {
  // Opening a FIFO for reading waits for a writer unless told not to; none ever comes here.
  const fs::path fifo = scratch_ / "prog" / "image" / "pipe.css";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  auto reply = std::async(std::launch::async, [this] { return request("/image/pipe.css"); });
  if (reply.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    ADD_FAILURE() << "the file reply hangs on a FIFO";
    // A writer that comes and goes lets the hung open return, so the test ends.
    const int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (writer >= 0) close(writer);
  }
  EXPECT_EQ(reply.get(), std::make_pair(-1, std::string()));
}
