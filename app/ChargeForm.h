// Unit Charge: TChargeForm, the modal editor of WORK_CHARGE_TBL (yen per minute of each machine
// work class). Row 1, the seed row of human work, shows the fixed text "00:人的作業" in place of
// the class combo; it can be edited but never deleted.
//
// Components and the handlers their events reach:
//   form         OnShow FormShow, OnCloseQuery FormCloseQuery, OnHide FormHide
//   dsCw_Charge  OnStateChange dsCw_ChargeStateChange, OnDataChange dsCw_ChargeDataChange
//   btn_Delete   btn_DeleteClick
//
// Closing the dialog while the job form is shown re-reads the current job, so that its totals
// are computed again with the new charges.
//
// Belongs to the screen thread.
#pragma once

#include <vector>

#include "app/Program.h"
#include "platform/gui/Forms.h"

class TButton;
class TDBEditEx;
class TDBLookupComboboxEx;
class TDBNavigator;
class TDataSource;
class TEdit;
class TField;
class TLabel;

class TChargeForm : public TForm {
 public:
  explicit TChargeForm(TComponent* owner);
  ~TChargeForm() override;

  void FormShow(TObject* sender);
  void FormCloseQuery(TObject* sender, bool& canClose);
  void FormHide(TObject* sender);
  void dsCw_ChargeStateChange(TObject* sender);
  void dsCw_ChargeDataChange(TObject* sender, TField* field);
  void btn_DeleteClick(TObject* sender);

  TLabel* lbl_Target = nullptr;
  TDBLookupComboboxEx* dbLookEx_ClassID = nullptr;
  TEdit* edt_Man = nullptr;
  TLabel* lbl_Charge = nullptr;
  TDBEditEx* dbEdtEx_Charge = nullptr;
  TDBNavigator* dbNav_Charge = nullptr;
  TButton* btn_Delete = nullptr;
  TLabel* lbl_RecCount = nullptr;
  TLabel* lbl_Comment1 = nullptr;
  TLabel* lbl_Comment2 = nullptr;
  TDataSource* dsCw_Charge = nullptr;
  TDataSource* dsCr_Class = nullptr;
};

extern TChargeForm* ChargeForm;

// Gives the start-up's creation list the charge form's creator (which sets ChargeForm).
bool AddChargeFormCreator(std::vector<TFormCreator>& list);
