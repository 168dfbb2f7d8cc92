#ifndef VORLIN_HTTP_QUERY_STRING_BUILDER_H
#define VORLIN_HTTP_QUERY_STRING_BUILDER_H

#include "vorlin/http_helpers.h"

// Appends "key=value" pairs, joined by "&", to a query string through an output iterator
// (typically a std::back_insert_iterator over a std::string):
//
//   std::string& q = req.query_string_buffer();
//   HTTP_Query_String_Builder_T<std::back_insert_iterator<std::string> > b(std::back_inserter(q), !q.empty());
//   b("with_password", "1")("uuid", uuid.c_str());
template <class ITERATOR>
class HTTP_Query_String_Builder_T
{
public:
  typedef HTTP_Query_String_Builder_T<ITERATOR> this_type;

  // The flags with which every encoded key, key prefix and value is written.
  enum
  {
    ENCODE_FLAGS = HUT_FLAG_SLASH | HUT_FLAG_SPACE
  };

  // sep: a pair has been written before, so the first pair starts with "&".
  HTTP_Query_String_Builder_T(ITERATOR iter, bool sep) : iter_(iter), sep_(sep) {}

  // Appends one pair.  A null or empty key writes nothing.  A null val writes the bare key, an
  // empty val the key and "=".  key_prefix, when given, is written right before the key (encoded
  // separately when encode_key is set).
  this_type& operator()(const char* key, const char* val, bool encode_key = true, bool encode_val = true,
                        const char* key_prefix = 0)
  {
    if (key == 0 || *key == 0)
      return *this;
    if (sep_)
      *iter_++ = '&';
    else
      sep_ = true;

    const bool has_prefix = key_prefix != 0 && *key_prefix != 0;
    if (encode_key)
      {
        if (has_prefix)
          encode(key_prefix);
        encode(key);
      }
    else
      {
        if (has_prefix)
          copy(key_prefix);
        copy(key);
      }

    if (val == 0)
      return *this;
    *iter_++ = '=';
    if (*val == 0)
      return *this;
    if (encode_val)
      encode(val);
    else
      copy(val);
    return *this;
  }

private:
  void encode(const char* s)
  {
    // Through a reference, so that an iterator with a position (a pointer) moves on as well.
    http_encode_string_i<ITERATOR&>(s, ENCODE_FLAGS, iter_);
  }

  void copy(const char* s)
  {
    for (; *s != 0; ++s)
      *iter_++ = *s;
  }

  ITERATOR iter_;
  bool sep_;
};

#endif
