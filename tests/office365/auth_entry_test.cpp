// Office365_Auth_Entry::load: the six members, the deciphered secret, and the partial update of a
// failed load.

#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "json_spirit/json.h"
#include "tests/office365/office365_fixture.h"
#include "tests/support/common/log_capture.h"

namespace
{
using office365_test::encipher;

// Returns an empty Object when the text is not a JSON object, so a bad fixture row makes load see
// no members instead of throwing from get_obj.
json_spirit::Object parse(const std::string& text)
{
  json_spirit::Value v;
  EXPECT_TRUE(loads_json(text.c_str(), v)) << text;
  return v.type() == json_spirit::obj_type ? v.get_obj() : json_spirit::Object();
}

// Each member holds a distinct old value, so a test can tell which members load overwrote and
// which it left alone.
Office365_Auth_Entry old_entry()
{
  Office365_Auth_Entry e;
  e.ms_login_endpoint = "old-login";
  e.ms_graph_endpoint = "old-graph";
  e.ews_endpoint = "old-ews";
  e.tenant_email = "old-email";
  e.tenant_id = "old-tenant";
  e.client_id = "old-client";
  e.client_secret = "old-secret";
  return e;
}

// Builds a JSON object text with the six members in a fixed order, leaving out the one named by
// skip. It then splices in extra and ends with a uuid member. Every member ends with a comma, so
// the final uuid keeps the object valid whatever is skipped. secret_json is raw JSON, which allows
// a non-string secret.
std::string row(const std::string& secret_json, const std::string& skip = "", const std::string& extra = "")
{
  std::string s = "{";
  const std::pair<const char*, std::string> members[] = {
    { "ms_login_endpoint", "\"https://login.microsoftonline.com\"" },
    { "ms_graph_endpoint", "\"https://graph.microsoft.com\"" },
    { "ews_endpoint", "\"https://outlook.office365.com/EWS/Exchange.asmx\"" },
    { "tenant_id", "\"contoso.onmicrosoft.com\"" },
    { "client_id", "\"app-id\"" },
    { "client_secret", secret_json },
  };
  for (const auto& m : members)
    if (skip != m.first)
      s += "\"" + std::string(m.first) + "\":" + m.second + ",";
  s += extra + "\"uuid\":\"u-1\"}";
  return s;
}

// Unknown members such as other and uuid are ignored. tenant_email is not among the members read
// and keeps its old value, and a successful load logs nothing.
TEST(AuthEntryLoadTest, FillsSixMembersAndDeciphersTheSecret)
{
  Office365_Auth_Entry e = old_entry();
  test_support::Log_Capture log;
  ASSERT_TRUE(e.load(parse(row("\"" + encipher("plain secret") + "\"", "", "\"other\":[1,2],"))));
  EXPECT_EQ("https://login.microsoftonline.com", e.ms_login_endpoint);
  EXPECT_EQ("https://graph.microsoft.com", e.ms_graph_endpoint);
  EXPECT_EQ("https://outlook.office365.com/EWS/Exchange.asmx", e.ews_endpoint);
  EXPECT_EQ("contoso.onmicrosoft.com", e.tenant_id);
  EXPECT_EQ("app-id", e.client_id);
  EXPECT_EQ("plain secret", e.client_secret);
  EXPECT_EQ("old-email", e.tenant_email);
  EXPECT_TRUE(log.lines().empty()) << log.dump();
}

TEST(AuthEntryLoadTest, AnEmptySecretLoadsAsAnEmptySecret)
{
  Office365_Auth_Entry e = old_entry();
  // An empty secret string still loads successfully and gives an empty client_secret.
  ASSERT_TRUE(e.load(parse(row("\"\""))));
  EXPECT_EQ("", e.client_secret);
}

struct Partial_Case
{
  const char* name;
  std::string text;
  const char* missing_key;  // named by the reader's exception
  int overwritten;          // members, in reading order, that hold their new values
};

// load reads ms_login_endpoint, ms_graph_endpoint, ews_endpoint, tenant_id, client_id and
// client_secret in that order and stops at the first failure. For example, a missing tenant_id
// leaves 3 members overwritten. Keys match case-sensitively, so "Client_ID" does not supply
// client_id. A failure returns false and logs one error line with a fixed prefix, the quoted key,
// and a trailing newline.
TEST(AuthEntryLoadTest, FailedLoadKeepsWhatWasReadBeforeTheFailingMember)
{
  const std::string cipher = "\"" + encipher("s") + "\"";
  const Partial_Case cases[] = {
    { "no tenant_id", row(cipher, "tenant_id"), "tenant_id", 3 },
    { "numeric client_secret", row("12345"), "client_secret", 5 },
    { "client_id differing in case", row(cipher, "client_id", "\"Client_ID\":\"app-id\","), "client_id", 4 },
    { "no ms_login_endpoint", row(cipher, "ms_login_endpoint"), "ms_login_endpoint", 0 },
  };
  for (const Partial_Case& c : cases)
    {
      SCOPED_TRACE(c.name);
      Office365_Auth_Entry e = old_entry();
      test_support::Log_Capture log;
      EXPECT_FALSE(e.load(parse(c.text)));

      const std::string news[] = { "https://login.microsoftonline.com", "https://graph.microsoft.com",
                                   "https://outlook.office365.com/EWS/Exchange.asmx", "contoso.onmicrosoft.com",
                                   "app-id" };
      const std::string olds[] = { "old-login", "old-graph", "old-ews", "old-tenant", "old-client", "old-secret" };
      const std::string got[] = { e.ms_login_endpoint, e.ms_graph_endpoint, e.ews_endpoint,
                                  e.tenant_id,         e.client_id,         e.client_secret };
      for (int i = 0; i < 6; ++i)
        EXPECT_EQ(i < c.overwritten ? news[i] : olds[i], got[i]) << i;
      EXPECT_EQ("old-email", e.tenant_email);

      ASSERT_EQ(1u, log.count(LM_ERROR)) << log.dump();
      const std::string line = log.texts(LM_ERROR)[0];
      EXPECT_EQ(0u, line.find("Failed to load Office365 auth entry: ")) << line;
      EXPECT_NE(std::string::npos, line.find(std::string("\"") + c.missing_key + "\"")) << line;
      EXPECT_EQ('\n', line.back());
    }
}

// Changing one character of the cipher text must make deciphering throw std::invalid_argument, and
// load lets that exception through instead of returning false.
TEST(AuthEntryLoadTest, ATamperedSecretThrowsAndIsNeverHandedOn)
{
  std::string cipher = encipher("plain secret");
  cipher[16] = cipher[16] == 'A' ? 'B' : 'A';
  Office365_Auth_Entry e = old_entry();
  EXPECT_THROW(e.load(parse(row("\"" + cipher + "\""))), std::invalid_argument);
  EXPECT_EQ(cipher, e.client_secret);  // the cipher text, never a wrong plain text
}
}
