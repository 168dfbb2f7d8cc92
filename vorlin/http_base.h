#ifndef VORLIN_HTTP_BASE_H
#define VORLIN_HTTP_BASE_H

#include <ace/Basic_Types.h>

#include "vorlin/http_headers.h"

// Adds the HTTP minor version and typed accessors for header fields to a message class T
// (CGI_Response): Content-Length, Content-Type, Connection (keep-alive) and Transfer-Encoding
// (chunked) through virtual functions, Range and Content-Range through plain ones.  T is
// constructed with the major version 1 and offers headers() and clear().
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

  // Back to the state of a freshly constructed message: T cleared (for CGI_Response: status 0,
  // empty reason, no header, no body) and the minor version 1 again.
  void reset();

  // Range and Content-Range as the header table holds them: NULL when absent.  The setters put a
  // copy of val; a NULL val removes the field.
  const char* range() const;
  void range(const char* val);
  const char* content_range() const;
  void content_range(const char* val);

protected:
  int minor_version_;
};

#include "vorlin/http_base.inl"

#endif
