#include "engine/codecs/ZEVSecurity.h"

#include <cryptopp/blowfish.h>
#include <cryptopp/des.h>
#include <cryptopp/rijndael.h>
#include <cryptopp/ripemd.h>
#include <cryptopp/square.h>
#include <cryptopp/twofish.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace zev;

namespace {

using zev::TABSCryptoAlgorithm;

std::vector<uint8_t> patternBytes(size_t Size, uint8_t Seed) {
  std::vector<uint8_t> bytes(Size);
  for (size_t i = 0; i < Size; ++i) bytes[i] = static_cast<uint8_t>(Seed + i * 41 + (i >> 4));
  return bytes;
}

std::vector<uint8_t> encrypted(TABSCryptoAlgorithm Algorithm, std::vector<uint8_t> Bytes,
                               const AnsiString& Password) {
  EXPECT_TRUE(zev::EncryptBuffer(Algorithm, Bytes.data(), Bytes.size(), Password));
  return Bytes;
}

// --- An independent model, from Crypto++ and the key and chaining rules -------------------------

using TBlockFunction = std::function<void(uint8_t* Block)>;

template <class THashAlgorithm>
std::vector<uint8_t> digestOf(const AnsiString& Password) {
  THashAlgorithm hash;
  std::vector<uint8_t> digest(hash.DigestSize());
  hash.CalculateDigest(digest.data(), reinterpret_cast<const CryptoPP::byte*>(Password.data()),
                       Password.size());
  return digest;
}

template <class TAlgorithm>
TBlockFunction encryptionWith(std::vector<uint8_t> Key) {
  auto cipher = std::make_shared<typename TAlgorithm::Encryption>(Key.data(), Key.size());
  return [cipher](uint8_t* Block) { cipher->ProcessBlock(Block); };
}

// Three DES lanes: E_K1, exchange words 1 and 2, D_K2, exchange, E_K3 with K3 = 0.
TBlockFunction tripleDESWith(const std::vector<uint8_t>& Digest) {
  auto e1 = std::make_shared<CryptoPP::DES::Encryption>(Digest.data(), 8);
  auto d2 = std::make_shared<CryptoPP::DES::Decryption>(Digest.data() + 8, 8);
  const uint8_t zero[8] = {};
  auto e3 = std::make_shared<CryptoPP::DES::Encryption>(zero, 8);
  return [=](uint8_t* Block) {
    for (int lane = 0; lane < 24; lane += 8) e1->ProcessBlock(Block + lane);
    std::swap_ranges(Block + 4, Block + 8, Block + 8);
    for (int lane = 0; lane < 24; lane += 8) d2->ProcessBlock(Block + lane);
    std::swap_ranges(Block + 4, Block + 8, Block + 8);
    for (int lane = 0; lane < 24; lane += 8) e3->ProcessBlock(Block + lane);
  };
}

struct TAlgorithmCase {
  TABSCryptoAlgorithm Algorithm;
  size_t BlockSize;
  // The published block encryption under the key the password gives.
  std::function<TBlockFunction(const AnsiString& Password)> Reference;
};

std::vector<uint8_t> md128(const AnsiString& P) { return digestOf<CryptoPP::RIPEMD128>(P); }
std::vector<uint8_t> md256(const AnsiString& P) { return digestOf<CryptoPP::RIPEMD256>(P); }
std::vector<uint8_t> first(std::vector<uint8_t> Bytes, size_t Size) {
  Bytes.resize(Size);
  return Bytes;
}

const TAlgorithmCase kAlgorithms[] = {
    {zev::craRijndael_128, 16,
     [](const AnsiString& p) { return encryptionWith<CryptoPP::Rijndael>(md128(p)); }},
    {zev::craRijndael_256, 16,
     [](const AnsiString& p) { return encryptionWith<CryptoPP::Rijndael>(md256(p)); }},
    {zev::craDES_Single, 8,
     [](const AnsiString& p) { return encryptionWith<CryptoPP::DES>(first(md128(p), 8)); }},
    {zev::craDES_Triple, 24, [](const AnsiString& p) { return tripleDESWith(md128(p)); }},
    {zev::craBlowfish, 8,
     [](const AnsiString& p) { return encryptionWith<CryptoPP::Blowfish>(md256(p)); }},
    {zev::craTwofish_128, 16,
     [](const AnsiString& p) { return encryptionWith<CryptoPP::Twofish>(md128(p)); }},
    {zev::craTwofish_256, 16,
     [](const AnsiString& p) { return encryptionWith<CryptoPP::Twofish>(md256(p)); }},
    {zev::craSquare, 16,
     [](const AnsiString& p) { return encryptionWith<CryptoPP::Square>(md128(p)); }},
};

// C := E(P xor F); F := C xor F for whole blocks; a tail is P xor E(F).
std::vector<uint8_t> modelEncrypt(const TBlockFunction& E, size_t B, std::vector<uint8_t> Bytes) {
  std::vector<uint8_t> f(B, zev::kInitialVectorFill);
  size_t pos = 0;
  for (; pos + B <= Bytes.size(); pos += B) {
    uint8_t* block = &Bytes[pos];
    for (size_t i = 0; i < B; ++i) block[i] ^= f[i];
    E(block);
    for (size_t i = 0; i < B; ++i) f[i] ^= block[i];
  }
  E(f.data());
  for (size_t i = 0; pos + i < Bytes.size(); ++i) Bytes[pos + i] ^= f[i];
  return Bytes;
}

const size_t kSizes[] = {4056, 256, 10, 1};
// The empty password hashes no bytes; the last one has a Windows-1252 letter, taken as its byte.
const AnsiString kPasswords[] = {"", "abc", "Kestr\xE9vaud 2024"};

TEST(EncryptBuffer, EveryAlgorithmFollowsItsKeyAndChainingRules) {
  for (const auto& c : kAlgorithms) {
    for (const AnsiString& password : kPasswords) {
      const TBlockFunction reference = c.Reference(password);
      for (size_t size : kSizes) {
        const std::vector<uint8_t> plain = patternBytes(size, 11);
        EXPECT_EQ(encrypted(c.Algorithm, plain, password),
                  modelEncrypt(reference, c.BlockSize, plain))
            << int(c.Algorithm) << " '" << password << "' " << size;
      }
    }
  }
}

TEST(EncryptBuffer, KnownCiphertextsOfStoredData) {
  // Bytes 0..39 under the password "abc". Databases on disk hold such bytes: a change in a key
  // rule or in the initial vector breaks every existing database, and this test.
  const char* const expected[] = {
      "2cc4dee080804816bc00a6be79813d12bbc782f24bc6323855f26f872fe43ba1ce7a1e0401067d4c",
      "0931f72f25d9be8adebe078b637e98e855d11dbd4f71d10af7c4c6c1f85c640eb70cd0171b464314",
      "41ca5a9c85b2ed4acfd10dc7e759d27ebe7fe3b909c17e8f77b8fc5d019212fff1737c921fc9c4d8",
      "6c6f3ddb808fe042082850702063669ba17aaaa22bf36153ad30b57a21a9c291c42e2aea7e917901",
      "ae683491615f873425834dd758772d3d7ca8730f62a3eb449e056ea960581c55fedef9fe6d254aa9",
      "5c78e0c4b5dd10fcf982caf2d8444780d94e4aa350488fcfb5b7d4f0c0dc0de6b026b01202aae377",
      "a81275a54ece22dcefb2ec11226dbdac515b90d8efcda5b0d54afd687210cc6287f6a2e75b9ca584",
      "498cfb108a314a1f2919eb9c94859eac319f20c2e738fbd8f7b649e681487f671f6545574398c236",
  };
  std::vector<uint8_t> plain(40);
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>(i);
  for (int value = 0; value < 8; ++value) {
    const std::vector<uint8_t> bytes =
        encrypted(static_cast<TABSCryptoAlgorithm>(value), plain, "abc");
    std::string hex;
    for (uint8_t b : bytes) hex += "0123456789abcdef"[b >> 4], hex += "0123456789abcdef"[b & 15];
    EXPECT_EQ(hex, expected[value]) << value;
  }
}

TEST(EncryptBuffer, Rijndael128FirstBlockAndPureTail) {
  const AnsiString password = "secret";
  CryptoPP::Rijndael::Encryption aes(md128(password).data(), 16);
  const uint8_t fill = zev::kInitialVectorFill;

  // The first 16 bytes of a page are AES-128(P xor IV) under the RIPEMD-128 digest.
  const std::vector<uint8_t> page = patternBytes(4056, 1);
  std::vector<uint8_t> expected(16);
  for (size_t i = 0; i < 16; ++i) expected[i] = page[i] ^ fill;
  aes.ProcessBlock(expected.data());
  const std::vector<uint8_t> cipherPage = encrypted(zev::craRijndael_128, page, password);
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), cipherPage.begin()));

  // Ten bytes are a pure tail: P xor the first ten bytes of E(IV).
  std::vector<uint8_t> keystream(16, fill);
  aes.ProcessBlock(keystream.data());
  const std::vector<uint8_t> ten = patternBytes(10, 2);
  std::vector<uint8_t> tail(10);
  for (size_t i = 0; i < 10; ++i) tail[i] = ten[i] ^ keystream[i];
  EXPECT_EQ(encrypted(zev::craRijndael_128, ten, password), tail);
}

