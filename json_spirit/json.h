#ifndef JSON_SPIRIT_JSON_H
#define JSON_SPIRIT_JSON_H

// JSON text: the writer JSON_Dump and the parser loads_json.
//
// This header stands in for the host's and declares only what the host offers; the EWS library
// includes it.  The stand-in's own limits are in json_limits.h, which the library never includes:
// it may rely on none of them, nor on the layout of the text that JSON_Dump writes.
//
// What the two agree on:
// - Whatever JSON_Dump writes, loads_json reads back into an equal value (json_spirit::Value's
//   equality; a secure string comes back as an ordinary string with the same text).
// - Nesting is limited to json_spirit::max_nesting_depth (1024) containers (objects and arrays)
//   inside each other: loads_json refuses deeper text, and JSON_Dump refuses a deeper value, so
//   neither the parser, the writer nor the destruction of a parsed value can exhaust the stack.
// - Integers in the signed 64-bit range are exact both ways.  An integer in the text outside that
//   range is read as a real, as are numbers with a fraction or an exponent: the nearest double,
//   exactly rounded (a number too small for a double reads as zero or a subnormal; one too large
//   for a double, or written with an exponent above 308, is refused).  Reals are written in a form
//   that reads back to the same double; NaN and infinities have no JSON form, and a value holding
//   one is refused.
// - Strings are byte strings: escapes are those of JSON, and bytes outside ASCII pass through both
//   ways unchanged (no re-encoding, no validation), embedded NULs included (written as \u0000).
// - Duplicate keys in an object: the last one wins.

#include <string>

#include "json_spirit/value.h"

// Renders a value as JSON text when constructed.  pretty true writes indented lines, false the
// compact form.  str() is empty when the value cannot be written: a real that is NaN or infinite,
// or nesting deeper than json_spirit::max_nesting_depth.  (Valid JSON text is never empty.)
//
// The text is measured first and then written once into a string of exactly that size, so the
// memory it takes is the text's own.  When the value holds a secure string, the string that held
// the text is wiped before this object releases it (a refused value leaves no text).
class JSON_SPIRIT_EXPORT JSON_Dump
{
public:
  JSON_Dump(const json_spirit::Value& value, bool pretty);
  ~JSON_Dump();

  JSON_Dump(const JSON_Dump&) = delete;
  JSON_Dump& operator=(const JSON_Dump&) = delete;

  // The text; valid while this object lives.
  const std::string& str() const { return str_; }

private:
  // Refuses the value: no text at all, wiped first if it held secret text.
  void drop();

  std::string str_;
  bool secret_ = false;
};

// Parses the NUL-terminated text into value.  Returns false, leaving value unchanged, when text
// is null, empty, not valid JSON (one value, optionally surrounded by white space) or nested
// deeper than json_spirit::max_nesting_depth.
JSON_SPIRIT_EXPORT bool loads_json(const char* text, json_spirit::Value& value);

#endif
