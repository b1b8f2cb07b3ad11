// The program's start-up: one running copy per user, then the application object with its
// title, the data module and every form in a fixed order, and the message loop.
//
// Creation order: TDbModule (DbModule), TWorkDailyForm (the main form), TAdminForm,
// TMasterForm, TProductForm, TQueryForm, TChargeForm, TOptimizeForm, TBackupForm, TRegistForm.
// The data module comes first because the main form's creation uses it. The list holds the
// forms by class name; a unit that builds a form sets its creator (SetFormCreator), and a form
// this build does not hold yet keeps an empty creator and is skipped.
//
// The main form reaches the other forms by class name (OtherForm, ShowOtherForm,
// HideOtherForm): its admin and job buttons show them and its first paint hides them.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/gui/Forms.h"

// The single-copy marker's name and the application's title.
inline constexpr char kInstanceMarker[] = "Pelko_Tallybok_Mutex";
inline constexpr char kProgramTitle[] = "Ovaret";

struct TFormCreator {
  std::string className;                                // "TWorkDailyForm", ...
  std::function<TCustomForm*(TApplication&)> create;    // empty: not in this build
};

// The forms after the data module, in their order of creation, all creators empty.
std::vector<TFormCreator> FormCreationList();
// The list with the creator of every form this build holds (the list the program runs).
std::vector<TFormCreator> ProgramFormList();
// Sets the creator of className in the list; false when the list has no such form.
bool SetFormCreator(std::vector<TFormCreator>& list, const std::string& className,
                    std::function<TCustomForm*(TApplication&)> create);

// Makes the data module and then the forms of the list with the application (which owns them
// all); the first made is the main form. Each form made is remembered by its class name.
void CreateProgramForms(TApplication& app, const std::vector<TFormCreator>& list);

// A form made by CreateProgramForms (nullptr when it was not made, or after ForgetProgramForms).
TCustomForm* OtherForm(const std::string& className);
// Shows (and brings to the front) or hides a form of the list; nothing when it was not made.
void ShowOtherForm(const std::string& className);
void HideOtherForm(const std::string& className);
// Remembers a form made elsewhere under its class name (a test that owns the data module makes
// its forms itself).
void RememberProgramForm(const std::string& className, TCustomForm* form);
// Drops the remembered forms (the application that owned them is gone).
void ForgetProgramForms();

// The whole run: when another copy runs, asks it to raise its main form and answers 0 without
// making anything; otherwise sets the title, makes the data module and the forms, runs the
// message loop and answers 0. The application object must exist.
int RunProgram(TApplication& app, const std::vector<TFormCreator>& list);
