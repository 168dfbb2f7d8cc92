#ifndef JSON_SPIRIT_EXTRACT_H
#define JSON_SPIRIT_EXTRACT_H

// Member extractors: read named members of an object into typed variables, one member per call,
// with the calls chained on one extractor:
//
//   json_spirit::extract_or_throw(obj)("id", id, true)("expires_in", expires_in, true);
//
// The flag makes a member required: a required member that is missing or of another kind throws
// the reader's Member_error, which ends the chain (the targets read before keep their values, the
// throwing read's target and all later ones are left alone).  An optional read never throws and
// leaves a string or integer target as object_get leaves it; an optional array read always
// stores, null when there is no array under the name.
//
// An extractor refers to its object and must not outlive it; it is meant as the temporary of one
// chain.

#include "json_spirit/value.h"

namespace json_spirit
{
struct Const_Object_Extractor
{
  const Object& obj;

  explicit Const_Object_Extractor(const Object& o) : obj(o) {}
};

// Made over a mutable object: its array read yields a pointer through which the object may be
// changed.
struct Object_Extractor : public Const_Object_Extractor
{
  explicit Object_Extractor(Object& o) : Const_Object_Extractor(o) {}

  // val = the array under name, or null.
  Object_Extractor& operator()(const String_type& name, Array*& val);
};

struct Const_Object_Throw_Extractor
{
  const Object& obj;

  explicit Const_Object_Throw_Extractor(const Object& o) : obj(o) {}

  Const_Object_Throw_Extractor& operator()(const String_type& name, String_type& val, bool throw_);
  // T is long (the full 64 bits) or int (a required member keeps the low 32 bits of the 64-bit
  // value, wrapping; an optional one goes to object_get's int overload).
  template <typename T>
  Const_Object_Throw_Extractor& operator()(const String_type& name, T& val, bool throw_);
  // Required: the array's address.  Optional: the array's address, or null.
  Const_Object_Throw_Extractor& operator()(const String_type& name, const Array*& val, bool throw_);
};

struct Object_Throw_Extractor : public Const_Object_Throw_Extractor
{
  explicit Object_Throw_Extractor(Object& o) : Const_Object_Throw_Extractor(o) {}

  using Const_Object_Throw_Extractor::operator();
};

Object_Extractor extract(Object& obj);
Const_Object_Throw_Extractor extract_or_throw(const Object& obj);
Object_Throw_Extractor extract_or_throw(Object& obj);

// The integer read of the throw extractors, for T = long or int.
template <typename T>
void object_get_may_throw(const Object& obj, const String_type& name, T& val, bool throw_);

// The member under name as a mutable T inside obj (T = Array), or null when there is none.
template <typename T>
T* object_get_any_ptr(Object& obj, const String_type& name);

// The member under name (T = String_type) when object_get reads it, else a copy of default_.
template <typename T>
T object_get_or_default(const Object& obj, const String_type& name, const T& default_);
}

#include "json_spirit/extract.inl"

#endif
