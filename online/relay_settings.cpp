/*
 * Loads the four service settings from an XML file into process-wide buffers. relay_load_settings
 * opens the file and checks its type and permission bits on the open descriptor. It then hands the
 * path /proc/self/fd/N to read_document, which fills every field or, on any failure, clears all of
 * them.
 */
#include "online/relay_settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "xml/xcfg.h"

char g_relay_user_id[kRelayTextCapacity];
char g_relay_password[kRelayTextCapacity];
char g_relay_enabled[kRelayEnabledCapacity];
char g_relay_server[kRelayTextCapacity];

namespace {

struct Field {
  const char* attribute;
  char* out;
  int capacity;
};

// Copies the attribute when it fits its field with the terminator; a longer value is refused,
// never cut.
bool read_field(XcfgNode* service, const Field& field) {
  const char* value = nullptr;
  if (xcfg_find_attribute(service, field.attribute, &value) != 0 || value == nullptr) return false;
  const size_t length = std::strlen(value);
  // A value of exactly capacity characters is refused too, so enabled takes at most 7 of its 8
  // bytes.
  if (length >= static_cast<size_t>(field.capacity)) return false;
  std::memcpy(field.out, value, length + 1);
  return true;
}

int read_document(const char* parse_path) {
  XcfgDocument document{};
  int result = 1;
  XcfgNode* service = nullptr;
  if (xcfg_load(&document, parse_path) == 0 && xcfg_check_root(&document, "online") == 0 &&
      xcfg_find_path(&service, document.root, 1, "service") == 0) {
    const Field fields[] = {
        {"user_id", g_relay_user_id, kRelayTextCapacity},
        {"password", g_relay_password, kRelayTextCapacity},
        {"enabled", g_relay_enabled, kRelayEnabledCapacity},
        {"server", g_relay_server, kRelayTextCapacity},
    };
    result = 0;
    for (const Field& field : fields) {
      // Every field is still tried after a failure, but one failure sets result 1, and the clear
      // below wipes the fields already copied.
      if (!read_field(service, field)) result = 1;
    }
  }
  xcfg_release(&document);
  if (result != 0) relay_clear_settings();
  return result;
}

}  // namespace

void relay_clear_settings() {
  std::memset(g_relay_user_id, 0, sizeof g_relay_user_id);
  std::memset(g_relay_password, 0, sizeof g_relay_password);
  std::memset(g_relay_enabled, 0, sizeof g_relay_enabled);
  std::memset(g_relay_server, 0, sizeof g_relay_server);
}

int relay_load_settings(const char* path) {
  // Cleared first so that a missing or refused file leaves the settings empty.
  relay_clear_settings();
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 1;
  // The permissions are judged on the file opened here, and the reader parses that same open
  // file through its descriptor, so a file swapped in between cannot slip past the check.
  struct stat status {};
  int result = 1;
  // A non-regular file or a failed fstat keeps result 1.
  if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
    // Any group or other permission bit refuses the file: mode 0640 gives -1, while 0600 goes on
    // to parsing.
    if ((status.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
      std::fprintf(stderr,
                   "gatewise-lite: %s refused: it holds the service password and other users "
                   "may access it (mode %03o); the online service is not started "
                   "(chmod 600 the file)\n",
                   path, static_cast<unsigned>(status.st_mode & 0777));
      result = -1;
    } else {
      result = read_document(("/proc/self/fd/" + std::to_string(fd)).c_str());
    }
  }
  close(fd);
  return result;
}

bool relay_settings_present() {
  // strtol reads "1" as 1, while text with no leading digits, such as "yes", reads 0 and keeps the
  // service off.
  return std::strtol(g_relay_enabled, nullptr, 10) != 0 && g_relay_user_id[0] != '\0' &&
         g_relay_password[0] != '\0';
}
