// TWorkDailyForm: daily entry of one worker's day, the time calculation and the confirmation.
//
// A report is inserted with today's date, posted as soon as its worker is chosen and put back
// into edit state at once; while it is in edit state it needs confirmation (btn_TimeCheck
// shown, times "**:**"). Any change of a line or a split puts the report into edit state
// again. Confirmation checks the lines against their splits, totals the lines (at most 5999
// minutes) and posts the report with its overtime.
#include <algorithm>
#include <exception>
#include <string>

#include "app/Module.h"
#include "app/WorkDailyBusy.h"
#include "app/WorkDailyForm.h"
#include "app/WorkDailyTexts.h"
#include "controls/DBCtrlsEx.h"
#include "controls/DBLookupEx.h"
#include "controls/DBGridEx.h"
#include "data/VaruruQuery.h"
#include "engine/core/EngineErrors.h"
#include "platform/dataset/DataSource.h"
#include "platform/gui/ExtCtrls.h"
#include "platform/gui/Messages.h"
#include "platform/gui/StdButtons.h"
#include "platform/gui/StdLabels.h"

namespace {

bool Editing(TDataSet* dataSet) { return dataSet->State() == dsEdit || dataSet->State() == dsInsert; }

void FocusIfPossible(TWinControl* control) {
  if (control->CanFocus()) control->SetFocus();
}

}  // namespace

std::string TWorkDailyForm::ShimeiText() const {
  TVARURUQuery* report = DbModule->sqlDw_Report;
  if (!report->Active()) return "";
  return report->FieldByName("SHIMEI")->AsString();
}

bool TWorkDailyForm::ShimeiIsAdmin() {
  TVARURUQuery* shimei = DbModule->sqlDr_Shimei;
  const std::string name = ShimeiText();
  if (!shimei->Active() || name.empty() || !shimei->Locate("NAME", Variant(name), {})) return false;
  return shimei->FieldByName("ADMIN")->AsBoolean();
}

bool TWorkDailyForm::StateIsAdmin() {
  TVARURUQuery* report = DbModule->sqlDw_Report;
  TVARURUQuery* state = DbModule->sqlDr_State;
  if (!report->Active() || !state->Active()) return false;
  TField* stateId = report->FieldByName("STATE_ID");
  // An empty note, or one that the list does not hold, leaves the day an ordinary one.
  if (stateId->IsNull() || !state->Locate("STATE_ID", Variant(stateId->AsInteger()), {})) return false;
  return state->FieldByName("ADMIN")->AsBoolean();
}

void TWorkDailyForm::dbDtEx_DateKeyPress(TObject* sender, char& key) {
  if (key != '\r') return;
  key = 0;
  if (auto* control = dynamic_cast<TWinControl*>(sender)) SelectNext(control, true, true);
}

void TWorkDailyForm::dbDtEx_DateKeyDown(TObject* sender, uint16_t& key, TShiftState) {
  if (key == VK_UP || key == VK_DOWN) key = 0;
  if (key == VK_DELETE && sender != dbLookEx_State) key = 0;
}

void TWorkDailyForm::dbLookEx_ShimeiChange(TObject* sender) {
  // A post refused for a missing date moves the focus to the date edit, and the worker box
  // left that way calls again: the refusal is answered once, by the outer call.
  if (storingReport_) return;
  TVARURUQuery* report = DbModule->sqlDw_Report;
  // While the list is open the typed letters are still searching it ("0" stands on the first
  // worker on the way to "02"): the report is stored once the pick is made, when the list
  // closes or the box is left, not for a worker the user only passed.
  if (sender == dbLookEx_Shimei && dbLookEx_Shimei->ListVisible()) return;
  // The box's pick reaches the field only when the box is left; the report is stored now.
  if (sender == dbLookEx_Shimei && report->State() == dsInsert) {
    const Variant& key = dbLookEx_Shimei->KeyValue();
    if (!key.IsNull() && key.AsString() != ShimeiText()) report->FieldByName("SHIMEI")->SetAsString(key.AsString());
  }
  if (report->State() == dsInsert && !ShimeiText().empty()) {
    TBusyScope busy(this);
    try {
      TFlagScopeEx storing(storingReport_);
      report->Post();
      report->Edit();
    } catch (const std::exception&) {
      StartNewEntry();
      MessageBox(kMsgDateOrShimei, kCapWarning, MB_OK | MB_ICONSTOP);
      return;
    }
    TVARURUQuery* work = DbModule->sqlDw_Work;
    work->SetFilterText("REPORT_ID = " + report->FieldByName("REPORT_ID")->AsString());
    work->Append();
  }
  if (report->State() == dsEdit) SetMachineMode(!ShimeiIsAdmin());
}

