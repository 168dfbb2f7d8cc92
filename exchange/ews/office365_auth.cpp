#include "exchange/ews/office365_auth.h"

#include <cstdint>
#include <iterator>
#include <limits>
#include <map>
#include <stdexcept>

#include <ace/Guard_T.h>
#include <ace/Log_Msg.h>

#include "ews_config.h"
#include "exchange/ews/ews_clock.h"
#include "exchange/ews/ews_endpoint.h"
#include "json_spirit/extract.h"
#include "vorlin/http_client.h"
#include "vorlin/http_helpers.h"
#include "vorlin/http_query_string_builder.h"
#include "vorlin/json_restful_client.h"
#include "vorlin/snprintf_t.h"
#include "vorlin/string_cipher.h"
#include "vorlin/string_sprintf.h"
#include "vorlin/uri_parser.h"

namespace
{
// The key with which the host enciphers client secrets (a build setting).
const char secret_key[] = EWS_SECRET_KEY;
const unsigned long SECRET_KEY_LENGTH = 18;
static_assert(sizeof secret_key - 1 == SECRET_KEY_LENGTH, "EWS_SECRET_KEY must have 18 characters");

// b64token = 1*( ALPHA / DIGIT / "-" / "." / "_" / "~" / "+" / "/" ) *"="
bool is_b64token(const std::string& token)
{
  std::string::size_type n = 0;
  for (; n < token.size(); ++n)
    {
      const char c = token[n];
      if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~' || c == '+' || c == '/'))
        break;
    }
  if (n == 0)
    return false;
  for (; n < token.size(); ++n)
    {
      if (token[n] != '=')
        return false;
    }
  return true;
}
}

// ---------------------------------------------------------------------------------------------
// Tenant entry

bool Office365_Auth_Entry::load(const json_spirit::Object& obj)
{
  try
    {
      json_spirit::extract_or_throw(obj)("ms_login_endpoint", ms_login_endpoint, true)(
        "ms_graph_endpoint", ms_graph_endpoint, true)("ews_endpoint", ews_endpoint, true)("tenant_id", tenant_id, true)(
        "client_id", client_id, true)("client_secret", client_secret, true);
    }
  catch (const std::exception& e)
    {
      ACE_ERROR((LM_ERROR, ACE_TEXT("Failed to load Office365 auth entry: %s\n"), e.what()));
      return false;
    }
  client_secret = decrypt_string(client_secret, secret_key, SECRET_KEY_LENGTH);
  return true;
}

// ---------------------------------------------------------------------------------------------
// Tenant query

bool get_office365_auth_entry(const std::string& uuid, Office365_Auth_Entry& auth)
{
  HTTP_Request req(HTTP_METHOD_GET, "/k4/r/exchange/tenants", false);
  std::string& query = req.query_string_buffer();
  HTTP_Query_String_Builder_T<std::back_insert_iterator<std::string> > builder(std::back_inserter(query),
                                                                               !query.empty());
  builder("with_password", "1", true, true, NULL)("uuid", uuid.c_str(), true, true, NULL);

  json_spirit::Value result;
  if (!Upstream_JSON_RESTful_Client::instance()->get(req, &result))
    return false;  // the REST client has reported it

  if (result.type() != json_spirit::obj_type)
    {
      ACE_ERROR((LM_EMERGENCY, ACE_TEXT("Unexpected error in %N:%l, result is not object!\n")));
      return false;
    }

  json_spirit::Array* rows = json_spirit::object_get_any_ptr<json_spirit::Array>(result.get_obj(), "rows");
  if (rows == NULL || rows->empty())
    {
      ACE_ERROR((LM_ERROR, ACE_TEXT("Office365 auth entry not found, query='%s'.\n"), req.query_string()));
      return false;
    }
  if (rows->front().type() != json_spirit::obj_type)
    {
      ACE_ERROR((LM_EMERGENCY, ACE_TEXT("Unexpected error in %N:%l, rows->front() is not object!\n")));
      return false;
    }
  return auth.load(rows->front().get_obj());
}

// ---------------------------------------------------------------------------------------------
// OAuth2 token request

