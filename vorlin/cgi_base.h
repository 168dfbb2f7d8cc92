#ifndef VORLIN_CGI_BASE_H
#define VORLIN_CGI_BASE_H

#include <sys/uio.h>

#include <ace/Basic_Types.h>

// The root of the HTTP message classes: the header accessors that message types provide and the
// gather-write form of a message.
class CGI_Base
{
public:
  virtual ~CGI_Base();

  virtual ACE_UINT64 content_length() const = 0;
  virtual void content_length(ACE_UINT64 val) = 0;
  virtual const char* content_type() const = 0;
  virtual void content_type(const char* val) = 0;

  // Number of iovec entries that to_iovec fills for the whole message.
  virtual int iovec_count() const = 0;
  // Fills at most n entries with the message's text; returns how many it filled.  The entries
  // point into the message and stay valid while it is not changed.
  virtual int to_iovec(iovec* iov, int n) const = 0;

protected:
  CGI_Base() {}
  CGI_Base(const CGI_Base&) = default;
  CGI_Base& operator=(const CGI_Base&) = default;
};

#endif