void TWorkDailyForm::dsDw_ReportStateChange(TObject*) {
  if (DbModule->sqlDw_Report->State() == dsEdit) CalcTimes(false);
}

void TWorkDailyForm::dsDw_ReportDataChange(TObject*, TField* field) {
  TVARURUQuery* report = DbModule->sqlDw_Report;
  if (field == nullptr && report->Active()) {
    // As the lookup combo boxes do: their lists stand on the row of the shown key.
    if (DbModule->sqlDr_Shimei->Active() && !ShimeiText().empty())
      DbModule->sqlDr_Shimei->Locate("NAME", Variant(ShimeiText()), {});
    TField* stateId = report->FieldByName("STATE_ID");
    if (DbModule->sqlDr_State->Active() && !stateId->IsNull())
      DbModule->sqlDr_State->Locate("STATE_ID", Variant(stateId->AsInteger()), {});
  }
  TVARURUQuery* list = DbModule->sqlDr_Report;
  if (report->State() == dsBrowse && list->Active())
    lbl_RecCount->SetCaption(std::to_string(list->RecNo()) + " / " + std::to_string(list->RecordCount()));
}

namespace {

// The engine's refusal of an edit whose row another user changed since it was read.
bool ChangedElsewhere(const EDatabaseError& error) {
  const auto* engine = dynamic_cast<const EVARURUEngineError*>(&error);
  return engine != nullptr && engine->ErrorCode == VARURU_KEYORRECDELETED;
}

}  // namespace

void TWorkDailyForm::ReportEditError(TDataSet* dataSet, EDatabaseError& error, TDataAction& action) {
  // The report is put into edit state behind the user's back (a line changed, a confirmation):
  // it is read anew once and edited as stored, so that nothing is left unconfirmed and the
  // confirmation works on what the other machine stored. A report deleted meanwhile fails.
  if (!ChangedElsewhere(error) || reportReread_) {
    reportReread_ = false;
    return;
  }
  const int32_t id = dataSet->FieldByName("REPORT_ID")->AsInteger();
  dataSet->Refresh();
  if (dataSet->IsEmpty() || dataSet->FieldByName("REPORT_ID")->AsInteger() != id) return;
  reportReread_ = true;
  action = daRetry;
}

void TWorkDailyForm::RowEditError(TDataSet* dataSet, EDatabaseError& error, TDataAction& action) {
  // The user was changing what the other machine replaced: show its values and let the user
  // decide again.
  if (!ChangedElsewhere(error)) return;
  dataSet->Refresh();
  action = daAbort;
  MessageBox(kMsgChangedElsewhere, kCapCaution, MB_OK | MB_ICONWARNING);
}

void TWorkDailyForm::dsDw_WorkStateChange(TObject*) {
  if (DbModule->sqlDw_Work->State() == dsEdit) DbModule->sqlDw_Report->Edit();
}

void TWorkDailyForm::dsDw_ConcreteStateChange(TObject*) {
  if (DbModule->sqlDw_Concrete->State() == dsEdit) DbModule->sqlDw_Report->Edit();
}

void TWorkDailyForm::dbGrdEx_WorkEnter(TObject*) {
  if (!ShimeiText().empty()) return;
  FocusIfPossible(dbLookEx_Shimei);
  DbModule->sqlDw_Work->Append();
  MessageBox(kMsgChooseShimeiFirst, kCapCaution, MB_OK | MB_ICONWARNING);
}

void TWorkDailyForm::dbGrdEx_WorkExit(TObject*) {
  TVARURUQuery* work = DbModule->sqlDw_Work;
  if (Editing(work) && work->FieldByName("CLASS_NAME")->AsString().empty()) work->Cancel();
}

void TWorkDailyForm::dbGrdEx_WorkColumns3UpdateData(TObject*, std::string&, Variant&, bool&, bool&) {
  TVARURUQuery* work = DbModule->sqlDw_Work;
  if (work->State() != dsInsert) return;
  TVARURUQuery* report = DbModule->sqlDw_Report;
  work->FieldByName("REPORT_ID")->SetAsInteger(report->FieldByName("REPORT_ID")->AsInteger());
  report->Edit();
}

void TWorkDailyForm::NewRowKeyChanged(TObject* sender, TField* field) {
  // Writing the owner's id changes the row again (its lookup field is worked out anew).
  if (field == nullptr || inKeyChange_) return;
  TFlagScopeEx scope(inKeyChange_);
  const std::string& name = field->FieldName();
  std::string text;
  Variant value = field->Value();
  bool useText = false;
  bool handled = false;
  if (sender == dsDw_Work && (name == "CLASS_ID" || name == "CLASS_NAME")) {
    dbGrdEx_WorkColumns3UpdateData(sender, text, value, useText, handled);
  } else if (sender == dsDw_Concrete && (name == "PRODUCT_ID" || name == "PRODUCT_NAME")) {
    dbGrdEx_ConcreteColumns3UpdateData(sender, text, value, useText, handled);
  }
}

