#ifndef JSON_SPIRIT_VALUE_KINDS_H
#define JSON_SPIRIT_VALUE_KINDS_H

// Names of the kinds of value.  Internal to the stand-in: its own sources and its tests include
// this header, the EWS library never does (the host's JSON library offers no such function).

#include "json_spirit/value.h"

namespace json_spirit
{
// The name of a kind ("object", "array", "string", ...), for messages.
JSON_SPIRIT_EXPORT const char* value_type_name(Value_type t) noexcept;
}

#endif
