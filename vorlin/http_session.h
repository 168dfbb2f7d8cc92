#ifndef VORLIN_HTTP_SESSION_H
#define VORLIN_HTTP_SESSION_H

#include <cstddef>
#include <string>

#include <ace/Intrusive_Auto_Ptr.h>
#include <ace/Thread_Mutex.h>

#include "vorlin/intrusive_refcountable_t.h"

class ACE_SSL_Context;
class CGI_Response;
class HTTP_Request;

// One HTTP(S) server as the client reaches it: host, port, TLS, time-outs, and a connection that
// requests on the session may share.  Sessions are reference-counted through HTTP_Session_var;
// the handles may be copied and released on any thread, but one session carries one request at
// a time.
//
// TLS always verifies the server's certificate chain and host name, against the system's CA
// store plus the extra CA file of HTTP_Session_Factory::extra_ca_file; nothing turns that off.
class HTTP_Session : public ACE_Intrusive_Refcountable_T<HTTP_Session, ACE_Thread_Mutex>
{
public:
  virtual ~HTTP_Session();

  const std::string& host() const { return host_; }
  unsigned short port() const { return port_; }
  bool is_ssl() const { return ssl_; }
  int connect_timeout() const { return connect_timeout_; }
  int timeout() const { return timeout_; }
  size_t max_response_bytes() const { return max_response_bytes_; }

  // Sends req with the given method name ("POST") and body (body NULL: none; content_type is then
  // ignored) and fills resp from the reply: status, reason text, header fields, body.  A reply is
  // a reply whatever its status: true.  A transport failure (no connection, TLS refused, time-out,
  // a body larger than max_response_bytes) gives false with status 0 and the error text as the
  // reason.  minor_version, when not NULL, receives the HTTP minor version of the reply.
  bool exchange(const char* method, const HTTP_Request& req, const char* body, size_t body_len,
                const char* content_type, CGI_Response& resp, int* minor_version = 0);

  // The URL that req reaches on this session ("https://host:port/path?query"); empty when the
  // host, path or query cannot make one.
  std::string url(const HTTP_Request& req) const;

private:
  friend class HTTP_Session_Factory;
  HTTP_Session(const char* host, unsigned short port, bool ssl, const char* proxy, int connect_retries, bool keep_alive,
               int connect_timeout, int timeout, size_t max_response_bytes);
  HTTP_Session(const HTTP_Session&) = delete;
  HTTP_Session& operator=(const HTTP_Session&) = delete;

  std::string host_;
  unsigned short port_;
  bool ssl_;
  std::string proxy_;
  int connect_retries_;
  bool keep_alive_;
  int connect_timeout_;
  int timeout_;
  size_t max_response_bytes_;
  void* curl_;  // the connection handle, made on the first request
};

typedef ACE_Intrusive_Auto_Ptr<HTTP_Session> HTTP_Session_var;

class HTTP_Session_Factory
{
public:
  enum
  {
    // The largest response body that a session accepts when create is given 0.
    DEFAULT_MAX_RESPONSE_BYTES = 32 * 1024 * 1024
  };

  // A new session; never a null handle.
  //   host, port, ssl   the server, and whether to speak TLS to it;
  //   proxy             a proxy URL, or NULL/"" for a direct connection (proxy variables of the
  //                     environment are not used);
  //   connect_retries   further immediate attempts when a connection cannot be established
  //                     (nothing has been sent then); negative counts as 0;
  //   ssl_ctx           accepted for the host interface and not used: the client's TLS context
  //                     is its own and always verifies;
  //   keep_alive        keep the connection open for the session's next request;
  //   connect_timeout   seconds to establish the connection (TLS included), 0 or less: no limit
  //                     of our own;
  //   timeout           seconds for the whole exchange, 0 or less: none;
  //   max_response_kb   the largest response body in KiB, 0 or less: DEFAULT_MAX_RESPONSE_BYTES;
  //   flags             reserved, 0.
  HTTP_Session_var create(const char* host, unsigned short port, bool ssl, const char* proxy, int connect_retries,
                          ACE_SSL_Context* ssl_ctx, bool keep_alive, int connect_timeout, int timeout,
                          int max_response_kb, unsigned int flags);

  // A PEM file of CA certificates that every session trusts in addition to the system's store
  // (a host setting; tests name their own CA).  Empty: the system's store alone.  Process-wide;
  // takes effect for requests that start afterwards.
  static void extra_ca_file(const std::string& path);
  static std::string extra_ca_file();
};

#endif
