// get_office365_token and ews_default_scope against a loopback login endpoint.

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/office365/office365_fixture.h"
#include "tests/support/common/log_capture.h"
#include "tests/support/common/test_certs.h"

namespace
{
using office365_test::SCOPE;
using office365_test::SECRET;
using office365_test::TOKEN_PATH;
using test_support::Http_Reply;

const char* const OLD_TOKEN = "previous-token";
const int64_t OLD_EXPIRES = 77;
const char* const OLD_ERROR = "previous error";

class TokenRequestTest : public office365_test::Office365_Test
{
protected:
  // Runs one token request with the out-parameters preset.
  bool request(const Office365_Auth_Entry& e)
  {
    token = OLD_TOKEN;
    expires_in = OLD_EXPIRES;
    err = OLD_ERROR;
    return get_office365_token(e, SCOPE, token, expires_in, err);
  }

  std::string token;
  int64_t expires_in = 0;
  std::string err;
};

TEST_F(TokenRequestTest, PostsTheClientCredentialsFormToTheTenantsTokenPath)
{
  server.on("POST", TOKEN_PATH, Http_Reply::json(token_reply("eyJ0eXAi.tok", 3599)));
  test_support::Log_Capture log;
  ASSERT_TRUE(request(entry()));
  EXPECT_EQ("eyJ0eXAi.tok", token);
  EXPECT_EQ(3599, expires_in);
  EXPECT_EQ(OLD_ERROR, err);  // a success leaves the message alone
  EXPECT_TRUE(log.lines().empty()) << log.dump();

  ASSERT_EQ(1u, server.request_count());
  const test_support::Http_Request_Record rec = server.requests()[0];
  EXPECT_EQ("POST", rec.method);
  EXPECT_EQ(TOKEN_PATH, rec.target);
  EXPECT_EQ("application/x-www-form-urlencoded", rec.header("Content-Type"));
  EXPECT_EQ("client_id=c1d2-client&client_secret=Xy9~S3cr3t%2FValue%2B%26%3D&grant_type=client_credentials"
            "&scope=https%3A%2F%2Foutlook.office365.com%2F.default",
            rec.body);
}

struct Failure_Case
{
  const char* name;
  int status;
  std::string body;
  std::string message;  // exact, or the prefix when key is set
  const char* key;      // the member that the reader's exception names
  std::string token;
  int64_t expires_in;
};

TEST_F(TokenRequestTest, EveryFailureSetsItsMessageAndLeavesTheOutParametersAsDocumented)
{
  const std::string failed = "Failed to get Microsoft OAuth2 access token, http status = ";
  const std::string unknown = "Unknown Microsoft OAuth2 token response: ";
  const std::string bad_type = "Unknown Microsoft OAuth2 toekn reponse: unknown token type.";
  const Failure_Case cases[] = {
    { "refused with a description", 401,
      R"({"error":"invalid_client","error_description":"AADSTS7000215: Invalid client secret provided."})",
      failed + "401, Unauthorized, error: AADSTS7000215: Invalid client secret provided.", nullptr, OLD_TOKEN,
      OLD_EXPIRES },
    { "refused without a description", 400, R"({"error":"invalid_request"})",
      failed + "400, Bad Request, error: Unknown response format.", nullptr, OLD_TOKEN, OLD_EXPIRES },
    { "error status despite a token", 500, token_reply("t"),
      failed + "500, Internal Server Error, error: Unknown response format.", nullptr, OLD_TOKEN, OLD_EXPIRES },
    { "200 without access_token", 200, R"({"token_type":"Bearer","expires_in":3600})",
      failed + "200, OK, error: Unknown response format.", nullptr, OLD_TOKEN, OLD_EXPIRES },
    { "200 with an array", 200, "[1,2]", failed + "200, OK, error: Invalid response JSON type.", nullptr, OLD_TOKEN,
      OLD_EXPIRES },
    { "200 with a string", 200, R"("access_token")", failed + "200, OK, error: Invalid response JSON type.", nullptr,
      OLD_TOKEN, OLD_EXPIRES },
    { "200 with HTML", 200, "<html></html>", failed + "200, OK, error: Invalid response JSON type.", nullptr, OLD_TOKEN,
      OLD_EXPIRES },
    { "expires_in missing", 200, R"({"access_token":"t","token_type":"Bearer"})", unknown, "expires_in", "", 0 },
    { "expires_in a string", 200, R"({"access_token":"t","token_type":"Bearer","expires_in":"3600"})", unknown,
      "expires_in", "", 0 },
    { "token_type missing", 200, R"({"access_token":"t","expires_in":3600})", unknown, "token_type", "", 3600 },
    { "access_token a number", 200, R"({"access_token":42,"token_type":"Bearer","expires_in":3600})", unknown,
      "access_token", "", 3600 },
    { "expires_in 0", 200, token_reply("t", 0), bad_type, nullptr, "t", 0 },
    { "expires_in negative", 200, token_reply("t", -5), bad_type, nullptr, "t", -5 },
    { "token_type in other case", 200, R"({"access_token":"t","token_type":"bearer","expires_in":3600})", bad_type,
      nullptr, "t", 3600 },
    { "access_token empty", 200, token_reply("", 3600), bad_type, nullptr, "", 3600 },
  };
  for (const Failure_Case& c : cases)
    {
      SCOPED_TRACE(c.name);
      Http_Reply reply = Http_Reply::json(c.body, c.status);
      if (c.body[0] == '<')
        reply.content_type = "text/html";
      server.on("POST", TOKEN_PATH, reply);
      test_support::Log_Capture log;
      EXPECT_FALSE(request(entry()));
      if (c.key)
        {
          EXPECT_EQ(0u, err.find(c.message)) << err;
          EXPECT_NE(std::string::npos, err.find(std::string("\"") + c.key + "\"")) << err;
        }
      else
        EXPECT_EQ(c.message, err);
      EXPECT_EQ(c.token, token);
      EXPECT_EQ(c.expires_in, expires_in);
      ASSERT_EQ(1u, log.lines().size()) << log.dump();
      EXPECT_TRUE(log.contains(LM_ERROR, err + "\n")) << log.dump();
    }
}

TEST_F(TokenRequestTest, TransportFailureShowsTheClientErrorAndAnInvalidType)
{
  Office365_Auth_Entry e = entry();
  e.ms_login_endpoint = "http://127.0.0.1:" + std::to_string(test_support::Http_Test_Server::closed_port());
  test_support::Log_Capture log;
  EXPECT_FALSE(request(e));
  const std::string head = "Failed to get Microsoft OAuth2 access token, http status = 0, ";
  const std::string tail = ", error: Invalid response JSON type.";
  EXPECT_EQ(0u, err.find(head)) << err;
  ASSERT_GT(err.size(), head.size() + tail.size()) << err;
  EXPECT_EQ(tail, err.substr(err.size() - tail.size())) << err;
  EXPECT_EQ(OLD_TOKEN, token);
  EXPECT_EQ(OLD_EXPIRES, expires_in);
  EXPECT_EQ(1u, log.lines().size()) << log.dump();
}

TEST_F(TokenRequestTest, OnlyAnHttpOrHttpsLoginEndpointWithAHostIsAsked)
{
  // The form carries the client secret: a login endpoint of any other scheme, though it names
  // a listening server, is refused before anything is sent.
  server.on("POST", "*", Http_Reply::json(token_reply("t")));
  const std::string host_port = server.url().substr(std::string("http://").size());
  std::vector<std::string> refused = { "login.microsoftonline.com", "https:///common", "http://:80/common" };
  for (const char* scheme : { "ftps", "dict", "ldaps", "gophers", "rtsp", "smtps", "ftp", "file", "ws" })
    refused.push_back(std::string(scheme) + "://" + host_port + "/common");
  for (const std::string& endpoint : refused)
    {
      SCOPED_TRACE(endpoint);
      Office365_Auth_Entry e = entry();
      e.ms_login_endpoint = endpoint;
      test_support::Log_Capture log;
      EXPECT_FALSE(request(e));
      EXPECT_EQ("Invalid Microsoft login endpoint '" + endpoint + "'.", err);
      EXPECT_EQ(OLD_TOKEN, token);
      EXPECT_EQ(OLD_EXPIRES, expires_in);
      EXPECT_EQ(std::vector<std::string>{ err + "\n" }, log.texts(LM_ERROR)) << log.dump();
      EXPECT_EQ(1u, log.lines().size()) << log.dump();
    }
  EXPECT_EQ(0u, server.request_count());

  // The scheme in any letter case.
  Office365_Auth_Entry e = entry();
  e.ms_login_endpoint = "HTTP://" + host_port;
  EXPECT_TRUE(request(e));
  EXPECT_EQ(1u, server.request_count());
}

TEST_F(TokenRequestTest, TenantIdIsOnePathSegment)
{
  server.on("POST", "*", Http_Reply::json(token_reply("t")));
  const std::string long_id(100, 'a');
  const struct
  {
    std::string tenant_id;
    std::string path;
  } cases[] = {
    { "72f988bf-86f1-41af-91ab-2d7cd011db47", TOKEN_PATH },
    { "contoso.onmicrosoft.com", "/contoso.onmicrosoft.com/oauth2/v2.0/token" },
    { "a/b?c#d", "/a%2fb%3fc%23d/oauth2/v2.0/token" },
    { "../common", "/..%2fcommon/oauth2/v2.0/token" },
    { "x y%", "/x%20y%25/oauth2/v2.0/token" },
    { long_id, "/" + long_id + "/oauth2/v2.0/token" },  // longer than the inline buffer
  };
  for (const auto& c : cases)
    {
      SCOPED_TRACE(c.tenant_id);
      server.clear_requests();
      Office365_Auth_Entry e = entry();
      e.tenant_id = c.tenant_id;
      EXPECT_TRUE(request(e)) << err;
      ASSERT_EQ(1u, server.request_count());
      EXPECT_EQ(c.path, server.requests()[0].target);
    }
}

TEST_F(TokenRequestTest, DotSegmentTenantIdsAreRefused)
{
  server.on("POST", "*", Http_Reply::json(token_reply("t")));
  for (const char* id : { ".", ".." })
    {
      SCOPED_TRACE(id);
      Office365_Auth_Entry e = entry();
      e.tenant_id = id;
      test_support::Log_Capture log;
      EXPECT_FALSE(request(e));
      EXPECT_EQ(std::string("Invalid Microsoft tenant id '") + id + "'.", err);
      EXPECT_EQ(OLD_TOKEN, token);
      EXPECT_EQ(OLD_EXPIRES, expires_in);
      EXPECT_TRUE(log.contains(LM_ERROR, err + "\n")) << log.dump();
    }
  EXPECT_EQ(0u, server.request_count());
}

TEST_F(TokenRequestTest, NoSecretReachesAnyLogLineOrMessage)
{
  const std::string token_value = "tok-very-secret-123";
  const std::string replies[] = {
    R"({"error":"invalid_client","error_description":"refused"})",
    "{\"access_token\":\"" + token_value + "\",\"token_type\":\"bearer\",\"expires_in\":3600}",
    "{\"access_token\":\"" + token_value + "\",\"token_type\":\"Bearer\",\"expires_in\":0}",
    "{\"access_token\":\"" + token_value + "\",\"token_type\":7,\"expires_in\":60}",
  };
  for (const std::string& body : replies)
    {
      SCOPED_TRACE(body);
      server.on("POST", TOKEN_PATH, Http_Reply::json(body, body[2] == 'e' ? 401 : 200));
      test_support::Log_Capture log;
      EXPECT_FALSE(request(entry()));
      EXPECT_FALSE(log.any_contains(SECRET)) << log.dump();
      EXPECT_FALSE(log.any_contains("S3cr3t")) << log.dump();
      EXPECT_FALSE(log.any_contains(token_value)) << log.dump();
      EXPECT_EQ(std::string::npos, err.find("S3cr3t"));
      EXPECT_EQ(std::string::npos, err.find(token_value));
    }
}

TEST_F(TokenRequestTest, HttpsLoginEndpointIsVerified)
{
  const test_support::Test_Certs& certs = test_support::test_certs();
  test_support::Http_Test_Server tls(certs.server_cert, certs.server_key);
  tls.on("POST", TOKEN_PATH, Http_Reply::json(token_reply("tls-token")));
  Office365_Auth_Entry e = entry();
  e.ms_login_endpoint = tls.url("localhost") + "/ignored/path";

  // Not trusted: the request never reaches the server.
  {
    test_support::Log_Capture log;
    EXPECT_FALSE(request(e));
    EXPECT_EQ(0u, err.find("Failed to get Microsoft OAuth2 access token, http status = 0, ")) << err;
    EXPECT_NE(std::string::npos, err.find("certificate")) << err;
    EXPECT_EQ(OLD_TOKEN, token);
    EXPECT_EQ(0u, tls.request_count());
    EXPECT_EQ(1u, log.lines().size()) << log.dump();
  }

  // The test CA trusted through the host setting.
  HTTP_Session_Factory::extra_ca_file(certs.ca_cert);
  ASSERT_TRUE(request(e)) << err;
  EXPECT_EQ("tls-token", token);
  ASSERT_EQ(1u, tls.request_count());
  EXPECT_EQ(TOKEN_PATH, tls.requests()[0].target);
}

TEST_F(TokenRequestTest, OnlyAnRfc6750TokenIsAccepted)
{
  const std::string bad_type = "Unknown Microsoft OAuth2 toekn reponse: unknown token type.";
  // A JSON string escape puts the raw bytes into the token.
  const struct
  {
    const char* name;
    std::string json_token;
    bool accepted;
  } cases[] = {
    { "a JWT", "eyJ0eXAiOiJKV1QiLCJhbGciOiJSUzI1NiJ9.eyJhdWQiOiJodHRwczovL291dGxvb2sifQ.c2ln-_TuR3", true },
    { "every b64token character", "AZaz09-._~+/", true },
    { "padding at the end", "abc+/==", true },
    { "CR LF and another header", "abc\\r\\nX-Injected: 1", false },
    { "a lone LF", "abc\\ndef", false },
    { "a space", "abc def", false },
    { "a NUL", "abc\\u0000def", false },
    { "padding in the middle", "ab=cd", false },
    { "padding alone", "==", false },
    { "a quote", "abc\\\"def", false },
    { "a colon", "Bearer:abc", false },
    { "a byte outside ASCII", "abc\\u00e9", false },
  };
  for (const auto& c : cases)
    {
      SCOPED_TRACE(c.name);
      server.on("POST", TOKEN_PATH, Http_Reply::json(token_reply(c.json_token, 1800)));
      test_support::Log_Capture log;
      EXPECT_EQ(c.accepted, request(entry()));
      EXPECT_EQ(1800, expires_in);
      if (c.accepted)
        {
          EXPECT_EQ(OLD_ERROR, err);
          EXPECT_EQ(std::string::npos, token.find('\\'));
          EXPECT_FALSE(token.empty());
          EXPECT_TRUE(log.lines().empty()) << log.dump();
        }
      else
        {
          EXPECT_EQ(bad_type, err);
          EXPECT_EQ("", token);
          EXPECT_EQ(std::vector<std::string>{ bad_type + "\n" }, log.texts(LM_ERROR)) << log.dump();
        }
    }
}

TEST_F(TokenRequestTest, CredentialsInTheLoginEndpointNeverReachALogLine)
{
  const std::string password = "L0gin-Pa55word";
  server.on("POST", TOKEN_PATH, Http_Reply::json(R"({"error":"invalid_client","error_description":"refused"})", 401));
  const std::string with_port = server.url();  // http://127.0.0.1:port
  const std::string closed = "http://127.0.0.1:" + std::to_string(test_support::Http_Test_Server::closed_port());
  const struct
  {
    const char* name;
    std::string endpoint;
    std::string message;  // exact where the endpoint shows, else empty
  } cases[] = {
    { "refused by the server", "http://admin:" + password + "@" + with_port.substr(7), "" },
    { "nobody listening", "http://admin:" + password + "@" + closed.substr(7), "" },
    { "no host", "https://admin:" + password + "@/common", "Invalid Microsoft login endpoint 'https://***@/common'." },
    { "no scheme", "admin:" + password + "@login.example", "Invalid Microsoft login endpoint '***@login.example'." },
    { "no scheme, a later scheme in the query", "admin:" + password + "@login.example/t?back=https://portal",
      "Invalid Microsoft login endpoint '***@login.example/t?back=https://portal'." },
    { "a slash in the password", "https://admin:" + password + "/x@/common",
      "Invalid Microsoft login endpoint 'https://***@/common'." },
    { "another scheme", "ftps://admin:" + password + "@" + with_port.substr(7),
      "Invalid Microsoft login endpoint 'ftps://***@" + with_port.substr(7) + "'." },
  };
  for (const auto& c : cases)
    {
      SCOPED_TRACE(c.name);
      Office365_Auth_Entry e = entry();
      e.ms_login_endpoint = c.endpoint;
      test_support::Log_Capture log;
      EXPECT_FALSE(request(e));
      if (!c.message.empty())
        {
          EXPECT_EQ(c.message, err);
        }
      EXPECT_FALSE(log.lines().empty());
      EXPECT_FALSE(log.any_contains(password)) << log.dump();
      EXPECT_EQ(std::string::npos, err.find(password)) << err;
    }

  test_support::Log_Capture log;
  ews_default_scope("https://admin:" + password + "@");
  ews_default_scope("admin:" + password + "@host/EWS?back=https://portal");
  EXPECT_EQ((std::vector<std::string>{ "Failed to parse uri 'https://***@'\n",
                                       "Failed to parse uri '***@host/EWS?back=https://portal'\n" }),
            log.texts(LM_ERROR))
    << log.dump();
}

TEST(DefaultScopeTest, SchemeAndHostOnly)
{
  const struct
  {
    const char* endpoint;
    const char* scope;
  } cases[] = {
    { "https://outlook.office365.com/EWS/Exchange.asmx", "https://outlook.office365.com/.default" },
    { "https://mail.contoso.com:8443/EWS/Exchange.asmx?x=1#f", "https://mail.contoso.com/.default" },
    { "http://user:pw@ews.example/", "http://ews.example/.default" },
    { "HTTPS://Outlook.Office365.com", "https://Outlook.Office365.com/.default" },
  };
  for (const auto& c : cases)
    {
      SCOPED_TRACE(c.endpoint);
      test_support::Log_Capture log;
      EXPECT_EQ(c.scope, ews_default_scope(c.endpoint));
      EXPECT_TRUE(log.lines().empty()) << log.dump();
    }
}

TEST(DefaultScopeTest, UnparsableEndpointGetsTheSuffixAndOneLine)
{
  for (const char* endpoint : { "outlook.office365.com/", "not a url", "" })
    {
      SCOPED_TRACE(endpoint);
      test_support::Log_Capture log;
      EXPECT_EQ(std::string(endpoint) + "/.default", ews_default_scope(endpoint));
      ASSERT_EQ(1u, log.lines().size()) << log.dump();
      EXPECT_TRUE(log.contains(LM_ERROR, std::string("Failed to parse uri '") + endpoint + "'\n")) << log.dump();
    }
}
}
