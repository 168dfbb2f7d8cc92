/*
 * Enciphers and deciphers short secrets as text. Both directions first derive a 32-byte AES key
 * from the caller's key text with HKDF-SHA256. encrypt_string seals the plain text with
 * AES-256-GCM under a fresh random nonce and base64-encodes nonce, cipher text and tag as one
 * block. decrypt_string strictly decodes that block, splits it back into its three parts, and
 * returns the plain text only once the tag has been checked. The derived key and the intermediate
 * buffers live in Wiped buffers, and the OpenSSL contexts are freed by small RAII holders on every
 * exit, exceptions included.
 */
#include "vorlin/string_cipher.h"

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

namespace
{
// 32 bytes is the AES-256 key size, 12 bytes the GCM nonce length set below, and 16 bytes the full
// GCM tag.
const size_t KEY_LEN = 32;
const size_t NONCE_LEN = 12;
const size_t TAG_LEN = 16;
// Changing this text changes every derived key, so texts made before the change would no longer
// decrypt.
const char KDF_INFO[] = "vorlin string cipher v1";

// A byte buffer that is wiped before it is released.
struct Wiped
{
  std::vector<unsigned char> b;
  explicit Wiped(size_t n) : b(n) {}
  ~Wiped()
  {
    if (!b.empty())
      OPENSSL_cleanse(b.data(), b.size());
  }
  unsigned char* data() { return b.data(); }
  size_t size() const { return b.size(); }
};

struct Pkey_Ctx
{
  EVP_PKEY_CTX* p;
  // p is NULL when allocation fails; derive_key checks it before use.
  Pkey_Ctx() : p(EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, NULL)) {}
  ~Pkey_Ctx() { EVP_PKEY_CTX_free(p); }
};

struct Cipher_Ctx
{
  EVP_CIPHER_CTX* p;
  Cipher_Ctx() : p(EVP_CIPHER_CTX_new()) {}
  ~Cipher_Ctx() { EVP_CIPHER_CTX_free(p); }
};

void check_key(const char* key, unsigned long key_len)
{
  if (key == NULL || key_len == 0)
    throw std::invalid_argument("string cipher: no key");
}

void derive_key(const char* key, unsigned long key_len, Wiped& out)
{
  Pkey_Ctx ctx;
  size_t len = out.size();
  if (ctx.p == NULL || EVP_PKEY_derive_init(ctx.p) <= 0 || EVP_PKEY_CTX_set_hkdf_md(ctx.p, EVP_sha256()) <= 0 ||
      EVP_PKEY_CTX_set1_hkdf_key(ctx.p, reinterpret_cast<const unsigned char*>(key), static_cast<int>(key_len)) <= 0 ||
      EVP_PKEY_CTX_add1_hkdf_info(ctx.p, reinterpret_cast<const unsigned char*>(KDF_INFO),
                                  static_cast<int>(sizeof KDF_INFO - 1)) <= 0 ||
      EVP_PKEY_derive(ctx.p, out.data(), &len) <= 0 || len != out.size())
    throw std::runtime_error("string cipher: key derivation failed");
}

bool base64_char(char c)
{
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// Strict base64: whole quanta, the standard alphabet, at most two "=" and only at the end.
bool decode_base64(const std::string& text, Wiped& out, size_t& len)
{
  // The size limit exists because EVP_DecodeBlock takes an int length.
  if (text.empty() || text.size() % 4 != 0 || text.size() > static_cast<size_t>(INT32_MAX))
    return false;
  size_t pad = 0;
  if (text[text.size() - 1] == '=')
    pad = text[text.size() - 2] == '=' ? 2 : 1;
  // '=' is not in the accepted alphabet, so any '=' before the trailing padding rejects the text.
  for (size_t i = 0; i < text.size() - pad; ++i)
    if (!base64_char(text[i]))
      return false;
  const int n =
    EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  // EVP_DecodeBlock counts padding as zero bytes: an 8-character text ending in "==" gives n = 6,
  // and removing pad = 2 leaves 4 real bytes.
  if (n < 0 || static_cast<size_t>(n) < pad)
    return false;
  len = static_cast<size_t>(n) - pad;
  return true;
}
}

