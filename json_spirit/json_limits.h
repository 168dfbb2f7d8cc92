#ifndef JSON_SPIRIT_JSON_LIMITS_H
#define JSON_SPIRIT_JSON_LIMITS_H

// The limits of this stand-in's parser and writer.  Internal to the stand-in: its own sources and
// its tests include this header, the EWS library never does (what the host's JSON library limits
// is its own business, and the library keeps limits of its own).

namespace json_spirit
{
// The deepest nesting of objects and arrays that loads_json and JSON_Dump accept.
constexpr unsigned int max_nesting_depth = 1024;
}

#endif
