// TChargeForm: the charge dialog's controls, the human-work row shown and protected, and the
// job totals refreshed on close.
#include "app/ChargeForm.h"

#include "app/Module.h"
#include "app/ProductFormBuild.h"
#include "app/ProductFormTexts.h"
#include "app/WorkDailyBusy.h"
#include "app/WorkDailyTexts.h"
#include "controls/DBCtrlsEx.h"
#include "controls/DBLookupEx.h"
#include "data/VaruruQuery.h"
#include "platform/dataset/DataSource.h"
#include "platform/gui/DBCtrls.h"
#include "platform/gui/Dialogs.h"
#include "platform/gui/StdButtons.h"
#include "platform/gui/StdCtrls.h"
#include "platform/gui/StdLabels.h"

TChargeForm* ChargeForm = nullptr;

using formparts::Box;
using formparts::MakeLabel;

namespace {

// The seed row of human work.
constexpr int kManWorkId = 1;

}  // namespace

// DbModule must exist before this form is made, since the constructor takes its queries' addresses
// for the data sources. The queries themselves stay untouched here; FormShow opens them and
// FormHide closes them.
TChargeForm::TChargeForm(TComponent* owner) : TForm(owner) {
  SetName("ChargeForm");
  SetCaption(kCapChargeForm);
  SetBorderStyle(bsDialog);
  SetPosition(poScreenCenter);
  Font().SetHeight(-12);
  Font().SetCharset(SHIFTJIS_CHARSET);
  SetClientWidth(420);
  SetClientHeight(200);

  lbl_Target = MakeLabel(this, this, kLblChargeTarget, 15, 18);
  dbLookEx_ClassID = new TDBLookupComboboxEx(this);
  dbLookEx_ClassID->SetBounds(100, 15, 200, 20);
  dbLookEx_ClassID->SetParent(this);
  // The human-work row's fixed text stands where the combo stands.
  edt_Man = new TEdit(this);
  // The same bounds as the combo: the two share one place, so the code that shows one has to hide
  // the other.
  edt_Man->SetBounds(100, 15, 200, 20);
  edt_Man->SetText(kTxtManWork);
  edt_Man->SetReadOnly(true);
  edt_Man->SetVisible(false);
  edt_Man->SetParent(this);
  lbl_Charge = MakeLabel(this, this, kLblCharge, 15, 48);
  dbEdtEx_Charge = new TDBEditEx(this);
  dbEdtEx_Charge->SetBounds(100, 45, 100, 20);
  dbEdtEx_Charge->SetParent(this);
  dbNav_Charge = new TDBNavigator(this);
  dbNav_Charge->SetBounds(100, 80, 150, 25);
  // The set leaves out the navigator's own delete button. Deletion goes through btn_Delete
  // instead, whose handler protects the human-work row and asks first.
  dbNav_Charge->SetVisibleButtons(TNavButtonSet{nbFirst, nbPrior, nbNext, nbLast, nbInsert, nbCancel});
  dbNav_Charge->SetParent(this);
  lbl_RecCount = MakeLabel(this, this, "", 270, 85);
  btn_Delete = formparts::MakeButton(this, this, kBtnDelete, Box(100, 115, 150, 25));
  btn_Delete->OnClick = [this](TObject* s) { btn_DeleteClick(s); };
  lbl_Comment1 = MakeLabel(this, this, kLblChargeNote1, 15, 155);
  lbl_Comment2 = MakeLabel(this, this, kLblChargeNote2, 15, 175);

  dsCw_Charge = new TDataSource(this);
  dsCw_Charge->SetDataSet(DbModule->sqlCw_Charge);
  dsCr_Class = new TDataSource(this);
  dsCr_Class->SetDataSet(DbModule->sqlCr_Class);
  // The handlers are attached before FormShow opens the queries, so the changes that opening
  // reports already reach them.
  dsCw_Charge->OnStateChange = [this](TObject* s) { dsCw_ChargeStateChange(s); };
  dsCw_Charge->OnDataChange = [this](TObject* s, TField* f) { dsCw_ChargeDataChange(s, f); };
  dbLookEx_ClassID->SetDataSource(dsCw_Charge);
  // CHARGE_ID holds the CLASS_ID of the chosen class; the combo looks the row up in dsCr_Class and
  // shows its NAME.
  dbLookEx_ClassID->SetDataField("CHARGE_ID");
  dbLookEx_ClassID->SetKeyField("CLASS_ID");
  dbLookEx_ClassID->SetListField("NAME");
  dbLookEx_ClassID->SetListSource(dsCr_Class);
  dbEdtEx_Charge->SetDataSource(dsCw_Charge);
  dbEdtEx_Charge->SetDataField("CHARGE");
  dbNav_Charge->SetDataSource(dsCw_Charge);

  OnShow = [this](TObject* s) { FormShow(s); };
  OnCloseQuery = [this](TObject* s, bool& canClose) { FormCloseQuery(s, canClose); };
  OnHide = [this](TObject* s) { FormHide(s); };
}

