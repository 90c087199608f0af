// The cryptographic library's start-up and its thread-lock callbacks. Since OpenSSL 1.1 the
// library locks by itself and its callback setters do nothing: the callbacks below are kept for
// a library that still calls them, and are then its whole locking.
#pragma once

#include <mutex>

// One dynamic lock; the library holds it between ssl_dynlock_create and ssl_dynlock_destroy.
struct CRYPTO_dynlock_value {
  std::recursive_mutex section;
};

constexpr int kSslStaticLockCount = 39;

// The static locks, indexed by the library's lock number; made by ssl_init_locks (null before)
// and never freed. Each may be entered again by the thread that holds it.
extern std::recursive_mutex* g_ssl_locks;

// The library's own start-up calls. UI thread, at start-up, before any other thread uses it.
void ssl_start_library();
// Makes g_ssl_locks (once) and registers the four callbacks. UI thread, once.
void ssl_init_locks();

// mode bit 1 (CRYPTO_LOCK) set: enters lock n; otherwise leaves it. A number outside the table
// is ignored.
void ssl_locking_callback(int mode, int n, const char* file, int line);
// A new dynamic lock, or null when memory runs out.
CRYPTO_dynlock_value* ssl_dynlock_create(const char* file, int line);
void ssl_dynlock_lock(int mode, CRYPTO_dynlock_value* lock, const char* file, int line);
void ssl_dynlock_destroy(CRYPTO_dynlock_value* lock, const char* file, int line);
