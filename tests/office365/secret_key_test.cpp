// The decipher key built into the library: the string literal that the build writes for it must be
// the configured setting byte for byte, checked against the hexadecimal form that the build writes
// beside it, so that a key which the literal would turn into another key (an escape sequence, a
// quote, a trigraph) cannot go unnoticed.

#include <cctype>
#include <cstddef>
#include <string>

#include <gtest/gtest.h>

#include "ews_config.h"
#include "exchange/ews/office365_auth.h"
#include "json_spirit/value.h"
#include "vorlin/string_cipher.h"

namespace
{
// The bytes spelt by pairs of hexadecimal digits (either case); false for any other text.
bool from_hex(const std::string& hex, std::string& bytes)
{
  const std::string digits = "0123456789abcdef";
  bytes.clear();
  if (hex.size() % 2 != 0)
    return false;
  for (std::size_t i = 0; i < hex.size(); i += 2)
    {
      const std::size_t hi = digits.find(static_cast<char>(std::tolower(static_cast<unsigned char>(hex[i]))));
      const std::size_t lo = digits.find(static_cast<char>(std::tolower(static_cast<unsigned char>(hex[i + 1]))));
      if (hi == std::string::npos || lo == std::string::npos)
        return false;
      bytes += static_cast<char>(hi * 16 + lo);
    }
  return true;
}

TEST(SecretKeyTest, TheKeyLiteralIsTheConfiguredSettingByteForByte)
{
  std::string configured_key;
  ASSERT_TRUE(from_hex(EWS_SECRET_KEY_HEX, configured_key)) << EWS_SECRET_KEY_HEX;
  ASSERT_EQ(18u, configured_key.size());
  for (char c : configured_key)
    EXPECT_TRUE(c >= ' ' && c <= '~') << static_cast<int>(c);

  const std::string literal(EWS_SECRET_KEY, sizeof EWS_SECRET_KEY - 1);
  EXPECT_EQ(configured_key, literal);
}

TEST(SecretKeyTest, TheLibraryDeciphersSecretsEncipheredWithTheConfiguredSetting)
{
  // Enciphered here with the setting as the build wrote it in hexadecimal, deciphered by the
  // library with the key compiled into it: a wrong key makes the deciphering throw.
  std::string configured_key;
  ASSERT_TRUE(from_hex(EWS_SECRET_KEY_HEX, configured_key)) << EWS_SECRET_KEY_HEX;
  ASSERT_EQ(18u, configured_key.size());
  json_spirit::Object row;
  row["ms_login_endpoint"] = json_spirit::Value("https://login.microsoftonline.com");
  row["ms_graph_endpoint"] = json_spirit::Value("https://graph.microsoft.com");
  row["ews_endpoint"] = json_spirit::Value("https://outlook.office365.com/EWS/Exchange.asmx");
  row["tenant_id"] = json_spirit::Value("contoso.onmicrosoft.com");
  row["client_id"] = json_spirit::Value("app-id");
  row["client_secret"] = json_spirit::Value(encrypt_string("plain secret", configured_key.data(), 18));

  Office365_Auth_Entry e;
  bool loaded = false;
  EXPECT_NO_THROW(loaded = e.load(row));
  EXPECT_TRUE(loaded);
  EXPECT_EQ("plain secret", e.client_secret);
}
}
