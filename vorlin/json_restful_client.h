#ifndef VORLIN_JSON_RESTFUL_CLIENT_H
#define VORLIN_JSON_RESTFUL_CLIENT_H

#include <mutex>
#include <string>

#include "json_spirit/value.h"
#include "vorlin/http_request.h"

// A client of a REST service that answers in JSON, at a base URL ("https://host:port/prefix").
// Every call makes its own session, so one client may be used from several threads at once.
class JSON_RESTful_Client
{
public:
  explicit JSON_RESTful_Client(const std::string& base_url = std::string());
  virtual ~JSON_RESTful_Client();

  JSON_RESTful_Client(const JSON_RESTful_Client&) = delete;
  JSON_RESTful_Client& operator=(const JSON_RESTful_Client&) = delete;

  // The service's URL; the request's path is appended to its path.
  void base_url(const std::string& url);
  std::string base_url() const;

  // Time-outs of every request, in seconds (defaults 30 and 120).
  void timeouts(int connect_timeout, int timeout);

  // Sends req (its method, path and query) to the service and parses the JSON reply into *result.
  // True when the service answered with a status below 400 and a JSON body.  Every failure (no or
  // invalid base URL, transport failure, an error status, a body that is not JSON) is logged here
  // at error level and gives false.
  bool get(HTTP_Request& req, json_spirit::Value* result);

private:
  mutable std::mutex mutex_;
  std::string base_url_;
  int connect_timeout_;
  int timeout_;
};

// The host's upstream REST service.  Its base URL is a host setting: set it with base_url().
class Upstream_JSON_RESTful_Client : public JSON_RESTful_Client
{
public:
  // The process-wide client; never NULL.
  static Upstream_JSON_RESTful_Client* instance();

private:
  Upstream_JSON_RESTful_Client() {}
};

#endif
