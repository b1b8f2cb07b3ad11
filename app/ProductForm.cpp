// TProductForm: the job window's controls, its opening, the current/finished switch, the
// search, the delete and the display of the per-job totals.
#include "app/ProductForm.h"

#include <exception>
#include <memory>
#include <optional>
#include <tuple>

#include "app/Module.h"
#include "app/ProductFormBuild.h"
#include "app/ProductFormTexts.h"
#include "app/WorkDailyBusy.h"
#include "app/WorkDailyTexts.h"
#include "controls/DBCtrlsEx.h"
#include "controls/DBDateTimeEditEx.h"
#include "controls/DBGridEx.h"
#include "controls/DBLookupEx.h"
#include "data/VaruruQuery.h"
#include "data/VaruruTable.h"
#include "engine/core/DateTimeTexts.h"
#include "platform/classlib/DateTimeText.h"
#include "platform/classlib/StringList.h"
#include "platform/dataset/DataSource.h"
#include "platform/dataset/FieldTypes.h"
#include "platform/gui/Buttons.h"
#include "platform/gui/DBCtrls.h"
#include "platform/gui/Dialogs.h"
#include "platform/gui/ExtCtrls.h"
#include "platform/gui/Keyboard.h"
#include "platform/gui/StdButtons.h"
#include "platform/gui/StdCtrls.h"
#include "platform/gui/StdLabels.h"
#include "platform/text/Cp932.h"

// Runs the job window: one query, sqlPw_Product, holds the editable job list, and a twin with the
// same SQL, sqlPr_Product, serves the position display. A move in the editable list raises its
// data source's change event, which reopens the twin and hides the worker panel, while the data
// module hands the totals back through a callback. The current/finished switch and the search work
// by giving both queries new SQL. The caption of btn_PastNow is the record of which list is shown,
// and actions that would leave or replace the list first ask CheckNotEditing.
TProductForm* ProductForm = nullptr;

using formparts::Box;
using formparts::MakeButton;
using formparts::MakeLabel;
using formparts::MakePanel;
using formparts::MakeSunkenText;

namespace {

// A TColor holds its bytes as blue, green, red, so 0xF0CAA6 is red A6, green CA, blue F0, a light
// blue; read as an RGB value it would come out sandy.
constexpr TColor kSkyBlue = static_cast<TColor>(0xF0CAA6);
constexpr TColor kTeal = static_cast<TColor>(0x808000);
// What an unset date edit shows.
constexpr char kEmptyDateMask[] = "    /  /  ";
// Ends right after "= " so that the True or False of the three statement builders can follow
// directly; the order clause brings its own leading blank.
const char kJobsHead[] = "SELECT * FROM WORK_PRODUCT_TBL WHERE PRODUCT_LIVE = ";
const char kJobsOrder[] = " ORDER BY PRODUCT_NAME";

// The result columns of the two grids (the data module's aliases).
const char* const kColWorkerName = mbcs::Cp932Text("作業者名");
// These texts must equal the column aliases of the extract queries letter for letter, since the
// grids find their fields by them.
const char* const kColWorkTime = mbcs::Cp932Text("作業時間");
const char* const kColMachineName = mbcs::Cp932Text("機械名称");
const char* const kColRunTime = mbcs::Cp932Text("稼働時間");

// Leaves the query closed with the new text. The caller opens it, which gives room to set things
// such as the read-only mode in between.
void SetSql(TVARURUQuery* query, const std::string& sql) {
  query->Close();
  query->SQL()->SetText(sql);
}

// Columns are numbered in the order of these calls, and ShowJobTotals addresses the footers by
// that number.
TColumnEx* AddColumn(TDBGridEx* grid, const char* field, int32_t width) {
  TColumnEx* column = grid->Columns()->Add();
  column->SetFieldName(field);
  column->SetWidth(width);
  return column;
}

// The index must be that of a column already added. The footer shows the given text itself; the
// grid sums nothing.
void SetStaticFooter(TDBGridEx* grid, int index, const std::string& text) {
  TColumnFooterEx* footer = grid->Columns()->Items(index)->Footer();
  footer->SetValueType(fvtStaticText);
  footer->SetValue(text);
}

// A date edit's value as a date: unset (empty mask) gives nothing and true; a text that does
// not read as a date gives false.
bool ReadDateEdit(TDBDateTimeEditEx* edit, std::optional<TDateTime>& date) {
  // Emptied first, so that a date left from an earlier call cannot pass for this edit's value on
  // the early returns.
  date.reset();
  const std::string text = edit->Text();
  // The mask counts as empty too: an untouched edit returns its blanks and slashes, which would
  // otherwise fail as a bad date.
  if (text == kEmptyDateMask || text.empty()) return true;
  TDateTime value = 0;
  if (!TryStrToDate(text, value)) return false;
  date = value;
  return true;
}

}  // namespace

