// The cryptographic library's lock callbacks, called directly as a library that still takes
// them would call them.
#include "ui/ssl_locks.h"

#include <openssl/crypto.h>
#include <openssl/ssl.h>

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

  // Numbers outside the table touch nothing.
  ssl_locking_callback(CRYPTO_LOCK, kSslStaticLockCount, __FILE__, __LINE__);
  ssl_locking_callback(CRYPTO_LOCK, -1, __FILE__, __LINE__);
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

TEST(SslLocks, LibraryStartsAndWorksAfterward) {
  ssl_start_library();
  ssl_init_locks();
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  ASSERT_NE(context, nullptr);
  SSL_CTX_free(context);
}

}  // namespace
