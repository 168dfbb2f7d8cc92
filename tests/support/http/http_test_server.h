#ifndef TESTS_SUPPORT_HTTP_HTTP_TEST_SERVER_H
#define TESTS_SUPPORT_HTTP_HTTP_TEST_SERVER_H

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace test_support
{
// One request as the server received it.  Path and query are raw: as sent, not decoded.
struct Http_Request_Record
{
  std::string method;
  std::string target;  // the request target: path and query
  std::string path;    // the target before "?"
  std::string query;   // the target after "?" (empty when there is none)
  std::vector<std::pair<std::string, std::string> > headers;
  std::string body;

  // The first value of the header field, name compared without regard to case; "" when absent.
  std::string header(const std::string& name) const;
  bool has_header(const std::string& name) const;
};

// What the server answers.
struct Http_Reply
{
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string> > headers;
  // Wait this long before answering (cut short when the server stops).
  std::chrono::milliseconds delay{ 0 };

  static Http_Reply json(const std::string& body, int status = 200)
  {
    Http_Reply r;
    r.status = status;
    r.body = body;
    return r;
  }
};

// A real HTTP or HTTPS server on 127.0.0.1 (an ephemeral port), for tests of HTTP clients.  Link
// the static library http_test_server.
//
//   test_support::Http_Test_Server server;                  // or (cert_file, key_file) for HTTPS
//   server.on("POST", "/tenant/oauth2/v2.0/token", Http_Reply::json(R"({"access_token":"t"})"));
//   ... point the client at server.url() ...
//   auto reqs = server.requests();                          // what arrived, in order
//
// Routes match the method and the raw path exactly; the path "*" matches any path of that
// method.  A request without a route is answered 404 with {"error":"not scripted"}.  Every
// request is recorded, routed or not.  Handlers run on the server's threads, several at once
// when requests overlap.  The server is listening when the constructor returns and stops in the
// destructor.
class Http_Test_Server
{
public:
  typedef std::function<Http_Reply(const Http_Request_Record&)> Handler;

  // Plain HTTP.
  Http_Test_Server();
  // HTTPS with the certificate chain and key in these PEM files (e.g. from test_certs()).
  Http_Test_Server(const std::string& cert_file, const std::string& key_file);
  ~Http_Test_Server();

  Http_Test_Server(const Http_Test_Server&) = delete;
  Http_Test_Server& operator=(const Http_Test_Server&) = delete;

  unsigned short port() const;
  bool tls() const;
  // "http://<host>:<port>" or "https://<host>:<port>".
  std::string url(const std::string& host = "127.0.0.1") const;

  // Answer requests of method to path with a fixed reply, or with what handler returns.  A later
  // call for the same method and path replaces the earlier one.
  void on(const std::string& method, const std::string& path, const Http_Reply& reply);
  void on(const std::string& method, const std::string& path, Handler handler);

  std::vector<Http_Request_Record> requests() const;
  size_t request_count() const;
  void clear_requests();

  // A loopback port on which nothing listens (bound, then released), for refused connections.
  static unsigned short closed_port();

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
}

#endif
