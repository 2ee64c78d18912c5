// Writes the seed inputs of the fuzz targets from the project's own formats, so that no binary
// seed is kept in the source tree:
//   fuzz_seed_generator OUTPUT_DIR SOURCE_DIR
// makes OUTPUT_DIR/<target>/ for database_file, metadata_streams, decompress, exchange_file and
// ini_file: a small database made by the engine (plain and encrypted), the metadata streams of
// its table, compressed buffers and BLOB streams of zlib and bzip2, the sample exchange file of
// SOURCE_DIR/scripts/demo with variants, and INI files. Exits non-zero when a seed cannot be
// made; an existing seed folder is emptied first.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "engine/codecs/ZEVCompressedBLOBStream.h"
#include "engine/codecs/ZEVCompression.h"
#include "engine/os/ZEVStream.h"
#include "engine/values/ZEVConstraintDefs.h"
#include "engine/values/ZEVFieldDefs.h"
#include "engine/values/ZEVIndexDefs.h"
#include "tests/fuzz/FuzzSeeds.h"
#include "tests/fuzz/FuzzSupport.h"
#include "tests/fuzz/SampleDatabase.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

// Truncates any file already there and checks the stream only after the write, so a file that
// cannot be opened and a short write both end in an exception, which main turns into exit status
// 1.
void writeSeed(const fs::path& Dir, const std::string& Name, const Bytes& Content) {
  std::ofstream out(Dir / Name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(Content.data()), static_cast<std::streamsize>(Content.size()));
  if (!out) throw std::runtime_error("cannot write seed " + (Dir / Name).string());
}

// Text seeds go through the byte overload with every byte of the string, embedded zero bytes
// included; the UTF-16 seeds depend on this, as they are built with an explicit length.
void writeSeed(const fs::path& Dir, const std::string& Name, const std::string& Content) {
  writeSeed(Dir, Name, Bytes(Content.begin(), Content.end()));
}

