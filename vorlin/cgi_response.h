#ifndef VORLIN_CGI_RESPONSE_H
#define VORLIN_CGI_RESPONSE_H

#include <string>

#include "vorlin/cgi_base.h"
#include "vorlin/http_headers.h"

// A response message: status, reason text, header fields and body.  The HTTP client fills it
// from a reply; an unfilled response (or one after a transport failure) has status 0.  Its text
// form is a CGI response: "Status: <code> <reason>", the header lines, a blank line, the body.
class CGI_Response : public CGI_Base
{
public:
  // major_version: the HTTP major version of the message (1).
  explicit CGI_Response(unsigned int major_version);
  virtual ~CGI_Response();

  int status() const { return status_; }
  void status(int val) { status_ = val; }
  // The reason text of the status line; after a transport failure, what went wrong.  Never NULL.
  const char* status_string() const { return status_string_.c_str(); }
  void status_string(const char* val) { status_string_ = val != 0 ? val : ""; }

  unsigned int major_version() const { return major_version_; }

  HTTP_Headers& headers() { return headers_; }
  const HTTP_Headers& headers() const { return headers_; }

  const std::string& body() const { return body_; }
  std::string& body() { return body_; }

  // Back to the unfilled state: status 0, empty reason, no header, no body.
  void clear();

  virtual int iovec_count() const;
  virtual int to_iovec(iovec* iov, int n) const;

private:
  unsigned int major_version_;
  int status_;
  std::string status_string_;
  HTTP_Headers headers_;
  std::string body_;
  mutable std::string head_;  // the text before the body, made by to_iovec
};

#endif
