// TMasterForm: the name-table editor's controls and configuration, the worker rename that
// rewrites the daily reports with the worker row, the machine-class checks and the reference
// check before a delete.
#include "app/MasterForm.h"

#include <exception>
#include <memory>

#include "app/Module.h"
#include "app/ProductFormBuild.h"
#include "app/ProductFormTexts.h"
#include "app/WorkDailyBusy.h"
#include "app/WorkDailyTexts.h"
#include "controls/DBCtrlsEx.h"
#include "controls/DBGridEx.h"
#include "data/VaruruDatabase.h"
#include "data/VaruruEngine.h"
#include "data/VaruruQuery.h"
#include "data/VaruruTable.h"
#include "engine/core/EngineErrors.h"
#include "platform/classlib/AppHooks.h"
#include "platform/classlib/StringList.h"
#include "platform/dataset/DataSource.h"
#include "platform/dataset/FieldTypes.h"
#include "platform/gui/DBCtrls.h"
#include "platform/gui/Dialogs.h"
#include "platform/gui/StdButtons.h"
#include "platform/gui/StdLabels.h"

// Points to the form that AddMasterFormCreator's function creates; the destructor clears it only
// while it still points to the object being destroyed.
TMasterForm* MasterForm = nullptr;

using formparts::Box;
using formparts::MakeLabel;

namespace {

constexpr char kShimeiTable[] = "WORK_SHIMEI_TBL";
constexpr char kClassTable[] = "WORK_CLASS_TBL";

// One row for each table the form can edit; ConfigureFor copies it into the form. The key does
// double duty: it names the id column of the table itself and, for customers and machine models,
// the column of WORK_PRODUCT_TBL that CheckNotUsed searches.
struct TMasterConfig {
  const char* table;
  const char* sql;
  const char* nameLabel;
  const char* liveCaption;
  const char* caption;
  const char* key;
};

const TMasterConfig kConfigs[] = {
    {kShimeiTable, "SELECT * FROM WORK_SHIMEI_TBL ORDER BY NAME", kLblShimeiName, kChkShimeiLive, kCapShimeiForm,
     "SHIMEI_ID"},
    {kClassTable, "SELECT * FROM WORK_CLASS_TBL ORDER BY NAME", kLblClassName, kChkClassLive, kCapClassForm,
     "CLASS_ID"},
    {"WORK_CUSTOMER_TBL", "SELECT * FROM WORK_CUSTOMER_TBL ORDER BY NAME", kLblCustomerName, kChkCustomerLive,
     kCapCustomerForm, "CUSTOMER_ID"},
    {"WORK_MACHINE_TBL", "SELECT * FROM WORK_MACHINE_TBL ORDER BY NAME", kLblMachineName, kChkMachineLive,
     kCapMachineForm, "MACHINE_ID"},
};

// A temporary table of the program's database, filtered.
std::unique_ptr<TVARURUTable> OpenFiltered(const char* table, const std::string& filter) {
  // Made without an owner, so the returned pointer alone frees the table. The filter goes in as
  // text: a caller that puts a name into it must quote the name first, as ShimeiFilter does.
  auto t = std::make_unique<TVARURUTable>(nullptr);
  t->SetDatabaseName(DbModule->db_Tallybok->DatabaseName());
  t->SetTableName(table);
  t->SetFilterText(filter);
  t->SetFiltered(true);
  t->Open();
  t->First();
  return t;
}

// True when the SELECT answers a row.
bool HasRows(const std::string& sql) {
  TVARURUQuery query(nullptr);
  query.SetDatabaseName(DbModule->db_Tallybok->DatabaseName());
  query.SQL()->SetText(sql);
  query.Open();
  const bool rows = !query.IsEmpty();
  query.Close();
  return rows;
}

TDBCheckBox* MakeCheck(TComponent* owner, TWinControl* parent, const char* caption, const TRect& r) {
  auto* check = new TDBCheckBox(owner);
  check->SetBounds(r.Left, r.Top, r.Right - r.Left, r.Bottom - r.Top);
  check->SetCaption(caption);
  check->SetValueChecked("True");
  check->SetValueUnchecked("False");
  check->SetParent(parent);
  return check;
}

}  // namespace

