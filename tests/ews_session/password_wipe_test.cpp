// Passwords are wiped before their memory goes back: this program replaces the global allocation
// forms (tests/support/common/freed_block_watch.h) so that a test can look at one heap block, the
// one it watches, at the moment it is freed.

#include <cstddef>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "exchange/ews/ews_client.h"
#include "exchange/ews/ews_params.h"
#include "tests/support/common/freed_block_watch.h"
#include "tests/support/common/log_capture.h"
#include "tests/support/ews_server/ews_test_server.h"
#include "vorlin/secure_string.h"

// The client's password member, for this program only.
class EWS_Client_Test_Access
{
public:
  static const secure_string& password(const EWS_Client& c) { return c.password_; }
};

namespace
{
// Watches the heap block of a string: the whole block, terminating zero included.
class Block_Watch : public freed_block_watch::Watch
{
public:
  explicit Block_Watch(const secure_string& s) : Watch(s.data(), s.capacity() + 1) {}

  // Empty when the block was freed with only zero bytes in it.
  std::string leftovers() const
  {
    if (!freed())
      return "the block was not freed";
    if (nonzero() == 0)
      return "";
    return std::to_string(nonzero()) + " non-zero bytes of " + std::to_string(size()) + ", the first at " +
           std::to_string(first_nonzero());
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