void TWorkDailyForm::dbGrdEx_WorkColumns5UpdateData(TObject*, std::string&, Variant& value, bool&, bool&) {
  TVARURUQuery* work = DbModule->sqlDw_Work;
  TVARURUQuery* concrete = DbModule->sqlDw_Concrete;
  if (work->FieldByName("CLASS_NAME")->AsString().empty()) value = Variant(false);
  if (!value.IsNull() && value.AsBoolean()) {
    concrete->Append();
    pnl_Concrete->Show();
    return;
  }
  // A line keeps its tick while splits remain under it.
  if (concrete->Active() && concrete->RecordCount() > 0) {
    value = Variant(true);
  } else {
    pnl_Concrete->Hide();
  }
}

void TWorkDailyForm::dbGrdEx_ConcreteEnter(TObject*) {
  TVARURUQuery* work = DbModule->sqlDw_Work;
  TVARURUQuery* concrete = DbModule->sqlDw_Concrete;
  TField* concLive = work->FieldByName("CONC_LIVE");
  if (concLive->IsNull() || !concLive->AsBoolean()) {
    concrete->Cancel();
    pnl_Concrete->Hide();
    return;
  }
  if (!Editing(work)) return;
  const std::string className = work->FieldByName("CLASS_NAME")->AsString();
  try {
    work->Post();
  } catch (const std::exception&) {
    FocusIfPossible(dbGrdEx_Work);
    concrete->Append();
    MessageBox(kMsgWorkLineSuspect, kCapWarning, MB_OK | MB_ICONSTOP);
    return;
  }
  // The post may have moved the cursor; the class is unique within the report.
  TVARURUQuery* classes = DbModule->sqlDr_Class;
  if (classes->Locate("NAME", Variant(className), {}))
    work->Locate("CLASS_ID", Variant(classes->FieldByName("CLASS_ID")->AsInteger()), {});
  concrete->SetFilterText("WORK_ID = " + work->FieldByName("WORK_ID")->AsString());
  concrete->Append();
}

void TWorkDailyForm::dbGrdEx_ConcreteExit(TObject*) {
  TVARURUQuery* concrete = DbModule->sqlDw_Concrete;
  if (!Editing(concrete)) return;
  try {
    concrete->Post();
  } catch (const std::exception&) {
    // A split that cannot be stored is dropped without a word; confirmation checks the rest.
    concrete->Cancel();
  }
}

void TWorkDailyForm::dbGrdEx_ConcreteColumns3UpdateData(TObject*, std::string&, Variant&, bool&, bool&) {
  TVARURUQuery* concrete = DbModule->sqlDw_Concrete;
  if (concrete->State() != dsInsert) return;
  concrete->FieldByName("WORK_ID")->SetAsInteger(DbModule->sqlDw_Work->FieldByName("WORK_ID")->AsInteger());
  DbModule->sqlDw_Report->Edit();
}

bool TWorkDailyForm::CheckConfirmed() {
  if (!btn_TimeCheck->Visible()) return true;
  MessageBox(kMsgConfirmFirst, kCapCaution, MB_OK | MB_ICONWARNING);
  return false;
}

bool TWorkDailyForm::CalcTimes(bool show) {
  if (!show) {
    stxt_WorkTime->SetCaption("**:**");
    stxt_OverTime->SetCaption("**:**");
    lbl_WorkMinu->SetCaption("*");
    lbl_OverMinu->SetCaption("*");
    btn_TimeCheck->Show();
    lbl_ConstTime->Show();
    return true;
  }
  TVARURUQuery* report = DbModule->sqlDw_Report;
  // A report still being inserted has no stored lines: summing them would only walk the
  // filtered line query, which costs a pass over every line of the database.
  const int32_t total = report->State() == dsInsert ? 0 : DbModule->SumField(DbModule->sqlDw_Work, "WORK_TIME");
  if (total > 5999) {
    MessageBox(kMsgTotalOver5999, kCapCaution, MB_OK | MB_ICONWARNING);
    return false;
  }
  stxt_WorkTime->SetCaption(TDbModule::MinutesToHHMM(total));
  lbl_WorkMinu->SetCaption(std::to_string(total));
  int32_t over = 0;
  if (report->State() != dsBrowse) {
    over = OverTimeOf(total, constTime_, StateIsAdmin());
  } else {
    over = report->FieldByName("OVER_TIME")->AsInteger();
  }
  stxt_OverTime->SetCaption(TDbModule::MinutesToHHMM(over));
  lbl_OverMinu->SetCaption(std::to_string(over));
  btn_TimeCheck->Hide();
  lbl_ConstTime->Hide();
  return true;
}

