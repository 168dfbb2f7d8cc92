#ifndef VORLIN_HTTP_BASE_H
#define VORLIN_HTTP_BASE_H

#include <ace/Basic_Types.h>

#include "vorlin/http_headers.h"

// Adds the HTTP minor version and typed accessors for four header fields to a message class T
// (CGI_Response): Content-Length, Content-Type, Connection (keep-alive) and Transfer-Encoding
// (chunked).  T is constructed with the major version 1 and offers headers().
template <class T>
class HTTP_Base : public T
{
public:
  HTTP_Base();
  virtual ~HTTP_Base();

  // Content-Length as a number: 0 when absent; strtoull rules otherwise (leading blanks skipped,
  // stops at the first non-digit, no digits give 0, an overflow the largest value).
  virtual ACE_UINT64 content_length() const;
  virtual void content_length(ACE_UINT64 val);
  // Content-Type, NULL when absent.
  virtual const char* content_type() const;
  virtual void content_type(const char* val);

  // "close" in Connection: false; else "Keep-Alive" in it: true; else true exactly from HTTP/1.1 on.
  virtual bool keep_alive() const;
  virtual void keep_alive(bool val);
  // True exactly when Transfer-Encoding is "chunked" (case-sensitive, as a whole).
  virtual bool chunked_transfer_encoding() const;
  // true puts "chunked"; false removes the field.
  virtual void chunked_transfer_encoding(bool val);

  int minor_version() const { return minor_version_; }
  void minor_version(int val) { minor_version_ = val; }

protected:
  int minor_version_;
};

#include "vorlin/http_base.inl"

#endif
