// Sessions with a token source: the bearer token and the tenant's own impersonation on the wire,
// a token asked for before every request and retry, a failed refresh, and tokens of any length
// sent whole, one Authorization line per request.
#include <atomic>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <strings.h>

#include <gtest/gtest.h>

#include "soapH.h"

#include "exchange/ews/ews_client.h"
#include "exchange/ews/office365_auth.h"
#include "tests/ews_session/session_fixture.h"
#include "tests/ews_session/test_access.h"
#include "tests/support/common/log_capture.h"
#include "tests/support/ews_server/ews_test_server.h"
#include "tests/support/http/http_test_server.h"

using session_test::contains;
using test_support::Ews_Reply;
using test_support::Ews_Test_Server;
using test_support::Http_Reply;
using test_support::Http_Request_Record;
using test_support::Http_Test_Server;
using test_support::Log_Capture;
typedef EWS_Client_Test_Access Access;

namespace
{
const char TENANT_EMAIL[] = "tenant-admin@contoso.example";
const char TOKEN_PATH[] = "/tenant-1/oauth2/v2.0/token";

// The n-th token the login endpoint hands out: "secret-token-<n>", or with a length that many
// characters: "secret-token-<n>." followed by every kind of b64token character and ending in "==",
// so that a token cut anywhere differs from the whole one.
std::string make_token(int n, size_t length)
{
  std::string token = "secret-token-" + std::to_string(n);
  if (length == 0)
    return token;
  static const char CHARACTERS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~+/";
  token += '.';
  while (token.size() + 2 < length)
    token += CHARACTERS[token.size() % (sizeof(CHARACTERS) - 1)];
  token += "==";
  return token;
}

// The longest token that the runtime's own bearer field carries: it formats "Bearer <token>" and
// the closing NUL into its tmpbuf.
const size_t LONGEST_BEARER_FIELD = sizeof(soap::tmpbuf) - sizeof("Bearer ");

// Compares a received token with the expected one by length and first difference, so that a
// failure does not print thousands of characters.
::testing::AssertionResult same_token(const std::string& received, const std::string& expected)
{
  if (received == expected)
    return ::testing::AssertionSuccess();
  size_t at = 0;
  while (at < received.size() && at < expected.size() && received[at] == expected[at])
    ++at;
  return ::testing::AssertionFailure() << "received " << received.size() << " characters, expected " << expected.size()
                                       << ", first difference at " << at;
}

class Token_Session : public session_test::Session_Test
{
protected:
  void SetUp() override
  {
    session_test::Session_Test::SetUp();
    ews_clock::set_clock([] { return static_cast<time_t>(1700000000); });
    // A lifetime of 8 seconds is used up by the reserve at once: every get_token fetches anew.
    login.on("POST", TOKEN_PATH, [this](const Http_Request_Record&) {
      if (refuse)
        return Http_Reply::json(R"({"error":"invalid_client","error_description":"AADSTS7000215"})", 401);
      const int n = ++issued;
      return Http_Reply::json(R"({"access_token":")" + make_token(n, token_length) +
                              R"(","token_type":"Bearer","expires_in":8})");
    });

    Office365_Auth_Entry entry;
    entry.ms_login_endpoint = login.url();
    entry.ews_endpoint = server.endpoint();
    entry.tenant_email = TENANT_EMAIL;
    entry.tenant_id = "tenant-1";
    entry.client_id = "client-1";
    entry.client_secret = "client-secret-1";
    auth = std::make_shared<Office365_Auth>(entry, "http://127.0.0.1/.default");
  }
  void TearDown() override
  {
    ews_clock::set_clock(nullptr);
    session_test::Session_Test::TearDown();
  }

  Http_Test_Server login;
  Ews_Test_Server server;
  std::shared_ptr<Office365_Auth> auth;
  std::atomic<int> issued{ 0 };
  std::atomic<bool> refuse{ false };
  // The length of the tokens handed out from now on; 0 for the short "secret-token-<n>".
  std::atomic<size_t> token_length{ 0 };
};

}

