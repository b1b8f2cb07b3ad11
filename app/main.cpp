// The work-report program on the Qt screen: one running copy, the data module and the forms,
// the message loop, and the leak counter around the program's own work.
#include <cstdio>

#include "app/MemCheck.h"
#include "app/MemCheckHooks.h"
#include "app/Program.h"
#include "platform/gui/Forms.h"
#include "platform/gui/qt/QtScreen.h"

int main(int argc, char** argv) {
  std::vector<TFormCreator> forms = ProgramFormList();
  if (!forms.front().create) {
    std::fprintf(stderr, "ovaret: this build holds no main form yet.\n");
    return 1;
  }
  TQtScreen screen(argc, argv);
  // The window opens once the screen exists and closes while it still does: blocks that Qt
  // makes for itself before and keeps until the process ends are not the program's.
  MemCheckInitialize();
  int result;
  {
    TApplication app(nullptr);
    result = RunProgram(app, forms);
  }
  MemCheckFinalize();
  return result;
}