// Yields "... PRODUCT_LIVE = True  ORDER BY PRODUCT_NAME"; the doubled blank means nothing to SQL.
std::string CurrentJobsSQL() { return std::string(kJobsHead) + "True " + kJobsOrder; }
std::string FinishedJobsSQL() { return std::string(kJobsHead) + "False " + kJobsOrder; }
// The conditions go between the live test and the ORDER BY, so each must begin with " AND "; an
// empty string gives the plain list of finished jobs. A search therefore covers finished jobs
// only.
std::string SearchedJobsSQL(const std::string& conditions) {
  return std::string(kJobsHead) + "False " + conditions + kJobsOrder;
}
// Matches the part anywhere in the field: for PRODUCT_NOTE and "abc" the pattern is %abc%. The
// percent signs go on before quoting, so that they end up inside the SQL literal.
std::string LikeCondition(const std::string& field, const std::string& part) {
  return " AND " + field + " LIKE " + QuotedSQLText("%" + part + "%");
}

// DbModule must already exist, since its queries are bound and hooked here. The controls are built
// before BindDataSources, which dereferences them.
TProductForm::TProductForm(TComponent* owner) : TForm(owner) {
  SetName("ProductForm");
  SetCaption(kCapJobForm);
  SetBorderStyle(bsDialog);
  SetBorderIcons(TBorderIcons{biSystemMenu, biMinimize});
  SetPosition(poScreenCenter);
  SetColor(kSkyBlue);
  Font().SetHeight(-12);
  Font().SetCharset(SHIFTJIS_CHARSET);
  SetClientWidth(742);
  SetClientHeight(496);
  BuildControls();
  BindDataSources();
  // The callback captures this form, so the destructor has to take it out of the data module
  // again.
  DbModule->OnJobTotals = [this](const TJobTotals& totals) { ShowJobTotals(totals); };
  // A changed price changes the profit: a posted job is computed again.
  DbModule->sqlPw_Product->AfterPost = [](TDataSet* d) { DbModule->sqlPw_ProductAfterScroll(d); };
  OnShow = [this](TObject* s) { FormShow(s); };
  OnPaint = [this](TObject* s) { FormPaint(s); };
  OnCloseQuery = [this](TObject* s, bool& canClose) { FormCloseQuery(s, canClose); };
  OnClose = [this](TObject* s, TCloseAction& action) { FormClose(s, action); };
  OnHide = [this](TObject* s) { FormHide(s); };
}

// Unhooks the handlers the constructor put into the data module, which could otherwise call into a
// destroyed form. The null test covers a data module that went first.
TProductForm::~TProductForm() {
  if (DbModule != nullptr) {
    DbModule->OnJobTotals = nullptr;
    DbModule->sqlPw_Product->AfterPost = nullptr;
  }
  // Cleared only when the global points to this very instance, so that destroying another instance
  // leaves it intact.
  if (ProductForm == this) ProductForm = nullptr;
}

