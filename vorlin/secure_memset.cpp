#include "vorlin/secure_memset.h"

#include <cstring>

#include <openssl/crypto.h>

void* secure_memset(void* p, int c, size_t n)
{
  if (p == 0 || n == 0)
    return p;
  if (c == 0)
    {
      OPENSSL_cleanse(p, n);
      return p;
    }
  // A volatile write per byte cannot be elided either.
  volatile unsigned char* q = static_cast<volatile unsigned char*>(p);
  while (n-- != 0)
    *q++ = static_cast<unsigned char>(c);
  return p;
}
