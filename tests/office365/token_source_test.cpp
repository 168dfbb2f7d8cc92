// Office365_Auth: the cached token, refreshes at the reserved margin, failed refreshes, and the
// lock shared by several threads.  Time comes from the clock seam.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <limits>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tests/office365/office365_fixture.h"
#include "tests/support/common/log_capture.h"

namespace
{
using office365_test::SCOPE;
using office365_test::TOKEN_PATH;
using test_support::Http_Reply;
using test_support::Http_Request_Record;

const time_t T = 1700000000;

class TokenSourceTest : public office365_test::Office365_Test
{
protected:
  void SetUp() override
  {
    Office365_Test::SetUp();
    now = T;
    ews_clock::set_clock([this] { return now.load(); });
  }

  // Every request gets a new token, "tok-1", "tok-2", ..., with the given lifetime.
  void serve_tokens(long long lifetime, std::chrono::milliseconds delay = std::chrono::milliseconds(0))
  {
    server.on("POST", TOKEN_PATH, [this, lifetime, delay](const Http_Request_Record&) {
      Http_Reply r = Http_Reply::json(token_reply("tok-" + std::to_string(++issued), lifetime));
      r.delay = delay;
      return r;
    });
  }

  std::atomic<time_t> now{ T };
  std::atomic<int> issued{ 0 };
};

TEST_F(TokenSourceTest, FirstCallFetchesThenTheCacheServesUntilTheMargin)
{
  serve_tokens(3600);
  Office365_Auth auth(entry(), SCOPE);
  std::string token = "unset";

  ASSERT_TRUE(auth.get_token(token));
  EXPECT_EQ("tok-1", token);
  EXPECT_EQ(1u, server.request_count());

  for (time_t t : { T, T + 1, T + 3000, T + 3591 })
    {
      now = t;
      ASSERT_TRUE(auth.get_token(token));
      EXPECT_EQ("tok-1", token) << t - T;
    }
  EXPECT_EQ(1u, server.request_count());

  now = T + 3592;  // T + L - 8: exactly the expiry, which refreshes
  ASSERT_TRUE(auth.get_token(token));
  EXPECT_EQ("tok-2", token);
  EXPECT_EQ(2u, server.request_count());

  now = T + 3592 + 3591;
  ASSERT_TRUE(auth.get_token(token));
  EXPECT_EQ("tok-2", token);
  EXPECT_EQ(2u, server.request_count());
}

TEST_F(TokenSourceTest, ShortLifetimesRefreshOnEveryCall)
{
  for (long long lifetime : { 8LL, 5LL, 1LL })
    {
      SCOPED_TRACE(lifetime);
      server.clear_requests();
      issued = 0;
      serve_tokens(lifetime);
      Office365_Auth auth(entry(), SCOPE);
      std::string token;
      for (int i = 1; i <= 3; ++i)
        {
          ASSERT_TRUE(auth.get_token(token));
          EXPECT_EQ("tok-" + std::to_string(i), token);
        }
      EXPECT_EQ(3u, server.request_count());
    }
}

TEST_F(TokenSourceTest, TheClockIsReadAgainAfterTheReply)
{
  // The exchange takes 100 seconds by the clock: the lifetime counts from the reply.
  server.on("POST", TOKEN_PATH, [this](const Http_Request_Record&) {
    now = T + 100;
    return Http_Reply::json(token_reply("tok", 60));
  });
  Office365_Auth auth(entry(), SCOPE);
  std::string token;
  ASSERT_TRUE(auth.get_token(token));
  now = T + 100 + 51;
  ASSERT_TRUE(auth.get_token(token));
  EXPECT_EQ(1u, server.request_count());
  now = T + 100 + 52;
  ASSERT_TRUE(auth.get_token(token));
  EXPECT_EQ(2u, server.request_count());
}

TEST_F(TokenSourceTest, FailedRefreshReportsOnceAndTheNextCallTriesAgain)
{
  server.on("POST", TOKEN_PATH,
            Http_Reply::json(R"({"error":"invalid_client","error_description":"AADSTS7000215"})", 401));
  Office365_Auth auth(entry(), SCOPE);
  std::string token = "caller's";
  {
    test_support::Log_Capture log;
    EXPECT_FALSE(auth.get_token(token));
    EXPECT_EQ("caller's", token);
    ASSERT_EQ(2u, log.count(LM_ERROR)) << log.dump();
    EXPECT_EQ("Failed to get Microsoft OAuth2 access token, http status = 401, Unauthorized, error: AADSTS7000215\n",
              log.texts(LM_ERROR)[0]);
    EXPECT_EQ("Failed to refresh Office365 access token.\n", log.texts(LM_ERROR)[1]);
  }
  EXPECT_FALSE(auth.get_token(token));
  EXPECT_EQ(2u, server.request_count());

  serve_tokens(3600);
  ASSERT_TRUE(auth.get_token(token));
  EXPECT_EQ("tok-1", token);
  EXPECT_EQ(3u, server.request_count());
}

TEST_F(TokenSourceTest, ARejectedReplyLeavesTheCacheExpired)
{
  // The reply's lifetime is read before the type check fails: the cache then holds a raw
  // lifetime, which lies long in the past, so the next call asks again.
  server.on("POST", TOKEN_PATH, Http_Reply::json(R"({"access_token":"t","token_type":"MAC","expires_in":3600})"));
  Office365_Auth auth(entry(), SCOPE);
  std::string token;
  EXPECT_FALSE(auth.get_token(token));
  EXPECT_FALSE(auth.get_token(token));
  EXPECT_EQ(2u, server.request_count());
  EXPECT_EQ("", token);
}

TEST_F(TokenSourceTest, ARejectedReplyWithAHugeLifetimeIsNeverHandedOut)
{
  // Each reply fails after its lifetime was read, and that lifetime exceeds the clock.
  const char* const replies[] = {
    R"({"access_token":"X","token_type":"mac","expires_in":99999999999})",
    R"({"access_token":"","token_type":"Bearer","expires_in":99999999999})",
    R"({"access_token":7,"token_type":"Bearer","expires_in":99999999999})",
    R"({"token_type":7,"access_token":"X","expires_in":99999999999})",
    R"({"access_token":"X\r\nX-Injected: 1","token_type":"Bearer","expires_in":99999999999})",
  };
  for (const char* reply : replies)
    {
      SCOPED_TRACE(reply);
      server.clear_requests();
      server.on("POST", TOKEN_PATH, Http_Reply::json(reply));
      Office365_Auth auth(entry(), SCOPE);
      std::string token = "caller's";
      EXPECT_FALSE(auth.get_token(token));
      EXPECT_FALSE(auth.get_token(token));
      EXPECT_EQ("caller's", token);
      EXPECT_EQ(2u, server.request_count());

      // A good reply afterwards is taken and cached as usual.
      serve_tokens(3600);
      ASSERT_TRUE(auth.get_token(token));
      EXPECT_EQ("tok-" + std::to_string(issued.load()), token);
      ASSERT_TRUE(auth.get_token(token));
      EXPECT_EQ(3u, server.request_count());
    }
}

TEST_F(TokenSourceTest, TwoThreadsOnAnExpiredCacheMakeOneRequest)
{
  serve_tokens(3600, std::chrono::milliseconds(500));
  Office365_Auth auth(entry(), SCOPE);
  std::string a;
  std::string b;
  bool ok_a = false;
  bool ok_b = false;
  std::thread first([&] { ok_a = auth.get_token(a); });
  // The second caller starts while the first one's request is at the server.
  while (server.request_count() == 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::thread second([&] { ok_b = auth.get_token(b); });
  first.join();
  second.join();
  EXPECT_TRUE(ok_a);
  EXPECT_TRUE(ok_b);
  EXPECT_EQ("tok-1", a);
  EXPECT_EQ("tok-1", b);
  EXPECT_EQ(1u, server.request_count());
}

TEST_F(TokenSourceTest, AnEnormousLifetimeIsClampedInsteadOfOverflowing)
{
  serve_tokens(std::numeric_limits<int64_t>::max());
  Office365_Auth auth(entry(), SCOPE);
  std::string token;
  ASSERT_TRUE(auth.get_token(token));
  EXPECT_EQ("tok-1", token);
  now = std::numeric_limits<time_t>::max() - 1;
  ASSERT_TRUE(auth.get_token(token));
  EXPECT_EQ("tok-1", token);
  EXPECT_EQ(1u, server.request_count());
}

TEST_F(TokenSourceTest, TheEntryIsHandedOutUnchanged)
{
  Office365_Auth auth(entry(), SCOPE);
  EXPECT_EQ("admin@contoso.onmicrosoft.com", auth.get().tenant_email);
  EXPECT_EQ(office365_test::TENANT, auth.get().tenant_id);
  EXPECT_EQ(0u, server.request_count());  // nothing is fetched at construction
}
}