// Creates the controls without data. Each is owned by the form, which frees it, and placed on its
// panel by SetParent.
void TProductForm::BuildControls() {
  pnl_Menu = MakePanel(this, this, Box(0, 451, 742, 45));
  pnl_Menu->SetAlign(alBottom);
  pnl_Menu->SetColor(kTeal);
  btn_Daily = MakeButton(this, pnl_Menu, kBtnDaily, Box(15, 10, 130, 25));
  btn_Daily->OnClick = [this](TObject* s) { btn_DailyClick(s); };
  btn_Admin = MakeButton(this, pnl_Menu, kBtnAdmin, Box(160, 10, 130, 25));
  btn_Admin->OnClick = [this](TObject* s) { btn_AdminClick(s); };
  btn_PastNow = MakeButton(this, pnl_Menu, kModeShowFinished, Box(305, 10, 130, 25));
  btn_PastNow->OnClick = [this](TObject* s) { btn_PastNowClick(s); };
  btn_Worker = MakeButton(this, pnl_Menu, kBtnWorker, Box(450, 10, 130, 25));
  btn_Worker->OnClick = [this](TObject* s) { btn_WorkerClick(s); };
  btn_Exit = MakeButton(this, pnl_Menu, kBtnExit, Box(595, 10, 130, 25));
  btn_Exit->OnClick = [this](TObject* s) { btn_ExitClick(s); };

  pnl_Product = MakePanel(this, this, Box(10, 10, 370, 430));
  // Rows are 30 pixels apart from 12 down, and a label sits 3 pixels below its field's top. The
  // price, row 4, has its field at 12 + 4 * 30 = 132 and its label at 135.
  int32_t top = 12;
  for (const char* caption : {kLblProductName, kLblCustomer, kLblMachine, kLblShipDate, kLblPrice, kLblNote,
                              kLblLive}) {
    MakeLabel(this, pnl_Product, caption, 10, top + 3);
    top += 30;
  }
  // Takes a row number on the same 30 pixel grid as the labels, so a new row in the caption list
  // shifts the numbers passed here and the fixed boxes of the other fields.
  auto edit = [this](int32_t row, int32_t width) {
    auto* e = new TDBEditEx(this);
    e->SetBounds(100, 12 + row * 30, width, 20);
    e->SetParent(pnl_Product);
    return e;
  };
  // Shared by the job's own combo boxes and those of the search; their key, list and data source
  // follow in BindDataSources.
  auto lookup = [this](TWinControl* parent, const TRect& r) {
    auto* l = new TDBLookupComboboxEx(this);
    l->SetBounds(r.Left, r.Top, r.Right - r.Left, r.Bottom - r.Top);
    l->SetKeyField("");
    l->SetParent(parent);
    l->DropDownBox().SetAutoDrop(true);
    return l;
  };
  auto dateEdit = [this](TWinControl* parent, const TRect& r) {
    auto* d = new TDBDateTimeEditEx(this);
    d->SetKind(dtkDateEx);
    d->SetBounds(r.Left, r.Top, r.Right - r.Left, r.Bottom - r.Top);
    d->SetParent(parent);
    return d;
  };
  dbEdtEx_ProductName = edit(0, 250);
  dbLookEx_CustomerID = lookup(pnl_Product, Box(100, 42, 250, 20));
  dbLookEx_MachineID = lookup(pnl_Product, Box(100, 72, 250, 20));
  dbDtEx_ShipDate = dateEdit(pnl_Product, Box(100, 102, 120, 20));
  dbEdtEx_ProductPrice = edit(4, 120);
  dbEdtEx_ProductNote = edit(5, 250);
  dbChk_ProductLive = new TDBCheckBox(this);
  dbChk_ProductLive->SetBounds(100, 195, 20, 17);
  dbChk_ProductLive->SetCaption("");
  dbChk_ProductLive->SetValueChecked("True");
  dbChk_ProductLive->SetValueUnchecked("False");
  dbChk_ProductLive->SetParent(pnl_Product);
  // The casts give the list a single element type, which the loop over controls of different
  // classes needs.
  for (TCustomDBEditEx* field : {static_cast<TCustomDBEditEx*>(dbEdtEx_ProductName),
                                 static_cast<TCustomDBEditEx*>(dbLookEx_CustomerID),
                                 static_cast<TCustomDBEditEx*>(dbLookEx_MachineID),
                                 static_cast<TCustomDBEditEx*>(dbDtEx_ShipDate),
                                 static_cast<TCustomDBEditEx*>(dbEdtEx_ProductPrice),
                                 static_cast<TCustomDBEditEx*>(dbEdtEx_ProductNote)}) {
    field->OnKeyPress = [this](TObject* s, char& key) { dbEdtEx_ProductNameKeyPress(s, key); };
  }
  // The lookups and the ship date also lose the keys that dbLookEx_CustomerIDKeyDown swallows; the
  // plain text edits keep them, Delete above all.
  for (TCustomDBEditEx* noStep : {static_cast<TCustomDBEditEx*>(dbLookEx_CustomerID),
                                  static_cast<TCustomDBEditEx*>(dbLookEx_MachineID),
                                  static_cast<TCustomDBEditEx*>(dbDtEx_ShipDate)}) {
    noStep->OnKeyDown = [this](TObject* s, uint16_t& key, TShiftState shift) { dbLookEx_CustomerIDKeyDown(s, key, shift); };
  }

  dbNav_Product = new TDBNavigator(this);
  dbNav_Product->SetBounds(100, 225, 150, 25);
  // Deleting is left off the navigator because it has its own button, whose handler first checks
  // that the job is not in use. nbInsert comes and goes with the list shown.
  dbNav_Product->SetVisibleButtons(TNavButtonSet{nbFirst, nbPrior, nbNext, nbLast, nbInsert, nbCancel});
  dbNav_Product->SetParent(pnl_Product);
  lbl_RecCount = MakeLabel(this, pnl_Product, "", 270, 230);

  // The totals: machine time, work time, real price, profit or loss.
  MakeLabel(this, pnl_Product, kLblMachineTime, 10, 273);
  stxt_MachineTime = MakeSunkenText(this, pnl_Product, "00:00", Box(100, 270, 80, 20));
  MakeLabel(this, pnl_Product, "(", 190, 273);
  lbl_MachineMinu = MakeLabel(this, pnl_Product, "0", 200, 273);
  MakeLabel(this, pnl_Product, kTxtMinutesTail, 250, 273);
  MakeLabel(this, pnl_Product, kLblWorkTime, 10, 303);
  stxt_WorkTime = MakeSunkenText(this, pnl_Product, "00:00", Box(100, 300, 80, 20));
  MakeLabel(this, pnl_Product, "(", 190, 303);
  lbl_WorkMinu = MakeLabel(this, pnl_Product, "0", 200, 303);
  MakeLabel(this, pnl_Product, kTxtMinutesTail, 250, 303);
  MakeLabel(this, pnl_Product, kLblRealPrice, 10, 333);
  stxt_RealPrice = MakeSunkenText(this, pnl_Product, kNotComputable, Box(100, 330, 120, 20));
  MakeLabel(this, pnl_Product, kLblProfitLoss, 10, 363);
  stxt_ProfitLoss = MakeSunkenText(this, pnl_Product, kNotComputable, Box(100, 360, 120, 20));

  btn_Delete = MakeButton(this, pnl_Product, kBtnDelete, Box(10, 395, 130, 25));
  btn_Delete->OnClick = [this](TObject* s) { btn_DeleteClick(s); };
  // Hidden until another form shows it. The visibility is more than looks: FormShow opens the jobs
  // read-only while this button is hidden.
  btn_Delete->SetVisible(false);
  btn_Charge = new TBitBtn(this);
  btn_Charge->SetCaption(kBtnCharge);
  btn_Charge->SetBounds(220, 395, 130, 25);
  btn_Charge->SetParent(pnl_Product);
  btn_Charge->OnClick = [this](TObject* s) { btn_ChargeClick(s); };
  btn_Charge->SetVisible(false);
  // The daily form and the admin menu reach these two by name.
  btn_Delete->SetName("btn_Delete");
  btn_Charge->SetName("btn_Charge");

  pnl_Search = MakePanel(this, this, Box(390, 10, 342, 430));
  pnl_Search->SetVisible(false);
  top = 12;
  for (const char* caption : {kLblNameQu, kLblCustomerQu, kLblMachineQu, kLblShipFrom, kLblShipTo, kLblNoteQu}) {
    MakeLabel(this, pnl_Search, caption, 10, top + 3);
    top += 30;
  }
  edt_ProductQu = new TEdit(this);
  edt_ProductQu->SetBounds(110, 12, 220, 20);
  edt_ProductQu->SetParent(pnl_Search);
  dbLookEx_CustomerQu = lookup(pnl_Search, Box(110, 42, 220, 20));
  dbLookEx_MachineQu = lookup(pnl_Search, Box(110, 72, 220, 20));
  dbDtEx_Ship1 = dateEdit(pnl_Search, Box(110, 102, 120, 20));
  dbDtEx_Ship2 = dateEdit(pnl_Search, Box(110, 132, 120, 20));
  edt_NoteQu = new TEdit(this);
  edt_NoteQu->SetBounds(110, 162, 220, 20);
  edt_NoteQu->SetParent(pnl_Search);
  btn_Search = MakeButton(this, pnl_Search, kBtnSearch, Box(10, 200, 200, 25));
  btn_Search->OnClick = [this](TObject* s) { btn_SearchClick(s); };
  btn_Reset = MakeButton(this, pnl_Search, kBtnReset, Box(220, 200, 110, 25));
  btn_Reset->OnClick = [this](TObject* s) { btn_ResetClick(s); };

  // Takes the same rectangle as pnl_Search. In the finished list both can be visible at once, with
  // the worker panel hidden again at the next move to another job.
  pnl_Extract = MakePanel(this, this, Box(390, 10, 342, 430));
  pnl_Extract->SetVisible(false);
  MakeLabel(this, pnl_Extract, kLblExtract1, 10, 5);
  dbGrdEx_Extract1 = formparts::MakeResultGrid(this, pnl_Extract, Box(10, 22, 320, 190));
  AddColumn(dbGrdEx_Extract1, kColWorkerName, 160);
  AddColumn(dbGrdEx_Extract1, kColWorkTime, 120);
  MakeLabel(this, pnl_Extract, kLblExtract2, 10, 220);
  dbGrdEx_Extract2 = formparts::MakeResultGrid(this, pnl_Extract, Box(10, 237, 320, 185));
  AddColumn(dbGrdEx_Extract2, kColMachineName, 160);
  AddColumn(dbGrdEx_Extract2, kColRunTime, 120);
}

