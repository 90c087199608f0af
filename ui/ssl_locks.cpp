#include "ui/ssl_locks.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>

#include <new>

std::recursive_mutex* g_ssl_locks = nullptr;

void ssl_start_library() {
  // With OpenSSL 3 each of these is OPENSSL_init_ssl or OPENSSL_init_crypto with its options.
  SSL_library_init();
  OpenSSL_add_all_algorithms();
  SSL_library_init();
  SSL_load_error_strings();
  ERR_load_crypto_strings();
}

void ssl_init_locks() {
  if (g_ssl_locks == nullptr) g_ssl_locks = new std::recursive_mutex[kSslStaticLockCount];
  // OpenSSL 3 defines these setters as empty macros: the library takes its own locks and never
  // calls back. They register the callbacks with a library that still takes them.
  CRYPTO_set_locking_callback(ssl_locking_callback);
  CRYPTO_set_dynlock_create_callback(ssl_dynlock_create);
  CRYPTO_set_dynlock_lock_callback(ssl_dynlock_lock);
  CRYPTO_set_dynlock_destroy_callback(ssl_dynlock_destroy);
}

void ssl_locking_callback(int mode, int n, const char* /*file*/, int /*line*/) {
  if (g_ssl_locks == nullptr || n < 0 || n >= kSslStaticLockCount) return;
  if (mode & CRYPTO_LOCK) {
    g_ssl_locks[n].lock();
  } else {
    g_ssl_locks[n].unlock();
  }
}

CRYPTO_dynlock_value* ssl_dynlock_create(const char* /*file*/, int /*line*/) {
  return new (std::nothrow) CRYPTO_dynlock_value;
}

void ssl_dynlock_lock(int mode, CRYPTO_dynlock_value* lock, const char* /*file*/, int /*line*/) {
  if (mode & CRYPTO_LOCK) {
    lock->section.lock();
  } else {
    lock->section.unlock();
  }
}

void ssl_dynlock_destroy(CRYPTO_dynlock_value* lock, const char* /*file*/, int /*line*/) {
  delete lock;
}
