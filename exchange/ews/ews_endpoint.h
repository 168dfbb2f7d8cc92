#ifndef EXCHANGE_EWS_EWS_ENDPOINT_H
#define EXCHANGE_EWS_EWS_ENDPOINT_H

#include <string>

// Endpoint URLs as the library checks them and shows them, by their text alone: the URL parser
// of the host and the SOAP runtime each read some texts their own way, so neither decides here.
namespace ews_endpoint
{
// True for "http" and "https" in any letter case.
bool is_http_scheme(const std::string& scheme);

// True when text begins with an http or https scheme (any letter case), followed by "://" and a
// host: something other than a port before the path, query or fragment.
bool has_http_scheme_and_host(const std::string& text);

// The text as a log line or an error text may show it.  Text that holds an "@" has everything up
// to its last "@" replaced by "***": from after the scheme's "://" when that comes before the last
// "@", otherwise from the start of the text.  Text without an "@" comes back unchanged.
std::string masked(const std::string& text);
}

#endif
