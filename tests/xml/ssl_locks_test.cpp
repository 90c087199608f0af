// The cryptographic library's lock callbacks, called directly as a library that still takes
// them would call them.
#include "ui/ssl_locks.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>

#include <gtest/gtest.h>

namespace {

// Whether another thread could take the lock right now.
template <typename Lock>
bool free_for_another_thread(Lock& lock) {
  return std::async(std::launch::async,
                    [&lock] {
                      if (!lock.try_lock()) return false;
                      lock.unlock();
                      return true;
                    })
      .get();
}

TEST(SslLocks, StaticLockRequestsEnterAndLeaveTheirSection) {
  ssl_init_locks();
  ASSERT_NE(g_ssl_locks, nullptr);
  std::recursive_mutex* table = g_ssl_locks;
  ssl_init_locks();  // made once
  EXPECT_EQ(g_ssl_locks, table);

  // Lock 38, the last of the table, with the other mode bits set as the library sets them.
  ssl_locking_callback(CRYPTO_LOCK | CRYPTO_READ, 38, __FILE__, __LINE__);
  EXPECT_FALSE(free_for_another_thread(g_ssl_locks[38]));
  EXPECT_TRUE(free_for_another_thread(g_ssl_locks[37]));
  // Re-entered by the holder, left as often as entered.
  ssl_locking_callback(CRYPTO_LOCK | CRYPTO_WRITE, 38, __FILE__, __LINE__);
  ssl_locking_callback(CRYPTO_UNLOCK | CRYPTO_WRITE, 38, __FILE__, __LINE__);
  EXPECT_FALSE(free_for_another_thread(g_ssl_locks[38]));
  ssl_locking_callback(CRYPTO_UNLOCK | CRYPTO_READ, 38, __FILE__, __LINE__);
  EXPECT_TRUE(free_for_another_thread(g_ssl_locks[38]));

  ssl_locking_callback(CRYPTO_LOCK, 0, nullptr, 0);
  EXPECT_FALSE(free_for_another_thread(g_ssl_locks[0]));
  ssl_locking_callback(CRYPTO_UNLOCK, 0, nullptr, 0);
  EXPECT_TRUE(free_for_another_thread(g_ssl_locks[0]));

  // Numbers outside the table touch nothing: they take no lock of the table...
  const int outside[] = {kSslStaticLockCount, kSslStaticLockCount + 1, 1000, -1, INT_MIN};
  for (int n : outside) ssl_locking_callback(CRYPTO_LOCK, n, __FILE__, __LINE__);
  for (int n = 0; n < kSslStaticLockCount; ++n) {
    EXPECT_TRUE(free_for_another_thread(g_ssl_locks[n])) << n;
  }
  // ...and leave none: every lock held here stays held.
  for (int n = 0; n < kSslStaticLockCount; ++n) ssl_locking_callback(CRYPTO_LOCK, n, nullptr, 0);
  for (int n : outside) ssl_locking_callback(CRYPTO_UNLOCK, n, __FILE__, __LINE__);
  for (int n = 0; n < kSslStaticLockCount; ++n) {
    EXPECT_FALSE(free_for_another_thread(g_ssl_locks[n])) << n;
  }
  for (int n = 0; n < kSslStaticLockCount; ++n) ssl_locking_callback(CRYPTO_UNLOCK, n, nullptr, 0);
  // The table still serves another thread through the callback.
  std::async(std::launch::async, [] {
    for (int n = 0; n < kSslStaticLockCount; ++n) {
      ssl_locking_callback(CRYPTO_LOCK, n, nullptr, 0);
      ssl_locking_callback(CRYPTO_UNLOCK, n, nullptr, 0);
    }
  }).get();
  for (int n = 0; n < kSslStaticLockCount; ++n) {
    EXPECT_TRUE(free_for_another_thread(g_ssl_locks[n])) << n;
  }
}

TEST(SslLocks, DynamicLockLivesFromCreateToDestroy) {
  CRYPTO_dynlock_value* lock = ssl_dynlock_create(__FILE__, __LINE__);
  ASSERT_NE(lock, nullptr);
  ssl_dynlock_lock(CRYPTO_LOCK | CRYPTO_READ, lock, __FILE__, __LINE__);
  EXPECT_FALSE(free_for_another_thread(lock->section));
  ssl_dynlock_lock(CRYPTO_LOCK, lock, __FILE__, __LINE__);
  ssl_dynlock_lock(CRYPTO_UNLOCK, lock, __FILE__, __LINE__);
  EXPECT_FALSE(free_for_another_thread(lock->section));
  ssl_dynlock_lock(CRYPTO_UNLOCK | CRYPTO_READ, lock, __FILE__, __LINE__);
  EXPECT_TRUE(free_for_another_thread(lock->section));
  ssl_dynlock_destroy(lock, __FILE__, __LINE__);  // the sanitizer build checks nothing is left
}

// The library starts itself on first use, but loads its error texts only when asked: they show
// that the start-up ran. Checked in a fresh process, where nothing has touched the library yet.
TEST(SslLocks, StartUpLoadsTheErrorTexts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto start_and_check = [] {
    const unsigned long ssl_error = ERR_PACK(ERR_LIB_SSL, 0, SSL_R_NO_CIPHERS_AVAILABLE);
    const unsigned long crypto_error = ERR_PACK(ERR_LIB_EVP, 0, EVP_R_BAD_DECRYPT);
    if (ERR_reason_error_string(ssl_error) != nullptr ||
        ERR_reason_error_string(crypto_error) != nullptr) {
      std::fprintf(stderr, "error texts were loaded before the start-up\n");
      std::exit(2);
    }
    ssl_start_library();
    ssl_init_locks();
    const bool loaded = ERR_reason_error_string(ssl_error) != nullptr &&
                        ERR_reason_error_string(crypto_error) != nullptr;
    if (!loaded) std::fprintf(stderr, "the start-up left the error texts unloaded\n");
    std::exit(loaded ? 0 : 1);
  };
  EXPECT_EXIT(start_and_check(), testing::ExitedWithCode(0), "");
}

}  // namespace
