/*
 * Serves one web administration request on a detached thread. webadmin_start_thread hands the
 * socket over in a heap cell. webadmin_thread reads the request into a zero-filled heap buffer and
 * parses it. Only when parsing succeeds does it dispatch to the action's handler, and it closes
 * the socket on every path. The cell belongs to the thread once std::thread is built; if building
 * it throws, the starter frees the cell instead.
 */
#include "online/webadmin_thread.h"

#include <cstring>
#include <memory>
#include <new>
#include <system_error>
#include <thread>

#include "net/sockets.h"
#include "online/webadmin_handlers.h"
#include "online/webadmin_parse.h"
#include "online/webadmin_read.h"
#include "ui/kit/framework.h"

namespace {
constexpr int kReadSeconds = 30;
}  // namespace

void webadmin_dispatch(WebRequest& request, int sock, const char* text) {
  switch (request.action) {
    case ACTION_ADD:
      webadmin_on_add(request, sock);
      break;
    case ACTION_START:
      webadmin_on_start(request, sock);
      break;
    case ACTION_STOP:
      webadmin_on_stop(request, sock);
      break;
    case ACTION_EDIT:
      webadmin_on_edit(request, sock);
      break;
    case ACTION_DELETE:
      webadmin_on_delete(request, sock);
      break;
    case ACTION_FILE:
      webadmin_send_file(request, sock);
      break;
    case ACTION_BROWSE:
      webadmin_on_browse(request, sock);
      break;
    case ACTION_LOGOUT:
      webadmin_on_logout(sock);
      break;
    case ACTION_NEWDONE:
      webadmin_on_newdone(request, sock, text);
      break;
    case ACTION_UPDATEDONE:
      webadmin_on_updatedone(request, sock, text);
      break;
    default:
      break;
  }
}

int webadmin_thread(void* cell) {
  WebRequest header;
  const int sock = *static_cast<int*>(cell);
  // The cell is freed at once, so from here only the copied socket is held.
  delete static_cast<int*>(cell);

  // Per request: the buffer lives on the heap, not on the thread's stack.
  std::unique_ptr<char[]> request(new (std::nothrow) char[kWebRequestCapacity + 1]);
  if (request == nullptr) {
    sock_close(sock);
    return -1;
  }
  // All capacity + 1 bytes are zeroed, so the text stays terminated however many bytes arrive, as
  // webadmin_parse_request needs.
  std::memset(request.get(), 0, kWebRequestCapacity + 1);
  int received = 0;
  if (webadmin_read_request(sock, request.get(), kWebRequestCapacity, &received, kReadSeconds) !=
      0) {
    sock_close(sock);
    return -1;
  }
  // A malformed request (-1) gets no reply: the socket is closed and 0 is still returned.
  if (webadmin_parse_request(header, request.get(), kit_executable_folder()) == 0) {
    webadmin_dispatch(header, sock, request.get());
  }
  sock_close(sock);
  return 0;
}

bool webadmin_start_thread(int sock) {
  int* cell = new (std::nothrow) int(sock);
  if (cell == nullptr) return false;
  try {
    std::thread(webadmin_thread, cell).detach();
  } catch (const std::system_error&) {
    delete cell;
    return false;
  }
  return true;
}