// --- Round trips and the properties pages rely on ------------------------------------------------

TEST(EncryptBuffer, DecryptRestoresAndCiphertextIsDeterministicAndKeyed) {
  for (const auto& c : kAlgorithms) {
    for (size_t size : kSizes) {
      const std::vector<uint8_t> plain = patternBytes(size, 99);
      const std::vector<uint8_t> once = encrypted(c.Algorithm, plain, "abc");
      EXPECT_EQ(encrypted(c.Algorithm, plain, "abc"), once) << int(c.Algorithm) << " " << size;
      if (size >= 10) {  // shorter ones may agree by chance
        EXPECT_NE(once, plain) << int(c.Algorithm) << " " << size;
        EXPECT_NE(encrypted(c.Algorithm, plain, "abd"), once) << int(c.Algorithm) << " " << size;
        EXPECT_NE(encrypted(c.Algorithm, plain, ""), once) << int(c.Algorithm) << " " << size;
      }
      std::vector<uint8_t> bytes = once;
      EXPECT_TRUE(zev::DecryptBuffer(c.Algorithm, bytes.data(), bytes.size(), "abc"));
      EXPECT_EQ(bytes, plain) << int(c.Algorithm) << " " << size;
    }
  }
}

TEST(EncryptBuffer, EmptyPasswordRoundTrips) {
  const std::vector<uint8_t> plain = patternBytes(4056, 5);
  for (const auto& c : kAlgorithms) {
    std::vector<uint8_t> bytes = encrypted(c.Algorithm, plain, "");
    EXPECT_NE(bytes, plain);
    EXPECT_TRUE(zev::DecryptBuffer(c.Algorithm, bytes.data(), bytes.size(), ""));
    EXPECT_EQ(bytes, plain) << int(c.Algorithm);
  }
}

