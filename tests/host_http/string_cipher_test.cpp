// encrypt_string / decrypt_string: round trips, the text form, and refusals of anything that was
// not made with the same key.

#include <openssl/evp.h>

#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vorlin/string_cipher.h"

namespace
{
const char key[] = "0123456789abcdefgh";  // 18 characters, as the library's key
// other_key differs from key only in its last character, so a one-character key change must
// already be refused.
const char other_key[] = "0123456789abcdefgi";

std::string enc(const std::string& plain)
{
  return encrypt_string(plain, key, 18);
}

// The key length 18 covers the whole key array without its terminating NUL.
std::string dec(const std::string& cipher, const char* k = key)
{
  return decrypt_string(cipher, k, 18);
}

// decoded_size counts the bytes a base64 text stands for. EVP_DecodeBlock counts padding as zero
// bytes, so each trailing '=' (at most 2) is subtracted; "AA==" decodes to 3, minus 2, which is 1
// byte.
size_t decoded_size(const std::string& b64)
{
  std::vector<unsigned char> out(b64.size());
  const int n =
    EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(b64.data()), static_cast<int>(b64.size()));
  size_t pad = 0;
  while (pad < 2 && pad < b64.size() && b64[b64.size() - 1 - pad] == '=')
    ++pad;
  return static_cast<size_t>(n) - pad;
}

// The texts include an embedded NUL and 5000 bytes, so length is taken from the std::string and
// not from a terminator.
TEST(StringCipherTest, RoundTripsAnyText)
{
  const std::string texts[] = {
    "s3cr3t~Value.With-Symbols", "x", "caf\xc3\xa9 \xe2\x82\xac", std::string("nul\0inside", 10),
    std::string(5000, 'k'),
  };
  for (const std::string& t : texts)
    {
      SCOPED_TRACE(t.size());
      const std::string c = enc(t);
      EXPECT_NE(t, c);
      EXPECT_EQ(t, dec(c));
      // base64 of nonce (12) + cipher text (as long as the plain text) + tag (16), one line.
      EXPECT_EQ(12 + t.size() + 16, decoded_size(c));
      EXPECT_EQ(std::string::npos, c.find_first_of("\r\n "));
    }
}

// Equal plain texts give different cipher texts, because each call draws its own nonce.
TEST(StringCipherTest, EveryEncipheringUsesAFreshNonce)
{
  EXPECT_NE(enc("same"), enc("same"));
}

// Empty text maps to empty text both ways, instead of an enciphered empty value.
TEST(StringCipherTest, EmptyStandsForAnEmptySecret)
{
  EXPECT_EQ("", enc(""));
  EXPECT_EQ("", dec(""));
}

TEST(StringCipherTest, RefusesMalformedTamperedOrForeignText)
{
  const std::string good = enc("client-secret-value");
  std::string flipped = good;
  // Position 20 decodes into the cipher-text bytes that follow the 12 nonce bytes, and size - 6
  // into the tag. Swapping between 'A' and 'B' always changes the character.
  flipped[20] = flipped[20] == 'A' ? 'B' : 'A';
  std::string tag_flipped = good;
  tag_flipped[good.size() - 6] = tag_flipped[good.size() - 6] == 'A' ? 'B' : 'A';

  const struct
  {
    const char* name;
    std::string text;
  } cases[] = {
    { "not base64", "not base64!" },
    { "length not a multiple of 4", good.substr(0, good.size() - 1) },
    { "too short for nonce and tag", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA" },
    { "padding inside", "AA==" + good },
    { "line break inside", good.substr(0, 8) + "\n" + good.substr(8, good.size() - 9) },
    { "cipher text changed", flipped },
    { "tag changed", tag_flipped },
    { "truncated", good.substr(0, good.size() - 4) },
    { "plain text", "client-secret-value" },
  };
  for (const auto& c : cases)
    {
      SCOPED_TRACE(c.name);
      EXPECT_THROW(dec(c.text), std::invalid_argument);
    }
  // A wrong key fails the tag check and throws the same exception type as malformed text.
  EXPECT_THROW(dec(good, other_key), std::invalid_argument);
  EXPECT_EQ("client-secret-value", dec(good));
}

// The error text must contain neither the cipher text nor the plain text, so logging the message
// reveals neither.
TEST(StringCipherTest, ErrorsNameNeitherTheTextNorTheSecret)
{
  const std::string good = enc("the-plain-secret");
  try
    {
      dec(good, other_key);
      FAIL() << "no exception";
    }
  catch (const std::invalid_argument& e)
    {
      EXPECT_EQ(std::string::npos, std::string(e.what()).find(good));
      EXPECT_EQ(std::string::npos, std::string(e.what()).find("the-plain-secret"));
    }
}

// A null key or a zero key length throws in both directions, before any text is looked at.
TEST(StringCipherTest, RefusesAMissingKey)
{
  EXPECT_THROW(encrypt_string("x", nullptr, 18), std::invalid_argument);
  EXPECT_THROW(encrypt_string("x", key, 0), std::invalid_argument);
  EXPECT_THROW(decrypt_string(enc("x"), nullptr, 18), std::invalid_argument);
  EXPECT_THROW(decrypt_string(enc("x"), key, 0), std::invalid_argument);
}
}
