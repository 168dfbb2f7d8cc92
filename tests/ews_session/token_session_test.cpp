// Sessions with a token source: the bearer token and the tenant's own impersonation on the wire,
// a token asked for before every request and retry, and a failed refresh.
#include <atomic>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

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
      return Http_Reply::json(R"({"access_token":"secret-token-)" + std::to_string(n) +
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

TEST_F(Token_Session, EveryRetryAsksForATokenAgain)
{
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
      EXPECT_EQ(seen[i].bearer_token, "secret-token-" + std::to_string(i + 1));
      EXPECT_EQ(session_test::impersonated(seen[i].body), TENANT_EMAIL);
    }
  EXPECT_EQ(login.request_count(), 3u);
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
