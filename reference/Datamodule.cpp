/*
 * Builds the data module's database connection and its three design-time tables with their
 * persistent fields, then serves the records and windows through a handful of calls. OuvrirBase
 * must run before OuvrirTable, ChercherCle or any record look-up, since every table reaches its
 * data through the database alias kDatabaseName. FermerBase undoes it in the opposite order,
 * tables first. Private tables come from OuvrirTable, are positioned by ChercherCle and are handed
 * to LibererTable, which closes them but leaves the component owned by the data module.
 */
#include "reference/Datamodule.h"

#include <memory>

#include "engine/components/ZEVEngineError.h"
#include "shell/EngineNames.h"
#include "shell/MessageBoxes.h"

TdmKestrevaud* dmKestrevaud = nullptr;

namespace {

// This alias ties the database component to every table, design-time or private; a table opens
// against whichever database carries this name.
constexpr const char* kDatabaseName = "Kestrevaud";
// The password the reference database is encrypted with; fixed, not configurable.
constexpr const char* kPassword = "#Tprazmolyk47";

// Each design-time table works on disk, is shared with other connections and follows primary-key
// order.
zev::TABSTable* designTable(TComponent* Owner, const char* Name, const char* TableName) {
  zev::TABSTable* table = MakeOwnedComponent<zev::TABSTable>(Owner);
  table->SetName(Name);
  table->SetDatabaseName(kDatabaseName);
  table->SetTableName(TableName);
  table->SetIndexName("idxPrimaryKey");
  table->SetReadOnly(false);
  table->SetExclusive(false);
  table->SetInMemory(false);
  return table;
}

// The table owns the field from here on; the returned pointer is valid only while the table lives.
template <class TFieldClass>
TFieldClass* persistentField(zev::TABSTable* Table, const char* FieldName, int32_t Size = 0) {
  auto field = std::make_unique<TFieldClass>(Table, FieldName, Size);
  TFieldClass* link = field.get();
  Table->AddField(std::move(field));
  return link;
}

// Skipping an active table lets OuvrirBase run a second time without touching tables already open.
void openDesignTable(zev::TABSTable* Table) {
  if (!Table->Active()) Table->Open();
}

}  // namespace

TdmKestrevaud::TdmKestrevaud(TComponent* Owner) : TDataModule(Owner) {
  dbKestrevaud =
      MakeOwnedComponent<zev::TABSDatabase>(this, &zev::Sessions().GetSessionByName("Default"));
  dbKestrevaud->SetName("dbKestrevaud");
  dbKestrevaud->SetDatabaseName(kDatabaseName);
  dbKestrevaud->SetPassword(kPassword);
  dbKestrevaud->SetMultiUser(true);
  dbKestrevaud->SetMaxConnections(1000);
  dbKestrevaud->SetExclusive(false);

  tblEntreprise = designTable(this, "tblEntreprise", "ENTREPRISE");
  tblEntrepriseId = persistentField<zev::TAutoIncField>(tblEntreprise, "Id");
  tblEntrepriseNom = persistentField<zev::TStringField>(tblEntreprise, "Nom", 30);
  tblEntrepriseRue1 = persistentField<zev::TStringField>(tblEntreprise, "Rue1", 40);
  tblEntrepriseRue2 = persistentField<zev::TStringField>(tblEntreprise, "Rue2", 40);
  tblEntrepriseCP = persistentField<zev::TStringField>(tblEntreprise, "CP", 5);
  tblEntrepriseVille = persistentField<zev::TStringField>(tblEntreprise, "Ville", 40);
  tblEntrepriseType = persistentField<zev::TStringField>(tblEntreprise, "Type", 30);

  tblMatiere = designTable(this, "tblMatiere", "MATIERE");
  tblMatiere->FieldDefs().Add("Id", zev::ftAutoInc);
  tblMatiere->FieldDefs().Add("Nom", zev::ftString, 30);
  tblMatiereId = persistentField<zev::TAutoIncField>(tblMatiere, "Id");
  tblMatiereNom = persistentField<zev::TStringField>(tblMatiere, "Nom", 30);

  tblUnite = designTable(this, "tblUnite", "UNITE");
  tblUniteId = persistentField<zev::TAutoIncField>(tblUnite, "Id");
  tblUniteNom = persistentField<zev::TStringField>(tblUnite, "Nom", 30);
}

