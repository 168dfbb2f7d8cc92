/*
 * Implements json_spirit::Value as a tagged value: type_ says which storage member (obj_, arr_,
 * str_, sstr_, bool_, int_ or real_) is live, and destroy and construct_from are the only places
 * where a live member ends or begins, so every constructor, assignment and swap goes through them.
 * Typed getters check the tag and throw Value_error naming both kinds. Equality treats ordinary
 * and secure strings alike. The member readers look a name up in an Object and either report
 * absence or a wrong kind by false or null (object_get, object_get_array) or throw Member_error
 * (the _or_throw forms).
 */
#include "json_spirit/value.h"

#include <climits>
#include <cstring>
#include <new>
#include <utility>

#include "json_spirit/value_kinds.h"

namespace json_spirit
{
// The default return covers a tag outside the listed kinds, so a message can always be built.
const char* value_type_name(Value_type t) noexcept
{
  switch (t)
    {
    case obj_type:
      return "object";
    case array_type:
      return "array";
    case str_type:
      return "string";
    case secure_str_type:
      return "secure string";
    case bool_type:
      return "bool";
    case int_type:
      return "integer";
    case real_type:
      return "real";
    case null_type:
      return "null";
    }
  return "unknown";
}

Value_error::Value_error(const std::string& what) : std::runtime_error(what)
{
}
Value_error::~Value_error()
{
}

Member_error::Member_error(const std::string& what) : std::runtime_error(what)
{
}
Member_error::~Member_error()
{
}

namespace
{
std::string kind_text(Value_type t)
{
  // The kind's name followed by its enumerator number in parentheses, so a message still
  // identifies a kind when the name is "unknown".
  return std::string(value_type_name(t)) + " (" + std::to_string(static_cast<unsigned int>(t)) + ")";
}
}

Value::Value(const std::string& s) : type_(str_type), str_(s)
{
}
Value::Value(std::string&& s) noexcept : type_(str_type), str_(std::move(s))
{
}
Value::Value(const char* s) : type_(str_type), str_(s)
{
}
Value::Value(const secure_string& s) : type_(secure_str_type), sstr_(s)
{
}
Value::Value(secure_string&& s) noexcept : type_(secure_str_type), sstr_(std::move(s))
{
}
Value::Value(const Object& o) : type_(obj_type), obj_(o)
{
}
Value::Value(Object&& o) noexcept : type_(obj_type), obj_(std::move(o))
{
}
Value::Value(const Array& a) : type_(array_type), arr_(a)
{
}
Value::Value(Array&& a) noexcept : type_(array_type), arr_(std::move(a))
{
}

// Starts as null so construct_from finds nothing live that it would overwrite without destroying.
Value::Value(const Value& other) : type_(null_type)
{
  construct_from(other);
}

Value::Value(Value&& other) noexcept : type_(null_type)
{
  construct_from(std::move(other));
}

Value& Value::operator=(const Value& other)
{
  // The copy is made before anything is destroyed, so a copy that throws (an allocation failure,
  // say) leaves this value as it was.
  if (this != &other)
    {
      Value copy(other);
      destroy();
      construct_from(std::move(copy));
    }
  return *this;
}

Value& Value::operator=(Value&& other) noexcept
{
  if (this != &other)
    {
      // other may live inside this value (v = std::move(v.get_array()[0])): take its content out
      // before this value's content goes.
      Value taken(std::move(other));
      destroy();
      construct_from(std::move(taken));
    }
  return *this;
}

Value::~Value()
{
  destroy();
}

// Three moves through a temporary, each by the noexcept move assignment; a self-swap returns early
// and keeps its content.
void Value::swap(Value& other) noexcept
{
  if (this == &other)
    return;
  Value tmp(std::move(other));
  other = std::move(*this);
  *this = std::move(tmp);
}

// Only the live member has a destructor to run; bool, integer, real and null need none. Resetting
// to null lets a later construct_from or a second destroy find nothing live.
void Value::destroy() noexcept
{
  switch (type_)
    {
    case obj_type:
      obj_.~Object();
      break;
    case array_type:
      arr_.~Array();
      break;
    case str_type:
      str_.~basic_string();
      break;
    case secure_str_type:
      sstr_.~secure_string();
      break;
    default:
      break;
    }
  type_ = null_type;
}

// Both construct_from overloads expect this value to hold nothing (null).
void Value::construct_from(const Value& other)
{
  switch (other.type_)
    {
    case obj_type:
      new (&obj_) Object(other.obj_);
      break;
    case array_type:
      new (&arr_) Array(other.arr_);
      break;
    case str_type:
      new (&str_) std::string(other.str_);
      break;
    case secure_str_type:
      new (&sstr_) secure_string(other.sstr_);
      break;
    case bool_type:
      bool_ = other.bool_;
      break;
    case int_type:
      int_ = other.int_;
      break;
    case real_type:
      real_ = other.real_;
      break;
    case null_type:
      break;
    }
  // type_ is set only after the member is built, so if a copy throws, this value stays null rather
  // than claiming a member that was never made.
  type_ = other.type_;
}

void Value::construct_from(Value&& other) noexcept
{
  switch (other.type_)
    {
    case obj_type:
      new (&obj_) Object(std::move(other.obj_));
      break;
    case array_type:
      new (&arr_) Array(std::move(other.arr_));
      break;
    case str_type:
      new (&str_) std::string(std::move(other.str_));
      break;
    case secure_str_type:
      new (&sstr_) secure_string(std::move(other.sstr_));
      break;
    case bool_type:
      bool_ = other.bool_;
      break;
    case int_type:
      int_ = other.int_;
      break;
    case real_type:
      real_ = other.real_;
      break;
    case null_type:
      break;
    }
  type_ = other.type_;
}

void Value::check(Value_type wanted) const
{
  // Both kinds go into the message, e.g. asking an array for get_obj reports the array kind and
  // the object kind.
  if (type_ != wanted)
    throw Value_error("JSON value is " + kind_text(type_) + ", not " + kind_text(wanted));
}

const Object& Value::get_obj() const
{
  check(obj_type);
  return obj_;
}

Object& Value::get_obj()
{
  check(obj_type);
  return obj_;
}

const Array& Value::get_array() const
{
  check(array_type);
  return arr_;
}

Array& Value::get_array()
{
  check(array_type);
  return arr_;
}

const std::string& Value::get_str() const
{
  check(str_type);
  return str_;
}

const secure_string& Value::get_secure_str() const
{
  check(secure_str_type);
  return sstr_;
}

bool Value::get_bool() const
{
  check(bool_type);
  return bool_;
}

int64_t Value::get_int64() const
{
  check(int_type);
  return int_;
}

// Range-checked instead of truncated: an integer of 3000000000 throws Value_error here, while
// get_int64 returns it whole.
int Value::get_int() const
{
  check(int_type);
  if (int_ < INT_MIN || int_ > INT_MAX)
    throw Value_error("JSON integer " + std::to_string(int_) + " does not fit an int");
  return static_cast<int>(int_);
}

// An integer is accepted as a real and converted to the nearest double, so integers beyond 2^53
// may lose precision, e.g. 9007199254740993 comes back as 9007199254740992.
double Value::get_real() const
{
  if (type_ == int_type)
    return static_cast<double>(int_);
  check(real_type);
  return real_;
}

namespace
{
bool string_kind(Value_type t)
{
  return t == str_type || t == secure_str_type;
}

bool same_text(const char* a, size_t na, const char* b, size_t nb)
{
  // Zero-length texts are equal without calling memcmp on their pointers.
  return na == nb && (na == 0 || std::memcmp(a, b, na) == 0);
}
}

bool Value::operator==(const Value& other) const
{
  // Either string kind compares by bytes, which is what lets a value holding a secure string equal
  // what loads_json reads back from JSON_Dump's text as an ordinary string.
  if (string_kind(type_) && string_kind(other.type_))
    {
      const char* a = type_ == str_type ? str_.data() : sstr_.data();
      size_t na = type_ == str_type ? str_.size() : sstr_.size();
      const char* b = other.type_ == str_type ? other.str_.data() : other.sstr_.data();
      size_t nb = other.type_ == str_type ? other.str_.size() : other.sstr_.size();
      return same_text(a, na, b, nb);
    }
  // Apart from strings the kinds must match: integer 1 and real 1.0 are unequal.
  if (type_ != other.type_)
    return false;
  switch (type_)
    {
    case obj_type:
      return obj_ == other.obj_;
    case array_type:
      return arr_ == other.arr_;
    case bool_type:
      return bool_ == other.bool_;
    case int_type:
      return int_ == other.int_;
    case real_type:
      // Plain double comparison: a NaN never equals itself, and 0.0 equals -0.0.
      return real_ == other.real_;
    case null_type:
      return true;
    default:
      return false;
    }
}

// ---------------------------------------------------------------------------------------------
// Member readers

namespace
{
const Value* find_member(const Object& obj, const String_type& name)
{
  Object::const_iterator it = obj.find(name);
  return it == obj.end() ? nullptr : &it->second;
}

// The member under name when it is of kind wanted, else null.
const Value* member_of_kind(const Object& obj, const String_type& name, Value_type wanted)
{
  const Value* v = find_member(obj, name);
  return v != nullptr && v->type() == wanted ? v : nullptr;
}

// The member under name, of kind wanted; throws Member_error otherwise.
const Value& required_member(const Object& obj, const String_type& name, Value_type wanted)
{
  const Value* v = find_member(obj, name);
  if (v == nullptr)
    throw Member_error("JSON member \"" + name + "\" not found, expected " + kind_text(wanted));
  if (v->type() != wanted)
    throw Member_error("JSON member \"" + name + "\" is " + kind_text(v->type()) + ", expected " + kind_text(wanted));
  return *v;
}
}

// Only an ordinary string is read; a secure string under the name returns false and leaves val
// untouched.
bool object_get(const Object& obj, const String_type& name, String_type& val)
{
  const Value* v = member_of_kind(obj, name, str_type);
  if (v == nullptr)
    return false;
  val = v->get_str();
  return true;
}

// Accepts any integer the value holds; a real member, even 2.0, returns false.
bool object_get(const Object& obj, const String_type& name, long& val)
{
  const Value* v = member_of_kind(obj, name, int_type);
  if (v == nullptr)
    return false;
  val = v->get_int64();
  return true;
}

// Out of int's range returns false with val unchanged, e.g. 2147483648; get_int would throw
// instead.
bool object_get(const Object& obj, const String_type& name, int& val)
{
  const Value* v = member_of_kind(obj, name, int_type);
  if (v == nullptr)
    return false;
  int64_t i = v->get_int64();
  if (i < INT_MIN || i > INT_MAX)
    return false;
  val = static_cast<int>(i);
  return true;
}

bool object_get(const Object& obj, const String_type& name, bool& val)
{
  const Value* v = member_of_kind(obj, name, bool_type);
  if (v == nullptr)
    return false;
  val = v->get_bool();
  return true;
}

// Accepts both string kinds, so text parsed by loads_json, which makes only ordinary strings, can
// be read into a secure_string.
bool object_get(const Object& obj, const String_type& name, secure_string& val)
{
  const Value* v = find_member(obj, name);
  if (v == nullptr)
    return false;
  if (v->type() == secure_str_type)
    {
      val = v->get_secure_str();
      return true;
    }
  if (v->type() == str_type)
    {
      const std::string& s = v->get_str();
      val.assign(s.data(), s.size());
      return true;
    }
  return false;
}

// The reference points into obj and holds while that member stays unchanged.
const String_type& object_get_str_or_throw(const Object& obj, const String_type& name)
{
  return required_member(obj, name, str_type).get_str();
}

int64_t object_get_int64_or_throw(const Object& obj, const String_type& name)
{
  return required_member(obj, name, int_type).get_int64();
}

const Array& object_get_array_or_throw(const Object& obj, const String_type& name)
{
  return required_member(obj, name, array_type).get_array();
}

// Null both when the name is absent and when its member is not an array; callers cannot tell the
// two apart.
const Array* object_get_array(const Object& obj, const String_type& name)
{
  const Value* v = member_of_kind(obj, name, array_type);
  return v != nullptr ? &v->get_array() : nullptr;
}

// Looks the name up directly rather than through member_of_kind, whose const result could not give
// a mutable array; the pointer is valid while the member stays in obj.
Array* object_get_array(Object& obj, const String_type& name)
{
  Object::iterator it = obj.find(name);
  return it != obj.end() && it->second.type() == array_type ? &it->second.get_array() : nullptr;
}
}
