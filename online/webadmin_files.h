// Static files of the web administration: the content-type table and the file reply. No Qt.
#pragma once

#include <string>

struct MimeType {
  const char* extension;  // with its leading dot; "" ends the table
  const char* content_type;
};

// 35 rows searched in order, then the row with the empty extension.
extern const MimeType mime_types[36];

// The content type of a path: its key is the text from the last "." of the whole path (folders
// included) to its end, compared case-sensitively with the table's extensions. No "." at all
// gives "text/plain"; a key that no row holds gives "application/octet-stream".
const char* webadmin_mime_type(const char* path);

// Sends the file that file_path (program_folder followed by the URL as received) names, as
// "HTTP/1.1 200 OK" with "Content-Type:" and "Content-Length:" (no blanks), then its bytes in
// blocks of 2048, each send with a 30 s time-out, results not examined.
// Returns -1 and sends nothing when the file is missing, is not a regular file, cannot be opened,
// or lies outside program_folder: a URL with a ".." segment, or a symbolic link that leads out.
// The file is opened before anything is sent. Returns 0 once sent.
int webadmin_send_file_from(const std::string& program_folder, const std::string& file_path,
                            int sock);
