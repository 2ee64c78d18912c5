// The module's configuration: the three paths read once at start-up from the INI file named on
// the command line. Missing file, section or key: empty text. The file is never written. The
// paths are file names, the system's bytes as the file holds them (TIniFile::ReadFileName).
#pragma once

#include "shell/ToolkitTypes.h"

struct TConfiguration {
  TFileName CheminBase;    // [Database] Path
  TFileName CheminEntree;  // [Xml] InPath
  TFileName CheminSortie;  // [Xml] OutPath
};

// Reads Database/Path, Xml/InPath and Xml/OutPath, in this order; the reader is released before
// returning, also when a read raises.
TConfiguration LireConfiguration(const TFileName& CheminConfiguration);
