/*
 * Builds the CGI text of a response for gather writes. to_iovec renders the status line and header
 * lines into the mutable head_ buffer, then points entry 0 at it and entry 1 at the body. The
 * entries stay valid only until the next to_iovec or clear().
 */
#include "vorlin/cgi_response.h"

#include <cstdio>

#include "vorlin/http_internal.h"

CGI_Response::CGI_Response(unsigned int major_version) : major_version_(major_version), status_(0)
{
}

CGI_Response::~CGI_Response()
{
}

void CGI_Response::clear()
{
  status_ = 0;
  status_string_.clear();
  headers_.clear();
  body_.clear();
  head_.clear();
}

int CGI_Response::iovec_count() const
{
  return body_.empty() ? 1 : 2;
}

int CGI_Response::to_iovec(iovec* iov, int n) const
{
  // Returns 0 without touching head_ when there is no array to fill.
  if (iov == 0 || n <= 0)
    return 0;
  char status[32];
  // Status 404 with reason "Not Found" gives "Status: 404 Not Found\r\n"; 32 bytes hold "Status: "
  // plus any int.
  std::snprintf(status, sizeof status, "Status: %d ", status_);
  head_ = status;
  head_ += status_string_;
  head_ += "\r\n";
  // Headers come out in the map's integer-key order, each key turned into its field name by
  // http_header_name.
  for (std::map<int, std::string>::const_iterator it = headers_.fields().begin(); it != headers_.fields().end(); ++it)
    {
      head_ += http_header_name(it->first);
      head_ += ": ";
      head_ += it->second;
      head_ += "\r\n";
    }
  head_ += "\r\n";

  iov[0].iov_base = const_cast<char*>(head_.data());
  iov[0].iov_len = head_.size();
  // An empty body or a one-entry array yields the head alone, matching iovec_count, which reports
  // 2 only when there is a body.
  if (body_.empty() || n < 2)
    return 1;
  iov[1].iov_base = const_cast<char*>(body_.data());
  iov[1].iov_len = body_.size();
  return 2;
}