std::string ShimeiFilter(const std::string& name) { return "SHIMEI = " + QuotedSQLText(name); }

// The class stands in the work line and the worker's name in the report above it, hence the join.
// The name is quoted; the class id is a number and needs no quoting.
std::string MachineClassUseSQL(const std::string& machineWorker, int classId) {
  return "SELECT WORK_WORK_TBL.CLASS_ID, WORK_REPORT_TBL.SHIMEI FROM WORK_WORK_TBL INNER JOIN WORK_REPORT_TBL ON "
         "(WORK_WORK_TBL.REPORT_ID = WORK_REPORT_TBL.REPORT_ID) WHERE (WORK_REPORT_TBL.SHIMEI = " +
         QuotedSQLText(machineWorker) + ") AND (WORK_WORK_TBL.CLASS_ID = " + std::to_string(classId) + ")";
}

TMasterForm::TMasterForm(TComponent* owner) : TForm(owner) {
  SetName("MasterForm");
  SetBorderStyle(bsDialog);
  SetPosition(poScreenCenter);
  Font().SetHeight(-12);
  Font().SetCharset(SHIFTJIS_CHARSET);
  SetClientWidth(460);
  SetClientHeight(400);

  // Named: the admin menu finds these two by name to set their texts for the table it opens.
  lbl_Name = MakeLabel(this, this, "", 15, 15);
  lbl_Name->SetName("lbl_Name");
  dbEdt_Name = new TDBEditEx(this);
  dbEdt_Name->SetBounds(15, 32, 200, 20);
  dbEdt_Name->SetParent(this);
  lbl_Notice = MakeLabel(this, this, kLblNameNotice, 225, 35);
  dbChk_Live = MakeCheck(this, this, "", Box(15, 62, 200, 17));
  dbChk_Live->SetName("dbChk_Live");
  dbChk_Admin = MakeCheck(this, this, kChkMachineClass, Box(15, 85, 300, 17));
  dbNav_Master = new TDBNavigator(this);
  dbNav_Master->SetBounds(15, 112, 150, 25);
  // The navigator has no delete button, so a delete goes through btn_Delete and its reference
  // check.
  dbNav_Master->SetVisibleButtons(TNavButtonSet{nbFirst, nbPrior, nbNext, nbLast, nbInsert, nbCancel});
  dbNav_Master->SetParent(this);
  lbl_RecCount = MakeLabel(this, this, "", 180, 117);
  btn_Delete = formparts::MakeButton(this, this, kBtnDelete, Box(300, 112, 140, 25));
  btn_Delete->OnClick = [this](TObject* s) { btn_DeleteClick(s); };
  dbGrdEx_Master = new TDBGridEx(this);
  dbGrdEx_Master->SetBounds(15, 150, 430, 235);
  dbGrdEx_Master->SetReadOnly(true);
  dbGrdEx_Master->SetParent(this);

  // Made after the button, the label and the grid, because the handlers below use them. The query
  // is attached before the handlers are set, so attaching it cannot call them.
  dsMw_Master = new TDataSource(this);
  dsMw_Master->SetDataSet(DbModule->sqlMw_Master);
  dsMw_Master->OnStateChange = [this](TObject* s) { dsMw_MasterStateChange(s); };
  dsMw_Master->OnDataChange = [this](TObject* s, TField* f) { dsMw_MasterDataChange(s, f); };
  dsMw_Master->OnUpdateData = [this](TObject* s) { dsMw_MasterUpdateData(s); };
  dbEdt_Name->SetDataSource(dsMw_Master);
  dbEdt_Name->SetDataField("NAME");
  dbChk_Live->SetDataSource(dsMw_Master);
  dbChk_Live->SetDataField("LIVE");
  dbChk_Admin->SetDataSource(dsMw_Master);
  dbChk_Admin->SetDataField("ADMIN");
  dbNav_Master->SetDataSource(dsMw_Master);
  dbGrdEx_Master->SetDataSource(dsMw_Master);

  // The report rewrite of a rename ends with the worker row's post.
  DbModule->sqlMw_Master->AfterPost = [this](TDataSet*) { EndRename(true); };
  // A failed post of the worker row takes the rewritten reports back with it. The action argument
  // stays as it came, so the post error itself is left to the dataset.
  DbModule->sqlMw_Master->OnPostError = [this](TDataSet*, EDatabaseError&, TDataAction&) { EndRename(false); };

  OnShow = [this](TObject* s) { FormShow(s); };
  OnCloseQuery = [this](TObject* s, bool& canClose) { FormCloseQuery(s, canClose); };
  OnHide = [this](TObject* s) { FormHide(s); };
}

