/*
 * Sends one request to a REST service that answers in JSON and reports the outcome as a bool,
 * logging every failure. get copies the base URL and time-outs under the mutex and then works
 * without the lock. It then parses the base URL, joins its path with the request's path, and sends
 * the request on a fresh one-shot session. Finally it parses the reply body as JSON. The setters
 * only replace the stored values, so a change affects requests that start after it.
 */
#include "vorlin/json_restful_client.h"

#include <ace/Log_Msg.h>

#include "vorlin/http_client.h"
#include "vorlin/http_internal.h"
#include "vorlin/uri_parser.h"

JSON_RESTful_Client::JSON_RESTful_Client(const std::string& base_url)
  : base_url_(base_url), connect_timeout_(30), timeout_(120)
{
}

JSON_RESTful_Client::~JSON_RESTful_Client()
{
}

void JSON_RESTful_Client::base_url(const std::string& url)
{
  std::lock_guard<std::mutex> lock(mutex_);
  base_url_ = url;
}

std::string JSON_RESTful_Client::base_url() const
{
  std::lock_guard<std::mutex> lock(mutex_);
  return base_url_;
}

void JSON_RESTful_Client::timeouts(int connect_timeout, int timeout)
{
  std::lock_guard<std::mutex> lock(mutex_);
  connect_timeout_ = connect_timeout;
  timeout_ = timeout;
}

bool JSON_RESTful_Client::get(HTTP_Request& req, json_spirit::Value* result)
{
  std::string base;
  int connect_timeout;
  int timeout;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Copying all three values inside one lock means a request never mixes an old base URL with
    // new time-outs from a concurrent setter.
    base = base_url_;
    connect_timeout = connect_timeout_;
    timeout = timeout_;
  }
  const char* method = http_method_name(req.method());
  if (method == NULL)
    method = "GET";

  // The base URL may carry credentials: it is never logged.
  URI uri;
  // Only http and https are accepted, even though the parser also takes other schemes that curl
  // speaks.
  if (!URI_Parser().parse(base.c_str(), uri) || (uri.scheme() != "http" && uri.scheme() != "https"))
    {
      ACE_ERROR((LM_ERROR, ACE_TEXT("REST request %s '%s' not sent: the service URL is missing or invalid.\n"), method,
                 req.uri()));
      return false;
    }

  // The service's path prefix, then the request's path.
  std::string path = uri.path();
  // Trailing slashes are stripped so the join gives exactly one slash. A base path "/api/" with
  // request "v1/items" gives "/api/v1/items", and a base path "/" with "/x" gives "/x".
  while (!path.empty() && path[path.size() - 1] == '/')
    path.erase(path.size() - 1);
  path += req.uri()[0] == '/' ? req.uri() : std::string("/") + req.uri();
  HTTP_Request full(req.method(), path.c_str(), false);
  full.query_string_buffer() = req.query_string();

  // No proxy, no retries, no keep-alive and the default response size limit apply, because the
  // session is released when get returns.
  HTTP_Session_var sess = HTTP_Session_Factory().create(uri.host(false).c_str(), uri.port(), uri.is_ssl(), NULL, 0,
                                                        NULL, false, connect_timeout, timeout, 0, 0);
  HTTP_Response resp;
  // False here is a transport failure only; an HTTP error status still counts as a reply and is
  // handled below.
  if (!sess->exchange(method, full, NULL, 0, NULL, resp))
    {
      ACE_ERROR((LM_ERROR, ACE_TEXT("REST request %s '%s' failed: %s\n"), method, req.uri(), resp.status_string()));
      return false;
    }
  json_spirit::Value v;
  const bool json = http_parse_json_body(resp.body(), v);
  // result is filled even when the status is an error, so callers can read the service's JSON
  // error body.
  if (result != NULL)
    *result = std::move(v);
  if (resp.status() >= 400)
    {
      ACE_ERROR((LM_ERROR, ACE_TEXT("REST request %s '%s' failed, http status = %d, %s\n"), method, req.uri(),
                 resp.status(), resp.status_string()));
      return false;
    }
  if (!json)
    {
      ACE_ERROR((LM_ERROR, ACE_TEXT("REST request %s '%s': the reply is not JSON.\n"), method, req.uri()));
      return false;
    }
  return true;
}

Upstream_JSON_RESTful_Client* Upstream_JSON_RESTful_Client::instance()
{
  static Upstream_JSON_RESTful_Client client;
  return &client;
}
