#ifndef TESTS_EWS_ITEMS_WIRE_H
#define TESTS_EWS_ITEMS_WIRE_H

// Small readers for the XML that went over the wire, enough to assert what a request carried
// without depending on the prefixes or the attribute order that the SOAP runtime chose.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace wire
{
// One element as found in a document: its start tag (from '<' to '>') and where it starts.
struct Element
{
  std::string tag;
  std::size_t pos = 0;
  bool empty = false;  // written as <x ... />
};

// Every element whose local name (the name without its prefix) is `name`, in document order.
std::vector<Element> elements(const std::string& xml, const std::string& name);
// The attribute `name` of a start tag; nothing when the tag has no such attribute.
std::optional<std::string> attr(const Element& e, const std::string& name);
// The text between the start tag and the matching end tag of `e` (not unescaped).
std::string text(const std::string& xml, const Element& e);

// Base64 as the SOAP runtime writes it (whitespace ignored).
std::string base64_decode(const std::string& text);
std::string base64_encode(const std::string& bytes);
}

#endif
