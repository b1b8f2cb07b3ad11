/*
 * Runs the program from the single-copy check to the end of the message loop. RunProgram takes a
 * list of named creators, and CreateProgramForms makes the data module and then calls each creator
 * in list order. The forms made go into one map by class name, through which the show and hide
 * calls reach them. That map holds plain pointers it does not own, so it is emptied before a new
 * round of creation and after the loop.
 */
#include "app/Program.h"

#include <map>

#include "app/AdminForm.h"
#include "app/BackupForm.h"
#include "app/ChargeForm.h"
#include "app/MasterForm.h"
#include "app/Module.h"
#include "app/OptimizeForm.h"
#include "app/ProductForm.h"
#include "app/QueryForm.h"
#include "app/RegistForm.h"
#include "app/WorkDailyForm.h"
#include "platform/gui/SingleInstance.h"

namespace {

// The forms made by CreateProgramForms, by class name; owned by the application.
std::map<std::string, TCustomForm*>& MadeForms() {
  static std::map<std::string, TCustomForm*> forms;
  return forms;
}

}  // namespace

std::vector<TFormCreator> FormCreationList() {
  std::vector<TFormCreator> list;
  // Each name must match the one its unit passes to SetFormCreator; otherwise the creator stays
  // empty and the form is skipped.
  for (const char* name : {"TWorkDailyForm", "TAdminForm", "TMasterForm", "TProductForm", "TQueryForm", "TChargeForm",
                           "TOptimizeForm", "TBackupForm", "TRegistForm"}) {
    list.push_back({name, nullptr});
  }
  return list;
}

std::vector<TFormCreator> ProgramFormList() {
  std::vector<TFormCreator> list = FormCreationList();
  // The order of these calls does not decide the creation order, because SetFormCreator fills an
  // entry in place.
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

bool SetFormCreator(std::vector<TFormCreator>& list, const std::string& className,
                    std::function<TCustomForm*(TApplication&)> create) {
  for (TFormCreator& entry : list) {
    if (entry.className == className) {
      // A second call for the same class replaces the earlier creator.
      entry.create = std::move(create);
      return true;
    }
  }
  return false;
}

void CreateProgramForms(TApplication& app, const std::vector<TFormCreator>& list) {
  ForgetProgramForms();
  // TQueryForm's constructor, for one, already reads DbModule's queries.
  app.CreateForm(DbModule);
  for (const TFormCreator& entry : list) {
    if (!entry.create) continue;
    if (TCustomForm* form = entry.create(app)) MadeForms()[entry.className] = form;
  }
}

TCustomForm* OtherForm(const std::string& className) {
  auto it = MadeForms().find(className);
  // Uses find, as operator[] would add an empty entry for an unknown name.
  return it != MadeForms().end() ? it->second : nullptr;
}

void ShowOtherForm(const std::string& className) {
  if (TCustomForm* form = OtherForm(className)) form->Show();
}

void HideOtherForm(const std::string& className) {
  if (TCustomForm* form = OtherForm(className)) form->Hide();
}

void RememberProgramForm(const std::string& className, TCustomForm* form) { MadeForms()[className] = form; }

void ForgetProgramForms() { MadeForms().clear(); }

int RunProgram(TApplication& app, const std::vector<TFormCreator>& list) {
  TSingleInstance instance(kInstanceMarker);
  // Set before Start so that a request from another copy finds its handler. The instance is a
  // local and lasts until RunProgram returns, past the whole message loop.
  instance.OnRaiseRequest = [&app] { app.RestoreMainForm(); };
  if (instance.Start() == TSingleInstance::srOtherRunning) return 0;
  app.Initialize();
  app.SetTitle(kProgramTitle);
  CreateProgramForms(app, list);
  app.Run();
  ForgetProgramForms();
  return 0;
}
