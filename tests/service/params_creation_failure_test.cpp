// The parameter set cannot be created: this program replaces the global allocation forms so that
// a test can make the nothrow allocation behind EWS_Params::instance() fail on demand.
//
// Every replaced form takes its memory from malloc and gives it back with free, so that the
// allocations stay paired the same way under the sanitizers, which see only malloc and free.  The
// aligned forms are not replaced; they stay paired among themselves.

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <ace/Null_Mutex.h>
#include <ace/Singleton.h>

#include "exchange/ews/ews_params.h"
#include "tests/support/common/log_capture.h"
#include "tests/support/common/service_options.h"

namespace
{
// The holder that EWS_Params::instance() allocates with ACE's nothrow allocation.
const std::size_t HOLDER_SIZE = sizeof(ACE_Unmanaged_Singleton<EWS_Params, ACE_Null_Mutex>);

// While set, every nothrow allocation of the holder's size fails.
std::atomic<bool> refuse_holder{ false };
std::atomic<int> refused{ 0 };

void* allocate(std::size_t n)
{
  if (void* p = std::malloc(n != 0 ? n : 1))
    return p;
  throw std::bad_alloc();
}

void* allocate_nothrow(std::size_t n) noexcept
{
  if (refuse_holder.load() && n == HOLDER_SIZE)
    {
      ++refused;
      return nullptr;
    }
  return std::malloc(n != 0 ? n : 1);
}
}

void* operator new(std::size_t n)
{
  return allocate(n);
}

void* operator new[](std::size_t n)
{
  return allocate(n);
}

void* operator new(std::size_t n, const std::nothrow_t&) noexcept
{
  return allocate_nothrow(n);
}

void* operator new[](std::size_t n, const std::nothrow_t&) noexcept
{
  return allocate_nothrow(n);
}

void operator delete(void* p) noexcept
{
  std::free(p);
}

void operator delete[](void* p) noexcept
{
  std::free(p);
}

void operator delete(void* p, std::size_t) noexcept
{
  std::free(p);
}

void operator delete[](void* p, std::size_t) noexcept
{
  std::free(p);
}

void operator delete(void* p, const std::nothrow_t&) noexcept
{
  std::free(p);
}

void operator delete[](void* p, const std::nothrow_t&) noexcept
{
  std::free(p);
}

namespace
{
class Params_Creation_Failure : public ::testing::Test
{
protected:
  void SetUp() override
  {
    EWS_Params::close_instance();
    refused = 0;
  }
  void TearDown() override
  {
    refuse_holder = false;
    EWS_Params::close_instance();
  }

  // The eight readers in member order.
  static std::vector<int> readers()
  {
    return { EWS_Params::send_timeout(),     EWS_Params::recv_timeout(), EWS_Params::conn_timeout(),
             EWS_Params::conn_retry_times(), EWS_Params::retry_times(),  EWS_Params::retry_timeout(),
             EWS_Params::batch_size(),       EWS_Params::paging_size() };
  }

  static std::vector<int> defaults() { return { 60, 60, 30, 3, 3, 30, 50, 1000 }; }
};

TEST_F(Params_Creation_Failure, ServiceInitFailsWithTheCauseAndStoresNothing)
{
  const std::vector<std::vector<std::string> > option_sets = {
    {},
    { "--batch-size", "7", "--retry-times", "9" },
    { "--no-such-option" },
  };
  for (const std::vector<std::string>& words : option_sets)
    {
      SCOPED_TRACE(words.empty() ? std::string("no options") : words[0]);
      EWS_Params::close_instance();
      test_support::Log_Capture log;
      refused = 0;
      refuse_holder = true;
      errno = 0;
      EXPECT_EQ(test_support::init_service(words), -1);
      EXPECT_GE(refused.load(), 1);
      EXPECT_EQ(EWS_Params::instance(), nullptr);
      EXPECT_EQ(errno, ENOMEM);

      const std::vector<test_support::Log_Line> lines = log.lines();
      ASSERT_EQ(lines.size(), 1u) << log.dump();
      EXPECT_EQ(lines[0].priority, LM_ERROR);
      EXPECT_EQ(lines[0].text, "Failed to create the EWS params: Cannot allocate memory.\n");

      // The readers still answer, with the defaults.
      EXPECT_EQ(readers(), defaults());
      refuse_holder = false;
    }
}

TEST_F(Params_Creation_Failure, ReadersAnswerTheDefaultsUntilTheSetCanBeCreated)
{
  // A set that exists keeps answering its values: only the creation can fail.
  ASSERT_EQ(test_support::init_service({ "--paging-size", "10", "--send-timeout", "5" }), 0);
  refuse_holder = true;
  EXPECT_EQ(EWS_Params::paging_size(), 10);
  EXPECT_EQ(EWS_Params::send_timeout(), 5);
  EXPECT_EQ(refused.load(), 0);

  // Once it is gone, the readers answer the defaults while the creation fails...
  EWS_Params::close_instance();
  EXPECT_EQ(readers(), defaults());
  EXPECT_GE(refused.load(), 8);
  EXPECT_EQ(EWS_Params::instance(), nullptr);

  // ... and the next use after that creates the set as usual.
  refuse_holder = false;
  ASSERT_EQ(test_support::init_service({ "--batch-size", "20" }), 0);
  ASSERT_NE(EWS_Params::instance(), nullptr);
  EXPECT_EQ(EWS_Params::batch_size(), 20);
  EXPECT_EQ(EWS_Params::paging_size(), 1000);
}
}