// Reads the whole file as bytes; a missing file, such as the demo exchange file under SOURCE_DIR,
// throws and stops the run.
Bytes readFile(const fs::path& Path) {
  std::ifstream in(Path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + Path.string());
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Removes the target's folder with everything in it before recreating it, so a seed name that a
// run no longer makes does not linger from an earlier run.
fs::path freshDir(const fs::path& Root, const std::string& Name) {
  const fs::path dir = Root / Name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// Copies GetSize bytes from the start of the stream's memory, whatever the stream's current
// position.
Bytes streamBytes(zev::TABSMemoryStream& Stream) {
  return Bytes(Stream.Memory(), Stream.Memory() + Stream.GetSize());
}

// Puts the selector byte first; the targets take it modulo the reader or decoder count of
// FuzzSeeds.h to choose how they read the rest.
Bytes prefixed(uint8_t First, const Bytes& Rest) {
  Bytes out{First};
  out.insert(out.end(), Rest.begin(), Rest.end());
  return out;
}

// --- The database --------------------------------------------------------------------------

void makeDatabaseSeeds(const fs::path& Root, const fs::path& Scratch) {
  const fs::path dir = freshDir(Root, "database_file");
  const std::string plain = (Scratch / "plain.abs").string();
  const std::string encrypted = (Scratch / "encrypted.abs").string();
  // The earlier files are removed first because CreateSampleDatabase requires that no file stands
  // at its path.
  fs::remove(plain);
  fs::remove(encrypted);
  const zev::TABSDiskPageManagerSettings settings = fuzzsupport::InstantPageManagerSettings();
  sampledb::CreateSampleDatabase(plain, {}, settings);
  sampledb::TSampleOptions secret;
  // The password comes from FuzzSeeds.h, the value the fuzz target shares, so the target can open
  // the encrypted seed with it.
  secret.Password = fuzzseeds::kPassword;
  sampledb::CreateSampleDatabase(encrypted, secret, settings);
  writeSeed(dir, "plain.abs", readFile(plain));
  writeSeed(dir, "encrypted.abs", readFile(encrypted));
  // An empty database: only the system files.
  const std::string empty = (Scratch / "empty.abs").string();
  fs::remove(empty);
  sampledb::TSampleOptions bare;
  // Besides having no table, this seed allows one connection where the other two keep the default
  // of two.
  bare.MaxConnections = 1;
  bare.WithTable = false;
  sampledb::CreateSampleDatabase(empty, bare, settings);
  writeSeed(dir, "empty.abs", readFile(empty));
}

// --- Metadata streams ----------------------------------------------------------------------

void addField(zev::TABSFieldDefs& Fields, const char* Name, zev::TABSAdvancedFieldType Type,
              int32_t Size) {
  // The new definition is made inside the list, then named and typed; Size is passed as given, 30
  // for the text, 8 for the wide text and 0 for the other types here.
  zev::TABSFieldDef* field = Fields.AddCreated();
  field->FName = Name;
  field->SetFieldDefDataType(Type, Size);
}

// The lists are built in memory, not read from a database, and each is saved to its own stream so
// that it can be written alone and also joined into the table seed.
void makeMetadataSeeds(const fs::path& Root) {
  const fs::path dir = freshDir(Root, "metadata_streams");
  zev::TABSFieldDefs fields;
  addField(fields, "Id", zev::aftAutoInc, 0);
  addField(fields, "Nom", zev::aftString, 30);
  addField(fields, "Prix", zev::aftCurrency, 0);
  addField(fields, "Cree", zev::aftDateTime, 0);
  addField(fields, "Code", zev::aftWideString, 8);
  addField(fields, "Image", zev::aftBlob, 0);
  // Items(1) is Nom, the second field added, so the saved field list carries a default value.
  fields.Items(1)->FDefaultValue.SetAsAnsiString("Sans nom");
  // Items(5) is Image, the sixth field; it is set to zlib at mode 6 so that the saved list carries
  // BLOB compression settings.
  zev::TABSFieldDef* image = fields.Items(5);
  image->FBLOBCompressionAlgorithm = zev::acaZLIB;
  image->FBLOBCompressionMode = 6;
  // Called once all six fields are added, before the list is saved and before its record buffer
  // size sizes the row below.
  fields.RecalcFieldOffsets();
  zev::TABSIndexDefs indexes;
  zev::TABSIndexDef* primary = indexes.AddCreated();
  primary->FName = "idxPrimaryKey";
  // One chained assignment makes the primary index unique too.
  primary->FPrimary = primary->FUnique = true;
  primary->FIndexColumns.push_back({"Id"});
  zev::TABSIndexDef* byName = indexes.AddCreated();
  byName->FName = "idxNom";
  byName->FIndexColumns.push_back({"Nom"});
  zev::TABSConstraintDefs constraints;
  zev::TABSConstraintDefPrimary* key = constraints.AddPK();
  key->FName = "PK_Matiere";
  key->FIndexName = "idxPrimaryKey";
  key->Columns.push_back({"Id", -1});

  zev::TABSMemoryStream fieldStream, indexStream, constraintStream;
  fields.SaveToStream(fieldStream);
  indexes.SaveToStream(indexStream);
  constraints.SaveToStream(constraintStream);
  const Bytes fieldBytes = streamBytes(fieldStream);
  const Bytes indexBytes = streamBytes(indexStream);
  const Bytes constraintBytes = streamBytes(constraintStream);

  // The metadata of a table: the three lists, the two index roots, then a stored row.
  Bytes table = fieldBytes;
  table.insert(table.end(), indexBytes.begin(), indexBytes.end());
  table.insert(table.end(), constraintBytes.begin(), constraintBytes.end());
  // Two 4-byte words follow the lists, each written low byte first.
  const uint8_t roots[8] = {5, 0, 0, 0, 9, 0, 0, 0};
  table.insert(table.end(), roots, roots + 8);
  // The row is as long as the field list's disk record buffer and holds the letters A to Z over
  // and over, so no byte is zero: byte 27 is 'B'.
  Bytes row(static_cast<size_t>(fields.GetDiskRecordBufferSize()), 0);
  for (size_t i = 0; i < row.size(); ++i) row[i] = static_cast<uint8_t>('A' + i % 26);
  table.insert(table.end(), row.begin(), row.end());
  writeSeed(dir, "table-metadata", prefixed(fuzzseeds::mrTableMetadata, table));
  writeSeed(dir, "field-defs", prefixed(fuzzseeds::mrFieldDefs, fieldBytes));
  writeSeed(dir, "index-defs", prefixed(fuzzseeds::mrIndexDefs, indexBytes));
  writeSeed(dir, "constraint-defs", prefixed(fuzzseeds::mrConstraintDefs, constraintBytes));

  zev::TABSMemoryStream variantStream;
  zev::TABSVariant value;
  value.SetAsAnsiString("B\xE9ton arm\xE9");
  // The value holds bytes above 0x7F, so the seed carries a non-ASCII string.
  value.SaveToStream(variantStream, {1, 2, 3, 4});
  writeSeed(dir, "variant", prefixed(fuzzseeds::mrVariant, streamBytes(variantStream)));

  // A database header and a table-list entry, then enough bytes for every other record.
  Bytes records(400, 0);
  // Sixteen characters are copied, without the array's terminating zero; the rest of the 400 bytes
  // stays zero except byte 16.
  const char signature[] = "Fuzz seed header";
  std::copy(signature, signature + 16, records.begin());
  records[16] = 76;
  writeSeed(dir, "fixed-records", prefixed(fuzzseeds::mrFixedRecords, records));

  // A field list followed by its most-updated block (count, last values, state, row count).
  Bytes mostUpdated = fieldBytes;
  // With six fields the block is 4 + 8 × 6 + 8 = 60 bytes; the count is written into its first
  // byte only, which holds it while it is below 256.
  const int32_t count = fields.Count();
  Bytes block(static_cast<size_t>(4 + 8 * count + 8), 0);
  block[0] = static_cast<uint8_t>(count);
  block[4] = 6;  // the last autoincrement value of Id
  mostUpdated.insert(mostUpdated.end(), block.begin(), block.end());
  writeSeed(dir, "most-updated", prefixed(fuzzseeds::mrMostUpdated, mostUpdated));
}

// --- Compressed buffers and BLOB streams ----------------------------------------------------

Bytes compressed(zev::TABSCompressionAlgorithm Algorithm, uint8_t Mode, const std::string& Text) {
  // The output size is not used; a failed compression throws, so main reports it and exits with
  // status 1.
  Bytes out;
  int64_t outSize = 0;
  if (!zev::CompressBuffer(Algorithm, Mode, Text.data(), static_cast<int64_t>(Text.size()), out,
                           outSize))
    throw std::runtime_error("compression of a seed failed");
  return out;
}

// The descriptor and stored form of a BLOB written through the compressed BLOB stream.
Bytes blobStreamSeed(zev::TABSCompressionAlgorithm Algorithm, uint8_t Mode, int32_t BlockSize,
                     const std::string& Text) {
  // The BLOB is written through the compressed stream into a memory stream; the descriptor is then
  // taken from the stream, stored into the fixed-size header, and followed by the stored bytes,
  // the layout the BLOB decoders of the decompression target read.
  zev::TABSMemoryStream underlying;
  zev::TABSBLOBDescriptor descriptor;
  descriptor.BlockSize = BlockSize;
  descriptor.CompressionAlgorithm = Algorithm;
  descriptor.CompressionMode = Mode;
  zev::TABSCompressedBLOBStream blob(underlying, descriptor, false, true);
  blob.WriteBuffer(Text.data(), static_cast<int64_t>(Text.size()));
  Bytes out(zev::TABSBLOBDescriptor::Size);
  blob.BLOBDescriptor().Store(out.data());
  const Bytes stored = streamBytes(underlying);
  out.insert(out.end(), stored.begin(), stored.end());
  return out;
}

void makeDecompressSeeds(const fs::path& Root) {
  const fs::path dir = freshDir(Root, "decompress");
  // Every compressed seed holds the same 3000 bytes of sample text.
  const std::string text = sampledb::SampleText(3000, 'a');
  // The header is the decoder byte, then Length as two bytes, low byte first: 3000 gives 0xB8 then
  // 0x0B.
  auto withLength = [&](uint8_t Decoder, const Bytes& Data, size_t Length) {
    Bytes out{Decoder, static_cast<uint8_t>(Length & 0xFF), static_cast<uint8_t>(Length >> 8)};
    out.insert(out.end(), Data.begin(), Data.end());
    return out;
  };
  writeSeed(dir, "zlib-1", withLength(fuzzseeds::dcZlib, compressed(zev::acaZLIB, 1, text), text.size()));
  // The mode-9 seeds give a length of 0 where the mode-1 seeds give the true 3000.
  writeSeed(dir, "zlib-9", withLength(fuzzseeds::dcZlib, compressed(zev::acaZLIB, 9, text), 0));
  writeSeed(dir, "bzip2-1", withLength(fuzzseeds::dcBzip2, compressed(zev::acaBZIP, 1, text), text.size()));
  writeSeed(dir, "bzip2-9", withLength(fuzzseeds::dcBzip2, compressed(zev::acaBZIP, 9, text), 0));
  // The four BLOB seeds vary the algorithm and the block size (512, 1024, 0 and 700); the
  // uncompressed one takes only the first 500 bytes of the text, and the last one is selected for
  // the repair-mode decoder.
  writeSeed(dir, "blob-zlib",
            prefixed(fuzzseeds::dcCompressedBLOBStream, blobStreamSeed(zev::acaZLIB, 6, 512, text)));
  writeSeed(dir, "blob-bzip2",
            prefixed(fuzzseeds::dcCompressedBLOBStream, blobStreamSeed(zev::acaBZIP, 1, 1024, text)));
  writeSeed(dir, "blob-plain",
            prefixed(fuzzseeds::dcCompressedBLOBStream, blobStreamSeed(zev::acaNone, 0, 0, text.substr(0, 500))));
  writeSeed(dir, "blob-zlib-repair",
            prefixed(fuzzseeds::dcCompressedBLOBRepair, blobStreamSeed(zev::acaZLIB, 1, 700, text)));
}

// --- Exchange files and INI files -----------------------------------------------------------

void makeExchangeSeeds(const fs::path& Root, const fs::path& Source) {
  const fs::path dir = freshDir(Root, "exchange_file");
  // Copied byte for byte from the source tree; the other exchange seeds are written here.
  writeSeed(dir, "devis-entree.xml", readFile(Source / "scripts" / "demo" / "devis-entree.xml"));
  // Declares no encoding and holds multi-byte UTF-8 sequences and a comma decimal in Quantite.
  writeSeed(dir, "utf8.xml",
            std::string("<?xml version=\"1.0\"?>\n<!-- sortie -->\n<Wej><Lignes><Ligne IdMatiere=\"3\" "
                        "Quantite=\"1,5\" IdUnite=\"2\" Cout=\"9\" Nom=\"B\xC3\xA9ton \xE2\x82\xAC\"/>"
                        "</Lignes><Entreprises/><MainOeuvre Montant=\"0\"/></Wej>\n"));
  // Declares ISO-8859-1 and holds a single byte above 0x7F in an attribute.
  writeSeed(dir, "latin1.xml",
            std::string("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><Wej Note=\"d\xE9" "chets\">"
                        "<Entreprises><Entreprise IdEntreprise=\"12\"/></Entreprises></Wej>"));
  // The length 14 is the two-byte order mark plus six characters of two bytes each; without it the
  // string would end at the first zero byte.
  writeSeed(dir, "utf16.xml", std::string("\xFF\xFE<\0W\0e\0j\0/\0>\0", 14));
}

void makeIniSeeds(const fs::path& Root) {
  const fs::path dir = freshDir(Root, "ini_file");
  // Windows line ends, a quoted value, blanks around the equals sign and a trailing comment after
  // a semicolon.
  writeSeed(dir, "config.ini",
            std::string("[Database]\r\nPath=C:\\Gestion\\base.zev\r\n\r\n[Xml]\r\n"
                        "InPath=\"D:\\Echange\\devis-entree.xml\"\r\nOutPath = sortie.xml ; note\r\n"));
  // Lower-case section and key names, tabs, a single-quoted value holding an equals sign, bare
  // carriage returns as line ends and an empty value.
  writeSeed(dir, "comments.ini", std::string(";old\n[xml]\n  inpath\t= 'a=b'\n;x=y\r[DATABASE]\rPATH=\n"));
  writeSeed(dir, "utf8-bom.ini", std::string("\xEF\xBB\xBF[Database]\nPath=D:\\D\xC3\xA9" "chets\n"));
  // 30 bytes: the two-byte order mark plus fourteen characters of two bytes each.
  writeSeed(dir, "utf16-bom.ini", std::string("\xFF\xFE[\0X\0m\0l\0]\0\n\0I\0n\0P\0a\0t\0h\0=\0x\0", 30));
  // A byte above 0x7F that is not valid UTF-8 on its own, with no byte-order mark.
  writeSeed(dir, "cp1252.ini", std::string("[Database]\nPath=D:\\D\xE9" "chets\\base.zev\n"));
}

}  // namespace

// Exit status 2 for wrong arguments, 1 for any exception, 0 once every seed folder is made.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: fuzz_seed_generator OUTPUT_DIR SOURCE_DIR\n";
    return 2;
  }
  try {
    const fs::path root = argv[1];
    const fs::path source = argv[2];
    fs::create_directories(root);
    // The databases are built in the process's scratch folder, and only their bytes are copied
    // under the output folder.
    const fs::path scratch = fuzzsupport::Scratch().Path();
    // Each step empties and refills its own target folder; a throw in one step leaves the later
    // folders as an earlier run left them.
    makeDatabaseSeeds(root, scratch);
    makeMetadataSeeds(root);
    makeDecompressSeeds(root);
    makeExchangeSeeds(root, source);
    makeIniSeeds(root);
  } catch (const std::exception& E) {
    std::cerr << "fuzz_seed_generator: " << E.what() << "\n";
    return 1;
  }
  return 0;
}