TEST(EncryptBuffer, ValuesThatAreNoAlgorithmLeaveTheBufferAlone) {
  const std::vector<uint8_t> plain = patternBytes(256, 7);
  for (int value : {8, 9, 200, 255}) {
    const auto algorithm = static_cast<TABSCryptoAlgorithm>(value);
    std::vector<uint8_t> bytes = plain;
    EXPECT_TRUE(zev::EncryptBuffer(algorithm, bytes.data(), bytes.size(), "abc")) << value;
    EXPECT_EQ(bytes, plain) << value;
    EXPECT_TRUE(zev::DecryptBuffer(algorithm, bytes.data(), bytes.size(), "abc")) << value;
    EXPECT_EQ(bytes, plain) << value;
    EXPECT_EQ(zev::CreateKeyedCipher(algorithm, "abc"), nullptr) << value;
  }
}

// Each thread keeps its last keyed cipher: whatever the order of the calls, every result is the
// one a cipher keyed afresh gives, also for passwords that differ only in length or algorithms
// that share a hash, and with other threads doing the same at once.
TEST(EncryptBuffer, KeptKeysGiveWhatFreshKeysGive) {
  const std::vector<uint8_t> plain = patternBytes(4056, 11);
  const std::vector<std::pair<TABSCryptoAlgorithm, AnsiString>> keys = {
      {zev::craRijndael_128, "abc"},       {zev::craRijndael_128, std::string("abc\0", 4)},
      {zev::craRijndael_256, "abc"},       {zev::craTwofish_128, "abc"},
      {zev::craRijndael_128, "abc"},       {zev::craDES_Triple, "abc"},
      {zev::craRijndael_128, "abc"},       {zev::craRijndael_128, ""}};
  std::vector<std::vector<uint8_t>> expected;
  for (const auto& [algorithm, password] : keys) {
    std::vector<uint8_t> bytes = plain;
    zev::CreateKeyedCipher(algorithm, password)->EncodeBuffer(bytes.data(), bytes.size());
    expected.push_back(bytes);
  }
  auto run = [&](int Rounds, int& Wrong) {
    for (int round = 0; round < Rounds; ++round) {
      for (size_t k = 0; k < keys.size(); ++k) {
        const auto& [algorithm, password] = keys[(k + round) % keys.size()];
        const std::vector<uint8_t>& want = expected[(k + round) % keys.size()];
        std::vector<uint8_t> bytes = plain;
        Wrong += !zev::EncryptBuffer(algorithm, bytes.data(), bytes.size(), password);
        Wrong += bytes != want;
        Wrong += !zev::EncryptBuffer(algorithm, bytes.data(), bytes.size(), password);
        Wrong += !zev::DecryptBuffer(algorithm, bytes.data(), bytes.size(), password);
        Wrong += bytes != want;  // the second encryption started from the initial vector too
        Wrong += !zev::DecryptBuffer(algorithm, bytes.data(), bytes.size(), password);
        Wrong += bytes != plain;
      }
    }
  };
  int wrong[3] = {};
  std::thread first(run, 20, std::ref(wrong[0]));
  std::thread second(run, 20, std::ref(wrong[1]));
  run(20, wrong[2]);
  first.join();
  second.join();
  EXPECT_EQ(wrong[0] + wrong[1] + wrong[2], 0);
}

