// What the seed generator and the fuzz targets agree on: the password of the encrypted seed
// database, and the first byte by which the stream and buffer targets choose their reader.
#pragma once

#include <cstdint>

namespace fuzzseeds {

inline constexpr const char* kPassword = "fuzz-Seed#1";

// Metadata target: the input's first byte, modulo the count, chooses the reader of the rest.
enum TMetadataReader : uint8_t {
  mrTableMetadata = 0,  // field, index and constraint lists, then the two root pages
  mrFieldDefs,
  mrIndexDefs,
  mrConstraintDefs,
  mrVariant,
  mrFixedRecords,       // every fixed-size record of the file formats over the same bytes
  mrMostUpdated,        // a field list, then the most-updated block of its manager
  mrReaderCount
};

// Decompression target: the input's first byte, modulo the count, chooses the decoder.
enum TDecoder : uint8_t {
  dcZlib = 0,
  dcBzip2,
  dcCompressedBLOBStream,  // descriptor (32 bytes), then the underlying stream
  dcCompressedBLOBRepair,  // the same opened in repair mode
  dcDecoderCount
};

}  // namespace fuzzseeds
