// Inline definitions of json_spirit/assign.h.

#include <type_traits>
#include <utility>

namespace json_spirit
{
namespace assign_detail
{
template <typename V, bool = std::is_enum<typename std::decay<V>::type>::value>
struct Make_Value
{
  static Value make(V&& v) { return Value(std::forward<V>(v)); }
};

template <typename V>
struct Make_Value<V, true>
{
  static Value make(V&& v) { return Value(static_cast<int>(v)); }
};
}

inline Object_Inserter& Object_Inserter::operator()(const std::string& name, Value val) &
{
  obj[name] = std::move(val);
  return *this;
}

template <typename K, typename V>
inline Object_Inserter&& Object_Inserter::operator()(K&& key, V&& val) &&
{
  Value v = assign_detail::Make_Value<V>::make(std::forward<V>(val));
  std::string k(std::forward<K>(key));
  (*this)(k, std::move(v));
  return std::move(*this);
}

inline Object_Inserter insert(Object& obj)
{
  return Object_Inserter(obj);
}

inline Array& to_new_array(Value& v)
{
  v = Value(Array());
  return v.get_array();
}

inline Object& append_new_object(Array& arr)
{
  arr.push_back(Value(Object()));
  return arr.back().get_obj();
}
}