// Several buffers encrypted together (the pages of one commit) give each the bytes it gets on
// its own: groups below, at and above the number of chains advanced together, whole blocks and
// partial tails, every algorithm; an empty buffer and an empty group are left alone.
TEST(EncryptBuffer, BuffersEncryptedTogetherGetTheirOwnCiphertexts) {
  for (const auto& c : kAlgorithms) {
    for (size_t size : {size_t{4056}, size_t{17}, size_t{5}, size_t{0}}) {
      for (size_t count : {1u, 2u, 7u, 8u, 9u, 17u}) {
        std::vector<std::vector<uint8_t>> buffers, want;
        std::vector<uint8_t*> pointers;
        for (size_t k = 0; k < count; ++k) {
          buffers.push_back(patternBytes(size, static_cast<uint8_t>(k * 29)));
          want.push_back(encrypted(c.Algorithm, buffers.back(), "abc"));
        }
        for (auto& buffer : buffers) pointers.push_back(buffer.data());
        ASSERT_TRUE(zev::EncryptBuffers(c.Algorithm, pointers.data(), count, size, "abc"));
        EXPECT_EQ(buffers, want) << int(c.Algorithm) << " " << size << " " << count;
      }
    }
    EXPECT_TRUE(zev::EncryptBuffers(c.Algorithm, nullptr, 0, 4056, "abc"));
    // The kept cipher starts the next single buffer from the initial vector again.
    const std::vector<uint8_t> plain = patternBytes(100, 3);
    EXPECT_EQ(encrypted(c.Algorithm, plain, "abc"), encrypted(c.Algorithm, plain, "abc"));
  }
}

}  // namespace
