#ifndef JSON_SPIRIT_VALUE_H
#define JSON_SPIRIT_VALUE_H

// The JSON value model: one Value of eight kinds, objects as maps ordered by key and arrays as
// vectors, plus the member readers that look up one member of an object by its key.
//
// This header stands in for the host's and declares only what the host offers; the EWS library
// includes it.  Helpers of the stand-in itself are declared in value_kinds.h.

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "vorlin/secure_string.h"

#define JSON_SPIRIT_EXPORT __attribute__((visibility("default")))

namespace json_spirit
{
// The kind of a value.  The numbers are fixed: failure lines print them.
enum Value_type : unsigned int
{
  obj_type = 0,
  array_type = 1,
  str_type = 2,
  secure_str_type = 3,
  bool_type = 4,
  int_type = 5,
  real_type = 6,
  null_type = 7
};

typedef std::string String_type;

class Value;
// Members ordered by key, byte order.  A key appears once.
typedef std::map<String_type, Value> Object;
typedef std::vector<Value> Array;

// Thrown by the accessors of Value when the value holds another kind (or, for get_int, an
// integer outside the range of int).
class JSON_SPIRIT_EXPORT Value_error : public std::runtime_error
{
public:
  explicit Value_error(const std::string& what);
  ~Value_error() override;
};

// Thrown by the object_get_*_or_throw readers when the member is missing or of another kind;
// what() names the key, the kind asked for and the kind found.
class JSON_SPIRIT_EXPORT Member_error : public std::runtime_error
{
public:
  explicit Member_error(const std::string& what);
  ~Member_error() override;
};

// One JSON value.
//
// Integers are signed 64-bit (kind int_type); reals are doubles (real_type).  A secure string
// (secure_str_type) is a string whose storage is wiped when released; it is written as an ordinary
// JSON string and reads back as one (str_type).  For that reason equality treats the two string
// kinds alike: two values of the string kinds are equal when their texts are equal.  Every other
// pair of values is equal when kind and content are equal (an int 1 and a real 1.0 are not).
class JSON_SPIRIT_EXPORT Value
{
public:
  // A null value.
  Value() noexcept : type_(null_type) {}

  Value(const std::string& s);
  Value(std::string&& s) noexcept;
  Value(const char* s);
  Value(const secure_string& s);
  Value(secure_string&& s) noexcept;
  Value(bool b) noexcept : type_(bool_type), bool_(b) {}
  Value(int i) noexcept : type_(int_type), int_(i) {}
  Value(unsigned int i) noexcept : type_(int_type), int_(i) {}
  Value(long i) noexcept : type_(int_type), int_(i) {}
  Value(long long i) noexcept : type_(int_type), int_(i) {}
  Value(double d) noexcept : type_(real_type), real_(d) {}
  Value(const Object& o);
  Value(Object&& o) noexcept;
  Value(const Array& a);
  Value(Array&& a) noexcept;

  Value(const Value& other);
  Value(Value&& other) noexcept;
  Value& operator=(const Value& other);
  Value& operator=(Value&& other) noexcept;
  ~Value();

  Value_type type() const noexcept { return type_; }
  bool is_null() const noexcept { return type_ == null_type; }

  // Each accessor throws Value_error when the value holds another kind.
  const Object& get_obj() const;
  Object& get_obj();
  const Array& get_array() const;
  Array& get_array();
  // An ordinary string only; a secure string is read with get_secure_str.
  const std::string& get_str() const;
  const secure_string& get_secure_str() const;
  bool get_bool() const;
  int64_t get_int64() const;
  // Also throws Value_error when the integer does not fit an int.
  int get_int() const;
  // A real, or an integer converted to double.
  double get_real() const;

  bool operator==(const Value& other) const;
  bool operator!=(const Value& other) const { return !(*this == other); }

  void swap(Value& other) noexcept;

private:
  // Throws Value_error unless the value holds the kind wanted.
  void check(Value_type wanted) const;
  void destroy() noexcept;
  void construct_from(const Value& other);
  void construct_from(Value&& other) noexcept;

  Value_type type_;
  union
  {
    Object obj_;
    Array arr_;
    std::string str_;
    secure_string sstr_;
    bool bool_;
    int64_t int_;
    double real_;
  };
};

// Member readers.  object_get copies a member of the matching kind into val and returns true;
// otherwise (missing, another kind, or an integer outside the target's range) it returns false
// and leaves val unchanged.
JSON_SPIRIT_EXPORT bool object_get(const Object& obj, const String_type& name, String_type& val);
JSON_SPIRIT_EXPORT bool object_get(const Object& obj, const String_type& name, long& val);
JSON_SPIRIT_EXPORT bool object_get(const Object& obj, const String_type& name, int& val);
JSON_SPIRIT_EXPORT bool object_get(const Object& obj, const String_type& name, bool& val);
// Reads a member of either string kind.
JSON_SPIRIT_EXPORT bool object_get(const Object& obj, const String_type& name, secure_string& val);

// Required members: each throws Member_error when the member is missing or of another kind.
JSON_SPIRIT_EXPORT const String_type& object_get_str_or_throw(const Object& obj, const String_type& name);
JSON_SPIRIT_EXPORT int64_t object_get_int64_or_throw(const Object& obj, const String_type& name);
JSON_SPIRIT_EXPORT const Array& object_get_array_or_throw(const Object& obj, const String_type& name);

// The array member under name, or null when it is missing or not an array.
JSON_SPIRIT_EXPORT const Array* object_get_array(const Object& obj, const String_type& name);
JSON_SPIRIT_EXPORT Array* object_get_array(Object& obj, const String_type& name);
}

#endif
