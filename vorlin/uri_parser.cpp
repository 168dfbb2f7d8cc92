#include "vorlin/uri_parser.h"

#include <cstdlib>
#include <cstring>

#include <curl/curl.h>

namespace
{
struct Url
{
  CURLU* h = curl_url();
  ~Url() { curl_url_cleanup(h); }

  // The part, or false when it is absent or cannot be had.
  bool get(CURLUPart part, std::string& out, unsigned int flags = 0) const
  {
    char* text = NULL;
    if (curl_url_get(h, part, &text, flags) != CURLUE_OK || text == NULL)
      return false;
    out = text;
    curl_free(text);
    return true;
  }
};
}

URI::URI() : port_(0), ssl_(false)
{
}

bool URI_Parser::parse(const char* text, URI& uri)
{
  if (text == NULL || *text == 0)
    return false;
  Url u;
  if (u.h == NULL || curl_url_set(u.h, CURLUPART_URL, text, 0) != CURLUE_OK)
    return false;

  URI r;
  std::string port;
  if (!u.get(CURLUPART_SCHEME, r.scheme_) || !u.get(CURLUPART_HOST, r.host_) || r.host_.empty() ||
      !u.get(CURLUPART_PORT, port, CURLU_DEFAULT_PORT))
    return false;
  char* end = NULL;
  const unsigned long n = std::strtoul(port.c_str(), &end, 10);
  if (port.empty() || *end != 0 || n == 0 || n > 65535)
    return false;
  for (std::string::iterator it = r.scheme_.begin(); it != r.scheme_.end(); ++it)
    if (*it >= 'A' && *it <= 'Z')
      *it = static_cast<char>(*it - 'A' + 'a');

  // curl also takes "https:/host" and "https:///host" for "https://host"; other readers of the
  // same text (the SOAP runtime among them) would find no host there.  The host must follow the
  // scheme's "//" as written.
  const std::string::size_type after = r.scheme_.size();
  if (std::strncmp(text + after, "://", 3) != 0 || text[after + 3] == '/' || text[after + 3] == '\\')
    return false;

  r.port_ = static_cast<unsigned short>(n);
  r.host_port_ = r.host_ + ":" + port;
  r.ssl_ = r.scheme_ == "https";
  if (!u.get(CURLUPART_PATH, r.path_))
    r.path_ = "/";
  u.get(CURLUPART_QUERY, r.query_);
  u.get(CURLUPART_FRAGMENT, r.fragment_);
  uri = r;
  return true;
}
