#include "json_spirit/json.h"

#include <algorithm>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include <locale.h>

// RapidJSON 1.1's internal stack computes "null + n" before its first allocation, which the
// undefined-behaviour sanitizer reports as pointer overflow.  The pointer is never dereferenced;
// the check is switched off for RapidJSON's own functions only.
#ifdef __clang__
#pragma clang attribute push(__attribute__((no_sanitize("pointer-overflow"))), apply_to = function)
#endif
#include <rapidjson/prettywriter.h>
#include <rapidjson/reader.h>
#include <rapidjson/writer.h>
#ifdef __clang__
#pragma clang attribute pop
#endif

#include "json_spirit/json_limits.h"
#include "vorlin/secure_memset.h"

using json_spirit::Array;
using json_spirit::Object;
using json_spirit::Value;

namespace json_spirit
{
namespace
{
// ---------------------------------------------------------------------------------------------
// Parsing: RapidJSON's SAX reader (iterative, so the reader itself never recurses) drives a
// handler that builds the Value tree in place and counts the open containers.
//
// Numbers come to the handler as their text (RapidJSON has checked the grammar) and are converted
// by the C++ and C libraries, which round exactly: std::from_chars for integers, strtod for the
// rest.  RapidJSON 1.1's own full-precision conversion reads outside its power-of-ten table on
// inputs such as "0.0000000000000000000000000000000000000000000000001e-300".

// The C locale, for strtod_l: the process's locale may use another decimal point.
locale_t c_locale()
{
  static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return c;
}

// The number in text (NUL-terminated, of length n) as a Value: an integer when it has neither
// fraction nor exponent and fits 64 bits signed, otherwise the nearest real.  False for a real
// beyond the range of double.
bool convert_number(const char* text, size_t n, Value& out)
{
  const char* end = text + n;
  if (std::find_if(text, end, [](char c) { return c == '.' || c == 'e' || c == 'E'; }) == end)
    {
      int64_t i = 0;
      std::from_chars_result r = std::from_chars(text, end, i);
      if (r.ec == std::errc() && r.ptr == end)
        {
          out = Value(i);
          return true;
        }
      // Beyond 64 bits: read as a real below.
    }
  locale_t c = c_locale();
  if (c == static_cast<locale_t>(0))
    return false;
  char* stop = nullptr;
  double d = strtod_l(text, &stop, c);
  // Underflow rounds to zero or a subnormal, which is the exact answer; overflow has none.
  if (stop != end || std::isinf(d))
    return false;
  out = Value(d);
  return true;
}

class Value_Builder
{
public:
  Value_Builder() { open_.reserve(64); }

  Value& root() { return root_; }

  bool Null() { return add(Value()) != nullptr; }
  bool Bool(bool b) { return add(Value(b)) != nullptr; }
  // With numbers as text only RawNumber is called; the others are part of the handler concept.
  bool Int(int i) { return add(Value(i)) != nullptr; }
  bool Uint(unsigned int u) { return add(Value(u)) != nullptr; }
  bool Int64(int64_t i) { return add(Value(i)) != nullptr; }
  bool Uint64(uint64_t u)
  {
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
      return add(Value(static_cast<double>(u))) != nullptr;
    return add(Value(static_cast<int64_t>(u))) != nullptr;
  }
  bool Double(double d) { return add(Value(d)) != nullptr; }
  bool RawNumber(const char* s, rapidjson::SizeType n, bool)
  {
    Value v;
    return convert_number(s, n, v) && add(std::move(v)) != nullptr;
  }
  bool String(const char* s, rapidjson::SizeType n, bool) { return add(Value(std::string(s, n))) != nullptr; }
  bool Key(const char* s, rapidjson::SizeType n, bool)
  {
    key_.assign(s, n);
    return true;
  }
  bool StartObject() { return open(Value(Object())); }
  bool EndObject(rapidjson::SizeType) { return close(); }
  bool StartArray() { return open(Value(Array())); }
  bool EndArray(rapidjson::SizeType) { return close(); }

private:
  // Places v where the text puts it: the root, the next element of the innermost open array, or
  // the member of the innermost open object under the last key.
  Value* add(Value&& v)
  {
    if (open_.empty())
      {
        root_ = std::move(v);
        return &root_;
      }
    Value* top = open_.back();
    if (top->type() == json_spirit::array_type)
      {
        Array& a = top->get_array();
        a.push_back(std::move(v));
        return &a.back();
      }
    Object& o = top->get_obj();
    // Keys written by JSON_Dump come in ascending order, so the end is the right hint.
    Object::iterator it = o.insert_or_assign(o.end(), std::move(key_), std::move(v));
    return &it->second;
  }

  // The container stays where add put it until it is closed: nothing is added to its parent
  // meanwhile, so the pointer kept for it stays valid.
  bool open(Value&& container)
  {
    if (open_.size() >= max_nesting_depth)
      return false;
    Value* p = add(std::move(container));
    open_.push_back(p);
    return true;
  }

  bool close()
  {
    open_.pop_back();
    return true;
  }

  Value root_;
  std::vector<Value*> open_;
  std::string key_;
};

// ---------------------------------------------------------------------------------------------
// Writing: RapidJSON's writer, run twice over the value.  The first run only counts the
// characters; the second writes them straight into the destination string, which was made exactly
// that long beforehand.  So the text is never copied, and the string never grows by copying (which
// would hold the old and the new block at the same time).

// Where the first run goes: nothing but the count.
class Counting_Output
{
public:
  typedef char Ch;

