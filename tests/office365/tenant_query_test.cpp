// get_office365_auth_entry against a loopback upstream REST service.

#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "tests/office365/office365_fixture.h"
#include "tests/support/common/log_capture.h"

namespace
{
using office365_test::encipher;
using test_support::Http_Reply;

const char* const TENANTS = "/k4/r/exchange/tenants";

std::string row(const std::string& tenant_id, const std::string& secret)
{
  return "{\"ms_login_endpoint\":\"https://login.microsoftonline.com\","
         "\"ms_graph_endpoint\":\"https://graph.microsoft.com\","
         "\"ews_endpoint\":\"https://outlook.office365.com/EWS/Exchange.asmx\","
         "\"tenant_id\":\"" +
         tenant_id + "\",\"client_id\":\"app-" + tenant_id + "\",\"client_secret\":\"" + encipher(secret) + "\"}";
}

Office365_Auth_Entry untouched()
{
  Office365_Auth_Entry e;
  e.tenant_email = "keep@contoso.com";
  e.tenant_id = "before";
  e.client_secret = "before-secret";
  return e;
}

void expect_untouched(const Office365_Auth_Entry& e)
{
  EXPECT_EQ("keep@contoso.com", e.tenant_email);
  EXPECT_EQ("before", e.tenant_id);
  EXPECT_EQ("before-secret", e.client_secret);
  EXPECT_EQ("", e.ms_login_endpoint);
}

class TenantQueryTest : public office365_test::Office365_Test
{
};

TEST_F(TenantQueryTest, QueryCarriesThePasswordFlagAndTheEncodedUuid)
{
  server.on("GET", TENANTS, Http_Reply::json("{\"rows\":[" + row("t", "s") + "]}"));
  const struct
  {
    std::string uuid;
    const char* query;
  } cases[] = {
    { "5f0c2e4a-93b1-4c55-a1d0-0c4c5b3f1d2e", "with_password=1&uuid=5f0c2e4a-93b1-4c55-a1d0-0c4c5b3f1d2e" },
    { "", "with_password=1&uuid=" },
    { "a b/c&d\xc3", "with_password=1&uuid=a+b%2fc%26d%c3" },
    { "x=y#z?w%", "with_password=1&uuid=x%3dy%23z%3fw%25" },
  };
  for (const auto& c : cases)
    {
      SCOPED_TRACE(c.uuid);
      server.clear_requests();
      Office365_Auth_Entry e;
      EXPECT_TRUE(get_office365_auth_entry(c.uuid, e));
      ASSERT_EQ(1u, server.request_count());
      const test_support::Http_Request_Record rec = server.requests()[0];
      EXPECT_EQ("GET", rec.method);
      EXPECT_EQ(TENANTS, rec.path);
      EXPECT_EQ(c.query, rec.query);
    }
}

TEST_F(TenantQueryTest, LoadsOnlyTheFirstRowAndLeavesTheEmailAlone)
{
  server.on("GET", TENANTS,
            Http_Reply::json("{\"total\":2,\"rows\":[" + row("first", "secret-1") + "," + row("second", "secret-2") +
                             "]}"));
  Office365_Auth_Entry e = untouched();
  test_support::Log_Capture log;
  ASSERT_TRUE(get_office365_auth_entry("u-1", e));
  EXPECT_EQ("first", e.tenant_id);
  EXPECT_EQ("app-first", e.client_id);
  EXPECT_EQ("secret-1", e.client_secret);
  EXPECT_EQ("https://login.microsoftonline.com", e.ms_login_endpoint);
  EXPECT_EQ("keep@contoso.com", e.tenant_email);
  EXPECT_TRUE(log.lines().empty()) << log.dump();
  EXPECT_FALSE(log.any_contains("secret-1"));
}

TEST_F(TenantQueryTest, NoRowsIsNotFound)
{
  const char* const replies[] = { "{\"rows\":[]}", "{\"total\":0}", "{\"rows\":{}}", "{\"rows\":null}" };
  for (const char* reply : replies)
    {
      SCOPED_TRACE(reply);
      server.on("GET", TENANTS, Http_Reply::json(reply));
      Office365_Auth_Entry e = untouched();
      test_support::Log_Capture log;
      EXPECT_FALSE(get_office365_auth_entry("a b", e));
      expect_untouched(e);
      EXPECT_EQ(1u, log.lines().size()) << log.dump();
      EXPECT_TRUE(log.contains(LM_ERROR, "Office365 auth entry not found, query='with_password=1&uuid=a+b'.\n"))
        << log.dump();
    }
}

TEST_F(TenantQueryTest, ReplyOrFirstRowThatIsNoObjectIsAnEmergency)
{
  const struct
  {
    std::string reply;
    const char* tail;
  } cases[] = {
    { "[" + row("t", "s") + "]", ", result is not object!\n" },
    { "\"rows\"", ", result is not object!\n" },
    { "{\"rows\":[\"" + std::string("t") + "\"," + row("t", "s") + "]}", ", rows->front() is not object!\n" },
    { "{\"rows\":[null]}", ", rows->front() is not object!\n" },
  };
  for (const auto& c : cases)
    {
      SCOPED_TRACE(c.reply);
      server.on("GET", TENANTS, Http_Reply::json(c.reply));
      Office365_Auth_Entry e = untouched();
      test_support::Log_Capture log;
      EXPECT_FALSE(get_office365_auth_entry("u", e));
      expect_untouched(e);
      ASSERT_EQ(1u, log.lines().size()) << log.dump();
      ASSERT_EQ(1u, log.count(LM_EMERGENCY)) << log.dump();
      const std::string line = log.texts(LM_EMERGENCY)[0];
      const std::string head = "Unexpected error in exchange/ews/office365_auth.cpp:";
      EXPECT_EQ(0u, line.find(head)) << line;
      ASSERT_GT(line.size(), head.size() + std::string(c.tail).size());
      EXPECT_EQ(c.tail, line.substr(line.size() - std::string(c.tail).size())) << line;
      const std::string number = line.substr(head.size(), line.size() - head.size() - std::string(c.tail).size());
      EXPECT_EQ(std::string::npos, number.find_first_not_of("0123456789")) << line;
    }
}

TEST_F(TenantQueryTest, RestFailuresAreReportedByTheRestClientAlone)
{
  server.on("GET", TENANTS, Http_Reply::json("{\"error\":\"boom\"}", 500));
  Office365_Auth_Entry e = untouched();
  test_support::Log_Capture log;
  EXPECT_FALSE(get_office365_auth_entry("u", e));
  expect_untouched(e);
  ASSERT_EQ(1u, log.lines().size()) << log.dump();
  EXPECT_TRUE(log.contains(
    LM_ERROR, "REST request GET '/k4/r/exchange/tenants' failed, http status = 500, Internal Server Error\n"))
    << log.dump();
}

TEST_F(TenantQueryTest, ARowWithAMissingMemberFailsInLoad)
{
  server.on("GET", TENANTS, Http_Reply::json("{\"rows\":[{\"ms_login_endpoint\":\"https://l\"}]}"));
  Office365_Auth_Entry e = untouched();
  test_support::Log_Capture log;
  EXPECT_FALSE(get_office365_auth_entry("u", e));
  EXPECT_EQ("https://l", e.ms_login_endpoint);
  EXPECT_EQ("keep@contoso.com", e.tenant_email);
  ASSERT_EQ(1u, log.count(LM_ERROR)) << log.dump();
  EXPECT_EQ(0u, log.texts(LM_ERROR)[0].find("Failed to load Office365 auth entry: ")) << log.dump();
}

TEST_F(TenantQueryTest, ASecretEncipheredWithAnotherKeyThrows)
{
  const std::string foreign = encrypt_string("secret", "another-18-chr-key", 18);
  server.on(
    "GET", TENANTS,
    Http_Reply::json("{\"rows\":[{\"ms_login_endpoint\":\"a\",\"ms_graph_endpoint\":\"b\",\"ews_endpoint\":\"c\","
                     "\"tenant_id\":\"d\",\"client_id\":\"e\",\"client_secret\":\"" +
                     foreign + "\"}]}"));
  Office365_Auth_Entry e = untouched();
  EXPECT_THROW(get_office365_auth_entry("u", e), std::invalid_argument);
  EXPECT_EQ(foreign, e.client_secret);
}
}
