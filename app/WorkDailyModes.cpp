// TWorkDailyForm: the new-entry and past modes, moving between past reports, the three
// searches, deleting the shown report and the menu buttons.
//
// In past mode the read-only list sqlDr_Report holds the browsed reports in date and worker
// order; its scroll event filters the live report query to the browsed report, so that the
// entry controls and the confirmation edit past reports as they edit a new one.
#include <exception>
#include <string>

#include "app/Module.h"
#include "app/Program.h"
#include "app/WorkDailyBusy.h"
#include "app/WorkDailyForm.h"
#include "app/WorkDailyTexts.h"
#include "controls/DBCtrlsEx.h"
#include "controls/DBDateTimeEditEx.h"
#include "controls/DBLookupEx.h"
#include "data/VaruruDatabase.h"
#include "data/VaruruQuery.h"
#include "engine/core/DateTimeTexts.h"
#include "platform/classlib/DateTime.h"
#include "platform/classlib/DateTimeText.h"
#include "platform/classlib/StringList.h"
#include "platform/gui/ExtCtrls.h"
#include "platform/gui/StdButtons.h"
#include "platform/gui/StdLists.h"

namespace {

constexpr char kReportsByIdSql[] = "SELECT * FROM WORK_REPORT_TBL ORDER BY REPORT_ID";
constexpr char kReportsSql[] = "SELECT * FROM WORK_REPORT_TBL";
constexpr char kReportListSql[] = "SELECT * FROM WORK_REPORT_TBL  ORDER BY REPORT_DATE, SHIMEI";
constexpr char kSearchHead[] = "SELECT * FROM WORK_REPORT_TBL WHERE ";
constexpr char kSearchOrder[] = " ORDER BY REPORT_DATE, SHIMEI";

void SetSql(TVARURUQuery* query, const std::string& text) {
  query->Close();
  query->SQL()->SetText(text);
}

bool IsTrue(TField* field) { return !field->IsNull() && field->AsBoolean(); }

}  // namespace

bool TWorkDailyForm::InPastMode() const { return btn_PastNew->Caption() != kModeNewEntry; }

void TWorkDailyForm::StartNewEntry() {
  TVARURUQuery* report = DbModule->sqlDw_Report;
  DbModule->sqlDr_Report->Close();
  report->Cancel();
  SetSql(report, kReportsByIdSql);
  report->SetFilterText("");
  report->Open();
  report->Append();
  SetLiveFilters(true);
  CalcTimes(true);
  SetMachineMode(true);
  DbModule->sqlDw_Work->Append();
  pnl_Search->Hide();
  report->FieldByName("REPORT_DATE")->SetAsDateTime(Date());
  btn_PastNew->SetCaption(kModeNewEntry);
}

void TWorkDailyForm::SetLiveFilters(bool live) {
  TVARURUQuery* product = DbModule->sqlDr_Product;
  TVARURUQuery* classes = DbModule->sqlDr_Class;
  TVARURUQuery* shimei = DbModule->sqlDr_Shimei;
  TVARURUQuery* state = DbModule->sqlDr_State;
  for (TVARURUQuery* list : {product, classes, shimei, state}) list->Close();
  product->SetFilterText(live ? "PRODUCT_LIVE = True" : "");
  for (TVARURUQuery* list : {classes, shimei, state}) list->SetFilterText(live ? "LIVE = True" : "");
  for (TVARURUQuery* list : {product, classes, shimei, state}) list->Open();
  // Every drop-down shows all its rows at once.
  dbLookEx_Shimei->DropDownBox().SetRows(shimei->RecordCount());
  dbLookEx_ShimeiQu->DropDownBox().SetRows(shimei->RecordCount());
  dbLookEx_State->DropDownBox().SetRows(state->RecordCount());
  SetDropDownRows(dbGrdEx_Work, "CLASS_NAME", classes->RecordCount());
  SetDropDownRows(dbGrdEx_Concrete, "PRODUCT_NAME", product->RecordCount());
}