TEST_F(Token_Session, BearerTokenAndTheTenantImpersonatedOnEveryRequest)
{
  server.require_bearer("secret-token-1");
  EWS_Client client;
  ASSERT_TRUE(client.init(server.endpoint(), "ignored-user", secure_string("ignored-password"), auth, nullptr));
  EXPECT_EQ(Access::username(client), TENANT_EMAIL);
  EXPECT_EQ(Access::impersonated_mailbox(client), "");

  Log_Capture log;
  EWS_Folders folders;
  ASSERT_TRUE(client.list_folders("", folders, true)) << log.dump();
  ASSERT_EQ(server.request_count(), 1u);
  const test_support::Ews_Recorded_Request r = server.requests()[0];
  EXPECT_TRUE(r.has_bearer);
  EXPECT_EQ(r.bearer_token, "secret-token-1");
  EXPECT_FALSE(r.has_basic);
  EXPECT_EQ(session_test::impersonated(r.body), TENANT_EMAIL) << r.body;
  EXPECT_EQ(session_test::requested_version(r.body), "Exchange2010_SP1") << r.body;

  // Impersonating the tenant's own address explicitly, or clearing it, changes nothing on the wire.
  client.impersonate("");
  server.require_bearer("");
  server.clear_requests();
  ASSERT_TRUE(client.list_folders("", folders, true));
  EXPECT_EQ(session_test::impersonated(server.requests().at(0).body), TENANT_EMAIL);

  client.impersonate("someone.else@contoso.example");
  server.clear_requests();
  ASSERT_TRUE(client.list_folders("", folders, true));
  EXPECT_EQ(session_test::impersonated(server.requests().at(0).body), "someone.else@contoso.example");
  EXPECT_FALSE(log.any_contains("secret-token")) << log.dump();
}

// Short tokens go out in the runtime's bearer field, long ones as a header line of their own that
// the runtime sends once and forgets: either way every retry carries a whole token, the one asked
// for just before it.
TEST_F(Token_Session, EveryRetryAsksForATokenAgain)
{
  for (const size_t length : { size_t(0), size_t(8000) })
    {
      SCOPED_TRACE(length);
      token_length = length;
      const int first = issued + 1;
      const size_t logins = login.request_count();
      server.clear_requests();
      sleeper.waits.clear();
      EWS_Client client;
      ASSERT_TRUE(client.init(server.endpoint(), "", secure_string(""), auth, nullptr));
      server.script({ Ews_Reply::http_503(), Ews_Reply::server_busy() });

      Log_Capture log;
      EWS_Folders folders;
      ASSERT_TRUE(client.list_folders("", folders, false)) << log.dump();
      const std::vector<test_support::Ews_Recorded_Request> seen = server.requests();
      ASSERT_EQ(seen.size(), 3u);
      for (size_t i = 0; i < seen.size(); ++i)
        {
          SCOPED_TRACE(i);
          EXPECT_TRUE(same_token(seen[i].bearer_token, make_token(first + static_cast<int>(i), length)));
          EXPECT_EQ(session_test::impersonated(seen[i].body), TENANT_EMAIL);
        }
      EXPECT_EQ(login.request_count(), logins + 3);
      EXPECT_EQ(sleeper.waits, (std::vector<unsigned int>{ 1, 2 }));

      // The fault report names the tenant address as the user and no explicit impersonation, and
      // never the token.
      const std::vector<std::string> errors = log.texts(LM_ERROR);
      ASSERT_EQ(errors.size(), 2u) << log.dump();
      for (const std::string& e : errors)
        EXPECT_EQ(
          e.rfind("EWS 'FindFolder' failed:\nusername = tenant-admin@contoso.example, impersonation = , endpoint = " +
                    server.endpoint() + ", error=",
                  0),
          0u)
          << e;
      EXPECT_FALSE(log.any_contains("secret-token")) << log.dump();
    }
}

TEST_F(Token_Session, FailedRefreshKeepsTheLastTokenAndStillSends)
{
  EWS_Client client;
  ASSERT_TRUE(client.init(server.endpoint(), "", secure_string(""), auth, nullptr));
  EWS_Folders folders;
  ASSERT_TRUE(client.list_folders("", folders, false));
  EXPECT_EQ(Access::token(client), "secret-token-1");

  refuse = true;
  server.clear_requests();
  Log_Capture log;
  EXPECT_TRUE(client.list_folders("", folders, false)) << log.dump();
  EXPECT_EQ(Access::token(client), "secret-token-1");
  // The last token obtained goes out: the runtime forgets the context's bearer after every call.
  ASSERT_EQ(server.request_count(), 1u);
  EXPECT_EQ(server.requests()[0].bearer_token, "secret-token-1");
  EXPECT_TRUE(log.contains(LM_ERROR, "Failed to refresh Office365 access token.\n")) << log.dump();
  EXPECT_EQ(login.request_count(), 2u);

  // A server that refuses the stale token: the retry rule reports it like any other refusal.
  server.require_bearer("a newer token");
  log.clear();
  EXPECT_FALSE(client.list_folders("", folders, false));
  EXPECT_TRUE(log.contains(LM_ERROR, "Failed to request EWS to 'FindFolder' after retrying 3 times.\n")) << log.dump();
  EXPECT_FALSE(log.any_contains("secret-token")) << log.dump();

  // A client that never obtained a token sends the request without credentials.
  server.require_bearer("");
  server.clear_requests();
  EWS_Client fresh;
  ASSERT_TRUE(fresh.init(server.endpoint(), "", secure_string(""), auth, nullptr));
  EXPECT_TRUE(fresh.list_folders("", folders, false));
  ASSERT_EQ(server.request_count(), 1u);
  EXPECT_FALSE(server.requests()[0].has_bearer);
  EXPECT_EQ(server.requests()[0].authorization, "");
  EXPECT_EQ(Access::token(fresh), "");
}

