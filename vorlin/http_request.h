#ifndef VORLIN_HTTP_REQUEST_H
#define VORLIN_HTTP_REQUEST_H

#include <string>

// HTTP methods.
enum
{
  HTTP_METHOD_UNKNOWN = 0,
  HTTP_METHOD_CONNECT = 1,
  HTTP_METHOD_DELETE = 2,
  HTTP_METHOD_GET = 3,
  HTTP_METHOD_HEAD = 4,
  HTTP_METHOD_OPTIONS = 5,
  HTTP_METHOD_PATCH = 6,
  HTTP_METHOD_POST = 7,
  HTTP_METHOD_PUT = 8,
  HTTP_METHOD_TRACE = 9
};

// What to ask of a server: method, path and query string.  Which server, and how, is the
// session's (vorlin/http_session.h).
class HTTP_Request
{
public:
  // encode: percent-encode the path's bytes as a path ("/" kept); false takes the path as it is
  // (it must already be a valid URL path).  A NULL or empty path is "/".
  HTTP_Request(int method, const char* uri, bool encode);

  int method() const { return method_; }
  void method(int val) { method_ = val; }

  const char* uri() const { return uri_.c_str(); }
  // Replaces the path; encode as for the constructor.
  void uri(const char* val, bool encode);

  // The query string without "?", for appending pairs to (vorlin/http_query_string_builder.h).
  std::string& query_string_buffer() { return query_; }
  const char* query_string() const { return query_.c_str(); }

private:
  int method_;
  std::string uri_;
  std::string query_;
};

#endif