TdmKestrevaud::~TdmKestrevaud() {
  // The tables and private tables go before the database they use.
  DestroyComponents();
  // The global pointer is cleared only when it still points here, so the destruction of another
  // data module leaves it untouched.
  if (dmKestrevaud == this) dmKestrevaud = nullptr;
}

void TdmKestrevaud::OuvrirBase(const std::string& Path) {
  // The file name is set first. Name, password and multi-user mode are applied again, so the
  // connection opens with the module's settings even if they changed since construction.
  dbKestrevaud->SetDatabaseFileName(Path);
  dbKestrevaud->SetDatabaseName(kDatabaseName);
  dbKestrevaud->SetPassword(kPassword);
  dbKestrevaud->SetMultiUser(true);
  try {
    dbKestrevaud->Open();
  } catch (const zev::EABSEngineError& error) {
    // An engine error on opening is only shown. The loop below still opens the design-time tables,
    // and their own errors pass to the caller.
    ShowMessage(error.Message());
  }
  for (zev::TABSTable* table : {tblEntreprise, tblMatiere, tblUnite}) openDesignTable(table);
}

void TdmKestrevaud::SetDurabilite(zev::TABSDurability Durabilite) {
  dbKestrevaud->SetDurability(Durabilite);
}

void TdmKestrevaud::FermerBase() {
  // The tables close first, while the database they use is still open.
  for (zev::TABSTable* table : {tblEntreprise, tblMatiere, tblUnite})
    if (table->Active()) table->Close();
  try {
    dbKestrevaud->Close();
  } catch (const zev::EABSEngineError& error) {
    ShowMessage(error.Message());
  }
}

zev::TABSTable* TdmKestrevaud::OuvrirTable(const AnsiString& TableName) {
  // The comparison is exact and case-sensitive, so "Entreprise" gets nullptr.
  zev::TABSTable* source = TableName == "ENTREPRISE" ? tblEntreprise
                      : TableName == "MATIERE"  ? tblMatiere
                      : TableName == "UNITE"    ? tblUnite
                                                : nullptr;
  if (!source) return nullptr;
  // Each call makes a new component owned by the data module, with its own cursor. It copies the
  // source's database, table and index, but not its persistent fields.
  zev::TABSTable* table = MakeOwnedComponent<zev::TABSTable>(this);
  table->SetDatabaseName(source->DatabaseName());
  table->SetTableName(source->TableName());
  table->SetIndexName(source->IndexName());
  table->SetReadOnly(false);
  table->Open();
  return table;
}

bool TdmKestrevaud::ChercherCle(zev::TABSTable* Table, int Count,
                                const std::vector<TCleValeur>& Valeurs) {
  // SetKey puts the table in key mode: the index fields assigned below form the key that GotoKey
  // searches for.
  Table->SetKey();
  size_t next = 0;
  // The loop walks Count index fields and stops early when the values run out. Example: Count 1
  // and {7} sets an integer key field to 7, or a text key field to "7".
  for (int i = 0; i < Count && next < Valeurs.size(); ++i) {
    zev::TField& field = Table->GetIndexField(i);
    const TCleValeur& value = Valeurs[next];
    switch (field.DataType()) {
      case zev::ftString:
        field.SetAsString(std::holds_alternative<AnsiString>(value)
                              ? std::get<AnsiString>(value)
                              : std::to_string(std::get<int32_t>(value)));
        ++next;
        break;
      case zev::ftSmallint:
      case zev::ftInteger:
      case zev::ftAutoInc:
        field.SetAsInteger(std::holds_alternative<int32_t>(value)
                               ? std::get<int32_t>(value)
                               : std::stoi(std::get<AnsiString>(value)));
        ++next;
        break;
      default:
        break;  // not assigned: the same value goes to the next index field
    }
  }
  return Table->GotoKey();
}

void TdmKestrevaud::LibererTable(zev::TABSTable* Table) {
  if (!Table) return;
  // The range is cancelled before the table closes. The component is not destroyed: it stays owned
  // by the data module until the module goes.
  if (Table->Active()) Table->CancelRange();
  if (Table->Active()) Table->Close();
}
