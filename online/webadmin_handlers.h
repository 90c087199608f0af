// The handlers that the web administration's dispatch runs, one per action. Each writes at most
// one reply to `sock` and never closes it; results are not examined by the dispatch.
#pragma once

#include "online/webadmin_request.h"

int webadmin_on_browse(WebRequest& request, int sock);
int webadmin_on_add(WebRequest& request, int sock);
int webadmin_on_start(WebRequest& request, int sock);
int webadmin_on_stop(WebRequest& request, int sock);
int webadmin_on_edit(WebRequest& request, int sock);
int webadmin_on_delete(WebRequest& request, int sock);
int webadmin_send_file(WebRequest& request, int sock);
int webadmin_on_logout(int sock);
// `request_text` is the whole request as received (header, blank line, body), terminated.
int webadmin_on_newdone(WebRequest& request, int sock, const char* request_text);
int webadmin_on_updatedone(WebRequest& request, int sock, const char* request_text);
