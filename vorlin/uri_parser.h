#ifndef VORLIN_URI_PARSER_H
#define VORLIN_URI_PARSER_H

#include <string>

// The parts of an absolute URL, as URI_Parser found them.
class URI
{
public:
  URI();

  // Lower-case scheme ("https").
  const std::string& scheme() const { return scheme_; }
  // with_port false: the host alone (an IPv6 address in brackets); true: "host:port", with the
  // port to use.
  const std::string& host(bool with_port) const { return with_port ? host_port_ : host_; }
  // The port written in the URL, or the scheme's default port when none is written.
  unsigned short port() const { return port_; }
  // The scheme asks for TLS ("https").
  bool is_ssl() const { return ssl_; }
  // Path ("/" at least), query (without "?") and fragment (without "#"), as written.
  const std::string& path() const { return path_; }
  const std::string& query() const { return query_; }
  const std::string& fragment() const { return fragment_; }

private:
  friend class URI_Parser;
  std::string scheme_;
  std::string host_;
  std::string host_port_;
  unsigned short port_;
  bool ssl_;
  std::string path_;
  std::string query_;
  std::string fragment_;
};

// Parses absolute URLs with curl's URL parser: a scheme that curl speaks and a host are required;
// no scheme is guessed.
class URI_Parser
{
public:
  // True with uri filled; false, with uri unchanged, when text is NULL or not such a URL.
  bool parse(const char* text, URI& uri);
};

#endif