// Wraps each query of the data module in a data source owned by the form, then ties the controls
// to them. The queries are not opened here; FormShow does that.
void TProductForm::BindDataSources() {
  auto source = [this](TDataSet* dataSet) {
    auto* ds = new TDataSource(this);
    ds->SetDataSet(dataSet);
    return ds;
  };
  dsPw_Product = source(DbModule->sqlPw_Product);
  dsPr_Product = source(DbModule->sqlPr_Product);
  dsPr_Customer = source(DbModule->sqlPr_Customer);
  dsPr_Machine = source(DbModule->sqlPr_Machine);
  dsPt_Extract1 = source(DbModule->sqlPt_Extract1);
  dsPt_Extract2 = source(DbModule->sqlPt_Extract2);
  // Only the editable list drives the display; the twin has no handler, so reopening it inside
  // this one does not call it again.
  dsPw_Product->OnDataChange = [this](TObject* s, TField* f) { dsPw_ProductDataChange(s, f); };

  dbEdtEx_ProductName->SetDataSource(dsPw_Product);
  dbEdtEx_ProductName->SetDataField("PRODUCT_NAME");
  // The search combos get a null data source and stay unbound: they list the same customers and
  // machines, but a choice there is held in KeyValue and writes to no job. The typed null keeps
  // the tuples of one type.
  for (auto [combo, data, key, list] :
       {std::tuple{dbLookEx_CustomerID, dsPw_Product, "CUSTOMER_ID", dsPr_Customer},
        std::tuple{dbLookEx_MachineID, dsPw_Product, "MACHINE_ID", dsPr_Machine},
        std::tuple{dbLookEx_CustomerQu, static_cast<TDataSource*>(nullptr), "CUSTOMER_ID", dsPr_Customer},
        std::tuple{dbLookEx_MachineQu, static_cast<TDataSource*>(nullptr), "MACHINE_ID", dsPr_Machine}}) {
    if (data != nullptr) {
      combo->SetDataSource(data);
      combo->SetDataField(key);
    }
    combo->SetKeyField(key);
    combo->SetListField("NAME");
    combo->SetListSource(list);
  }
  dbDtEx_ShipDate->SetDataSource(dsPw_Product);
  dbDtEx_ShipDate->SetDataField("SHIP_DATE");
  dbEdtEx_ProductPrice->SetDataSource(dsPw_Product);
  dbEdtEx_ProductPrice->SetDataField("PRODUCT_PRICE");
  dbEdtEx_ProductNote->SetDataSource(dsPw_Product);
  dbEdtEx_ProductNote->SetDataField("PRODUCT_NOTE");
  dbChk_ProductLive->SetDataSource(dsPw_Product);
  dbChk_ProductLive->SetDataField("PRODUCT_LIVE");
  dbNav_Product->SetDataSource(dsPw_Product);
  dbGrdEx_Extract1->SetDataSource(dsPt_Extract1);
  dbGrdEx_Extract2->SetDataSource(dsPt_Extract2);
}

