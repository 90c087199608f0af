// The online service's settings: process-wide texts, filled once at start-up (before the relay
// thread starts) and only read afterwards.
#pragma once

constexpr int kRelayTextCapacity = 100;   // user id, password, server: 99 characters
constexpr int kRelayEnabledCapacity = 8;  // enabled text: 7 characters
constexpr int kRelayServerPort = 1080;

extern char g_relay_user_id[kRelayTextCapacity];
extern char g_relay_password[kRelayTextCapacity];  // a secret: never logged or shown
extern char g_relay_enabled[kRelayEnabledCapacity];
extern char g_relay_server[kRelayTextCapacity];  // host name or dotted IPv4 address

// Reads the settings from online.xml at path: root "online", element "service" with the
// attributes user_id, password, enabled and server. All four or nothing: with no file, another
// root, a missing attribute or a value longer than its field the settings stay empty, silently
// (result 1). A file that group or others may access in any way is refused with one line on
// standard error (result -1). 0 when the settings were read.
int relay_load_settings(const char* path);

// Empties the four settings.
void relay_clear_settings();

// The start condition: the enabled text reads as a decimal number other than 0 and neither the
// user id nor the password is empty.
bool relay_settings_present();
