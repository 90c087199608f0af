// The relay client thread: keeps the control link to the relay server logged in with the
// service settings (online/relay_settings.h), sends heartbeats, and opens a data link for each
// request line, handing it to a new web administration thread.
#pragma once

#include <atomic>

// The service state, shared with the UI thread without a lock.
extern std::atomic<int> g_relay_stop;       // non-zero asks the thread to end; it clears it
extern std::atomic<int> g_relay_started;    // 1 once start-up has started the thread
extern std::atomic<int> g_relay_connected;  // 1 while the control link is registered

// The thread routine: runs until g_relay_stop is set or waiting on the control link fails,
// then waits 5 s, clears g_relay_stop and g_relay_connected and returns 0.
int relay_thread();

// Start-up: reads online.xml from the program folder (ending with a separator) and, when the
// settings are present, sets the state (stop 0, started 1, connected 0) and starts relay_thread
// detached. true when the thread was started.
bool relay_start_at_launch(const char* program_folder);
