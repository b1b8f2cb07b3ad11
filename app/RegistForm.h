// Unit Regist: TRegistForm, the registration of admins. It adds a login name with its
// 5-character password to WORK_ADMIN_TBL, the list of users who get the admin menu's guarded
// buttons. An admin (or anyone while only the seed row exists) registers directly; anyone
// else first types the password of an existing admin. This is the program's own rights list;
// the engine's users play no part.
//
// Components and the handlers their events reach:
//   form           OnShow FormShow
//   lbl_UserName   the prompt of the mode; edt_UserName (at most 20 bytes, registration only)
//   lbl_Password   the password rule; edt_Password (5 bytes, shown as '*', no input method)
//   btn_Regist     btn_RegistClick (registration mode)
//   btn_Entry      btn_EntryClick (password mode)
//   btn_Cancel     closes with the Cancel result
//   lbl_Note1, lbl_Note2   the two notes on passwords
//
// The two modes (SetRegistMode) differ in the prompt, the buttons shown and the form's
// height: password mode 125 pixels without the name edit, registration mode 165 with it.
//
// Belongs to the screen thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/Program.h"
#include "platform/gui/Forms.h"

class TButton;
class TEdit;
class TLabel;

class TRegistForm : public TForm {
 public:
  explicit TRegistForm(TComponent* owner);
  ~TRegistForm() override;

  // registration true: a name is registered; false: an admin's password is asked for first.
  void SetRegistMode(bool registration);
  bool RegistMode() const { return registMode_; }

  // The name edit takes the admin menu's user name; the password edit is emptied.
  void FormShow(TObject* sender);
  // The visible inputs checked before any table is touched; false after the warning box.
  bool ValidateInput();
  // Password mode: an admin's password switches to registration mode.
  void btn_EntryClick(TObject* sender);
  // Registration mode: adds the name, then the admin menu's rights are decided again.
  void btn_RegistClick(TObject* sender);

  // --- Components ---
  TLabel* lbl_UserName = nullptr;
  TEdit* edt_UserName = nullptr;
  TLabel* lbl_Password = nullptr;
  TEdit* edt_Password = nullptr;
  TButton* btn_Regist = nullptr;
  TButton* btn_Entry = nullptr;
  TButton* btn_Cancel = nullptr;
  TLabel* lbl_Note1 = nullptr;
  TLabel* lbl_Note2 = nullptr;

 private:
  int MessageBox(const std::string& text, const std::string& caption, uint32_t flags);

  bool registMode_ = false;  // the mode SetRegistMode set last
};

// The registration form, made last at start-up.
extern TRegistForm* RegistForm;

// Gives the start-up's creation list the registration form's creator (which sets RegistForm).
bool AddRegistFormCreator(std::vector<TFormCreator>& list);
