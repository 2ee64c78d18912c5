// The program's entry: the host starts it with a mode word and the path of its INI file.
//
// The test build of the program (GD_MESSAGEBOX_LOG_SEAM) also answers its message boxes from
// the environment, for the tests that run it as a process; the shipped program never does.
#include "config/Tficheconfig.h"
#include "quote/Tfichedevis.h"
#include "reference/Datamodule.h"
#include "shell/Application.h"
#include "shell/DatabaseDialogs.h"
#include "shell/Startup.h"
#ifdef GD_MESSAGEBOX_LOG_SEAM
#include "shell/MessageBoxLog.h"
#endif

int main(int argc, char** argv) {
  TApplication application;
  Application->Initialize(argc, argv);
  InstallDatabaseDialogs();
#ifdef GD_MESSAGEBOX_LOG_SEAM
  InstallMessageBoxLogFromEnvironment();
#endif
  Application->SetMainFormOnTaskBar(true);
  return Demarrer(dmKestrevaud, FicheDevis, FicheConfig);
}
