#ifndef JSON_SPIRIT_ASSIGN_H
#define JSON_SPIRIT_ASSIGN_H

// Object inserters: set the members of an object in one chained expression,
//
//   json_spirit::insert(obj)("id", folder.id)("type", folder.type);
//
// and make nested containers in place (to_new_array, append_new_object).  A member set again is
// replaced whole; the object keeps its keys in ascending byte order whatever the order of the
// calls.  An inserter refers to its object and must not outlive it.

#include <string>

#include "json_spirit/value.h"

namespace json_spirit
{
struct Object_Inserter
{
  Object& obj;

  explicit Object_Inserter(Object& o) : obj(o) {}

  // Plain form, on a named inserter: sets name to val, replacing what it held.
  Object_Inserter& operator()(const std::string& name, Value val) &;

  // Typed form, on a temporary (the chain that insert starts): the key is anything a std::string
  // is built from, the value anything a Value is built from; an enumeration is stored as its
  // number (an integer, never a name).
  template <typename K, typename V>
  Object_Inserter&& operator()(K&& key, V&& val) &&;

  operator const Object&() const { return obj; }
  operator Object&() { return obj; }
  operator const Object*() const { return &obj; }
  operator Object*() { return &obj; }
};

Object_Inserter insert(Object& obj);

// Makes v an empty array (whatever it held) and returns that array.
Array& to_new_array(Value& v);

// Appends an empty object to arr and returns it.  The reference holds until arr reallocates.
Object& append_new_object(Array& arr);
}

#include "json_spirit/assign.inl"

#endif