TWorkDailyForm::TLineCheck TWorkDailyForm::CheckWorkLines() {
  TVARURUQuery* work = DbModule->sqlDw_Work;
  TVARURUQuery* concrete = DbModule->sqlDw_Concrete;
  work->First();
  if (work->IsEmpty()) {
    work->Append();
    if (MessageBox(kMsgEnterWorkLines, kCapCaution, MB_OKCANCEL | MB_ICONWARNING) == IDCANCEL) {
      TVARURUQuery* report = DbModule->sqlDw_Report;
      report->Cancel();
      report->Delete();
      StartNewEntry();
    }
    return TLineCheck::Stop;
  }
  while (!work->Eof()) {
    // Possible in machine mode, where the class list holds machine classes only.
    if (work->FieldByName("CLASS_NAME")->AsString().empty()) {
      MessageBox(kMsgNonMachineClass, kCapCaution, MB_OK | MB_ICONWARNING);
      return TLineCheck::Stop;
    }
    TField* concLive = work->FieldByName("CONC_LIVE");
    if (!concLive->IsNull() && concLive->AsBoolean()) {
      if (concrete->RecordCount() == 0) {
        // Posted by the move to the next line.
        work->Edit();
        concLive->SetAsBoolean(false);
      } else if (DbModule->SumField(concrete, "CONCRETE_TIME") > work->FieldByName("WORK_TIME")->AsInteger()) {
        MessageBox(kMsgSplitsAboveLine, kCapCaution, MB_OK | MB_ICONWARNING);
        return TLineCheck::Stop;
      }
    }
    work->Next();
  }
  return TLineCheck::Ok;
}

void TWorkDailyForm::btn_TimeCheckClick(TObject*) {
  TBusyScope busy(this);
  TVARURUQuery* report = DbModule->sqlDw_Report;
  try {
    DbModule->sqlDw_Concrete->First();
  } catch (const std::exception&) {
    pnl_Concrete->Show();
    FocusIfPossible(dbGrdEx_Concrete);
    MessageBox(std::string(kTxtConcretePrefix) + kMsgBadInput, kCapCaution, MB_OK | MB_ICONWARNING);
    return;
  }
  try {
    if (CheckWorkLines() == TLineCheck::Stop) return;
  } catch (const std::exception&) {
    FocusIfPossible(dbGrdEx_Work);
    MessageBox(std::string(kTxtWorkPrefix) + kMsgBadInput, kCapCaution, MB_OK | MB_ICONWARNING);
    return;
  }
  try {
    report->Edit();
    if (!CalcTimes(true)) {
      CalcTimes(false);
      return;
    }
    if (pnl_Calc->Visible()) {
      report->FieldByName("OVER_TIME")->SetAsInteger(std::stoi(lbl_OverMinu->Caption()));
    } else {
      report->FieldByName("OVER_TIME")->SetAsInteger(0);
      report->FieldByName("STATE_ID")->Clear();
    }
    report->Post();
  } catch (const std::exception&) {
    CalcTimes(false);
    MessageBox(kMsgDateOrShimei, kCapWarning, MB_OK | MB_ICONSTOP);
    return;
  }
  if (!InPastMode()) return;
  TVARURUQuery* list = DbModule->sqlDr_Report;
  const Variant reportId = list->FieldByName("REPORT_ID")->Value();
  if (ReopenReportList()) list->Locate("REPORT_ID", reportId, {});
}

void TWorkDailyForm::SetMachineMode(bool person) {
  TVARURUQuery* classes = DbModule->sqlDr_Class;
  classes->Close();
  lbl_State->SetVisible(person);
  dbLookEx_State->SetVisible(person);
  pnl_Calc->SetVisible(person);
  if (person) {
    classes->SetFilterText(InPastMode() ? "" : "LIVE = True");
  } else {
    classes->SetFilterText(InPastMode() ? "ADMIN = True" : "(LIVE = True) and (ADMIN = True)");
  }
  classes->Open();
  SetDropDownRows(dbGrdEx_Work, "CLASS_NAME", classes->RecordCount());
}

void TWorkDailyForm::SetDropDownRows(TDBGridEx* grid, const std::string& field, int rows) {
  for (int i = 0; i < grid->Columns()->Count(); ++i) {
    TColumnEx* column = grid->Columns()->Items(i);
    if (column->FieldName() == field) column->SetDropDownRows(static_cast<uint32_t>(std::max(rows, 0)));
  }
}

void TWorkDailyForm::ShowConcretePanel(bool visible) { pnl_Concrete->SetVisible(visible); }
