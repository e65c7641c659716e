// CFB-8 built by hand on the raw block cipher, so the test does not share the
// service's use of the library's CFB-8 mode.
#include "support/str_encrypt.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <array>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "metadata_commons.h"

namespace {

struct CipherContext {
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  ~CipherContext() { EVP_CIPHER_CTX_free(context); }
};

std::array<unsigned char, 8> EncryptBlock(const unsigned char* key, const std::array<unsigned char, 8>& block) {
  CipherContext cipher;
  std::array<unsigned char, 8> out{};
  int length = 0;
  if (EVP_EncryptInit_ex(cipher.context, EVP_des_ede3_ecb(), nullptr, key, nullptr) != 1 ||
      EVP_CIPHER_CTX_set_padding(cipher.context, 0) != 1 ||
      EVP_EncryptUpdate(cipher.context, out.data(), &length, block.data(), 8) != 1) {
    throw std::runtime_error("DES-EDE3 is not available");
  }
  return out;
}

std::string Base64(const std::string& bytes) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  for (std::size_t at = 0; at < bytes.size(); at += 3) {
    unsigned bits = static_cast<unsigned char>(bytes[at]) << 16;
    if (at + 1 < bytes.size()) bits |= static_cast<unsigned char>(bytes[at + 1]) << 8;
    if (at + 2 < bytes.size()) bits |= static_cast<unsigned char>(bytes[at + 2]);
    text += kAlphabet[(bits >> 18) & 63];
    text += kAlphabet[(bits >> 12) & 63];
    text += at + 1 < bytes.size() ? kAlphabet[(bits >> 6) & 63] : '=';
    text += at + 2 < bytes.size() ? kAlphabet[bits & 63] : '=';
  }
  return text;
}

}  // namespace

std::string StrEncryptForTest(const std::string& plain) { return StrEncryptForTest(plain, sCipherPassphrase); }

std::string StrEncryptForTest(const std::string& plain, const std::string& passphrase) {
  unsigned char key[24] = {};
  SHA1(reinterpret_cast<const unsigned char*>(passphrase.data()), passphrase.size(), key);
  std::array<unsigned char, 8> shiftRegister = EncryptBlock(key, {});
  std::string cipherText;
  for (unsigned char p : plain) {
    const unsigned char c = static_cast<unsigned char>(p ^ EncryptBlock(key, shiftRegister)[0]);
    std::memmove(shiftRegister.data(), shiftRegister.data() + 1, 7);
    shiftRegister[7] = c;
    cipherText.push_back(static_cast<char>(c));
  }
  return Base64(cipherText);
}