// --- Showing, painting, closing ---

void TProductForm::FormShow(TObject*) {
  // The busy state lasts until the end of the method, also when an exception leaves it.
  TBusyScope busy(nullptr);
  auto admins = std::make_unique<TVARURUTable>(this);
  admins->SetDatabaseName(DbModule->db_Tallybok->DatabaseName());
  admins->SetTableName("WORK_SHIMEI_TBL");
  admins->SetFilterText("Admin = True");
  admins->SetFiltered(true);
  admins->Open();
  admins->First();
  const std::string adminName = admins->FieldByName("NAME")->AsString();
  admins->Close();
  // Both extract queries need this parameter before they run, so it is set ahead of opening the
  // jobs, which can lead to the totals being computed.
  for (TVARURUQuery* extract : {DbModule->sqlPt_Extract1, DbModule->sqlPt_Extract2})
    extract->ParamByName("pAdminName")->SetAsString(adminName);
  SetLookupLiveFilter(true);
  TVARURUQuery* jobs = DbModule->sqlPw_Product;
  // The twin only gets its SQL here. Opening the jobs below raises the data change that opens it,
  // so its text has to be in place first.
  SetSql(DbModule->sqlPr_Product, CurrentJobsSQL());
  SetSql(jobs, CurrentJobsSQL());
  // Set while SetSql has the query closed, so that it takes effect with the opening. A later
  // change of the Delete button's visibility counts only from the next FormShow.
  jobs->SetReadOnly(!btn_Delete->Visible());
  jobs->Open();
  // Put back because an earlier visit may have ended in the finished list, where inserting is
  // taken away.
  dbNav_Product->SetVisibleButtons(dbNav_Product->VisibleButtons() + TNavButtonSet{nbInsert});
  pnl_Search->SetVisible(false);
  pnl_Extract->SetVisible(false);
  // The caption is also the mode flag, so it must be reset along with the SQL.
  btn_PastNow->SetCaption(kModeShowFinished);
  ClearSearchFields();
}

