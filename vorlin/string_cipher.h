#ifndef VORLIN_STRING_CIPHER_H
#define VORLIN_STRING_CIPHER_H

#include <string>

// Secrets that the host stores enciphered (tenant client secrets).
//
// Cipher: AES-256-GCM.  The 256-bit key is derived from the given key text with HKDF-SHA256 (no
// salt, info "vorlin string cipher v1").  Text form: base64 (standard alphabet, padded, no line
// breaks) of a 12-byte random nonce, the cipher text, and the 16-byte tag.  The empty string
// stands for an empty secret both ways.

// Enciphers plain with the key text key[0..key_len).  Throws std::invalid_argument when key is
// NULL or key_len is 0, std::runtime_error when OpenSSL fails.
std::string encrypt_string(const std::string& plain, const char* key, unsigned long key_len);

// The plain text of what encrypt_string made with the same key.  Throws std::invalid_argument
// when the text is not in the form above, or does not authenticate under the key (tampered, or a
// different key), and when key is NULL or key_len is 0: a wrong secret is never handed on.
std::string decrypt_string(const std::string& cipher, const char* key, unsigned long key_len);

#endif