// The token source is asked once per request: an operation whose first attempt succeeds makes one
// token request, and the retry rule asks again only before a retry.  Every token here lives for
// 8 seconds, all of them reserve, so each time the source is asked it goes to the login server.
TEST_F(Token_Session, AFirstAttemptThatSucceedsAsksForTheTokenOnce)
{
  const std::string folder = server.add_folder(server.root_id(), "Token folder");
  const std::string item = server.add_item(folder, test_support::Ews_Test_Item::message("hello", "bytes"));
  EWS_Client client;
  ASSERT_TRUE(client.init(server.endpoint(), "", secure_string(""), auth, nullptr));
  EXPECT_EQ(login.request_count(), 0u);

  const struct
  {
    const char* operation;
    std::function<bool()> run;
  } cases[] = {
    { "FindFolder",
      [&] {
        EWS_Folders folders;
        return client.list_folders(folder, folders, false);
      } },
    { "FindItem",
      [&] {
        EWS_Items items;
        return client.list_items(folder, std::back_inserter(items), 0, 10);
      } },
    { "ExportItems",
      [&] {
        EWS_Export_Requests requests(1);
        requests[0].id = item;
        return client.export_items(requests);
      } },
    { "UploadItems",
      [&] {
        const unsigned char stream[] = { 's', 't', 'r', 'e', 'a', 'm' };
        const EWS_Items_Data data(1, EWS_Items_Data::value_type(stream, sizeof(stream)));
        return client.upload_items(folder, data);
      } },
    { "CreateFolder",
      [&] {
        EWS_Folder_Creation_Request request;
        request.display_name = "Restored";
        request.type = EWS_FOLDER_TYPE_FOLDER;
        return client.create_folder(folder, request, EWS_Client::DEFAULT_ROOT_FOLDER_ID);
      } },
  };
  for (const auto& c : cases)
    {
      SCOPED_TRACE(c.operation);
      server.clear_requests();
      login.clear_requests();
      const int before = issued;
      Log_Capture log;

      ASSERT_TRUE(c.run()) << log.dump();
      EXPECT_EQ(login.request_count(), 1u);
      EXPECT_EQ(issued, before + 1);
      ASSERT_EQ(server.request_count(), 1u);
      EXPECT_EQ(server.requests()[0].operation, c.operation);
      EXPECT_EQ(server.requests()[0].bearer_token, "secret-token-" + std::to_string(before + 1));
      EXPECT_EQ(log.count(LM_WARNING), 0u) << log.dump();
      EXPECT_EQ(log.count(LM_ERROR), 0u) << log.dump();
    }
  EXPECT_TRUE(sleeper.waits.empty());
}