// The other forms are hidden once this one is being drawn, not when it is asked for. It runs at
// each repaint, so what it does must bear repeating.
void TProductForm::FormPaint(TObject*) {
  DbModule->sqlDw_Report->Cancel();
  HideOtherForm("TWorkDailyForm");
  HideOtherForm("TAdminForm");
}

// A job still being edited vetoes the closing, and with it the end of the program that FormClose
// would bring.
void TProductForm::FormCloseQuery(TObject*, bool& canClose) { canClose = CheckNotEditing(); }

void TProductForm::FormClose(TObject*, TCloseAction&) {
  // The daily form is the program's main form: closing it ends the program.
  if (TCustomForm* daily = OtherForm("TWorkDailyForm")) daily->Close();
}

// Cancel comes before Close so that a half-made edit is dropped and not carried into closing.
// FormShow opens the queries afresh.
void TProductForm::FormHide(TObject*) {
  for (TVARURUQuery* query : {DbModule->sqlPt_Extract1, DbModule->sqlPt_Extract2, DbModule->sqlPw_Product}) {
    query->Cancel();
    query->Close();
  }
  for (TVARURUQuery* list : {DbModule->sqlPr_Product, DbModule->sqlPr_Customer, DbModule->sqlPr_Machine})
    list->Close();
}

// --- The current job ---

void TProductForm::dsPw_ProductDataChange(TObject*, TField*) {
  TVARURUQuery* jobs = DbModule->sqlPw_Product;
  // Events during an edit or insert are ignored, as reopening the twin at each changed field would
  // be wasted; posting or cancelling returns to browse state and refreshes.
  if (jobs->State() != dsBrowse) return;
  pnl_Extract->SetVisible(false);
  TVARURUQuery* shown = DbModule->sqlPr_Product;
  // Reopened, not just moved, so that it includes what was just posted. Locate then puts it on the
  // same job, which gives PositionText the right record.
  shown->Close();
  shown->Open();
  if (!jobs->IsEmpty()) shown->Locate("PRODUCT_ID", jobs->FieldByName("PRODUCT_ID")->Value(), {});
  lbl_RecCount->SetCaption(formparts::PositionText(shown));
  // With no job there is nothing to total, so the fields are reset here; otherwise they are filled
  // by ShowJobTotals.
  if (jobs->IsEmpty()) ShowEmptyTotals();
}

// Also closes the extract queries, so that the grids do not keep the rows of the job shown before.
void TProductForm::ShowEmptyTotals() {
  stxt_WorkTime->SetCaption("00:00");
  stxt_MachineTime->SetCaption("00:00");
  stxt_RealPrice->SetCaption(kNotComputable);
  stxt_ProfitLoss->SetCaption(kNotComputable);
  stxt_ProfitLoss->Font().SetColor(clBlack);
  lbl_WorkMinu->SetCaption("0");
  lbl_MachineMinu->SetCaption("0");
  DbModule->sqlPt_Extract1->Close();
  DbModule->sqlPt_Extract2->Close();
}

// Called by the data module with finished results. Footer 0 holds the title and footer 1 the
// minutes, matching the order in which the columns were added.
void TProductForm::ShowJobTotals(const TJobTotals& totals) {
  const std::string workMinutes = std::to_string(totals.workMinutes);
  const std::string machineMinutes = std::to_string(totals.machineMinutes);
  SetStaticFooter(dbGrdEx_Extract1, 0, kWorkTotalFooter);
  SetStaticFooter(dbGrdEx_Extract1, 1, workMinutes);
  SetStaticFooter(dbGrdEx_Extract2, 0, kMachineTotalFooter);
  SetStaticFooter(dbGrdEx_Extract2, 1, machineMinutes);
  lbl_WorkMinu->SetCaption(workMinutes);
  stxt_WorkTime->SetCaption(totals.workTime);
  lbl_MachineMinu->SetCaption(machineMinutes);
  stxt_MachineTime->SetCaption(totals.machineTime);
  stxt_RealPrice->SetCaption(totals.realPrice);
  // Set both ways, because the red of an earlier loss would otherwise stay on the next job's
  // profit.
  stxt_ProfitLoss->Font().SetColor(totals.loss ? clRed : clBlack);
  stxt_ProfitLoss->SetCaption(totals.profitLoss);
}

// --- Keys ---