TMasterForm::~TMasterForm() {
  // The query belongs to the data module and can outlive this form, while its two handlers hold
  // the form's address, so they are removed here. DbModule is null when the module was destroyed
  // first, since its destructor clears the pointer.
  if (DbModule != nullptr) {
    DbModule->sqlMw_Master->AfterPost = nullptr;
    DbModule->sqlMw_Master->OnPostError = nullptr;
  }
  if (MasterForm == this) MasterForm = nullptr;
}

// The query is closed before its SQL changes and stays closed until FormShow opens it, so
// configuring comes before showing. The table name stored here later decides which checks run
// before a post or a delete.
bool TMasterForm::ConfigureFor(const std::string& tableName) {
  for (const TMasterConfig& config : kConfigs) {
    if (tableName != config.table) continue;
    TVARURUQuery* master = DbModule->sqlMw_Master;
    master->Close();
    master->SQL()->SetText(config.sql);
    lbl_Name->SetCaption(config.nameLabel);
    dbChk_Live->SetCaption(config.liveCaption);
    SetCaption(config.caption);
    SetMasterTable(config.table);
    SetMasterKeyField(config.key);
    return true;
  }
  return false;
}

void TMasterForm::FormShow(TObject*) {
  TVARURUQuery* master = DbModule->sqlMw_Master;
  master->Open();
  // One form serves all the tables, so the ADMIN box and column are switched at each show: visible
  // for work classes, hidden for the rest. The column is looked up after Open, when the query has
  // its fields.
  const bool classes = tableName_ == kClassTable;
  dbChk_Admin->SetVisible(classes);
  if (TField* admin = master->FindField("ADMIN")) admin->SetVisible(classes);
}

void TMasterForm::FormCloseQuery(TObject*, bool& canClose) {
  canClose = formparts::CheckNotEditing(DbModule->sqlMw_Master);
}

void TMasterForm::FormHide(TObject*) {
  // A row still being edited is dropped, and the closed query is ready for the SQL of another
  // table.
  DbModule->sqlMw_Master->Cancel();
  DbModule->sqlMw_Master->Close();
}

void TMasterForm::dsMw_MasterStateChange(TObject*) {
  // While a row is edited or inserted, the grid is off so that a click cannot leave the row, and
  // the delete button cannot act on a half-entered one.
  const bool browsing = DbModule->sqlMw_Master->State() == dsBrowse;
  btn_Delete->SetEnabled(browsing);
  dbGrdEx_Master->SetEnabled(browsing);
}

void TMasterForm::dsMw_MasterDataChange(TObject*, TField*) {
  TVARURUQuery* master = DbModule->sqlMw_Master;
  // oldName_ must hold the stored name, not the text being typed, so it is taken only in browse
  // state. dsMw_MasterUpdateData later compares the new name with it, and RenameReports finds the
  // reports by it.
  if (master->State() != dsBrowse) return;
  lbl_RecCount->SetCaption(formparts::PositionText(master));
  oldName_ = master->IsEmpty() ? std::string() : master->FieldByName("NAME")->AsString();
}

void TMasterForm::dsMw_MasterUpdateData(TObject*) {
  TVARURUQuery* master = DbModule->sqlMw_Master;
  // Only a changed row is checked; an inserted one has no earlier name to replace. An exception
  // from a check or from the rewrite leaves this handler and so stops the post.
  if (master->State() != dsEdit) return;
  TBusyScope busy(nullptr);
  if (tableName_ == kShimeiTable) {
    const std::string newName = master->FieldByName("NAME")->AsString();
    if (newName != oldName_) {
      CheckNameFree(newName);
      RenameReports(newName);
    }
  }
  if (tableName_ == kClassTable && !master->FieldByName("ADMIN")->AsBoolean()) CheckMachineClassOff();
}

