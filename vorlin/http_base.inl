// Inline definitions of vorlin/http_base.h.

#include <cstring>

#include <ace/OS_NS_stdio.h>
#include <ace/OS_NS_stdlib.h>

template <class T>
HTTP_Base<T>::HTTP_Base() : T(1), minor_version_(1)
{
}

template <class T>
HTTP_Base<T>::~HTTP_Base()
{
}

template <class T>
ACE_UINT64 HTTP_Base<T>::content_length() const
{
  const char* val = this->headers().get(HTTP_HEAD_CONTENT_LENGTH, true);
  if (val == 0)
    return 0;
  return ACE_OS::strtoull(val, 0, 10);
}

template <class T>
void HTTP_Base<T>::content_length(ACE_UINT64 val)
{
  char buf[32];
  ACE_OS::snprintf(buf, sizeof buf, "%lu", val);
  this->headers().put(HTTP_HEAD_CONTENT_LENGTH, buf, true);
}

template <class T>
const char* HTTP_Base<T>::content_type() const
{
  return this->headers().get(HTTP_HEAD_CONTENT_TYPE, true);
}

template <class T>
void HTTP_Base<T>::content_type(const char* val)
{
  this->headers().put(HTTP_HEAD_CONTENT_TYPE, val, true);
}

template <class T>
bool HTTP_Base<T>::keep_alive() const
{
  const char* val = this->headers().get(HTTP_HEAD_CONNECTION, true);
  if (val != 0 && http_header_value_match(val, "close", ','))
    return false;
  if (val != 0 && http_header_value_match(val, "Keep-Alive", ','))
    return true;
  return minor_version_ > 0;
}

template <class T>
void HTTP_Base<T>::keep_alive(bool val)
{
  this->headers().put(HTTP_HEAD_CONNECTION, val ? "Keep-Alive" : "close", true);
}

template <class T>
bool HTTP_Base<T>::chunked_transfer_encoding() const
{
  const char* val = this->headers().get(HTTP_HEAD_TRANSFER_ENCODING, true);
  return val != 0 && std::strcmp(val, "chunked") == 0;
}

template <class T>
void HTTP_Base<T>::chunked_transfer_encoding(bool val)
{
  this->headers().put(HTTP_HEAD_TRANSFER_ENCODING, val ? "chunked" : 0, true);
}

template <class T>
void HTTP_Base<T>::reset()
{
  T::clear();
  minor_version_ = 1;
}

template <class T>
const char* HTTP_Base<T>::range() const
{
  return this->headers().get(HTTP_HEAD_RANGE, true);
}

template <class T>
void HTTP_Base<T>::range(const char* val)
{
  this->headers().put(HTTP_HEAD_RANGE, val, true);
}

template <class T>
const char* HTTP_Base<T>::content_range() const
{
  return this->headers().get(HTTP_HEAD_CONTENT_RANGE, true);
}

template <class T>
void HTTP_Base<T>::content_range(const char* val)
{
  this->headers().put(HTTP_HEAD_CONTENT_RANGE, val, true);
}
