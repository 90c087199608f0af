// Handlers that answer nothing, until the web administration's pages replace this file: the
// dispatch then closes the link without a reply.
#include "online/webadmin_handlers.h"

int webadmin_on_browse(WebRequest&, int) {
  return 0;
}
int webadmin_on_add(WebRequest&, int) {
  return 0;
}
int webadmin_on_start(WebRequest&, int) {
  return 0;
}
int webadmin_on_stop(WebRequest&, int) {
  return 0;
}
int webadmin_on_edit(WebRequest&, int) {
  return 0;
}
int webadmin_on_delete(WebRequest&, int) {
  return 0;
}
int webadmin_send_file(WebRequest&, int) {
  return 0;
}
int webadmin_on_logout(int) {
  return 0;
}
int webadmin_on_newdone(WebRequest&, int, const char*) {
  return 0;
}
int webadmin_on_updatedone(WebRequest&, int, const char*) {
  return 0;
}