void TMasterForm::CheckNameFree(const std::string& newName) {
  TVARURUQuery* master = DbModule->sqlMw_Master;
  std::unique_ptr<TVARURUTable> holders = OpenFiltered(kShimeiTable, "NAME = " + QuotedSQLText(newName));
  // The row being edited does not count as a clash with itself, so holders are compared by key.
  // The check runs before the rewrite, as otherwise the reports of two workers would be mixed
  // under one name.
  const int32_t self = master->FieldByName(keyFieldName_)->AsInteger();
  for (; !holders->Eof(); holders->Next()) {
    if (holders->FieldByName(keyFieldName_)->AsInteger() != self)
      RaiseError(Engine->Handle(), VARURU_KEYVIOL, {}, {}, DbModule->db_Tallybok->DatabaseName(), kShimeiTable, {},
                 "SEC_INDEX");
  }
}

void TMasterForm::RenameReports(const std::string& newName) {
  TVARURUDatabase* db = DbModule->db_Tallybok;
  std::unique_ptr<TVARURUTable> reports = OpenFiltered("WORK_REPORT_TBL", ShimeiFilter(oldName_));
  // With no reports to rewrite, renameOpen_ stays false, so EndRename does nothing and the row is
  // posted alone.
  if (reports->IsEmpty()) return;
  // Cancel aborts the post before a transaction is begun, so neither the reports nor the worker
  // row change.
  if (MessageBox(kMsgRenameQuestion, kCapConfirm, MB_OKCANCEL | MB_ICONINFORMATION) == IDCANCEL) Abort();
  // A transaction that is already running belongs to whoever began it: the rewrite joins it, and
  // neither this method nor EndRename ends it.
  ownTransaction_ = !db->InTransaction();
  try {
    if (ownTransaction_) db->StartTransaction();
    // Each report is visited once, by its key: a row that still passed the filter after its
    // post could otherwise be met again and again.
    std::vector<Variant> ids;
    for (; !reports->Eof(); reports->Next()) ids.push_back(reports->FieldByName("REPORT_ID")->Value());
    // Without the filter, a report stays within reach of Locate although its SHIMEI no longer
    // matches the old name.
    reports->SetFiltered(false);
    for (const Variant& id : ids) {
      if (!reports->Locate("REPORT_ID", id, {})) continue;
      reports->Edit();
      reports->FieldByName("SHIMEI")->SetAsString(newName);
      // WORK_REPORT_TBL has a unique index on date and worker. If a report of the same day already
      // bears the new name, this post fails and the whole rewrite is given up.
      reports->Post();
    }
    reports->Close();
  } catch (const std::exception&) {
    // The half-edited report is dropped and the table closed before the rollback; a second failure
    // here must not keep the rollback from running.
    try {
      reports->Cancel();
      reports->Close();
    } catch (...) {  // the rollback below is what matters
    }
    if (ownTransaction_ && db->InTransaction()) db->Rollback();
    MessageBox(kMsgRenameFailed, kCapWarning, MB_OK | MB_ICONSTOP);
    Abort();
  }
  // Set only when each report found was rewritten. A transaction begun above is still open at this
  // point; AfterPost or OnPostError of the worker row ends it through EndRename.
  renameOpen_ = true;
}

void TMasterForm::EndRename(bool commit) {
  if (!renameOpen_) return;
  // Cleared before the commit or rollback, so one rewrite is ended once and later posts of other
  // rows pass through without effect.
  renameOpen_ = false;
  TVARURUDatabase* db = DbModule->db_Tallybok;
  if (!ownTransaction_ || !db->InTransaction()) return;
  if (!commit) {
    db->Rollback();
    return;
  }
  try {
    db->Commit(true);
  } catch (const std::exception&) {
    // A failed commit may leave the transaction open; it is rolled back, and the error goes on to
    // the caller after the message.
    if (db->InTransaction()) db->Rollback();
    MessageBox(kMsgRenameFailed, kCapWarning, MB_OK | MB_ICONSTOP);
    throw;
  }
  MessageBox(kMsgRenameDone, kCapConfirm, MB_OK | MB_ICONINFORMATION);
}