std::string encrypt_string(const std::string& plain, const char* key, unsigned long key_len)
{
  check_key(key, key_len);
  if (plain.empty())
    return std::string();
  // Keeps the base64 length of nonce, body and tag, about four thirds of the raw size, within the
  // int that EVP_EncodeBlock takes and returns.
  if (plain.size() > static_cast<size_t>(INT32_MAX / 2))
    throw std::invalid_argument("string cipher: text too long");

  Wiped k(KEY_LEN);
  derive_key(key, key_len, k);
  // Layout shared with decrypt_string: nonce, then cipher text as long as the plain text, then
  // tag.
  Wiped raw(NONCE_LEN + plain.size() + TAG_LEN);
  unsigned char* nonce = raw.data();
  unsigned char* body = nonce + NONCE_LEN;
  unsigned char* tag = body + plain.size();
  // A new nonce for each call means the same plain text and key never give the same text twice,
  // and a GCM nonce is never reused under one key.
  if (RAND_bytes(nonce, static_cast<int>(NONCE_LEN)) != 1)
    throw std::runtime_error("string cipher: no random nonce");

  Cipher_Ctx ctx;
  int len = 0;
  int fin = 0;
  // The cipher is selected first so that the nonce length can be set before the key and nonce are
  // loaded.
  if (ctx.p == NULL || EVP_EncryptInit_ex(ctx.p, EVP_aes_256_gcm(), NULL, NULL, NULL) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.p, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(NONCE_LEN), NULL) != 1 ||
      EVP_EncryptInit_ex(ctx.p, NULL, NULL, k.data(), nonce) != 1 ||
      EVP_EncryptUpdate(ctx.p, body, &len, reinterpret_cast<const unsigned char*>(plain.data()),
                        static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.p, body + len, &fin) != 1 || static_cast<size_t>(len + fin) != plain.size() ||
      EVP_CIPHER_CTX_ctrl(ctx.p, EVP_CTRL_GCM_GET_TAG, static_cast<int>(TAG_LEN), tag) != 1)
    throw std::runtime_error("string cipher: encryption failed");

  // EVP_EncodeBlock writes 4 characters per started 3 bytes plus a NUL. For a 5-byte plain text,
  // raw is 33 bytes, giving 44 characters plus 1.
  std::string text(4 * ((raw.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&text[0]), raw.data(), static_cast<int>(raw.size()));
  // The resize drops the NUL that EVP_EncodeBlock wrote.
  text.resize(static_cast<size_t>(n));
  return text;
}

std::string decrypt_string(const std::string& cipher, const char* key, unsigned long key_len)
{
  check_key(key, key_len);
  if (cipher.empty())
    return std::string();

  // Room for the decoded size, 3 bytes per 4 characters, with 3 bytes of slack.
  Wiped raw(cipher.size() / 4 * 3 + 3);
  size_t raw_len = 0;
  // Anything shorter than nonce plus tag cannot be a cipher text; exactly 28 bytes means an empty
  // body.
  if (!decode_base64(cipher, raw, raw_len) || raw_len < NONCE_LEN + TAG_LEN)
    throw std::invalid_argument("string cipher: malformed cipher text");

  Wiped k(KEY_LEN);
  derive_key(key, key_len, k);
  const size_t body_len = raw_len - NONCE_LEN - TAG_LEN;
  unsigned char* nonce = raw.data();
  unsigned char* body = nonce + NONCE_LEN;
  unsigned char* tag = body + body_len;

  // The spare byte keeps the buffer non-empty when the body is empty.
  Wiped plain(body_len + 1);
  Cipher_Ctx ctx;
  int len = 0;
  int fin = 0;
  if (ctx.p == NULL || EVP_DecryptInit_ex(ctx.p, EVP_aes_256_gcm(), NULL, NULL, NULL) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.p, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(NONCE_LEN), NULL) != 1 ||
      EVP_DecryptInit_ex(ctx.p, NULL, NULL, k.data(), nonce) != 1 ||
      EVP_DecryptUpdate(ctx.p, plain.data(), &len, body, static_cast<int>(body_len)) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.p, EVP_CTRL_GCM_SET_TAG, static_cast<int>(TAG_LEN), tag) != 1)
    throw std::runtime_error("string cipher: decryption failed");
  // The final call checks the tag. Until it succeeds, the decrypted bytes are not returned, and
  // they are wiped with plain when the function exits.
  if (EVP_DecryptFinal_ex(ctx.p, plain.data() + len, &fin) != 1)
    throw std::invalid_argument("string cipher: cipher text does not authenticate");
  return std::string(reinterpret_cast<const char*>(plain.data()), static_cast<size_t>(len + fin));
}