  void Put(char) { ++size_; }
  void Flush() {}
  size_t size() const { return size_; }

private:
  size_t size_ = 0;
};

// The writer reserves room before runs of characters; found by argument-dependent lookup.
inline void PutReserve(Counting_Output&, size_t)
{
}

inline void PutUnsafe(Counting_Output& out, char c)
{
  out.Put(c);
}

// Where the second run goes: the characters of the string, which the first run sized.  Both runs
// write the same characters, so the second one fills the string exactly; should it ever want more,
// the excess is not written and filled() says so.
class Sized_Output
{
public:
  typedef char Ch;

  explicit Sized_Output(std::string& text) : p_(&text[0]), end_(&text[0] + text.size()) {}
  Sized_Output(const Sized_Output&) = delete;
  Sized_Output& operator=(const Sized_Output&) = delete;

  void Put(char c)
  {
    if (p_ == end_)
      {
        overflow_ = true;
        return;
      }
    *p_++ = c;
  }
  void Flush() {}

  // True when the run wrote the string's length exactly.
  bool filled() const { return p_ == end_ && !overflow_; }

private:
  char* p_;
  char* const end_;
  bool overflow_ = false;
};

// The writer's reservations ask for the worst case (six characters for every byte of a string);
// every character is checked against the end instead.
inline void PutReserve(Sized_Output&, size_t)
{
}

inline void PutUnsafe(Sized_Output& out, char c)
{
  out.Put(c);
}

// Overwrites every byte of the block that s holds, the unused ones included, and leaves s empty.
void wipe(std::string& s)
{
  s.resize(s.capacity());
  if (!s.empty())
    secure_memset(&s[0], 0, s.size());
  s.clear();
}

bool fits_size_type(size_t n)
{
  return n <= std::numeric_limits<rapidjson::SizeType>::max();
}

// depth: the number of containers around v.  secret is set once a secure string is written.
template <typename Writer>
bool write_value(const Value& v, Writer& w, unsigned int depth, bool& secret)
{
  switch (v.type())
    {
    case obj_type:
      {
        if (depth >= max_nesting_depth || !w.StartObject())
          return false;
        const Object& o = v.get_obj();
        for (Object::const_iterator it = o.begin(); it != o.end(); ++it)
          {
            if (!fits_size_type(it->first.size()) ||
                !w.Key(it->first.data(), static_cast<rapidjson::SizeType>(it->first.size())) ||
                !write_value(it->second, w, depth + 1, secret))
              return false;
          }
        return w.EndObject();
      }
    case array_type:
      {
        if (depth >= max_nesting_depth || !w.StartArray())
          return false;
        const Array& a = v.get_array();
        for (Array::const_iterator it = a.begin(); it != a.end(); ++it)
          {
            if (!write_value(*it, w, depth + 1, secret))
              return false;
          }
        return w.EndArray();
      }
    case str_type:
      {
        const std::string& s = v.get_str();
        return fits_size_type(s.size()) && w.String(s.data(), static_cast<rapidjson::SizeType>(s.size()));
      }
    case secure_str_type:
      {
        const secure_string& s = v.get_secure_str();
        secret = true;
        return fits_size_type(s.size()) && w.String(s.data(), static_cast<rapidjson::SizeType>(s.size()));
      }
    case bool_type:
      return w.Bool(v.get_bool());
    case int_type:
      return w.Int64(v.get_int64());
    case real_type:
      // Refuses NaN and the infinities.
      return w.Double(v.get_real());
    case null_type:
      return w.Null();
    }
  return false;
}

// Runs the writer of the layout over the value into out; false when the value is refused.
template <typename Stream>
bool write(const Value& value, bool pretty, Stream& out, bool& secret)
{
  if (pretty)
    {
      rapidjson::PrettyWriter<Stream> w(out);
      return write_value(value, w, 0, secret) && w.IsComplete();
    }
  rapidjson::Writer<Stream> w(out);
  return write_value(value, w, 0, secret) && w.IsComplete();
}
}
}

JSON_Dump::JSON_Dump(const json_spirit::Value& value, bool pretty)
{
  // Both runs mark secret_ as soon as they meet a secure string, before any of it is written.
  json_spirit::Counting_Output count;
  if (!json_spirit::write(value, pretty, count, secret_))
    {
      drop();
      return;
    }
  str_.resize(count.size());
  json_spirit::Sized_Output out(str_);
  if (!json_spirit::write(value, pretty, out, secret_) || !out.filled())
    drop();
}

JSON_Dump::~JSON_Dump()
{
  if (secret_)
    json_spirit::wipe(str_);
}

void JSON_Dump::drop()
{
  if (secret_)
    json_spirit::wipe(str_);
  std::string().swap(str_);
}

bool loads_json(const char* text, json_spirit::Value& value)
{
  if (text == nullptr || *text == '\0')
    return false;
  json_spirit::Value_Builder builder;
  rapidjson::Reader reader;
  rapidjson::StringStream in(text);
  rapidjson::ParseResult ok =
    reader.Parse<rapidjson::kParseIterativeFlag | rapidjson::kParseNumbersAsStringsFlag>(in, builder);
  if (!ok)
    return false;
  value = std::move(builder.root());
  return true;
}