TChargeForm::~TChargeForm() {
  // Only the registered form clears the global pointer; destroying another instance leaves it
  // alone.
  if (ChargeForm == this) ChargeForm = nullptr;
}

void TChargeForm::FormShow(TObject*) {
  // The class list opens first, so that the combo can find a name for the first charge row as soon
  // as it arrives.
  DbModule->sqlCr_Class->Open();
  DbModule->sqlCw_Charge->Open();
}

void TChargeForm::FormCloseQuery(TObject*, bool& canClose) {
  canClose = formparts::CheckNotEditing(DbModule->sqlCw_Charge);
}

void TChargeForm::FormHide(TObject*) {
  // An edit or insert not yet posted is dropped before the dataset closes. The class list closes
  // last, the reverse of FormShow.
  DbModule->sqlCw_Charge->Cancel();
  DbModule->sqlCw_Charge->Close();
  DbModule->sqlCr_Class->Close();
  TCustomForm* jobForm = OtherForm("TProductForm");
  TVARURUQuery* jobs = DbModule->sqlPw_Product;
  // The job's key can be read only from an open dataset with a current row, hence the Active and
  // IsEmpty tests ahead of FieldByName. Locating the row's own key keeps the user on the same job.
  if (jobForm != nullptr && jobForm->Visible() && jobs->Active() && !jobs->IsEmpty())
    jobs->Locate("PRODUCT_ID", jobs->FieldByName("PRODUCT_ID")->Value(), {});
}

void TChargeForm::dsCw_ChargeStateChange(TObject*) {
  const TDataSetState state = DbModule->sqlCw_Charge->State();
  // Deleting is possible only while browsing, so the button is off during an edit or insert and
  // also while the query is closed.
  btn_Delete->SetEnabled(state == dsBrowse);
  // A new row needs a class to be picked, so the combo comes forward even when the insert began on
  // the human-work row. dsCw_ChargeDataChange cannot do this, as it returns early outside
  // browsing.
  if (state == dsInsert) {
    dbLookEx_ClassID->SetVisible(true);
    edt_Man->SetVisible(false);
  }
}

void TChargeForm::dsCw_ChargeDataChange(TObject*, TField*) {
  TVARURUQuery* charges = DbModule->sqlCw_Charge;
  // Outside browsing the controls stay as they are: an edit of the human-work row keeps its fixed
  // text, and an insert keeps the combo.
  if (charges->State() != dsBrowse) return;
  // IsEmpty is tested first so that no field is read without a row; an empty table therefore shows
  // the combo.
  const bool manWork = !charges->IsEmpty() && charges->FieldByName("CHARGE_ID")->AsInteger() == kManWorkId;
  dbLookEx_ClassID->SetVisible(!manWork);
  edt_Man->SetVisible(manWork);
  lbl_RecCount->SetCaption(formparts::PositionText(charges));
}

void TChargeForm::btn_DeleteClick(TObject*) {
  TVARURUQuery* charges = DbModule->sqlCw_Charge;
  if (charges->IsEmpty()) return;
  // The row is recognised by its key, not by which control is visible, so the protection does not
  // depend on the display code.
  if (charges->FieldByName("CHARGE_ID")->AsInteger() == kManWorkId) {
    MessageBox(kMsgManWorkUndeletable, kCapCaution, MB_OK | MB_ICONWARNING);
    return;
  }
  if (!formparts::AskDeleteShown()) return;
  // Built only after the question is answered, so the busy scope covers the deletion and not the
  // wait for the user.
  TBusyScope busy(nullptr);
  charges->Delete();
}

bool AddChargeFormCreator(std::vector<TFormCreator>& list) {
  return SetFormCreator(list, "TChargeForm", [](TApplication& app) -> TCustomForm* {
    app.CreateForm(ChargeForm);
    return ChargeForm;
  });
}
