/*
 * Checks and masks endpoint URLs by scanning their text. scheme_length finds a leading scheme that
 * "://" follows, and both has_http_scheme_and_host and masked use it to find where the part after
 * the scheme begins.
 */
#include "exchange/ews/ews_endpoint.h"

#include <boost/algorithm/string/predicate.hpp>

namespace
{
bool is_alpha(char c)
{
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The length of the scheme that text begins with, ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ),
// when "://" follows it; 0 otherwise.
std::string::size_type scheme_length(const std::string& text)
{
  if (text.empty() || !is_alpha(text[0]))
    return 0;
  std::string::size_type n = 1;
  while (n < text.size() && (is_alpha(text[n]) || (text[n] >= '0' && text[n] <= '9') || text[n] == '+' ||
                             text[n] == '-' || text[n] == '.'))
    ++n;
  return text.compare(n, 3, "://") == 0 ? n : 0;
}
}

namespace ews_endpoint
{
bool is_http_scheme(const std::string& scheme)
{
  return boost::algorithm::iequals(scheme, "http") || boost::algorithm::iequals(scheme, "https");
}

bool has_http_scheme_and_host(const std::string& text)
{
  const std::string::size_type scheme = scheme_length(text);
  if (scheme == 0 || !is_http_scheme(text.substr(0, scheme)))
    return false;

  const std::string::size_type begin = scheme + 3;
  const std::string::size_type end = text.find_first_of("/?#", begin);
  const std::string authority = text.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
  if (authority.find('\\') != std::string::npos)
    return false;
  if (!authority.empty() && authority[0] == '[')
    {
      const std::string::size_type close = authority.find(']');
      // A bracketed host needs its closing bracket and at least one character inside it: "[]"
      // fails, while "[::1]" passes.
      return close != std::string::npos && close > 1;
    }
  const std::string::size_type colon = authority.find(':');
  return (colon == std::string::npos ? authority.size() : colon) > 0;
}

std::string masked(const std::string& text)
{
  const std::string::size_type at = text.rfind('@');
  if (at == std::string::npos)
    return text;
  const std::string::size_type scheme = scheme_length(text);
  const std::string::size_type start = scheme != 0 && scheme + 3 <= at ? scheme + 3 : 0;
  return text.substr(0, start) + "***" + text.substr(at);
}
}
