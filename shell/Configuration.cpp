/*
 * Reads the module's configuration from an INI file into a TConfiguration.
 */
#include "shell/Configuration.h"

#include <memory>

#include "shell/EngineNames.h"
#include "shell/IniFile.h"

TConfiguration LireConfiguration(const TFileName& CheminConfiguration) {
  // Held by unique_ptr so the reader is freed even when a read throws.
  auto ini = std::make_unique<TIniFile>(CheminConfiguration);
  TConfiguration config;
  config.CheminBase = ini->ReadFileName("Database", "Path");
  config.CheminEntree = ini->ReadFileName("Xml", "InPath");
  config.CheminSortie = ini->ReadFileName("Xml", "OutPath");
  const AnsiString durabilite = ini->ReadString("Database", "Durability", "");
  // Unrecognised or missing text falls back to normal durability.
  config.Durabilite =
      zev::DurabilityFromText(durabilite).value_or(zev::TABSDurability::Normal);
  return config;
}
