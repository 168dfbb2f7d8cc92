#!/usr/bin/env bash
# Fails when libews.so takes from the host libraries a symbol that is not one of the host's
# interfaces listed in the given file: in production those libraries are the host's own, which
# offer nothing else, so such an import would keep the library from loading there.
#
#   check_host_imports.sh LIST LIBEWS HOST_LIBRARY...
set -euo pipefail
export LC_ALL=C
list=$1
lib=$2
shift 2

symbols() { awk '{ sub(/@.*/, "", $NF); print $NF }' | sort -u; }
# Demangled, with the standard types that the interfaces pass written as their usual names.
readable() {
  c++filt | sed -e 's/std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >/std::string/g' -e 's/std::string >/std::string>/g' \
    -e 's/std::map<std::string, json_spirit::Value, std::less<std::string>, std::allocator<std::pair<std::string const, json_spirit::Value> > >/json_spirit::Object/g' \
    -e 's/std::map<std::string, std::string, std::less<std::string>, std::allocator<std::pair<std::string const, std::string> > >/std::map<std::string, std::string>/g' \
    -e 's/std::vector<json_spirit::Value, std::allocator<json_spirit::Value> >/json_spirit::Array/g' | sort -u
}
imports=$(comm -12 <(nm -D --undefined-only "$lib" | symbols) \
                   <(nm -D --defined-only "$@" | awk 'NF == 3' | symbols) | readable)
if [ -z "$imports" ]; then
  echo "libews.so takes nothing from $*: wrong libraries?" >&2
  exit 1
fi
allowed=$( { grep -v -e '^#' -e '^[[:space:]]*$' "$list" || true; } | sort -u)
extra=$(comm -23 <(printf '%s\n' "$imports") <(printf '%s\n' "$allowed"))
if [ -n "$extra" ]; then
  echo "libews.so takes from the host libraries what is not a listed host interface:" >&2
  printf '%s\n' "$extra" >&2
  exit 1
fi
echo "libews.so takes $(printf '%s\n' "$imports" | wc -l) symbols from the host libraries, all listed in $list"
