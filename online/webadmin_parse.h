// Parsing one web administration request: the action and the "name=" value from the URL of its
// request line. Pure functions over text; nothing is read from the network here.
#pragma once

#include <string>

#include "online/webadmin_request.h"

// Room of the request line's URL: 1023 characters and the terminator.
constexpr int kWebUrlCapacity = 1024;

// Fills request from text (terminated). A URL containing "image" is a file request: file_path
// becomes program_folder (ending with a separator) followed by the URL as received. Otherwise
// the URL is decoded and its action and name taken. 0 parsed (the action may be ACTION_NONE);
// -1 malformed: no line end or no two blanks, a URL or name longer than its field, or a
// "name=" value without a following "&".
int webadmin_parse_request(WebRequest& request, const char* text,
                           const std::string& program_folder);

// Decodes text in place: "+" becomes a blank, then "%" and two hexadecimal digits become that
// byte; a "%" without two digits is dropped. Returns text.
char* webadmin_url_decode(char* text);

// The value of two hexadecimal digits (0-9, a-f, A-F), 0 to 255.
int webadmin_hex_to_byte(char high, char low);
