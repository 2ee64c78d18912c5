#include "engine/codecs/ZEVSecurity.h"

#include <exception>

namespace zev {

namespace {

enum class TKeyHash { RipeMD128, RipeMD256 };

std::unique_ptr<TCipher> createCipher(TABSCryptoAlgorithm Algorithm) {
  switch (Algorithm) {
    case craRijndael_128:
    case craRijndael_256:
      return std::make_unique<TCipher_Rijndael>();
    case craDES_Single:
      return std::make_unique<TCipher_1DES>();
    case craDES_Triple:
      return std::make_unique<TCipher_3TDES>();
    case craBlowfish:
      return std::make_unique<TCipher_Blowfish>();
    case craTwofish_128:
    case craTwofish_256:
      return std::make_unique<TCipher_Twofish>();
    case craSquare:
      return std::make_unique<TCipher_Square>();
  }
  return nullptr;
}

// The digest length decides the key length used: RIPEMD-128 gives 16 bytes (8 for DES, which
// cuts it; triple DES pads it with zeros to 24), RIPEMD-256 gives 32.
TKeyHash keyHash(TABSCryptoAlgorithm Algorithm) {
  switch (Algorithm) {
    case craRijndael_256:
    case craBlowfish:
    case craTwofish_256:
      return TKeyHash::RipeMD256;
    default:
      return TKeyHash::RipeMD128;
  }
}

std::unique_ptr<THash> createHash(TKeyHash Hash) {
  if (Hash == TKeyHash::RipeMD256) return std::make_unique<THash_RipeMD256>();
  return std::make_unique<THash_RipeMD128>();
}

}  // namespace

std::unique_ptr<TCipher> CreateKeyedCipher(TABSCryptoAlgorithm Algorithm,
                                           const AnsiString& Password) {
  std::unique_ptr<TCipher> cipher = createCipher(Algorithm);
  if (cipher) cipher->InitKey(Password, *createHash(keyHash(Algorithm)));
  return cipher;
}

namespace {

// The last keyed cipher of this thread, with what it was keyed from. A database transforms
// every page with one algorithm and one password, and the hash and the key schedules cost a
// fifth of a page's decryption: they are reused while both stay the same. The cipher never
// leaves its thread, so nothing here is shared.
struct TLastKeyedCipher {
  TABSCryptoAlgorithm Algorithm = craRijndael_128;
  AnsiString Password;
  std::unique_ptr<TCipher> Cipher;
};

// The cipher for Algorithm and Password with its register at the initial vector; null for a
// value that is not an algorithm.
TCipher* keyedCipher(TABSCryptoAlgorithm Algorithm, const AnsiString& Password) {
  thread_local TLastKeyedCipher last;
  if (last.Cipher && last.Algorithm == Algorithm && last.Password == Password) {
    last.Cipher->Reset();
    return last.Cipher.get();
  }
  last.Cipher.reset();
  std::unique_ptr<TCipher> cipher = CreateKeyedCipher(Algorithm, Password);
  if (!cipher) return nullptr;
  last.Algorithm = Algorithm;
  last.Password = Password;
  last.Cipher = std::move(cipher);
  return last.Cipher.get();
}

// Runs Transform on the cipher of Algorithm and Password; a value that is not an algorithm
// transforms nothing. False when the cipher raised.
template <class TTransform>
bool withKeyedCipher(TABSCryptoAlgorithm Algorithm, const AnsiString& Password,
                     TTransform&& Transform) {
  try {
    if (TCipher* cipher = keyedCipher(Algorithm, Password)) Transform(*cipher);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

bool EncryptBuffer(TABSCryptoAlgorithm Algorithm, void* Buffer, size_t Length,
                   const AnsiString& Password) {
  return withKeyedCipher(Algorithm, Password,
                         [&](TCipher& Cipher) { Cipher.EncodeBuffer(Buffer, Length); });
}

bool DecryptBuffer(TABSCryptoAlgorithm Algorithm, void* Buffer, size_t Length,
                   const AnsiString& Password) {
  return withKeyedCipher(Algorithm, Password,
                         [&](TCipher& Cipher) { Cipher.DecodeBuffer(Buffer, Length); });
}

bool EncryptBuffers(TABSCryptoAlgorithm Algorithm, uint8_t* const* Buffers, size_t Count,
                    size_t Length, const AnsiString& Password) {
  return withKeyedCipher(Algorithm, Password,
                         [&](TCipher& Cipher) { Cipher.EncodeBuffers(Buffers, Count, Length); });
}

}  // namespace zev