void TProductForm::dbEdtEx_ProductNameKeyPress(TObject* sender, char& key) {
  if (key != '\r') return;
  // Zeroing the key keeps the Enter from the control itself, which is used here purely to move on.
  key = 0;
  // The note is the last field, so Enter there wraps round to the name; from the others it goes to
  // the next tab stop.
  if (sender == dbEdtEx_ProductNote) {
    if (dbEdtEx_ProductName->CanFocus()) dbEdtEx_ProductName->SetFocus();
  } else if (auto* control = dynamic_cast<TWinControl*>(sender)) {
    SelectNext(control, true, true);
  }
}

// Setting the key to 0 stops it before the control acts on it, so these keys neither clear nor
// step the value.
void TProductForm::dbLookEx_CustomerIDKeyDown(TObject*, uint16_t& key, TShiftState) {
  if (key == VK_DELETE || key == VK_UP || key == VK_DOWN) key = 0;
}

// --- Buttons ---

bool TProductForm::CheckNotEditing() { return formparts::CheckNotEditing(DbModule->sqlPw_Product); }

// Relies on btn_PastNow offering the other list: its caption reads kModeShowFinished exactly while
// the current jobs are shown.
bool TProductForm::ShowsFinishedJobs() const { return btn_PastNow->Caption() != kModeShowFinished; }

void TProductForm::btn_ChargeClick(TObject*) {
  if (!CheckNotEditing()) return;
  // OtherForm may give nullptr, in which case the click does nothing.
  if (TCustomForm* charges = OtherForm("TChargeForm")) charges->ShowModal();
}

void TProductForm::btn_AdminClick(TObject*) {
  if (CheckNotEditing()) ShowOtherForm("TAdminForm");
}

void TProductForm::btn_DailyClick(TObject*) {
  if (CheckNotEditing()) ShowOtherForm("TWorkDailyForm");
}

void TProductForm::btn_WorkerClick(TObject*) {
  if (CheckNotEditing()) pnl_Extract->SetVisible(true);
}

void TProductForm::btn_ExitClick(TObject*) { Close(); }

void TProductForm::btn_ResetClick(TObject*) { ClearSearchFields(); }

// With live set the lists offer only live customers and machines. Without it they hold all rows,
// so that a finished job whose customer is no longer live still finds its name.
void TProductForm::SetLookupLiveFilter(bool live) {
  TVARURUQuery* customers = DbModule->sqlPr_Customer;
  TVARURUQuery* machines = DbModule->sqlPr_Machine;
  for (TVARURUQuery* list : {customers, machines}) {
    // Closed and reopened around the filter change, so that the record counts read below belong to
    // the new filter.
    list->Close();
    list->SetFilterText(live ? "LIVE = True" : "");
    list->Open();
  }
  // Every row drops down; the combo box clamps the count to what it can show.
  dbLookEx_CustomerID->DropDownBox().SetRows(customers->RecordCount());
  dbLookEx_CustomerQu->DropDownBox().SetRows(customers->RecordCount());
  dbLookEx_MachineID->DropDownBox().SetRows(machines->RecordCount());
  dbLookEx_MachineQu->DropDownBox().SetRows(machines->RecordCount());
}

void TProductForm::ClearSearchFields() {
  edt_ProductQu->SetText("");
  edt_NoteQu->SetText("");
  // Null, not 0 or an empty text, is what SearchConditions takes as no choice.
  dbLookEx_CustomerQu->SetKeyValue(Null());
  dbLookEx_MachineQu->SetKeyValue(Null());
  dbDtEx_Ship1->SetValue(Null());
  dbDtEx_Ship2->SetValue(Null());
}

// Gives both queries the same SQL, the twin first, because opening the editable one raises the
// data change that opens the twin. Only one Open is therefore needed.
void TProductForm::ReopenLists(const std::string& sql) {
  SetSql(DbModule->sqlPr_Product, sql);
  SetSql(DbModule->sqlPw_Product, sql);
  DbModule->sqlPw_Product->Open();
}

void TProductForm::btn_PastNowClick(TObject*) {
  if (!CheckNotEditing()) return;
  TBusyScope busy(this);
  // The branch is chosen by the caption before the click, and each branch sets the caption last,
  // after the lists have opened: a failure on the way leaves the mode as it was.
  if (ShowsFinishedJobs()) {
    SetLookupLiveFilter(true);
    ReopenLists(CurrentJobsSQL());
    dbNav_Product->SetVisibleButtons(dbNav_Product->VisibleButtons() + TNavButtonSet{nbInsert});
    pnl_Search->SetVisible(false);
    btn_PastNow->SetCaption(kModeShowFinished);
  } else {
    SetLookupLiveFilter(false);
    ReopenLists(FinishedJobsSQL());
    // New jobs are entered in the current list only.
    dbNav_Product->SetVisibleButtons(dbNav_Product->VisibleButtons() - TNavButtonSet{nbInsert});
    pnl_Search->SetVisible(true);
    btn_PastNow->SetCaption(kModeShowCurrent);
  }
}

