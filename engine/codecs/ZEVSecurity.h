// Encryption of buffers with a password: the cipher algorithms the engine stores in its crypto
// header and page headers, and EncryptBuffer / DecryptBuffer, which transform a buffer in place.
//
// The key is derived from the password (the algorithm's hash over the password bytes, cut to
// the cipher's maximal key length); each call starts the feedback register at the initial
// vector and chains in cmCTS (ZEVCipher.h), so every buffer, page or control block, is
// transformed from the same state and equal plaintexts give equal ciphertexts.
//
// Ownership and locking: each thread keeps the cipher of its last algorithm and password (and
// so that password) for the next call; threads share no state and calls may run in any thread.
// Errors: nothing raises; a cipher failure answers false.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "engine/base/ZEVCodePage.h"
#include "engine/codecs/ZEVCipher.h"
#include "engine/os/ZEVSettings.h"

namespace zev {

// The cipher of an algorithm, its key set from the password and its register at the initial
// vector; null for a value that is not an algorithm. May raise what the cipher raises.
std::unique_ptr<TCipher> CreateKeyedCipher(TABSCryptoAlgorithm Algorithm,
                                           const AnsiString& Password);

// Encrypts or decrypts Length bytes at Buffer in place with the key of Password (its bytes as
// stored, Windows-1252, no terminator). A value that is not an algorithm leaves the buffer as
// it is and answers true. False only when the cipher raised; the buffer is then left as far as
// the cipher got.
bool EncryptBuffer(TABSCryptoAlgorithm Algorithm, void* Buffer, size_t Length,
                   const AnsiString& Password);
bool DecryptBuffer(TABSCryptoAlgorithm Algorithm, void* Buffer, size_t Length,
                   const AnsiString& Password);
// EncryptBuffer on each of Count buffers of Length bytes, with the same results, the blocks of
// several buffers going through the cipher together.
bool EncryptBuffers(TABSCryptoAlgorithm Algorithm, uint8_t* const* Buffers, size_t Count,
                    size_t Length, const AnsiString& Password);

}  // namespace zev
