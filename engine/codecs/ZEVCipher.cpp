#include "engine/codecs/ZEVCipher.h"

#include <cryptopp/blowfish.h>
#include <cryptopp/des.h>
#include <cryptopp/rijndael.h>
#include <cryptopp/ripemd.h>
#include <cryptopp/square.h>
#include <cryptopp/twofish.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <type_traits>

namespace zev {

namespace {

template <size_t Size>
inline void xorFixed(uint8_t* Target, const uint8_t* Source) {
  static_assert(Size % 8 == 0);
  for (size_t i = 0; i < Size; i += 8) {
    uint64_t t, s;
    std::memcpy(&t, Target + i, 8);
    std::memcpy(&s, Source + i, 8);
    t ^= s;
    std::memcpy(Target + i, &t, 8);
  }
}

// Calls Run with the block size as a constant, for the block sizes of the ciphers here (8, 16
// and 24 bytes), so that the per-block work of a loop compiles to fixed-size moves.
template <class TRun>
void withBlockSize(size_t Size, TRun&& Run) {
  switch (Size) {
    case 8:
      return Run(std::integral_constant<size_t, 8>{});
    case 16:
      return Run(std::integral_constant<size_t, 16>{});
    case 24:
      return Run(std::integral_constant<size_t, 24>{});
  }
  throw std::logic_error("unexpected block size");
}

// One run of decoded blocks: Plain holds D(C) of the Count blocks at Blocks; each becomes
// P := D(C) xor F in place of C, and F := C xor F. The register stays in local words for the
// whole run.
template <size_t Size>
void finishDecodedRun(uint8_t* Blocks, const uint8_t* Plain, uint8_t* Feedback, size_t Count) {
  constexpr size_t kWords = Size / 8;
  uint64_t f[kWords];
  std::memcpy(f, Feedback, Size);
  for (size_t i = 0; i < Count; ++i, Blocks += Size, Plain += Size) {
    uint64_t c[kWords], d[kWords];
    std::memcpy(c, Blocks, Size);
    std::memcpy(d, Plain, Size);
    for (size_t w = 0; w < kWords; ++w) {
      d[w] ^= f[w];
      f[w] ^= c[w];
    }
    std::memcpy(Blocks, d, Size);
  }
  std::memcpy(Feedback, f, Size);
}

// Target ^= Source, eight bytes at a time while it can (blocks are 8, 16 or 24 bytes).
void xorInto(uint8_t* Target, const uint8_t* Source, size_t Size) {
  switch (Size) {  // the block sizes, unrolled: a call per block would cost more than the xor
    case 8:
      return xorFixed<8>(Target, Source);
    case 16:
      return xorFixed<16>(Target, Source);
    case 24:
      return xorFixed<24>(Target, Source);
  }
  size_t i = 0;
  for (; i + 8 <= Size; i += 8) {
    uint64_t t, s;
    std::memcpy(&t, Target + i, 8);
    std::memcpy(&s, Source + i, 8);
    t ^= s;
    std::memcpy(Target + i, &t, 8);
  }
  for (; i < Size; ++i) Target[i] ^= Source[i];
}

// Blocks decrypted in one call of the block algorithm while decoding.
constexpr size_t kRunBlocks = 16;

// The whole blocks of cmCTS encoding, in place: C := E(P xor F); F := C xor F, where
// EncryptXor(In, Xor, Out) computes E(In xor Xor).
template <class TEncryptXor>
void encodeWholeBlocks(uint8_t* Blocks, size_t Count, size_t BlockSize, uint8_t* Feedback,
                       TEncryptXor&& EncryptXor) {
  for (size_t i = 0; i < Count; ++i, Blocks += BlockSize) {
    EncryptXor(Blocks, Feedback, Blocks);
    xorInto(Feedback, Blocks, BlockSize);
  }
}

// The whole blocks of up to eight buffers encoded side by side (TCipher::EncodeBuffers):
// Encrypt(In, Out) runs E on the lanes' mixed blocks at once.
template <size_t Size, class TEncrypt>
void encodeLanes(uint8_t* const* Buffers, size_t Lanes, size_t Blocks, uint8_t* Registers,
                 uint8_t* Mixed, uint8_t* Out, TEncrypt&& Encrypt) {
  for (size_t i = 0; i < Blocks; ++i) {
    for (size_t l = 0; l < Lanes; ++l) {
      std::memcpy(Mixed + l * Size, Buffers[l] + i * Size, Size);
      xorFixed<Size>(Mixed + l * Size, Registers + l * Size);
    }
    Encrypt(Mixed, Out);
    for (size_t l = 0; l < Lanes; ++l) {
      std::memcpy(Buffers[l] + i * Size, Out + l * Size, Size);
      xorFixed<Size>(Registers + l * Size, Out + l * Size);
    }
  }
}

constexpr size_t kDESBlock = 8;

}  // namespace

// --- THash ------------------------------------------------------------------------------------

THash::THash(std::unique_ptr<CryptoPP::HashTransformation> Hash) : FHash(std::move(Hash)) {}
THash::~THash() = default;

size_t THash::DigestSize() const { return FHash->DigestSize(); }

std::vector<uint8_t> THash::CalcBuffer(const void* Buffer, size_t Size) {
  std::vector<uint8_t> digest(FHash->DigestSize());
  FHash->CalculateDigest(digest.data(), static_cast<const CryptoPP::byte*>(Buffer), Size);
  return digest;
}

THash_RipeMD128::THash_RipeMD128() : THash(std::make_unique<CryptoPP::RIPEMD128>()) {}
THash_RipeMD256::THash_RipeMD256() : THash(std::make_unique<CryptoPP::RIPEMD256>()) {}

// --- TCipher ----------------------------------------------------------------------------------

TCipher::TCipher(size_t BlockSize, size_t MaxKeySize)
    : FFeedback(BlockSize, kInitialVectorFill),
      FScratch(BlockSize * kRunBlocks),
      FBlockSize(BlockSize),
      FMaxKeySize(MaxKeySize) {}

TCipher::~TCipher() = default;

void TCipher::Init(const void* Key, size_t Size) {
  SetupKey(static_cast<const uint8_t*>(Key), std::min(Size, FMaxKeySize));
  FInitialized = true;
  Reset();
}

void TCipher::InitKey(const AnsiString& Key, THash& Hash) {
  const std::vector<uint8_t> digest = Hash.CalcBuffer(Key.data(), Key.size());
  Init(digest.data(), digest.size());
}

void TCipher::Reset() { std::fill(FFeedback.begin(), FFeedback.end(), kInitialVectorFill); }

void TCipher::EncodeBlock(const uint8_t* In, uint8_t* Out) {
  if (!FInitialized) throw std::logic_error("cipher used before Init");
  EncryptBlock(In, Out);
}

void TCipher::DecodeBlock(const uint8_t* In, uint8_t* Out) {
  if (!FInitialized) throw std::logic_error("cipher used before Init");
  DecryptBlock(In, Out);
}

void TCipher::EncodeBuffer(void* Buffer, size_t Size) {
  if (!FInitialized) throw std::logic_error("cipher used before Init");
  const size_t b = FBlockSize;
  uint8_t* p = static_cast<uint8_t*>(Buffer);
  EncryptWholeBlocks(p, Size / b, FFeedback.data());
  xorTail(p + Size / b * b, Size % b);
}

// Decoding has no chain through the block algorithm (D applies to ciphertext only), so the
// blocks are decrypted a run at a time, which lets the algorithm work on several at once.
void TCipher::DecodeBuffer(void* Buffer, size_t Size) {
  if (!FInitialized) throw std::logic_error("cipher used before Init");
  const size_t b = FBlockSize;
  uint8_t* p = static_cast<uint8_t*>(Buffer);
  uint8_t* f = FFeedback.data();
  uint8_t* plain = FScratch.data();
  while (Size >= b) {
    const size_t count = std::min(Size / b, kRunBlocks);
    DecryptBlocks(p, plain, count);  // D(C) of the run
    withBlockSize(b, [&](auto Size) { finishDecodedRun<Size>(p, plain, f, count); });
    p += count * b;
    Size -= count * b;
  }
  xorTail(p, Size);
}

// Up to kLanes chains advance together: block i of every buffer of a group is mixed with its
// own register, the group's blocks go through E in one call, and each register takes its
// ciphertext. A final partial block is the register's E, as in EncodeBuffer.
void TCipher::EncodeBuffers(uint8_t* const* Buffers, size_t Count, size_t Size) {
  if (!FInitialized) throw std::logic_error("cipher used before Init");
  constexpr size_t kLanes = 8;
  const size_t b = FBlockSize;
  const size_t whole = Size / b, tail = Size % b;
  std::vector<uint8_t> registers(kLanes * b), mixed(kLanes * b), out(kLanes * b);
  for (size_t first = 0; first < Count; first += kLanes) {
    const size_t lanes = std::min(kLanes, Count - first);
    uint8_t* const* group = Buffers + first;
    std::fill(registers.begin(), registers.end(), kInitialVectorFill);
    auto encrypt = [&](const uint8_t* In, uint8_t* Out) { EncryptBlocks(In, Out, lanes); };
    withBlockSize(b, [&](auto Size) {
      encodeLanes<Size>(group, lanes, whole, registers.data(), mixed.data(), out.data(), encrypt);
    });
    if (tail > 0) {
      EncryptBlocks(registers.data(), out.data(), lanes);
      for (size_t l = 0; l < lanes; ++l) xorInto(group[l] + whole * b, &out[l * b], tail);
    }
  }
  Reset();
}

void TCipher::xorTail(uint8_t* Tail, size_t Size) {
  if (Size == 0) return;
  EncryptBlock(FFeedback.data(), FScratch.data());  // B := E(F)
  xorInto(Tail, FScratch.data(), Size);
}

void TCipher::EncryptWholeBlocks(uint8_t* Blocks, size_t Count, uint8_t* Feedback) {
  uint8_t* mixed = FScratch.data();
  encodeWholeBlocks(Blocks, Count, FBlockSize, Feedback,
                    [&](const uint8_t* In, const uint8_t* Xor, uint8_t* Out) {
                      for (size_t i = 0; i < FBlockSize; ++i) mixed[i] = In[i] ^ Xor[i];
                      EncryptBlock(mixed, Out);
                    });
}

void TCipher::DecryptBlocks(const uint8_t* In, uint8_t* Out, size_t Count) {
  for (size_t i = 0; i < Count; ++i) DecryptBlock(In + i * FBlockSize, Out + i * FBlockSize);
}

void TCipher::EncryptBlocks(const uint8_t* In, uint8_t* Out, size_t Count) {
  for (size_t i = 0; i < Count; ++i) EncryptBlock(In + i * FBlockSize, Out + i * FBlockSize);
}

// --- Block algorithms ------------------------------------------------------------------------

TKeyedBlockAlgorithm::TKeyedBlockAlgorithm(std::unique_ptr<CryptoPP::BlockCipher> Algorithm)
    : FAlgorithm(std::move(Algorithm)) {}

TKeyedBlockAlgorithm::~TKeyedBlockAlgorithm() = default;

void TKeyedBlockAlgorithm::SetKey(const uint8_t* Key, size_t Size) {
  FKey.assign(FAlgorithm->GetValidKeyLength(Size), 0);
  std::copy_n(Key, std::min(Size, FKey.size()), FKey.begin());
  FKeyed = false;
}

CryptoPP::BlockCipher& TKeyedBlockAlgorithm::Keyed() {
  if (!FKeyed) {
    FAlgorithm->SetKey(FKey.data(), FKey.size());
    FKeyed = true;
  }
  return *FAlgorithm;
}

TBlockAlgorithmCipher::TBlockAlgorithmCipher(size_t MaxKeySize,
                                             std::unique_ptr<CryptoPP::BlockCipher> Encryption,
                                             std::unique_ptr<CryptoPP::BlockCipher> Decryption)
    : TCipher(Encryption->BlockSize(), MaxKeySize),
      FEncryption(std::move(Encryption)),
      FDecryption(std::move(Decryption)) {}

void TBlockAlgorithmCipher::SetupKey(const uint8_t* Key, size_t Size) {
  FEncryption.SetKey(Key, Size);
  FDecryption.SetKey(Key, Size);
}

void TBlockAlgorithmCipher::EncryptBlock(const uint8_t* In, uint8_t* Out) {
  FEncryption.Keyed().ProcessBlock(In, Out);
}

void TBlockAlgorithmCipher::DecryptBlock(const uint8_t* In, uint8_t* Out) {
  FDecryption.Keyed().ProcessBlock(In, Out);
}

// One block call per block: the chain admits no parallel work, and Crypto++ xors the input
// inside the call. The loop calls Crypto++ directly, without a virtual call of ours per block.
void TBlockAlgorithmCipher::EncryptWholeBlocks(uint8_t* Blocks, size_t Count, uint8_t* Feedback) {
  CryptoPP::BlockCipher& encryption = FEncryption.Keyed();
  const size_t b = BufSize();
  encodeWholeBlocks(Blocks, Count, b, Feedback,
                    [&](const uint8_t* In, const uint8_t* Xor, uint8_t* Out) {
                      encryption.AdvancedProcessBlocks(In, Xor, Out, b,
                                                       CryptoPP::BlockTransformation::BT_XorInput);
                    });
}

void TBlockAlgorithmCipher::DecryptBlocks(const uint8_t* In, uint8_t* Out, size_t Count) {
  FDecryption.Keyed().AdvancedProcessBlocks(In, nullptr, Out, Count * BufSize(),
                                            CryptoPP::BlockTransformation::BT_AllowParallel);
}

void TBlockAlgorithmCipher::EncryptBlocks(const uint8_t* In, uint8_t* Out, size_t Count) {
  FEncryption.Keyed().AdvancedProcessBlocks(In, nullptr, Out, Count * BufSize(),
                                            CryptoPP::BlockTransformation::BT_AllowParallel);
}

TCipher_Rijndael::TCipher_Rijndael()
    : TBlockAlgorithmCipher(32, std::make_unique<CryptoPP::Rijndael::Encryption>(),
                            std::make_unique<CryptoPP::Rijndael::Decryption>()) {}

TCipher_Blowfish::TCipher_Blowfish()
    : TBlockAlgorithmCipher(56, std::make_unique<CryptoPP::Blowfish::Encryption>(),
                            std::make_unique<CryptoPP::Blowfish::Decryption>()) {}

TCipher_Twofish::TCipher_Twofish()
    : TBlockAlgorithmCipher(32, std::make_unique<CryptoPP::Twofish::Encryption>(),
                            std::make_unique<CryptoPP::Twofish::Decryption>()) {}

TCipher_Square::TCipher_Square()
    : TBlockAlgorithmCipher(16, std::make_unique<CryptoPP::Square::Encryption>(),
                            std::make_unique<CryptoPP::Square::Decryption>()) {}

TCipher_1DES::TCipher_1DES()
    : TBlockAlgorithmCipher(8, std::make_unique<CryptoPP::DES::Encryption>(),
                            std::make_unique<CryptoPP::DES::Decryption>()) {}

// --- Triple DES -------------------------------------------------------------------------------

TCipher_3DES::TCipher_3DES() : TCipher_3DES(kDESBlock) {}

TCipher_3DES::TCipher_3DES(size_t BlockSize) : TCipher(BlockSize, 3 * kDESBlock) {
  for (int k = 0; k < 3; ++k) {
    FEncryption.push_back(
        std::make_unique<TKeyedBlockAlgorithm>(std::make_unique<CryptoPP::DES::Encryption>()));
    FDecryption.push_back(
        std::make_unique<TKeyedBlockAlgorithm>(std::make_unique<CryptoPP::DES::Decryption>()));
  }
}

void TCipher_3DES::SetupKey(const uint8_t* Key, size_t Size) {
  uint8_t buffer[3 * kDESBlock] = {};  // the key, then zero bytes
  std::copy_n(Key, std::min(Size, sizeof buffer), buffer);
  for (int k = 0; k < 3; ++k) {
    FEncryption[k]->SetKey(buffer + k * kDESBlock, kDESBlock);
    FDecryption[k]->SetKey(buffer + k * kDESBlock, kDESBlock);
  }
}

void TCipher_3DES::EncryptLanes(int KeyIndex, uint8_t* Block, size_t Size) {
  for (size_t lane = 0; lane < Size; lane += kDESBlock)
    FEncryption[KeyIndex]->Keyed().ProcessBlock(Block + lane);
}

void TCipher_3DES::DecryptLanes(int KeyIndex, uint8_t* Block, size_t Size) {
  for (size_t lane = 0; lane < Size; lane += kDESBlock)
    FDecryption[KeyIndex]->Keyed().ProcessBlock(Block + lane);
}

void TCipher_3DES::EncryptBlock(const uint8_t* In, uint8_t* Out) {
  std::memmove(Out, In, kDESBlock);
  EncryptLanes(0, Out, kDESBlock);
  DecryptLanes(1, Out, kDESBlock);
  EncryptLanes(2, Out, kDESBlock);
}

void TCipher_3DES::DecryptBlock(const uint8_t* In, uint8_t* Out) {
  std::memmove(Out, In, kDESBlock);
  DecryptLanes(2, Out, kDESBlock);
  EncryptLanes(1, Out, kDESBlock);
  DecryptLanes(0, Out, kDESBlock);
}

namespace {

constexpr size_t kTDESBlock = 3 * kDESBlock;

// Exchanges the 32-bit words w1 (bytes 4-7) and w2 (bytes 8-11) of a 24-byte block.
void exchangeW1W2(uint8_t* Block) { std::swap_ranges(Block + 4, Block + 8, Block + 8); }

}  // namespace

TCipher_3TDES::TCipher_3TDES() : TCipher_3DES(kTDESBlock) {}

void TCipher_3TDES::EncryptBlock(const uint8_t* In, uint8_t* Out) {
  std::memmove(Out, In, kTDESBlock);
  EncryptLanes(0, Out, kTDESBlock);
  exchangeW1W2(Out);
  DecryptLanes(1, Out, kTDESBlock);
  exchangeW1W2(Out);
  EncryptLanes(2, Out, kTDESBlock);
}

void TCipher_3TDES::DecryptBlock(const uint8_t* In, uint8_t* Out) {
  std::memmove(Out, In, kTDESBlock);
  DecryptLanes(2, Out, kTDESBlock);
  exchangeW1W2(Out);
  EncryptLanes(1, Out, kTDESBlock);
  exchangeW1W2(Out);
  DecryptLanes(0, Out, kTDESBlock);
}

}  // namespace zev