// Builds the text for SearchedJobsSQL from the filled fields. Customer 7 and machine 3 give " AND
// CUSTOMER_ID = 7 AND MACHINE_ID = 3"; with nothing filled it stays empty and all finished jobs
// match.
bool TProductForm::SearchConditions(std::string& conditions) {
  std::optional<TDateTime> from;
  std::optional<TDateTime> to;
  // Both dates are read before the text is touched, so a bad date leaves the caller's conditions
  // unchanged.
  if (!ReadDateEdit(dbDtEx_Ship1, from) || !ReadDateEdit(dbDtEx_Ship2, to)) {
    MessageBox(kMsgBadShipDate, kCapWarning, MB_OK | MB_ICONSTOP);
    return false;
  }
  conditions.clear();
  if (!edt_ProductQu->Text().empty()) conditions += LikeCondition("PRODUCT_NAME", edt_ProductQu->Text());
  if (!dbLookEx_CustomerQu->KeyValue().IsNull())
    conditions += " AND CUSTOMER_ID = " + std::to_string(dbLookEx_CustomerQu->KeyValue().AsInteger());
  if (!dbLookEx_MachineQu->KeyValue().IsNull())
    conditions += " AND MACHINE_ID = " + std::to_string(dbLookEx_MachineQu->KeyValue().AsInteger());
  // Each bound works alone and includes its own day, so the same date in both fields finds the
  // jobs of that one day.
  if (from) conditions += " AND SHIP_DATE >= " + QuotedSQLText(DateToSQLText(*from));
  if (to) conditions += " AND SHIP_DATE <= " + QuotedSQLText(DateToSQLText(*to));
  if (!edt_NoteQu->Text().empty()) conditions += LikeCondition("PRODUCT_NOTE", edt_NoteQu->Text());
  return true;
}

void TProductForm::btn_SearchClick(TObject*) {
  if (!CheckNotEditing()) return;
  std::string conditions;
  if (!SearchConditions(conditions)) return;
  TBusyScope busy(this);
  TVARURUQuery* jobs = DbModule->sqlPw_Product;
  // The current job's key is kept for the way back; Null stands for a closed or empty list.
  const Variant productId = jobs->Active() && !jobs->IsEmpty() ? jobs->FieldByName("PRODUCT_ID")->Value() : Null();
  // Taken before ReopenLists overwrites it. It may itself be an earlier search, so a failed search
  // falls back to that result and not to the full list.
  const std::string oldSql = jobs->SQL()->Text();
  try {
    ReopenLists(SearchedJobsSQL(conditions));
  } catch (const std::exception&) {
    // The previous list stays when the search cannot run.
    ReopenLists(oldSql);
    // Passed on after the list is restored, so that the error is still reported.
    throw;
  }
  if (jobs->IsEmpty()) {
    ReopenLists(oldSql);
    // Reopening starts at the first row, so the user is put back on the job they were at.
    if (!productId.IsNull()) jobs->Locate("PRODUCT_ID", productId, {});
    MessageBox(kMsgNoMatch, kCapInfo, MB_OK | MB_ICONINFORMATION);
  }
}

// Any pending edit is dropped first, which can leave the list empty when it held just an unposted
// new job; hence the empty test after Cancel.
void TProductForm::btn_DeleteClick(TObject*) {
  TVARURUQuery* jobs = DbModule->sqlPw_Product;
  jobs->Cancel();
  if (jobs->IsEmpty()) return;
  for (TVARURUQuery* extract : {DbModule->sqlPt_Extract1, DbModule->sqlPt_Extract2}) {
    // A row in either extract means that work or machine time is booked on this job, which forbids
    // deleting it. Active is tested first because ShowEmptyTotals may have closed the extract.
    if (extract->Active() && !extract->IsEmpty()) {
      MessageBox(kMsgJobInUse, kCapCaution, MB_OK | MB_ICONWARNING);
      return;
    }
  }
  if (!formparts::AskDeleteShown()) return;
  TBusyScope busy(this);
  jobs->Delete();
}

// The creator runs later, when the start-up works through its list. CreateForm stores the new form
// in ProductForm, which is then handed back.
bool AddProductFormCreator(std::vector<TFormCreator>& list) {
  return SetFormCreator(list, "TProductForm", [](TApplication& app) -> TCustomForm* {
    app.CreateForm(ProductForm);
    return ProductForm;
  });
}
