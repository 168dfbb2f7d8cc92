// How long user names and passwords fare with Basic authentication.  The SOAP runtime builds
// "user:password" and its base64 form in one fixed buffer of its context, the encoded text
// written ahead of the plain text it is still reading: from 768 bytes of user name and password
// together the encoder overtakes its input (the header would carry a garbled password), and from
// about 1,530 bytes it writes past the buffer.  So up to 767 bytes the header carries them whole,
// and longer ones are not handed to the runtime at all: the request goes without credentials, one
// line says why, and the server refuses it.  The lengths count bytes, not characters.
#include <string>

#include <gtest/gtest.h>

#include "exchange/ews/ews_client.h"
#include "tests/ews_session/session_fixture.h"
#include "tests/support/common/log_capture.h"
#include "tests/support/ews_server/ews_test_server.h"

using test_support::Ews_Test_Server;
using test_support::Log_Capture;

namespace
{
// length characters of alphabet, in an irregular order.
std::string text_of(size_t length, const std::string& alphabet)
{
  std::string text;
  for (size_t i = 0; i < length; ++i)
    text += alphabet[(i * 7 + i / alphabet.size()) % alphabet.size()];
  return text;
}

std::string user_name(size_t length)
{
  return text_of(length, "abcdefghijklmnopqrstuvwxyz0123456789.-_@");
}

std::string ascii_password(size_t length)
{
  return text_of(length, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789 !#$%&*+-./:;<=>?@[]^_{|}~");
}

// count two-byte characters "é", then tail.
std::string accented_password(size_t count, const std::string& tail)
{
  std::string password;
  for (size_t i = 0; i < count; ++i)
    password += "\xc3\xa9";
  return password + tail;
}

class Basic_Auth_Limit : public session_test::Session_Test
{
protected:
  Ews_Test_Server server;
};
}

TEST_F(Basic_Auth_Limit, UpTo767BytesTogetherGoWholeAndLongerOnesAreNotSent)
{
  const struct
  {
    const char* what;
    std::string user;
    std::string password;
    bool sent;
  } cases[] = {
    { "767 bytes, a typical address", user_name(28), ascii_password(739), true },
    { "768 bytes, a typical address", user_name(28), ascii_password(740), false },
    { "767 bytes, one-character user name", user_name(1), ascii_password(766), true },
    { "768 bytes, one-character user name", user_name(1), ascii_password(767), false },
    { "767 bytes, long user name", user_name(700), ascii_password(67), true },
    { "768 bytes, long user name", user_name(700), ascii_password(68), false },
    { "770 bytes, whole 3-byte groups", user_name(28), ascii_password(742), false },
    { "2,028 bytes, past the runtime's buffer", user_name(28), ascii_password(2000), false },
    { "767 bytes in 398 characters", user_name(28), accented_password(369, "x"), true },
    { "768 bytes in 398 characters", user_name(28), accented_password(370, ""), false },
  };
  for (const auto& c : cases)
    {
      SCOPED_TRACE(c.what);
      server.require_basic(c.user, c.password);
      server.clear_requests();
      EWS_Client client;
      ASSERT_TRUE(client.init(server.endpoint(), c.user, secure_string(c.password), nullptr, nullptr));

      Log_Capture log;
      EWS_Folders folders;
      EXPECT_EQ(client.list_folders("", folders, false), c.sent) << log.dump();
      // A refusal is final: one request either way.
      ASSERT_EQ(server.request_count(), 1u);
      const test_support::Ews_Recorded_Request r = server.requests()[0];
      EXPECT_EQ(r.status, c.sent ? 200 : 401);
      EXPECT_EQ(r.has_basic, c.sent);
      if (c.sent)
        {
          EXPECT_EQ(r.basic_user, c.user);
          EXPECT_EQ(r.basic_password, c.password);
          EXPECT_EQ(log.count(LM_ERROR), 0u) << log.dump();
        }
      else
        {
          const std::string why = "EWS user name and password of " + std::to_string(c.user.size() + c.password.size()) +
                                  " bytes together are more than Basic authentication carries (767 bytes), not sent.\n";
          EXPECT_TRUE(log.contains(LM_ERROR, why)) << log.dump();
        }
      EXPECT_FALSE(log.any_contains(c.password)) << log.dump();
    }
}