void TMasterForm::CheckMachineClassOff() {
  TVARURUQuery* master = DbModule->sqlMw_Master;
  const int32_t classId = master->FieldByName("CLASS_ID")->AsInteger();
  std::string machineWorker;
  {
    // Machine time is booked in the reports under the worker whose ADMIN flag is set. The inner
    // block closes this table before the queries below run.
    std::unique_ptr<TVARURUTable> machines = OpenFiltered(kShimeiTable, "ADMIN = True");
    if (!machines->IsEmpty()) machineWorker = machines->FieldByName("NAME")->AsString();
  }
  // The edit is cancelled before the box appears, so the row shows its stored values again; Abort
  // then ends the post without a second message.
  auto refuse = [master](const char* text) {
    master->Cancel();
    MessageBox(text, kCapCaution, MB_OK | MB_ICONWARNING);
    Abort();
  };
  if (HasRows(MachineClassUseSQL(machineWorker, classId))) refuse(kMsgClassUsedByReports);
  // A machine class and its rate share one number: the row of WORK_CHARGE_TBL with CHARGE_ID 3 is
  // the rate of class 3. While that row exists, the class cannot lose its flag.
  if (HasRows("SELECT * FROM WORK_CHARGE_TBL WHERE WORK_CHARGE_TBL.CHARGE_ID = " + std::to_string(classId)))
    refuse(kMsgClassUsedByCharges);
}

bool TMasterForm::CheckNotUsed() {
  TVARURUQuery* master = DbModule->sqlMw_Master;
  struct TReference {
    const char* table;
    std::string filter;
  };
  std::vector<TReference> references;
  // Reports refer to a worker by name, while work lines, charges and jobs refer by number. For a
  // customer with id 7, the last branch gives the filter "CUSTOMER_ID = 7" on WORK_PRODUCT_TBL.
  const std::string id = master->FieldByName(keyFieldName_)->AsString();
  if (tableName_ == kShimeiTable) {
    references.push_back({"WORK_REPORT_TBL", ShimeiFilter(master->FieldByName("NAME")->AsString())});
  } else if (tableName_ == kClassTable) {
    references.push_back({"WORK_WORK_TBL", "CLASS_ID = " + id});
    references.push_back({"WORK_CHARGE_TBL", "CHARGE_ID = " + id});
  } else {
    references.push_back({"WORK_PRODUCT_TBL", keyFieldName_ + " = " + id});
  }
  for (const TReference& reference : references) {
    // The first table with a matching row ends the search, so the box names one table even when
    // several refer to the row.
    if (OpenFiltered(reference.table, reference.filter)->IsEmpty()) continue;
    MessageBox(std::string(kMsgUsedInHead) + reference.table + kMsgUsedInTail, kCapCaution, MB_OK | MB_ICONWARNING);
    return false;
  }
  return true;
}

void TMasterForm::btn_DeleteClick(TObject*) {
  TVARURUQuery* master = DbModule->sqlMw_Master;
  if (master->IsEmpty()) return;
  // The worker row with ADMIN set carries the machine hours and is refused before the reference
  // check, even when no report uses it.
  if (tableName_ == kShimeiTable && master->FieldByName("ADMIN")->AsBoolean()) {
    MessageBox(kMsgMachineRowUndeletable, kCapCaution, MB_OK | MB_ICONWARNING);
    return;
  }
  TBusyScope busy(nullptr);
  if (!CheckNotUsed()) return;
  if (!formparts::AskDeleteShown()) return;
  master->Delete();
}

bool AddMasterFormCreator(std::vector<TFormCreator>& list) {
  return SetFormCreator(list, "TMasterForm", [](TApplication& app) -> TCustomForm* {
    app.CreateForm(MasterForm);
    return MasterForm;
  });
}