bool get_office365_token(const Office365_Auth_Entry& auth, const std::string& scope, std::string& token,
                         int64_t& expires_in, std::string& err_message)
{
  URI login_uri;
  // The form carries the client secret: it goes to an http or https server or nowhere.
  if (!URI_Parser().parse(auth.ms_login_endpoint.c_str(), login_uri) ||
      !ews_endpoint::is_http_scheme(login_uri.scheme()) || login_uri.host(false).empty())
    {
      err_message =
        string_sprintf("Invalid Microsoft login endpoint '%s'.", ews_endpoint::masked(auth.ms_login_endpoint).c_str());
      ACE_ERROR((LM_ERROR, ACE_TEXT("%s\n"), err_message.c_str()));
      return false;
    }

  // The tenant id is one path segment: "/", "?" and "#" in it are encoded, so it can change
  // neither the path nor the query.  "." is never encoded, and "." and ".." segments would be
  // folded away by the URL parser, so those two are refused.
  if (auth.tenant_id == "." || auth.tenant_id == "..")
    {
      err_message = string_sprintf("Invalid Microsoft tenant id '%s'.", auth.tenant_id.c_str());
      ACE_ERROR((LM_ERROR, ACE_TEXT("%s\n"), err_message.c_str()));
      return false;
    }
  std::string tenant_segment;
  http_encode_string_i(auth.tenant_id.c_str(), HUT_FLAG_SLASH, std::back_inserter(tenant_segment));

  // TLS to the login endpoint always verifies the server.
  HTTP_Session_var sess = HTTP_Session_Factory().create(login_uri.host(false).c_str(), login_uri.port(),
                                                        login_uri.is_ssl(), NULL, 3, NULL, false, 120, 120, 0, 0);
  json_spirit::Value result;
  {
    HTTP_Request req(HTTP_METHOD_GET, "/", false);
    HTTP_Response resp;
    const snprintf_t<64, char> path("/%s/oauth2/v2.0/token", tenant_segment.c_str());
    req.uri(path.c_str(), false);

    std::map<std::string, std::string> form;
    form["client_id"] = auth.client_id;
    form["client_secret"] = auth.client_secret;
    form["grant_type"] = "client_credentials";
    form["scope"] = scope;

    const bool posted = http_post_urlencoded_form(sess, req, form, resp, &result);
    if (!posted || result.type() != json_spirit::obj_type || result.get_obj().count("access_token") == 0)
      {
        const std::string err_desc =
          result.type() != json_spirit::obj_type
            ? std::string("Invalid response JSON type.")
            : json_spirit::object_get_or_default<json_spirit::String_type>(result.get_obj(), "error_description",
                                                                           "Unknown response format.");
        err_message = string_sprintf("Failed to get Microsoft OAuth2 access token, http status = %d, %s, error: %s",
                                     resp.status(), resp.status_string(), err_desc.c_str());
        ACE_ERROR((LM_ERROR, ACE_TEXT("%s\n"), err_message.c_str()));
        return false;
      }
  }

  expires_in = 0;
  token.clear();
  std::string token_type;
  try
    {
      json_spirit::extract_or_throw(result.get_obj())("expires_in", expires_in, true)("token_type", token_type, true)(
        "access_token", token, true);
    }
  catch (const std::exception& e)
    {
      err_message = string_sprintf("Unknown Microsoft OAuth2 token response: %s", e.what());
      ACE_ERROR((LM_ERROR, ACE_TEXT("%s\n"), err_message.c_str()));
      return false;
    }

  // The token goes into the Authorization line of every EWS request as it stands: anything but
  // an RFC 6750 b64token (which also rules out an empty one) could add lines to that header.
  if (!is_b64token(token))
    token.clear();
  if (expires_in <= 0 || token_type != "Bearer" || token.empty())
    {
      err_message = "Unknown Microsoft OAuth2 toekn reponse: unknown token type.";
      ACE_ERROR((LM_ERROR, ACE_TEXT("%s\n"), err_message.c_str()));
      return false;
    }
  return true;
}

std::string ews_default_scope(const std::string& endpoint)
{
  URI uri;
  if (URI_Parser().parse(endpoint.c_str(), uri))
    return string_sprintf("%s://%s/.default", uri.scheme().c_str(), uri.host(false).c_str());
  ACE_ERROR((LM_ERROR, ACE_TEXT("Failed to parse uri '%s'\n"), ews_endpoint::masked(endpoint).c_str()));
  return endpoint + "/.default";
}

// ---------------------------------------------------------------------------------------------
// Token source

Office365_Auth::Office365_Auth(Office365_Auth_Entry auth, std::string scope)
  : auth_(std::move(auth)), scope_(std::move(scope)), expired_at_(0)
{
}

Office365_Auth::~Office365_Auth()
{
}

bool Office365_Auth::get_token(std::string& token)
{
  ACE_Guard<ACE_Thread_Mutex> guard(mutex_);
  if (!guard.locked())
    return false;

  if (static_cast<int64_t>(ews_clock::now()) < expired_at_)
    {
      token = token_;
      return true;
    }

  std::string err;
  if (!get_office365_token(auth_, scope_, token_, expired_at_, err))
    {
      // The request may have left the reply's raw lifetime here, which would pass for a time
      // still to come once it exceeds the clock: a refused reply never becomes a cached token.
      expired_at_ = 0;
      ACE_ERROR((LM_ERROR, ACE_TEXT("Failed to refresh Office365 access token.\n")));
      return false;
    }
  // The lifetime counts from the reply; a lifetime too large for the clock is clamped.
  const int64_t base = static_cast<int64_t>(ews_clock::now()) - O365_TOKEN_RESERVED_SECONDS;
  if (__builtin_add_overflow(expired_at_, base, &expired_at_))
    expired_at_ = std::numeric_limits<int64_t>::max();
  token = token_;
  return true;
}
