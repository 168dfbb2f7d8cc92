/*
 * Maps header ids to their field names and back, finds a token in a list-valued field, and keeps
 * one value per field in HTTP_Headers' map keyed by id. The name table is indexed by id, so its
 * order is bound to the HTTP_HEAD_ enum.
 */
#include "vorlin/http_headers.h"

#include <strings.h>

#include <cstring>

#include "vorlin/http_internal.h"

namespace
{
// Entry n must be the name of the HTTP_HEAD_ value n, or lookups in both directions go wrong.
const char* const header_names[HTTP_HEAD_MAX] = {
  "Accept",
  "Accept-Encoding",
  "Accept-Language",
  "Accept-Ranges",
  "Age",
  "Allow",
  "Authorization",
  "Cache-Control",
  "Connection",
  "Content-Disposition",
  "Content-Encoding",
  "Content-Language",
  "Content-Length",
  "Content-Location",
  "Content-MD5",
  "Content-Range",
  "Content-Type",
  "Cookie",
  "Date",
  "ETag",
  "Expect",
  "Expires",
  "From",
  "Host",
  "If-Match",
  "If-Modified-Since",
  "If-None-Match",
  "If-Range",
  "If-Unmodified-Since",
  "Last-Modified",
  "Location",
  "Max-Forwards",
  "Pragma",
  "Proxy-Authenticate",
  "Proxy-Authorization",
  "Range",
  "Referer",
  "Retry-After",
  "Server",
  "Set-Cookie",
  "Transfer-Encoding",
  "Upgrade",
  "User-Agent",
  "Vary",
  "Via",
  "Warning",
  "WWW-Authenticate",
};

bool blank(char c)
{
  return c == ' ' || c == '\t';
}
}

const char* http_header_name(int id)
{
  return id >= 0 && id < HTTP_HEAD_MAX ? header_names[id] : NULL;
}

int http_header_id(const char* name)
{
  if (name == NULL)
    return -1;
  // A linear scan without regard to case: "content-length" gives 12.
  for (int id = 0; id < HTTP_HEAD_MAX; ++id)
    if (strcasecmp(name, header_names[id]) == 0)
      return id;
  return -1;
}

bool http_header_value_match(const char* value, const char* word, char sep)
{
  if (value == NULL || word == NULL)
    return false;
  const size_t word_len = std::strlen(word);
  const char* p = value;
  for (;;)
    {
      // An item runs to the next sep or the terminator. Example: "Keep-Alive, close" with "close"
      // and ',': "Keep-Alive" has length 10, not 5; p moves past the comma, " close" trims to
      // "close" and matches.
      const char* end = std::strchr(p, sep);
      if (end == NULL)
        end = p + std::strlen(p);
      const char* b = p;
      const char* e = end;
      while (b < e && blank(*b))
        ++b;
      while (e > b && blank(e[-1]))
        --e;
      // Comparing lengths first keeps "clo" from matching "close".
      if (static_cast<size_t>(e - b) == word_len && strncasecmp(b, word, word_len) == 0)
        return true;
      if (*end == 0)
        return false;
      p = end + 1;
    }
}

// The flag is ignored; a missing id gives NULL.
const char* HTTP_Headers::get(int id, bool) const
{
  const std::map<int, std::string>::const_iterator it = fields_.find(id);
  return it == fields_.end() ? NULL : it->second.c_str();
}

bool HTTP_Headers::put(int id, const char* val, bool replace)
{
  if (id < 0 || id >= HTTP_HEAD_MAX)
    return false;
  if (val == NULL)
    {
      fields_.erase(id);
      return true;
    }
  std::map<int, std::string>::iterator it = fields_.find(id);
  // put(id, "a") then put(id, "b", false) leaves "a, b".
  if (it == fields_.end())
    fields_.insert(std::make_pair(id, std::string(val)));
  else if (replace)
    it->second = val;
  else
    it->second.append(", ").append(val);
  return true;
}
