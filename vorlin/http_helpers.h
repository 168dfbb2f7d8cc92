#ifndef VORLIN_HTTP_HELPERS_H
#define VORLIN_HTTP_HELPERS_H

// Percent-encoding of URL components.

// Flags of http_encode_string_i (an unsigned bit set).
enum
{
  HUT_FLAG_SLASH = 1,       // "/" is encoded; without it "/" is copied
  HUT_FLAG_SPACE = 2,       // a blank becomes "+"; without it "%20"
  HUT_FLAG_UPPERCASE = 4,   // upper-case hex digits; without it lower-case
  HUT_FLAG_KEEP_COLON = 8,  // the keep flags copy their character unencoded
  HUT_FLAG_KEEP_LEFT_PAREN = 16,
  HUT_FLAG_KEEP_RIGHT_PAREN = 32,
  HUT_FLAG_KEEP_SINGLE_QUOTE = 64,
  HUT_FLAG_KEEP_ASTERISK = 128,
  HUT_FLAG_KEEP_EXCLAMATION = 512,
  HUT_FLAG_KEEP_POUND = 1024,
  HUT_FLAG_KEEP_DOLLAR = 2048,
  HUT_FLAG_KEEP_AMPERSAND = 4096,
  HUT_FLAG_KEEP_PLUS = 8192,
  HUT_FLAG_KEEP_COMMA = 16384,
  HUT_FLAG_KEEP_SEMICOLON = 32768,
  HUT_FLAG_KEEP_EQUAL = 65536,
  HUT_FLAG_KEEP_QUESTION = 131072,
  HUT_FLAG_KEEP_AT = 262144,

  // What JavaScript's encodeURIComponent leaves alone.
  HUT_FLAG_JS_ENCODE_URI_COMPONENT = HUT_FLAG_SLASH | HUT_FLAG_UPPERCASE | HUT_FLAG_KEEP_LEFT_PAREN |
                                     HUT_FLAG_KEEP_RIGHT_PAREN | HUT_FLAG_KEEP_SINGLE_QUOTE | HUT_FLAG_KEEP_ASTERISK |
                                     HUT_FLAG_KEEP_EXCLAMATION,
  // What JavaScript's encodeURI leaves alone ("/" included).
  HUT_FLAG_JS_ENCODE_URI = HUT_FLAG_UPPERCASE | HUT_FLAG_KEEP_COLON | HUT_FLAG_KEEP_LEFT_PAREN |
                           HUT_FLAG_KEEP_RIGHT_PAREN | HUT_FLAG_KEEP_SINGLE_QUOTE | HUT_FLAG_KEEP_ASTERISK |
                           HUT_FLAG_KEEP_EXCLAMATION | HUT_FLAG_KEEP_POUND | HUT_FLAG_KEEP_DOLLAR |
                           HUT_FLAG_KEEP_AMPERSAND | HUT_FLAG_KEEP_PLUS | HUT_FLAG_KEEP_COMMA |
                           HUT_FLAG_KEEP_SEMICOLON | HUT_FLAG_KEEP_EQUAL | HUT_FLAG_KEEP_QUESTION | HUT_FLAG_KEEP_AT
};

static_assert(HUT_FLAG_JS_ENCODE_URI_COMPONENT == 757, "encodeURIComponent flag set");
static_assert(HUT_FLAG_JS_ENCODE_URI == 524028, "encodeURI flag set");

namespace vorlin_detail
{
// The keep flag of one of the reserved characters ( ) ' * ! : # $ & + , ; = ? @, else 0.
inline unsigned long http_keep_flag(unsigned char c)
{
  switch (c)
    {
    case ':':
      return HUT_FLAG_KEEP_COLON;
    case '(':
      return HUT_FLAG_KEEP_LEFT_PAREN;
    case ')':
      return HUT_FLAG_KEEP_RIGHT_PAREN;
    case '\'':
      return HUT_FLAG_KEEP_SINGLE_QUOTE;
    case '*':
      return HUT_FLAG_KEEP_ASTERISK;
    case '!':
      return HUT_FLAG_KEEP_EXCLAMATION;
    case '#':
      return HUT_FLAG_KEEP_POUND;
    case '$':
      return HUT_FLAG_KEEP_DOLLAR;
    case '&':
      return HUT_FLAG_KEEP_AMPERSAND;
    case '+':
      return HUT_FLAG_KEEP_PLUS;
    case ',':
      return HUT_FLAG_KEEP_COMMA;
    case ';':
      return HUT_FLAG_KEEP_SEMICOLON;
    case '=':
      return HUT_FLAG_KEEP_EQUAL;
    case '?':
      return HUT_FLAG_KEEP_QUESTION;
    case '@':
      return HUT_FLAG_KEEP_AT;
    default:
      return 0;
    }
}

inline bool http_unreserved(unsigned char c)
{
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '~';
}
}

// Appends the percent-encoded form of the NUL-terminated str through result.  Letters, digits
// and "-_.~" are copied; "/", a blank and the reserved characters as the flags say; every other
// byte (0x80-0xFF included, and "%" itself) becomes "%" and two hex digits.  Nothing is ever
// decoded.  Returns false, writing nothing, when str is null or empty.
template <class ITERATOR>
bool http_encode_string_i(const char* str, unsigned long flags, ITERATOR result)
{
  if (str == 0 || *str == 0)
    return false;
  const char* const digits = (flags & HUT_FLAG_UPPERCASE) ? "0123456789ABCDEF" : "0123456789abcdef";
  for (const char* p = str; *p != 0; ++p)
    {
      const unsigned char c = static_cast<unsigned char>(*p);
      if (vorlin_detail::http_unreserved(c) || (c == '/' && !(flags & HUT_FLAG_SLASH)))
        *result++ = static_cast<char>(c);
      else if (vorlin_detail::http_keep_flag(c) != 0 && (flags & vorlin_detail::http_keep_flag(c)))
        *result++ = static_cast<char>(c);
      else if (c == ' ' && (flags & HUT_FLAG_SPACE))
        *result++ = '+';
      else
        {
          *result++ = '%';
          *result++ = digits[c >> 4];
          *result++ = digits[c & 0x0f];
        }
    }
  return true;
}

#endif
