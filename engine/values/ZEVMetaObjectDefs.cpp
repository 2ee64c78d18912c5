/*
 * Reads and writes the metadata items, the shared definition header, and the owning definition
 * list. Integers are stored little-endian in a fixed width, names behind a length byte, and short
 * strings behind a count. The list loads by emptying itself, reading a count and adding that many
 * items built by loadItem through the virtual createDef. Each added item goes through Insert,
 * which rejects definitions that isOwnKind refuses. Typed lists override createDef, isOwnKind and
 * SaveToStream, so the same load and save loop serves field, index and constraint lists.
 */
#include "engine/values/ZEVMetaObjectDefs.h"

#include <algorithm>
#include <stdexcept>

#include "engine/base/ZEVEndian.h"
#include "engine/base/ZEVRaise.h"
#include "engine/values/ZEVDefinitionErrors.h"

namespace zev {

namespace {

// Stream codes of the definition header and of a collection (write / read).
constexpr int kWriteNameLength = 10164, kWriteNameBytes = 10165;
constexpr int kReadNameLength = 10166, kReadNameBytes = 10167;
constexpr int kWriteObjectID = 10168, kReadObjectID = 10169;
constexpr int kWriteCount = 10158, kReadCount = 10159;

}  // namespace

// --- Metadata items ------------------------------------------------------------------------
namespace metadata {

void WriteUInt8(TABSStream& Stream, uint8_t Value, int Code) {
  Stream.WriteBuffer(&Value, 1, Code);
}

uint8_t ReadUInt8(TABSStream& Stream, int Code) {
  uint8_t value = 0;
  Stream.ReadBuffer(&value, 1, Code);
  return value;
}

void WriteBool(TABSStream& Stream, bool Value, int Code) {
  WriteUInt8(Stream, Value ? 1 : 0, Code);
}

bool ReadBool(TABSStream& Stream, int Code) { return ReadUInt8(Stream, Code) != 0; }

void WriteInt32(TABSStream& Stream, int32_t Value, int Code) {
  uint8_t bytes[4];
  // A fixed little-endian layout makes stored metadata read back the same whatever the host's byte
  // order.
  PutInt32LE(bytes, Value);
  Stream.WriteBuffer(bytes, sizeof bytes, Code);
}

int32_t ReadInt32(TABSStream& Stream, int Code) {
  uint8_t bytes[4];
  Stream.ReadBuffer(bytes, sizeof bytes, Code);
  return GetInt32LE(bytes);
}

void WriteInt64(TABSStream& Stream, int64_t Value, int Code) {
  uint8_t bytes[8];
  PutInt64LE(bytes, Value);
  Stream.WriteBuffer(bytes, sizeof bytes, Code);
}

int64_t ReadInt64(TABSStream& Stream, int Code) {
  uint8_t bytes[8];
  Stream.ReadBuffer(bytes, sizeof bytes, Code);
  return GetInt64LE(bytes);
}

void WriteString1(TABSStream& Stream, const AnsiString& Value, int LengthCode, int BytesCode) {
  // The cut keeps the length within one byte: a text of 300 characters is stored as 255.
  const size_t length = std::min(Value.size(), TABSMetaObjectDef::MaxNameLength);
  WriteUInt8(Stream, static_cast<uint8_t>(length), LengthCode);
  Stream.WriteBuffer(Value.data(), static_cast<int64_t>(length), BytesCode);
}

AnsiString ReadString1(TABSStream& Stream, int LengthCode, int BytesCode) {
  // The string is sized from the length byte and filled in place; a length of 0 gives an empty
  // string.
  AnsiString value(ReadUInt8(Stream, LengthCode), '\0');
  Stream.ReadBuffer(value.data(), static_cast<int64_t>(value.size()), BytesCode);
  return value;
}

void WriteShortString(TABSStream& Stream, const AnsiString& Value, int CountWidth, int CountCode,
                      int BytesCode) {
  // Behind a 1-byte count the text is cut to 254 characters, so the count (length + 1) is at most
  // 255; with 300 characters that gives 254 characters and a count of 255.
  const size_t limit = CountWidth == 1 ? 254 : 255;
  const size_t length = std::min(Value.size(), limit);
  std::vector<uint8_t> bytes(length + 1);
  bytes[0] = static_cast<uint8_t>(length);
  std::copy_n(Value.begin(), length, bytes.begin() + 1);
  const auto count = static_cast<int32_t>(bytes.size());
  if (CountWidth == 1)
    WriteUInt8(Stream, static_cast<uint8_t>(count), CountCode);
  else
    WriteInt32(Stream, count, CountCode);
  Stream.WriteBuffer(bytes.data(), count, BytesCode);
}

AnsiString ReadShortString(TABSStream& Stream, int CountWidth, int CountCode, int BytesCode) {
  const int32_t count =
      CountWidth == 1 ? ReadUInt8(Stream, CountCode) : ReadInt32(Stream, CountCode);
  // A count of zero, or a negative 4-byte count, gives an empty string and reads nothing more.
  if (count <= 0) return {};
  // A damaged count larger than the stream fails as the short read it is, before the bytes
  // are allocated.
  const int64_t position = Stream.GetPosition();
  const int64_t left = Stream.GetSize() - position;
  if (count > left)
    throw EABSException(BytesCode, errors::kStreamReadError.Text,
                        {position, Stream.GetSize(), count, left});
  std::vector<uint8_t> bytes(static_cast<size_t>(count));
  Stream.ReadBuffer(bytes.data(), count, BytesCode);
  // The string's own length byte counts, but never beyond the bytes read: with a count of 5 and a
  // length byte of 10, 4 characters are kept; with a length byte of 2, 2 are kept and the rest are
  // skipped.
  const size_t length = std::min<size_t>(bytes[0], bytes.size() - 1);
  return AnsiString(bytes.begin() + 1, bytes.begin() + 1 + static_cast<std::ptrdiff_t>(length));
}

}  // namespace metadata

// --- TABSMetaObjectDef -----------------------------------------------------------------------

void TABSMetaObjectDef::Assign(const TABSMetaObjectDef& Source) {
  // The schema members are copied although the stream never holds them.
  FName = Source.FName;
  FObjectID = Source.FObjectID;
  FSchemaName = Source.FSchemaName;
  FSchemaID = Source.FSchemaID;
}

void TABSMetaObjectDef::LoadFromStream(TABSStream& Stream) {
  // The read order mirrors SaveToStream: name, then object id.
  FName = metadata::ReadString1(Stream, kReadNameLength, kReadNameBytes);
  FObjectID = metadata::ReadInt32(Stream, kReadObjectID);
}

void TABSMetaObjectDef::SaveToStream(TABSStream& Stream) const {
  metadata::WriteString1(Stream, FName, kWriteNameLength, kWriteNameBytes);
  metadata::WriteInt32(Stream, FObjectID, kWriteObjectID);
}

std::unique_ptr<TABSMetaObjectDef> TABSMetaObjectDef::Clone() const {
  auto copy = std::make_unique<TABSMetaObjectDef>();
  copy->Assign(*this);
  return copy;
}

// --- TABSMetaObjectDefs ----------------------------------------------------------------------

void TABSMetaObjectDefs::LoadFromStream(TABSStream& Stream) {
  // Items loaded before a failed read stay in the list.
  Clear();
  const int32_t count = metadata::ReadInt32(Stream, kReadCount);
  for (int32_t i = 0; i < count; ++i) Add(loadItem(Stream));
}

void TABSMetaObjectDefs::SaveToStream(TABSStream& Stream) const {
  metadata::WriteInt32(Stream, Count(), kWriteCount);
  for (const auto& def : FItems) saveItem(Stream, *def);
}

void TABSMetaObjectDefs::Assign(const TABSMetaObjectDefs& Source) {
  // Without this guard, Clear would empty Source before anything was copied.
  if (&Source == this) return;
  Clear();
  for (const auto& def : Source.FItems) {
    // Unnamed definitions (constraints created without a name) do not collide.
    if (!def->FName.empty() && GetDefNumberByName(def->FName) >= 0)
      errors::Raise(errors::kDuplicateDefName, {def->FName});
    Add(def->Clone());
  }
}

void TABSMetaObjectDefs::Delete(int Index) {
  // at() throws std::out_of_range before the erase when the index is invalid; checkedIndex maps a
  // negative index to the largest size_t so that at() rejects it too.
  FItems.at(checkedIndex(Index));
  FItems.erase(FItems.begin() + Index);
}

TABSMetaObjectDef* TABSMetaObjectDefs::Insert(int Index, std::unique_ptr<TABSMetaObjectDef> Def) {
  // Index equal to Count() is accepted and appends.
  if (Index < 0 || Index > Count()) throw std::out_of_range("TABSMetaObjectDefs::Insert");
  // Typed lists hand out their items with a static_cast, so a definition of another kind must
  // never get in.
  if (!Def || !isOwnKind(*Def))
    throw std::invalid_argument("TABSMetaObjectDefs::Insert: definition of another kind");
  // The link is taken before the move, because the unique_ptr is empty afterwards.
  TABSMetaObjectDef* link = Def.get();
  FItems.insert(FItems.begin() + Index, std::move(Def));
  return link;
}

void TABSMetaObjectDefs::Move(int CurIndex, int NewIndex) {
  // Both indexes are checked before anything changes, so a bad one leaves the list as it was.
  FItems.at(checkedIndex(CurIndex));
  FItems.at(checkedIndex(NewIndex));
  if (CurIndex == NewIndex) return;
  // Moving from 0 to 2 in [A, B, C]: the erase gives [B, C], and inserting at 2 gives [B, C, A].
  std::unique_ptr<TABSMetaObjectDef> def = std::move(FItems[CurIndex]);
  FItems.erase(FItems.begin() + CurIndex);
  FItems.insert(FItems.begin() + NewIndex, std::move(def));
}

void TABSMetaObjectDefs::Clear() { FItems.clear(); }

int TABSMetaObjectDefs::GetDefNumberByName(const AnsiString& Name) const {
  // The name is uppercased once, and the first match in list order wins.
  const AnsiString upperName = AnsiUpperCase(Name);
  for (int i = 0; i < Count(); ++i)
    if (AnsiUpperCase(FItems[i]->FName) == upperName) return i;
  return -1;
}

TABSMetaObjectDef* TABSMetaObjectDefs::GetDefByName(const AnsiString& Name) const {
  const int index = GetDefNumberByName(Name);
  return index < 0 ? nullptr : FItems[index].get();
}

int TABSMetaObjectDefs::GetDefNumberByObjectId(int32_t ObjectID) const {
  for (int i = 0; i < Count(); ++i)
    if (FItems[i]->FObjectID == ObjectID) return i;
  return -1;
}

TABSMetaObjectDef* TABSMetaObjectDefs::GetDefByObjectId(int32_t ObjectID) const {
  const int index = GetDefNumberByObjectId(ObjectID);
  return index < 0 ? nullptr : FItems[index].get();
}

std::unique_ptr<TABSMetaObjectDef> TABSMetaObjectDefs::createDef() const {
  return std::make_unique<TABSMetaObjectDef>();
}

std::unique_ptr<TABSMetaObjectDef> TABSMetaObjectDefs::loadItem(TABSStream& Stream) const {
  std::unique_ptr<TABSMetaObjectDef> def = createDef();
  def->LoadFromStream(Stream);
  return def;
}

void TABSMetaObjectDefs::saveItem(TABSStream& Stream, const TABSMetaObjectDef& Def) const {
  Def.SaveToStream(Stream);
}

// The base list accepts any definition; typed lists narrow this.
bool TABSMetaObjectDefs::isOwnKind(const TABSMetaObjectDef&) const { return true; }

}  // namespace zev