void TWorkDailyForm::btn_PastNewClick(TObject*) {
  if (!CheckConfirmed()) return;
  TBusyScope busy(this);
  if (InPastMode()) {
    StartNewEntry();
    return;
  }
  TVARURUQuery* report = DbModule->sqlDw_Report;
  TVARURUQuery* list = DbModule->sqlDr_Report;
  report->Cancel();
  SetSql(report, kReportsSql);
  report->Open();
  SetSql(list, kReportListSql);
  list->Open();
  if (list->IsEmpty()) {
    StartNewEntry();
    MessageBox(kMsgNoPastData, kCapCaution, MB_OK | MB_ICONWARNING);
    return;
  }
  SetLiveFilters(false);
  CalcTimes(true);
  cmb_Operator->SetItemIndex(1);
  // The box shows only its list's names: clearing its text would leave the old key behind.
  dbLookEx_ShimeiQu->SetKeyValue(Null());
  dbLookEx_ShimeiQu->UpdateData();
  dbDtEx_DateQu->SetValue(Variant(Date()));
  pnl_Search->Show();
  btn_PastNew->SetCaption(kModePast);
}

bool TWorkDailyForm::ReopenReportList() {
  TVARURUQuery* list = DbModule->sqlDr_Report;
  list->Close();
  list->Open();
  if (!list->IsEmpty()) return true;
  StartNewEntry();
  MessageBox(kMsgListNowEmpty, kCapInfo, MB_OK | MB_ICONINFORMATION);
  return false;
}

void TWorkDailyForm::btn_NextClick(TObject*) {
  if (DbModule->sqlDw_Report->State() == dsInsert || !CheckConfirmed()) return;
  TBusyScope busy(this);
  if (!InPastMode()) {
    StartNewEntry();
    return;
  }
  MoveInPastList(true);
}

void TWorkDailyForm::btn_PriorClick(TObject*) {
  if (!InPastMode() || !CheckConfirmed()) return;
  TBusyScope busy(this);
  MoveInPastList(false);
}

void TWorkDailyForm::MoveInPastList(bool forward) {
  TVARURUQuery* list = DbModule->sqlDr_Report;
  if (forward) {
    list->Next();
  } else {
    list->Prior();
  }
  if (ShimeiText().empty()) {
    // The browsed report went meanwhile (deleted on another machine, say).
    list->Close();
    list->Open();
    MessageBox(kMsgReopened, kCapInfo, MB_OK | MB_ICONINFORMATION);
    if (list->IsEmpty()) {
      StartNewEntry();
      MessageBox(kMsgNoMatch, kCapInfo, MB_OK | MB_ICONINFORMATION);
    } else {
      CalcTimes(true);
    }
  } else if (forward ? list->Eof() : list->Bof()) {
    MessageBox(forward ? kMsgNoneAfter : kMsgNoneBefore, kCapCaution, MB_OK | MB_ICONWARNING);
  } else {
    CalcTimes(true);
  }
}

void TWorkDailyForm::btn_DateQuClick(TObject* sender) {
  if (!CheckConfirmed()) return;
  const bool byDate = sender != btn_ShimeiQu;
  const bool byShimei = sender != btn_DateQu;
  const std::string worker = dbLookEx_ShimeiQu->Text();
  if (byShimei && worker.empty()) {
    MessageBox(kMsgChooseShimei, kCapCaution, MB_OK | MB_ICONWARNING);
    return;
  }
  std::string where;
  if (byDate) {
    TDateTime date = 0;
    if (!TryStrToDate(dbDtEx_DateQu->Text(), date)) {
      MessageBox(kMsgBadSearchDate, kCapWarning, MB_OK | MB_ICONSTOP);
      return;
    }
    where = "REPORT_DATE " + cmb_Operator->Text() + " " + QuotedSQLText(DateToSQLText(date));
    if (byShimei) where += " AND ";
  }
  if (byShimei) where += "SHIMEI = " + QuotedSQLText(worker);

  TBusyScope busy(this);
  TVARURUQuery* list = DbModule->sqlDr_Report;
  const Variant reportId =
      list->Active() && !list->IsEmpty() ? list->FieldByName("REPORT_ID")->Value() : Variant();
  const std::string oldSql = list->SQL()->Text();
  SetSql(list, kSearchHead + where + kSearchOrder);
  try {
    list->Open();
  } catch (const std::exception&) {
    // The previous list stays when the search cannot run.
    SetSql(list, oldSql);
    list->Open();
    throw;
  }
  if (list->IsEmpty()) {
    SetSql(list, oldSql);
    list->Open();
    if (!reportId.IsNull()) list->Locate("REPORT_ID", reportId, {});
    MessageBox(kMsgNoMatch, kCapInfo, MB_OK | MB_ICONINFORMATION);
    if (list->IsEmpty()) {
      StartNewEntry();
      return;
    }
  }
  CalcTimes(true);
}

