// Inline definitions of json_spirit/extract.h.

#include <cstdint>
#include <type_traits>

namespace json_spirit
{
inline Object_Extractor& Object_Extractor::operator()(const String_type& name, Array*& val)
{
  // Made over a mutable object (extract takes Object&), so the object may be changed.
  val = object_get_array(const_cast<Object&>(obj), name);
  return *this;
}

inline Const_Object_Throw_Extractor& Const_Object_Throw_Extractor::operator()(const String_type& name, String_type& val,
                                                                              bool throw_)
{
  if (throw_)
    val = object_get_str_or_throw(obj, name);
  else
    (void)object_get(obj, name, val);
  return *this;
}

template <typename T>
inline Const_Object_Throw_Extractor& Const_Object_Throw_Extractor::operator()(const String_type& name, T& val,
                                                                              bool throw_)
{
  object_get_may_throw<T>(obj, name, val, throw_);
  return *this;
}

inline Const_Object_Throw_Extractor& Const_Object_Throw_Extractor::operator()(const String_type& name,
                                                                              const Array*& val, bool throw_)
{
  if (throw_)
    val = &object_get_array_or_throw(obj, name);
  else
    val = object_get_array(obj, name);
  return *this;
}

inline Object_Extractor extract(Object& obj)
{
  return Object_Extractor(obj);
}

inline Const_Object_Throw_Extractor extract_or_throw(const Object& obj)
{
  return Const_Object_Throw_Extractor(obj);
}

inline Object_Throw_Extractor extract_or_throw(Object& obj)
{
  return Object_Throw_Extractor(obj);
}

template <typename T>
inline void object_get_may_throw(const Object& obj, const String_type& name, T& val, bool throw_)
{
  static_assert(std::is_same<T, long>::value || std::is_same<T, int>::value, "integer members are read as long or int");
  if (throw_)
    {
      int64_t v = object_get_int64_or_throw(obj, name);
      // int keeps the low 32 bits, two's complement.
      val = static_cast<T>(static_cast<typename std::make_unsigned<T>::type>(v));
    }
  else
    {
      (void)object_get(obj, name, val);
    }
}

template <typename T>
inline T* object_get_any_ptr(Object& obj, const String_type& name)
{
  T* p = nullptr;
  extract(obj)(name, p);
  return p;
}

template <typename T>
inline T object_get_or_default(const Object& obj, const String_type& name, const T& default_)
{
  T val;
  if (object_get(obj, name, val))
    return val;
  return default_;
}
}