// Tokens have no fixed size.  Those that fit the runtime's bearer field go out through it; longer
// ones as a header line of their own.  Either way the server gets one Authorization header with
// the whole token, also when a long token follows a short one on the same client and the reverse.
TEST_F(Token_Session, TokensOfAnyLengthReachTheServerWhole)
{
  EWS_Client client;
  ASSERT_TRUE(client.init(server.endpoint(), "", secure_string(""), auth, nullptr));
  const struct
  {
    const char* what;
    size_t length;
  } cases[] = {
    { "short", 0 },
    { "the longest that fits the bearer field", LONGEST_BEARER_FIELD },
    { "one character too long for the bearer field", LONGEST_BEARER_FIELD + 1 },
    { "2,500 characters", 2500 },
    { "short after a long one", 0 },
    { "8,000 characters", 8000 },
    { "the longest that fits, after a long one", LONGEST_BEARER_FIELD },
    { "2,500 characters again", 2500 },
  };
  Log_Capture log;
  for (const auto& c : cases)
    {
      SCOPED_TRACE(c.what);
      token_length = c.length;
      const std::string token = make_token(issued + 1, c.length);
      ASSERT_TRUE(c.length == 0 || token.size() == c.length) << token.size();
      // The server answers 401 to any other token, a cut one included.
      server.require_bearer(token);
      server.clear_requests();

      EWS_Folders folders;
      ASSERT_TRUE(client.list_folders("", folders, false)) << log.dump();
      ASSERT_EQ(server.request_count(), 1u);
      const test_support::Ews_Recorded_Request r = server.requests()[0];
      EXPECT_EQ(r.status, 200);
      EXPECT_TRUE(r.has_bearer);
      EXPECT_TRUE(same_token(r.bearer_token, token));
      EXPECT_TRUE(same_token(r.authorization, "Bearer " + token));
      EXPECT_EQ(session_test::impersonated(r.body), TENANT_EMAIL);
    }
  EXPECT_EQ(log.count(LM_ERROR), 0u) << log.dump();
  EXPECT_FALSE(log.any_contains("secret-token")) << log.dump();
}

TEST_F(Token_Session, NoAuthorizationLineCarriesOverToTheNextRequest)
{
  const char EWS_PATH[] = "/EWS/Exchange.asmx";
  login.on("POST", EWS_PATH, [](const Http_Request_Record&) {
    Http_Reply reply;
    reply.body = test_support::ews_response("FindFolder", "");
    reply.content_type = "text/xml; charset=utf-8";
    return reply;
  });
  const std::string endpoint = login.url() + EWS_PATH;
  const std::string unreachable = "http://127.0.0.1:" + std::to_string(Http_Test_Server::closed_port()) + EWS_PATH;
  EWS_Client client;
  ASSERT_TRUE(client.init(endpoint, "", secure_string(""), auth, nullptr));
  // A refused connection fails at once instead of after the runtime's own connection retries.
  client.proxy()->soap->connect_retry = 0;

  enum Outcome
  {
    SENT,          // a new token, sent
    NOT_SENT,      // a new token, but the connection is refused
    REFRESH_FAILS  // the token endpoint refuses: the last token is sent
  };
  const struct
  {
    const char* what;
    size_t length;
    Outcome outcome;
  } steps[] = {
    { "long", 2500, SENT },
    { "short after long", 0, SENT },
    { "long, never sent", 2500, NOT_SENT },
    { "short after a long one that was never sent", 0, SENT },
    { "short, never sent", 0, NOT_SENT },
    { "long after a short one that was never sent", 8000, SENT },
    { "refresh fails after a long one", 0, REFRESH_FAILS },
    { "short after the failed refresh", 0, SENT },
    { "refresh fails after a short one", 0, REFRESH_FAILS },
    { "one too long for the bearer field, never sent", LONGEST_BEARER_FIELD + 1, NOT_SENT },
    { "the longest that fits after one too long that was never sent", LONGEST_BEARER_FIELD, SENT },
    { "the longest that fits, never sent", LONGEST_BEARER_FIELD, NOT_SENT },
    { "one too long after the longest that fits that was never sent", LONGEST_BEARER_FIELD + 1, SENT },
  };
  Log_Capture log;
  std::string last_token;
  for (const auto& step : steps)
    {
      SCOPED_TRACE(step.what);
      token_length = step.length;
      refuse = step.outcome == REFRESH_FAILS;
      const std::string token = step.outcome == REFRESH_FAILS ? last_token : make_token(issued + 1, step.length);
      login.clear_requests();
      client.proxy()->soap_endpoint = step.outcome == NOT_SENT ? unreachable.c_str() : endpoint.c_str();

      EWS_Folders folders;
      EXPECT_EQ(client.list_folders("", folders, false), step.outcome != NOT_SENT) << log.dump();
      EXPECT_TRUE(same_token(Access::token(client), token));
      last_token = token;

      std::vector<Http_Request_Record> sent;
      for (const Http_Request_Record& r : login.requests())
        if (r.path == EWS_PATH)
          sent.push_back(r);
      ASSERT_EQ(sent.size(), step.outcome == NOT_SENT ? 0u : 1u);
      if (sent.empty())
        continue;
      std::vector<std::string> lines;
      for (const auto& h : sent[0].headers)
        if (strcasecmp(h.first.c_str(), "Authorization") == 0)
          lines.push_back(h.second);
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_TRUE(same_token(lines[0], "Bearer " + token));
    }
  EXPECT_FALSE(log.any_contains("secret-token")) << log.dump();
}