void TWorkDailyForm::btn_DeleteClick(TObject*) {
  TBusyScope busy(this);
  TVARURUQuery* report = DbModule->sqlDw_Report;
  TVARURUQuery* work = DbModule->sqlDw_Work;
  TVARURUQuery* concrete = DbModule->sqlDw_Concrete;
  TVARURUDatabase* database = DbModule->db_Tallybok;
  if (report->State() == dsInsert) {
    StartNewEntry();
    return;
  }
  if (MessageBox(kMsgDeleteQuestion, kCapConfirm, MB_OKCANCEL | MB_ICONINFORMATION) != IDOK) return;
  if (InPastMode() && MessageBox(kMsgDeletePastQuestion, kCapConfirm, MB_OKCANCEL) != IDOK) return;
  // Only a transaction begun here is rolled back: after its commit, or inside a caller's,
  // there is nothing of ours to undo.
  bool ownTransaction = false;
  try {
    if (!database->InTransaction()) {
      database->StartTransaction();
      ownTransaction = true;
    }
    concrete->Cancel();
    work->Cancel();
    report->Cancel();
    work->First();
    // Deleting the last line or split appends an empty one (the data module's delete events);
    // that unsaved row ends the loop.
    while (work->State() == dsBrowse && !work->IsEmpty()) {
      if (IsTrue(work->FieldByName("CONC_LIVE"))) {
        concrete->Cancel();
        concrete->First();
        while (concrete->State() == dsBrowse && !concrete->IsEmpty()) concrete->Delete();
      }
      work->Delete();
    }
    report->Cancel();
    report->Delete();
    database->Commit(true);
    ownTransaction = false;
    if (!InPastMode()) {
      StartNewEntry();
      return;
    }
    if (ReopenReportList()) CalcTimes(true);
  } catch (const std::exception&) {
    if (ownTransaction && database->InTransaction()) {
      try {
        database->Rollback();
      } catch (const std::exception&) {
        // The box below reports the failure; a rollback that fails too leaves the engine to
        // discard the transaction with the session.
      }
    }
    try {
      report->Cancel();
      CalcTimes(true);
    } catch (const std::exception&) {
      // The box must show whatever state the data sets are left in.
    }
    MessageBox(kMsgDeleteFailed, kCapWarning, MB_OK | MB_ICONSTOP);
  }
}

void TWorkDailyForm::btn_AdminClick(TObject*) {
  if (CheckConfirmed()) ShowOtherForm("TAdminForm");
}

void TWorkDailyForm::btn_ProductClick(TObject*) {
  if (!CheckConfirmed()) return;
  // The job list opened from the daily screen only shows: no delete, no charges.
  if (TCustomForm* jobs = OtherForm("TProductForm")) {
    for (const char* button : {"btn_Delete", "btn_Charge"}) {
      if (auto* control = dynamic_cast<TControl*>(jobs->FindComponent(button))) control->Hide();
    }
    jobs->SetCaption(kTxtJobFormReadOnly);
  }
  ShowOtherForm("TProductForm");
}

void TWorkDailyForm::btn_ExitClick(TObject*) { Close(); }
