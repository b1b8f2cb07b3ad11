// The work-report program on the Qt screen: one running copy, the data module and the forms,
// the message loop, and the leak counter around the program's own work.
#include <cstdio>

#include "app/AdminForm.h"
#include "app/BackupForm.h"
#include "app/ChargeForm.h"
#include "app/MasterForm.h"
#include "app/MemCheck.h"
#include "app/MemCheckHooks.h"
#include "app/OptimizeForm.h"
#include "app/ProductForm.h"
#include "app/Program.h"
#include "app/QueryForm.h"
#include "app/RegistForm.h"
#include "app/WorkDailyForm.h"
#include "platform/gui/Forms.h"
#include "platform/gui/qt/QtScreen.h"

namespace {

// The forms of this build, in the order of creation.
std::vector<TFormCreator> ProgramForms() {
  std::vector<TFormCreator> list = FormCreationList();
  AddWorkDailyFormCreator(list);
  AddAdminFormCreator(list);
  AddMasterFormCreator(list);
  AddProductFormCreator(list);
  AddQueryFormCreator(list);
  AddChargeFormCreator(list);
  AddOptimizeFormCreator(list);
  AddBackupFormCreator(list);
  AddRegistFormCreator(list);
  return list;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<TFormCreator> forms = ProgramForms();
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
