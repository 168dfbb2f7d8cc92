// Passwords are wiped before their memory goes back: this program replaces the global allocation
// forms so that a test can look at one heap block, the one it watches, at the moment it is freed.
//
// Every replaced form takes its memory from malloc and gives it back with free, so that the
// allocations stay paired the same way under the sanitizers, which see only malloc and free.  The
// aligned forms are not replaced; they stay paired among themselves.

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "exchange/ews/ews_client.h"
#include "exchange/ews/ews_params.h"
#include "tests/support/common/log_capture.h"
#include "tests/support/ews_server/ews_test_server.h"
#include "vorlin/secure_string.h"

namespace
{
// The block under watch and what its bytes were when it was freed.  The free hook reads nothing
// but this block.
std::atomic<const void*> watched{ nullptr };
std::atomic<std::size_t> watched_size{ 0 };
std::atomic<bool> watched_freed{ false };
std::atomic<std::size_t> nonzero_at_free{ 0 };
std::atomic<std::size_t> first_nonzero{ 0 };

void inspect(void* p) noexcept
{
  if (p == nullptr || p != watched.load())
    return;
  const unsigned char* bytes = static_cast<const unsigned char*>(p);
  const std::size_t size = watched_size.load();
  std::size_t nonzero = 0;
  std::size_t first = size;
  for (std::size_t n = 0; n < size; ++n)
    {
      if (bytes[n] != 0)
        {
          if (nonzero++ == 0)
            first = n;
        }
    }
  nonzero_at_free = nonzero;
  first_nonzero = first;
  watched = nullptr;
  watched_freed = true;
}

void* allocate(std::size_t n)
{
  if (void* p = std::malloc(n != 0 ? n : 1))
    return p;
  throw std::bad_alloc();
}

void release(void* p) noexcept
{
  inspect(p);
  std::free(p);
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
  return std::malloc(n != 0 ? n : 1);
}

void* operator new[](std::size_t n, const std::nothrow_t&) noexcept
{
  return std::malloc(n != 0 ? n : 1);
}

void operator delete(void* p) noexcept
{
  release(p);
}

void operator delete[](void* p) noexcept
{
  release(p);
}

void operator delete(void* p, std::size_t) noexcept
{
  release(p);
}

void operator delete[](void* p, std::size_t) noexcept
{
  release(p);
}

void operator delete(void* p, const std::nothrow_t&) noexcept
{
  release(p);
}

void operator delete[](void* p, const std::nothrow_t&) noexcept
{
  release(p);
}

// The client's password member, for this program only.
class EWS_Client_Test_Access
{
public:
  static const secure_string& password(const EWS_Client& c) { return c.password_; }
};

namespace
{
// Watches the heap block of a string: the whole block, terminating zero included.
class Block_Watch
{
public:
  explicit Block_Watch(const secure_string& s)
  {
    watched_freed = false;
    nonzero_at_free = 0;
    watched_size = s.capacity() + 1;
    watched = s.data();
  }
  ~Block_Watch() { watched = nullptr; }
  Block_Watch(const Block_Watch&) = delete;
  Block_Watch& operator=(const Block_Watch&) = delete;

  bool freed() const { return watched_freed.load(); }
  // Empty when the block was freed with only zero bytes in it.
  std::string leftovers() const
  {
    if (!freed())
      return "the block was not freed";
    if (nonzero_at_free.load() == 0)
      return "";
    return std::to_string(nonzero_at_free.load()) + " non-zero bytes of " + std::to_string(watched_size.load()) +
           ", the first at " + std::to_string(first_nonzero.load());
  }
};

bool inline_buffer(const secure_string& s)
{
  const char* object = reinterpret_cast<const char*>(&s);
  return s.data() >= object && s.data() < object + sizeof(s);
}

// A password of `length` characters, none of them zero.
secure_string password_of(std::size_t length)
{
  secure_string s;
  for (std::size_t n = 0; n < length; ++n)
    s.push_back(static_cast<char>('!' + n % 90));
  return s;
}

const std::size_t LENGTHS[] = { 16, 40, 4096 };

TEST(Secure_String_Wipe, AShortPasswordStaysInTheInlineBuffer)
{
  const secure_string s = password_of(15);
  EXPECT_TRUE(inline_buffer(s));
  EXPECT_FALSE(inline_buffer(password_of(16)));
}

TEST(Secure_String_Wipe, ABlockIsZeroWhenItsStringIsDestroyed)
{
  for (std::size_t length : LENGTHS)
    {
      SCOPED_TRACE(length);
      std::unique_ptr<secure_string> s(new secure_string(password_of(length)));
      ASSERT_FALSE(inline_buffer(*s));
      Block_Watch watch(*s);
      s.reset();
      EXPECT_EQ(watch.leftovers(), "");
    }
}

// Every way a string can leave its block for a new one, or for its inline buffer: the old block is
// zero when it goes.
TEST(Secure_String_Wipe, ABlockIsZeroWhenAnotherValueReplacesIt)
{
  const struct
  {
    const char* name;
    void (*replace)(secure_string& s);
  } cases[] = {
    { "assign a longer value",
      [](secure_string& s) {
        const std::string longer(2 * s.capacity() + 1, 'y');
        s.assign(longer.data(), longer.size());
      } },
    { "copy a longer string",
      [](secure_string& s) {
        const secure_string longer = password_of(2 * s.capacity() + 1);
        s = longer;
      } },
    { "append past the capacity", [](secure_string& s) { s.append(s.capacity(), 'x'); } },
    { "reserve more", [](secure_string& s) { s.reserve(2 * s.capacity() + 1); } },
    { "shrink into the inline buffer",
      [](secure_string& s) {
        s.resize(3);
        s.shrink_to_fit();
      } },
  };
  for (const auto& c : cases)
    {
      for (std::size_t length : LENGTHS)
        {
          SCOPED_TRACE(std::string(c.name) + ", length " + std::to_string(length));
          secure_string s = password_of(length);
          ASSERT_FALSE(inline_buffer(s));
          const void* old = s.data();
          Block_Watch watch(s);
          c.replace(s);
          ASSERT_NE(static_cast<const void*>(s.data()), old);
          EXPECT_EQ(watch.leftovers(), "");
        }
    }
}

TEST(Secure_String_Wipe, TheClientsPasswordIsZeroWhenTheClientGoes)
{
  const std::string user = "backup@example.com";
  // The SOAP runtime builds the basic credentials in a buffer of its own, which a password of some
  // hundreds of characters outgrows; these lengths fit.
  for (std::size_t length : { 16, 40, 300 })
    {
      SCOPED_TRACE(length);
      const secure_string password = password_of(length);
      test_support::Ews_Test_Server server;
      server.require_basic(user, std::string(password.data(), password.size()));

      std::unique_ptr<EWS_Client> client(new EWS_Client());
      ASSERT_TRUE(client->init(server.endpoint(), user, password, nullptr, nullptr));
      const secure_string& held = EWS_Client_Test_Access::password(*client);
      ASSERT_EQ(held, password);
      ASSERT_NE(held.data(), password.data());
      Block_Watch watch(held);

      // The password authenticates a request, and then the client goes.
      test_support::Log_Capture log;
      EWS_Folders folders;
      ASSERT_TRUE(client->list_folders("", folders, false)) << log.dump();
      EXPECT_TRUE(server.requests().at(0).has_basic);
      EXPECT_FALSE(watch.freed());
      client.reset();
      EXPECT_EQ(watch.leftovers(), "");
    }
  EWS_Params::close_instance();
}
}
