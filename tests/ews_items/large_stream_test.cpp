// An upload stream of 2 GiB, without 2 GiB of memory: this program replaces operator new so that
// any block of 1 GiB or more is an address range made of one 1 MiB shared memory block mapped over
// and over.  Writing the whole stream then touches only that one megabyte.
//
// The sanitizers bring their own operator new, so under them the replacement is left out and
// the test is skipped.

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include <gtest/gtest.h>

#include "exchange/ews/ews_client.h"
#include "exchange/ews/ews_params.h"
#include "tests/support/common/log_capture.h"
#include "tests/support/ews_server/ews_test_server.h"

#if defined(__SANITIZE_ADDRESS__)
#define EWS_TEST_MIRRORED_NEW 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define EWS_TEST_MIRRORED_NEW 0
#endif
#endif
#ifndef EWS_TEST_MIRRORED_NEW
#define EWS_TEST_MIRRORED_NEW 1
#endif

#if EWS_TEST_MIRRORED_NEW
namespace
{
const std::size_t MIRROR_FROM = std::size_t(1) << 30;
const std::size_t CHUNK = std::size_t(1) << 20;

// The one mirrored block that may exist at a time.
std::atomic<char*> mirrored_base{ nullptr };
std::atomic<std::size_t> mirrored_size{ 0 };

void* mirrored_alloc(std::size_t n)
{
  const std::size_t total = (n + CHUNK - 1) / CHUNK * CHUNK;
  const int fd = memfd_create("mirrored-new", 0);
  if (fd < 0 || ftruncate(fd, static_cast<off_t>(CHUNK)) != 0)
    throw std::bad_alloc();
  void* reserved = mmap(nullptr, total, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (reserved == MAP_FAILED)
    {
      close(fd);
      throw std::bad_alloc();
    }
  char* base = static_cast<char*>(reserved);
  for (std::size_t off = 0; off < total; off += CHUNK)
    {
      if (mmap(base + off, CHUNK, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, fd, 0) == MAP_FAILED)
        {
          munmap(base, total);
          close(fd);
          throw std::bad_alloc();
        }
    }
  close(fd);
  char* expected = nullptr;
  if (!mirrored_base.compare_exchange_strong(expected, base))
    {
      munmap(base, total);
      throw std::bad_alloc();
    }
  mirrored_size = total;
  return base;
}

bool mirrored_free(void* p)
{
  char* base = mirrored_base.load();
  if (p == nullptr || p != base)
    return false;
  munmap(base, mirrored_size.load());
  mirrored_base = nullptr;
  return true;
}
}

void* operator new(std::size_t n)
{
  if (n >= MIRROR_FROM)
    return mirrored_alloc(n);
  if (void* p = std::malloc(n != 0 ? n : 1))
    return p;
  throw std::bad_alloc();
}

void operator delete(void* p) noexcept
{
  if (!mirrored_free(p))
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept
{
  if (!mirrored_free(p))
    std::free(p);
}
#endif

namespace
{
TEST(Item_Upload_Large, RefusesAStreamOfTwoGibibytesBeforeSendingAnything)
{
#if !EWS_TEST_MIRRORED_NEW
  GTEST_SKIP() << "a 2 GiB stream needs the mirrored operator new, which the sanitizers replace";
#else
  test_support::Ews_Test_Server server;
  {
    EWS_Client client;
    ASSERT_TRUE(client.init(server.endpoint(), "backup@example.com", secure_string("pw"), nullptr, nullptr));
    test_support::Log_Capture log;

    EWS_Items_Data streams(3);
    streams[0].assign(10, 'a');
    streams[1].resize(std::size_t(1) << 31);
    ASSERT_EQ(mirrored_base.load(), reinterpret_cast<char*>(&streams[1][0]));
    streams[2].assign(10, 'c');

    EXPECT_FALSE(client.upload_items(server.root_id(), streams));
    EXPECT_TRUE(log.contains(LM_ERROR, "EWS 'UploadItems' failed, item stream 1 is 2147483648 bytes, more than "
                                       "2147483647.\n"))
      << log.dump();
    EXPECT_EQ(log.count(LM_TRACE), 0u) << log.dump();
    EXPECT_EQ(server.request_count(), 0u);
  }
  EXPECT_EQ(mirrored_base.load(), nullptr);
  EWS_Params::close_instance();
#endif
}
}
