/*
 * Finds elements in captured XML by plain string scanning. elements() records each start tag with
 * its text and offset; attr() and text() then read from that Element, so text() needs the same
 * document that elements() scanned. Nothing is parsed properly: entities are not unescaped, and
 * comments and CDATA get no special handling. The base64 pair uses the standard 64-letter
 * alphabet, and decoding skips any character outside it.
 */
#include "tests/ews_items/wire.h"

#include <cctype>

namespace wire
{
namespace
{
// Characters accepted in a tag name. ':' is one of them, so a prefixed name such as t:Folder is
// read whole and split later.
bool name_char(char c)
{
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.' || c == ':';
}

// Returns the part after the last colon; a name with no colon comes back unchanged.
std::string local_name(const std::string& qname)
{
  const std::size_t colon = qname.rfind(':');
  return colon == std::string::npos ? qname : qname.substr(colon + 1);
}
}

std::vector<Element> elements(const std::string& xml, const std::string& name)
{
  std::vector<Element> found;
  // Each '<' is tried in turn. End tags, '<?' declarations and '<!' forms fail at once because
  // '/', '?' and '!' are not name characters, which leaves q at p + 1.
  for (std::size_t p = xml.find('<'); p != std::string::npos; p = xml.find('<', p + 1))
    {
      std::size_t q = p + 1;
      while (q < xml.size() && name_char(xml[q]))
        ++q;
      if (q == p + 1 || local_name(xml.substr(p + 1, q - p - 1)) != name)
        continue;
      const std::size_t close = xml.find('>', q);
      // No '>' remains anywhere after q, so no later tag can be complete either and the scan
      // stops.
      if (close == std::string::npos)
        break;
      Element e;
      e.tag = xml.substr(p, close - p + 1);
      e.pos = p;
      // Self-closing when the '>' directly follows a '/', as in <t:FolderId Id="1"/>.
      e.empty = close > 0 && xml[close - 1] == '/';
      found.push_back(e);
    }
  return found;
}

std::optional<std::string> attr(const Element& e, const std::string& name)
{
  for (std::size_t p = e.tag.find(name + "=\""); p != std::string::npos; p = e.tag.find(name + "=\"", p + 1))
    {
      // The match must follow whitespace, so searching for Id does not stop at ParentId="...";
      // such hits go on to the next occurrence.
      if (p == 0 || !std::isspace(static_cast<unsigned char>(e.tag[p - 1])))
        continue;
      const std::size_t begin = p + name.size() + 2;
      const std::size_t end = e.tag.find('"', begin);
      if (end == std::string::npos)
        return std::nullopt;
      return e.tag.substr(begin, end - begin);
    }
  return std::nullopt;
}

std::string text(const std::string& xml, const Element& e)
{
  if (e.empty)
    return std::string();
  // The text ends at the first '</' after the start tag, whichever element that closes; a
  // self-closing element was answered empty above.
  const std::size_t begin = e.pos + e.tag.size();
  const std::size_t end = xml.find("</", begin);
  return end == std::string::npos ? std::string() : xml.substr(begin, end - begin);
}

namespace
{
const char B64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}

std::string base64_decode(const std::string& text)
{
  std::string out;
  unsigned int bits = 0;
  int count = 0;
  for (char c : text)
    {
      // Characters outside the 64 letters, '=' and whitespace among them, give null and are
      // skipped.
      const char* at = c != '\0' ? std::char_traits<char>::find(B64, 64, c) : nullptr;
      if (at == nullptr)
        continue;  // whitespace and padding
      // Six bits per letter accumulate, and once eight or more are held the top eight are emitted.
      // Example: "Zg==" gives Z=25 and then g=32, 12 bits in all, emitting (25<<6|32)>>4 = 0x66
      // and leaving 4 bits unused.
      bits = (bits << 6) | static_cast<unsigned int>(at - B64);
      count += 6;
      if (count >= 8)
        {
          count -= 8;
          out.push_back(static_cast<char>((bits >> count) & 0xFF));
        }
    }
  return out;
}

std::string base64_encode(const std::string& bytes)
{
  std::string out;
  // Four letters for every three bytes, rounded up: 4 bytes reserve 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // Only whole three-byte groups are handled here; one or two leftover bytes are written below
  // with "==" or "=".
  for (; i + 2 < bytes.size(); i += 3)
    {
      const unsigned int v = (static_cast<unsigned char>(bytes[i]) << 16) |
                             (static_cast<unsigned char>(bytes[i + 1]) << 8) | static_cast<unsigned char>(bytes[i + 2]);
      out += B64[(v >> 18) & 63];
      out += B64[(v >> 12) & 63];
      out += B64[(v >> 6) & 63];
      out += B64[v & 63];
    }
  if (i + 1 == bytes.size())
    {
      const unsigned int v = static_cast<unsigned char>(bytes[i]) << 16;
      out += B64[(v >> 18) & 63];
      out += B64[(v >> 12) & 63];
      out += "==";
    }
  else if (i + 2 == bytes.size())
    {
      const unsigned int v =
        (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
      out += B64[(v >> 18) & 63];
      out += B64[(v >> 12) & 63];
      out += B64[(v >> 6) & 63];
      out += '=';
    }
  return out;
}

}
