/*
 * Shared support for the Office365 tests. It provides a helper that enciphers a plain secret the
 * way stored entries hold it, fixed tenant, token path, scope and secret constants, and a fixture.
 * The fixture owns one loopback HTTP server and points the upstream REST client's base URL at it
 * in SetUp. TearDown must undo the global settings a test may change (that base URL, the extra CA
 * file and any replaced clock) so they cannot leak into later tests. entry() builds an auth entry
 * whose login endpoint is the server, and token_reply builds a token response body.
 */
#ifndef TESTS_OFFICE365_OFFICE365_FIXTURE_H
#define TESTS_OFFICE365_OFFICE365_FIXTURE_H

#include <string>

#include <gtest/gtest.h>

#include "ews_config.h"
#include "exchange/ews/ews_clock.h"
#include "exchange/ews/office365_auth.h"
#include "tests/support/http/http_test_server.h"
#include "vorlin/http_session.h"
#include "vorlin/json_restful_client.h"
#include "vorlin/string_cipher.h"

namespace office365_test
{
const char* const TENANT = "72f988bf-86f1-41af-91ab-2d7cd011db47";
// The tenant followed by the token route, so a server handler can match requests made with
// entry()'s tenant_id.
const char* const TOKEN_PATH = "/72f988bf-86f1-41af-91ab-2d7cd011db47/oauth2/v2.0/token";
const char* const SCOPE = "https://outlook.office365.com/.default";
const char* const SECRET = "Xy9~S3cr3t/Value+&=";

// The client secret as the host stores it: enciphered with the library's key.
inline std::string encipher(const std::string& plain)
{
  return encrypt_string(plain, EWS_SECRET_KEY, 18);
}

// One loopback server that plays both the upstream REST service and the Microsoft login endpoint.
class Office365_Test : public ::testing::Test
{
protected:
  void SetUp() override { Upstream_JSON_RESTful_Client::instance()->base_url(server.url()); }

  void TearDown() override
  {
    Upstream_JSON_RESTful_Client::instance()->base_url("");
    HTTP_Session_Factory::extra_ca_file("");
    ews_clock::set_clock(nullptr);
  }

  Office365_Auth_Entry entry() const
  {
    Office365_Auth_Entry e;
    e.ms_login_endpoint = server.url();
    e.ms_graph_endpoint = "https://graph.microsoft.com";
    e.ews_endpoint = "https://outlook.office365.com/EWS/Exchange.asmx";
    e.tenant_email = "admin@contoso.onmicrosoft.com";
    e.tenant_id = TENANT;
    e.client_id = "c1d2-client";
    e.client_secret = SECRET;
    return e;
  }

  static std::string token_reply(const std::string& token, long long expires_in = 3599)
  {
    return "{\"token_type\":\"Bearer\",\"expires_in\":" + std::to_string(expires_in) + ",\"ext_expires_in\":3599," +
           "\"access_token\":\"" + token + "\"}";
  }

  test_support::Http_Test_Server server;
};
}

#endif
