// The module's configuration: the three paths and the durability of the database's commits,
// read once at start-up from the INI file named on the command line. Missing file, section or
// key: empty text for a path, the engine's default (normal: the rollback journal on) for the
// durability, as for a value other than off, normal or full. The file is never written. The
// paths are file names, the system's bytes as the file holds them (TIniFile::ReadFileName).
#pragma once

#include "engine/os/ZEVSettings.h"
#include "shell/ToolkitTypes.h"

struct TConfiguration {
  TFileName CheminBase;    // [Database] Path
  TFileName CheminEntree;  // [Xml] InPath
  TFileName CheminSortie;  // [Xml] OutPath
  zev::TABSDurability Durabilite = zev::TABSDurability::Normal;  // [Database] Durability
};

// Reads Database/Path, Xml/InPath, Xml/OutPath and Database/Durability, in this order; the reader is released before
// returning, also when a read raises.
TConfiguration LireConfiguration(const TFileName& CheminConfiguration);
