// Each window and dialog of the module, made as the program makes it, by name: for the tests
// that look at every window alike. The pickers fill their lists from the data module, which
// must be open.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "config/Tficheaddentreprise.h"
#include "config/Tficheaddmatiere.h"
#include "config/Tficheconfig.h"
#include "quote/Tfichedevis.h"
#include "quote/Tficheselectentreprise.h"
#include "quote/Tficheselectmatiere.h"

namespace configtest {

using TWindowMaker = std::function<std::unique_ptr<TForm>()>;

inline const std::map<std::string, TWindowMaker>& ModuleWindows() {
  static const std::map<std::string, TWindowMaker> all = {
      {"quote window", [] { return std::make_unique<TFicheDevis>(nullptr); }},
      {"reference-data window", [] { return std::make_unique<TFicheConfig>(nullptr); }},
      {"new material", [] { return std::make_unique<TFicheAddMatiere>(nullptr); }},
      {"new company", [] { return std::make_unique<TFicheAddEntreprise>(nullptr); }},
      {"material picker", [] { return std::make_unique<TFicheSelectMatiere>(nullptr, nullptr); }},
      {"company picker", [] { return std::make_unique<TFicheSelectEntreprise>(nullptr, nullptr); }},
  };
  return all;
}

}  // namespace configtest
