// The HTTP client against a real loopback server: the form post, replies with and without JSON,
// transport failures, TLS verification, and the upstream REST client.

#include <map>
#include <string>

#include <gtest/gtest.h>

#include "json_spirit/value.h"
#include "tests/support/common/log_capture.h"
#include "tests/support/common/test_certs.h"
#include "tests/support/http/http_test_server.h"
#include "vorlin/http_client.h"
#include "vorlin/json_restful_client.h"

namespace
{
using test_support::Http_Reply;
using test_support::Http_Test_Server;

HTTP_Session_var session(unsigned short port, bool ssl = false, const char* host = "127.0.0.1", int timeout = 120,
                         int max_kb = 0)
{
  return HTTP_Session_Factory().create(host, port, ssl, nullptr, 3, nullptr, false, 120, timeout, max_kb, 0);
}

std::map<std::string, std::string> token_form()
{
  std::map<std::string, std::string> form;
  form["scope"] = "https://outlook.office365.com/.default";
  form["client_secret"] = "s&e=c/r+t% x";
  form["grant_type"] = "client_credentials";
  form["client_id"] = "id 1";
  return form;
}

class HttpClientTest : public ::testing::Test
{
protected:
  void TearDown() override { HTTP_Session_Factory::extra_ca_file(""); }
};

TEST_F(HttpClientTest, FormPostSendsTheEncodedFormAndParsesTheJsonReply)
{
  Http_Test_Server server;
  Http_Reply reply = Http_Reply::json(R"({"access_token":"tok","expires_in":3599})");
  reply.headers.push_back(std::make_pair("Connection", "close"));
  server.on("POST", "/tenant/oauth2/v2.0/token", reply);

  HTTP_Request req(HTTP_METHOD_GET, "/", false);  // the form post sends POST whatever the method
  req.uri("/tenant/oauth2/v2.0/token", false);
  HTTP_Response resp;
  json_spirit::Value result;
  ASSERT_TRUE(http_post_urlencoded_form(session(server.port()), req, token_form(), resp, &result));

  ASSERT_EQ(1u, server.request_count());
  const test_support::Http_Request_Record rec = server.requests()[0];
  EXPECT_EQ("POST", rec.method);
  EXPECT_EQ("/tenant/oauth2/v2.0/token", rec.target);
  EXPECT_EQ("application/x-www-form-urlencoded", rec.header("Content-Type"));
  EXPECT_EQ("client_id=id+1&client_secret=s%26e%3Dc%2Fr%2Bt%25+x&grant_type=client_credentials"
            "&scope=https%3A%2F%2Foutlook.office365.com%2F.default",
            rec.body);

  EXPECT_EQ(200, resp.status());
  EXPECT_STREQ("OK", resp.status_string());
  EXPECT_STREQ("application/json", resp.content_type());
  EXPECT_EQ(resp.body().size(), resp.content_length());
  EXPECT_FALSE(resp.keep_alive());
  ASSERT_EQ(json_spirit::obj_type, result.type());
  EXPECT_EQ("tok", result.get_obj().at("access_token").get_str());
}

TEST_F(HttpClientTest, FormPostOfAnEmptyFormSendsAnEmptyBody)
{
  Http_Test_Server server;
  server.on("POST", "/p", Http_Reply::json("{}"));
  HTTP_Request req(HTTP_METHOD_POST, "/p", false);
  HTTP_Response resp;
  EXPECT_TRUE(http_post_urlencoded_form(session(server.port()), req, {}, resp, nullptr));
  ASSERT_EQ(1u, server.request_count());
  EXPECT_EQ("", server.requests()[0].body);
}

struct Reply_Case
{
  int status;
  const char* body;
  const char* content_type;
  bool ok;
  json_spirit::Value_type kind;
  const char* reason;
};

TEST_F(HttpClientTest, ErrorStatusMakesThePostFalseButAJsonBodyIsStillParsed)
{
  const Reply_Case cases[] = {
    { 200, R"({"a":1})", "application/json", true, json_spirit::obj_type, "OK" },
    { 200, "[1,2]", "application/json", true, json_spirit::array_type, "OK" },
    { 200, "<html>hi</html>", "text/html", true, json_spirit::null_type, "OK" },
    { 200, "", "application/json", true, json_spirit::null_type, "OK" },
    { 302, "{}", "application/json", true, json_spirit::obj_type, "Found" },
    { 400, R"({"error":"invalid_client","error_description":"bad secret"})", "application/json", false,
      json_spirit::obj_type, "Bad Request" },
    { 401, "{}", "application/json", false, json_spirit::obj_type, "Unauthorized" },
    { 500, "oops", "text/plain", false, json_spirit::null_type, "Internal Server Error" },
    { 503, R"("busy")", "application/json", false, json_spirit::str_type, "Service Unavailable" },
  };
  Http_Test_Server server;
  for (const Reply_Case& c : cases)
    {
      SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
      Http_Reply reply = Http_Reply::json(c.body, c.status);
      reply.content_type = c.content_type;
      server.on("POST", "/t", reply);
      HTTP_Request req(HTTP_METHOD_POST, "/t", false);
      HTTP_Response resp;
      json_spirit::Value result("stale");
      EXPECT_EQ(c.ok, http_post_urlencoded_form(session(server.port()), req, token_form(), resp, &result));
      EXPECT_EQ(c.status, resp.status());
      EXPECT_STREQ(c.reason, resp.status_string());
      EXPECT_EQ(c.kind, result.type());
      EXPECT_EQ(c.body, resp.body());
    }
}

TEST_F(HttpClientTest, RefusedConnectionIsATransportFailure)
{
  const unsigned short port = Http_Test_Server::closed_port();
  HTTP_Request req(HTTP_METHOD_POST, "/t", false);
  HTTP_Response resp;
  json_spirit::Value result("stale");
  EXPECT_FALSE(http_post_urlencoded_form(session(port), req, token_form(), resp, &result));
  EXPECT_EQ(0, resp.status());
  EXPECT_NE(std::string::npos, std::string(resp.status_string()).find("onnect")) << resp.status_string();
  EXPECT_EQ(json_spirit::null_type, result.type());
}

TEST_F(HttpClientTest, SlowServerTimesOut)
{
  Http_Test_Server server;
  Http_Reply slow = Http_Reply::json("{}");
  slow.delay = std::chrono::milliseconds(4000);
  server.on("POST", "/t", slow);
  HTTP_Request req(HTTP_METHOD_POST, "/t", false);
  HTTP_Response resp;
  json_spirit::Value result;
  EXPECT_FALSE(http_post_urlencoded_form(session(server.port(), false, "127.0.0.1", 1), req, token_form(), resp,
                                         &result));
  EXPECT_EQ(0, resp.status());
  EXPECT_NE(std::string::npos, std::string(resp.status_string()).find("timed out")) << resp.status_string();
  EXPECT_EQ(json_spirit::null_type, result.type());
}

TEST_F(HttpClientTest, OversizedReplyIsRefused)
{
  Http_Test_Server server;
  server.on("POST", "/t", Http_Reply::json("[" + std::string(4000, '1') + "]"));
  HTTP_Request req(HTTP_METHOD_POST, "/t", false);
  HTTP_Response resp;
  json_spirit::Value result;
  EXPECT_FALSE(http_post_urlencoded_form(session(server.port(), false, "127.0.0.1", 120, 1), req, token_form(), resp,
                                         &result));
  EXPECT_EQ(0, resp.status());
  EXPECT_STREQ("Response body exceeds 1024 bytes", resp.status_string());
  EXPECT_TRUE(resp.body().empty());
  EXPECT_EQ(json_spirit::null_type, result.type());
}

TEST_F(HttpClientTest, NullSessionFailsWithoutSending)
{
  HTTP_Request req(HTTP_METHOD_POST, "/t", false);
  HTTP_Response resp;
  json_spirit::Value result("stale");
  EXPECT_FALSE(http_post_urlencoded_form(HTTP_Session_var(), req, token_form(), resp, &result));
  EXPECT_EQ(0, resp.status());
  EXPECT_STREQ("No HTTP session", resp.status_string());
  EXPECT_EQ(json_spirit::null_type, result.type());
}

TEST_F(HttpClientTest, InvalidPathIsRefusedBeforeAnythingIsSent)
{
  Http_Test_Server server;
  HTTP_Request req(HTTP_METHOD_POST, "/a b\r\nX-Injected: 1", false);
  HTTP_Response resp;
  EXPECT_FALSE(http_post_urlencoded_form(session(server.port()), req, token_form(), resp, nullptr));
  EXPECT_EQ(0, resp.status());
  EXPECT_EQ(0u, server.request_count());
}

// ---------------------------------------------------------------------------------------------
// TLS: the client always verifies; the extra CA file is the only way to trust the test CA.

struct Tls_Case
{
  const char* name;
  bool wrong_host;  // the server presents a certificate for another host
  bool untrusted;   // the server's certificate comes from a CA nobody trusts
  bool trust_test_ca;
  const char* host;
  bool ok;
};

TEST_F(HttpClientTest, TlsVerifiesTheServerCertificateAndHostName)
{
  const test_support::Test_Certs& certs = test_support::test_certs();
  const Tls_Case cases[] = {
    { "trusted CA, by address", false, false, true, "127.0.0.1", true },
    { "trusted CA, by name", false, false, true, "localhost", true },
    { "test CA not trusted", false, false, false, "127.0.0.1", false },
    { "wrong host name", true, false, true, "127.0.0.1", false },
    { "certificate of an unknown CA", false, true, true, "localhost", false },
  };
  for (const Tls_Case& c : cases)
    {
      SCOPED_TRACE(c.name);
      const std::string cert = c.wrong_host  ? certs.wrong_host_cert
                               : c.untrusted ? certs.untrusted_cert
                                             : certs.server_cert;
      const std::string key = c.wrong_host  ? certs.wrong_host_key
                              : c.untrusted ? certs.untrusted_key
                                            : certs.server_key;
      Http_Test_Server server(cert, key);
      server.on("POST", "/t", Http_Reply::json(R"({"ok":true})"));
      HTTP_Session_Factory::extra_ca_file(c.trust_test_ca ? certs.ca_cert : "");

      HTTP_Request req(HTTP_METHOD_POST, "/t", false);
      HTTP_Response resp;
      json_spirit::Value result;
      EXPECT_EQ(c.ok,
                http_post_urlencoded_form(session(server.port(), true, c.host), req, token_form(), resp, &result));
      if (c.ok)
        {
          EXPECT_EQ(200, resp.status());
          EXPECT_EQ(json_spirit::obj_type, result.type());
          EXPECT_EQ(1u, server.request_count());
        }
      else
        {
          EXPECT_EQ(0, resp.status());
          EXPECT_NE(std::string::npos, std::string(resp.status_string()).find("certificate")) << resp.status_string();
          EXPECT_EQ(0u, server.request_count());  // nothing reached the handler
        }
    }
}

TEST_F(HttpClientTest, UnreadableExtraCaFileFailsTheRequest)
{
  const test_support::Test_Certs& certs = test_support::test_certs();
  Http_Test_Server server(certs.server_cert, certs.server_key);
  HTTP_Session_Factory::extra_ca_file(certs.dir + "/no-such-file.pem");
  HTTP_Request req(HTTP_METHOD_POST, "/t", false);
  HTTP_Response resp;
  EXPECT_FALSE(http_post_urlencoded_form(session(server.port(), true), req, token_form(), resp, nullptr));
  EXPECT_EQ(0, resp.status());
}

// ---------------------------------------------------------------------------------------------
// The upstream REST client.

class RestClientTest : public ::testing::Test
{
protected:
  void TearDown() override { Upstream_JSON_RESTful_Client::instance()->base_url(""); }
};

TEST_F(RestClientTest, GetSendsPathAndRawQueryToTheBaseUrl)
{
  Http_Test_Server server;
  server.on("GET", "/api/k4/r/exchange/tenants", Http_Reply::json(R"({"rows":[]})"));
  Upstream_JSON_RESTful_Client* client = Upstream_JSON_RESTful_Client::instance();
  ASSERT_NE(nullptr, client);
  EXPECT_EQ(client, Upstream_JSON_RESTful_Client::instance());
  client->base_url(server.url() + "/api/");

  HTTP_Request req(HTTP_METHOD_GET, "/k4/r/exchange/tenants", false);
  req.query_string_buffer() = "with_password=1&uuid=a+b%2fc";
  json_spirit::Value result;
  test_support::Log_Capture log;
  ASSERT_TRUE(client->get(req, &result));
  EXPECT_EQ(0u, log.count(LM_ERROR)) << log.dump();
  ASSERT_EQ(1u, server.request_count());
  EXPECT_EQ("GET", server.requests()[0].method);
  EXPECT_EQ("/api/k4/r/exchange/tenants", server.requests()[0].path);
  EXPECT_EQ("with_password=1&uuid=a+b%2fc", server.requests()[0].query);
  ASSERT_EQ(json_spirit::obj_type, result.type());
}

TEST_F(RestClientTest, GetLogsEveryFailureItself)
{
  Http_Test_Server server;
  server.on("GET", "/error", Http_Reply::json(R"({"error":"x"})", 500));
  Http_Reply html = Http_Reply::json("<html/>");
  html.content_type = "text/html";
  server.on("GET", "/html", html);
  Upstream_JSON_RESTful_Client* client = Upstream_JSON_RESTful_Client::instance();

  const struct
  {
    std::string base_url;
    const char* path;
    std::string line;
  } cases[] = {
    { "", "/x", "REST request GET '/x' not sent: the service URL is missing or invalid.\n" },
    { "ftp://127.0.0.1/", "/x", "REST request GET '/x' not sent: the service URL is missing or invalid.\n" },
    { server.url(), "/error", "REST request GET '/error' failed, http status = 500, Internal Server Error\n" },
    { server.url(), "/html", "REST request GET '/html': the reply is not JSON.\n" },
  };
  for (const auto& c : cases)
    {
      SCOPED_TRACE(c.path);
      client->base_url(c.base_url);
      test_support::Log_Capture log;
      HTTP_Request req(HTTP_METHOD_GET, c.path, false);
      json_spirit::Value result;
      EXPECT_FALSE(client->get(req, &result));
      EXPECT_EQ(1u, log.count(LM_ERROR)) << log.dump();
      EXPECT_TRUE(log.contains(LM_ERROR, c.line)) << log.dump();
    }

  // A refused connection: the line carries the client's error text.
  client->base_url("http://127.0.0.1:" + std::to_string(Http_Test_Server::closed_port()));
  test_support::Log_Capture log;
  HTTP_Request req(HTTP_METHOD_GET, "/x", false);
  EXPECT_FALSE(client->get(req, nullptr));
  ASSERT_EQ(1u, log.count(LM_ERROR)) << log.dump();
  EXPECT_EQ(0u, log.texts(LM_ERROR)[0].find("REST request GET '/x' failed: ")) << log.dump();
}

TEST_F(RestClientTest, CredentialsInTheBaseUrlNeverReachTheLog)
{
  Upstream_JSON_RESTful_Client* client = Upstream_JSON_RESTful_Client::instance();
  client->base_url("http://user:pa55word@127.0.0.1:" + std::to_string(Http_Test_Server::closed_port()));
  test_support::Log_Capture log;
  HTTP_Request req(HTTP_METHOD_GET, "/x", false);
  EXPECT_FALSE(client->get(req, nullptr));
  EXPECT_FALSE(log.any_contains("pa55word")) << log.dump();
}
}
