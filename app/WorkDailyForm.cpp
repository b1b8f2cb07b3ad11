// TWorkDailyForm: the form's controls, its creation (database folder, settings file, tables,
// constant time, stray table files) and its show, paint, hide and close handling.
#include "app/WorkDailyForm.h"

#include <exception>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include "app/AppPaths.h"
#include "app/Module.h"
#include "app/Pictures.h"
#include "app/ProductFormBuild.h"
#include "app/Program.h"
#include "app/RegMng.h"
#include "app/Splash.h"
#include "app/WorkDailyBusy.h"
#include "app/WorkDailyTexts.h"
#include "controls/DBCtrlsEx.h"
#include "controls/DBDateTimeEditEx.h"
#include "controls/DBGridEx.h"
#include "controls/DBLookupEx.h"
#include "data/VaruruDatabase.h"
#include "data/VaruruQuery.h"
#include "data/VaruruTable.h"
#include "platform/classlib/SysUtils.h"
#include "platform/dataset/DataSource.h"
#include "platform/dataset/FieldTypes.h"
#include "platform/gui/Buttons.h"
#include "platform/gui/Dialogs.h"
#include "platform/gui/ExtCtrls.h"
#include "platform/gui/StdButtons.h"
#include "platform/gui/StdLabels.h"
#include "platform/gui/StdLists.h"
#include "platform/os/FileSystem.h"
#include "platform/os/ProgramPath.h"
#include "platform/os/System.h"
#include "platform/text/Cp932.h"

// Filled by CreateForm in AddWorkDailyFormCreator and put back to null by the destructor.
TWorkDailyForm* WorkDailyForm = nullptr;

namespace {
using formparts::MakeLabel;

// A TColor holds blue, green, red from the high byte down: 0xF0CAA6 is blue F0, green CA, red A6.
// Written in the usual web order the colour would come out brownish.
constexpr TColor kSkyBlue = static_cast<TColor>(0xF0CAA6);
constexpr TColor kTeal = static_cast<TColor>(0x808000);

// The Japanese face names of the form (code page 932): "ＭＳ Ｐゴシック" and "ＭＳ ゴシック".
const char* const kFormFont = mbcs::Cp932Text("ＭＳ Ｐゴシック");
const char* const kEntryFont = mbcs::Cp932Text("ＭＳ ゴシック");

// A label of the entry heads: yellow, maroon bold, 98 x 15.
TLabel* MakeHeadLabel(TComponent* owner, TWinControl* parent, const char* caption, int32_t left, int32_t top) {
  // Auto-size goes off before the bounds are set, or the label would shrink to its caption; it
  // must also be opaque for the yellow to be painted.
  TLabel* label = MakeLabel(owner, parent, caption, left, top);
  label->SetAutoSize(false);
  label->SetBounds(left, top, 98, 15);
  label->SetTransparent(false);
  label->SetColor(clYellow);
  label->Font().SetColor(clMaroon);
  label->Font().SetStyle(TFontStyles{fsBold});
  return label;
}

using formparts::MakeButton;
using formparts::MakePanel;

using formparts::Box;

// A width of 0 leaves the column's own default, as the hidden id columns do. The order of the
// calls fixes the column indexes, hidden columns included.
TColumnEx* AddColumn(TDBGridEx* grid, const char* field, int32_t width, bool visible) {
  TColumnEx* column = grid->Columns()->Add();
  column->SetFieldName(field);
  if (width > 0) column->SetWidth(width);
  column->SetVisible(visible);
  return column;
}

// The process that made a temporary table file: its names are "<pid>_<thread>_<n>" followed
// by the table's extensions.
std::optional<uint32_t> TemporaryTableOwner(const std::string& name) {
  // Reads three numbers joined by underscores and returns the first: "1234_7_3.dat" gives 1234,
  // while "1234_7.dat" gives nothing because the second number is not followed by an underscore.
  size_t at = 0;
  uint64_t parts[3] = {};
  for (int part = 0; part < 3; ++part) {
    const size_t start = at;
    // At most 18 digits are taken, which always fit 64 bits. A longer run stops here on a digit
    // where a separator is expected, and the name is refused.
    while (at < name.size() && name[at] >= '0' && name[at] <= '9' && at - start < 18)
      parts[part] = parts[part] * 10 + static_cast<uint64_t>(name[at++] - '0');
    if (at == start) return std::nullopt;
    // The increment inside the test also steps over the underscore, so the next pass starts on a
    // digit.
    if (part < 2 && (at >= name.size() || name[at++] != '_')) return std::nullopt;
  }
  if (at < name.size() && name[at] != '.') return std::nullopt;
  // The range check comes before the narrowing cast: 4294967297 would otherwise turn into process
  // 1, and the file would be judged by the wrong process.
  if (parts[0] == 0 || parts[0] > std::numeric_limits<int32_t>::max()) return std::nullopt;
  return static_cast<uint32_t>(parts[0]);
}

// The folder of the program file, where stray table files are looked for.
std::string ProgramFolder() {
  // A path without a slash gives the current folder. A program directly under the root gives an
  // empty string, which still works because the caller adds "/" before the pattern.
  const std::string program = os::ProgramPath();
  const size_t slash = program.rfind('/');
  return slash == std::string::npos ? std::string(".") : program.substr(0, slash);
}

// A lookup combo box of the entry's face.
TDBLookupComboboxEx* MakeLookup(TComponent* owner, TWinControl* parent, const TRect& bounds) {
  auto* lookup = new TDBLookupComboboxEx(owner);
  lookup->SetBounds(bounds.Left, bounds.Top, bounds.Right - bounds.Left, bounds.Bottom - bounds.Top);
  lookup->Font().SetName(kEntryFont);
  lookup->SetParent(parent);
  return lookup;
}

// Its list: the rows of the source, keyed by keyField, showing NAME.
void SetLookupList(TDBLookupComboboxEx* lookup, TDataSource* list, const char* keyField) {
  // The key field must hold the same kind of value as the data field the box is bound to: the
  // worker box stores the name itself, the note box an id.
  lookup->SetListSource(list);
  lookup->SetKeyField(keyField);
  lookup->SetListField("NAME");
}

TDBGridEx* MakeGrid(TComponent* owner, TWinControl* parent, const TRect& bounds) {
  auto* grid = new TDBGridEx(owner);
  grid->SetBounds(bounds.Left, bounds.Top, bounds.Right - bounds.Left, bounds.Bottom - bounds.Top);
  // SetOptions replaces the whole set, while the extended options below are read, extended and
  // written back so that their defaults stay. With dgCancelOnExit a row that was appended but not
  // touched is dropped when the grid is left, which suits the handlers that append an empty line
  // for the user.
  grid->SetOptions(TDBGridOptions{dgEditing, dgTitles, dgIndicator, dgColumnResize, dgColLines, dgRowLines,
                                    dgTabs, dgConfirmDelete, dgCancelOnExit});
  TDBGridExOptions optionsEx = grid->OptionsEx();
  optionsEx.Include(dghEnterAsTab);
  grid->SetOptionsEx(optionsEx);
  grid->Font().SetName(kEntryFont);
  grid->SetParent(parent);
  return grid;
}

// A panel of the entry (work lines, splits): its heading, the red note that Esc cancels, and
// its grid.
void MakeEntryPanel(TWinControl* form, int32_t top, const char* heading, TPanel*& panel, TLabel*& label,
                    TLabel*& comment, TDBGridEx*& grid) {
  // The form owns every part; the panel is only the parent. The two panels stand at 120 to 275 and
  // 285 to 440, clear of the menu panel that starts at 451.
  panel = MakePanel(form, form, Box(180, top, 295, 155));
  label = MakeLabel(form, panel, heading, 5, 1);
  comment = MakeLabel(form, panel, kTxtEscCancels, 150, 1);
  comment->Font().SetColor(clRed);
  comment->Font().SetStyle(TFontStyles{fsBold});
  grid = MakeGrid(form, panel, Box(5, 15, 285, 130));
}

}  // namespace

// DbModule has to exist already, since BindDataSources reads its queries. The controls are built
// first because the binding step attaches sources to them. No table is opened here: that waits for
// FormCreate and FormShow.
TWorkDailyForm::TWorkDailyForm(TComponent* owner) : TForm(owner) {
  SetName("WorkDailyForm");
  SetCaption("Ovaret...");
  SetBorderStyle(bsDialog);
  SetBorderIcons(TBorderIcons{});
  SetPosition(poScreenCenter);
  SetColor(kSkyBlue);
  Font().SetName(kFormFont);
  Font().SetHeight(-12);
  Font().SetCharset(SHIFTJIS_CHARSET);
  SetClientWidth(742);
  SetClientHeight(496);
  RegManager = new TRegManager(this);
  RegManager->RegType = rtIni;
  // Name is what ItemByName looks for; Section and Ident say where the value stands in the
  // settings file. The file's own name is set later, at the start of FormCreate, before the first
  // read.
  for (const char* name : {"DirName", "ConstTime"}) {
    TRegItem* item = RegManager->RegItems()->Add();
    item->Name = name;
    item->Section = "Database";
    item->Ident = name;
  }
  BuildControls();
  BindDataSources();
  DbModule->SetDailyView(this);
  OnCreate = [this](TObject* s) { FormCreate(s); };
  OnShow = [this](TObject* s) { FormShow(s); };
  OnPaint = [this](TObject* s) { FormPaint(s); };
  OnHide = [this](TObject* s) { FormHide(s); };
  OnCloseQuery = [this](TObject* s, bool& canClose) { FormCloseQuery(s, canClose); };
}

TWorkDailyForm::~TWorkDailyForm() {
  // The module's queries can outlive the form, and their handlers hold this form's pointer, so
  // they are taken off here. The test covers the other order, in which the module has gone first.
  if (DbModule != nullptr) {
    DbModule->SetDailyView(nullptr);
    DbModule->sqlDw_Report->OnEditError = nullptr;
    DbModule->sqlDw_Work->OnEditError = nullptr;
    DbModule->sqlDw_Concrete->OnEditError = nullptr;
    DbModule->sqlDw_Report->AfterEdit = nullptr;
  }
  if (WorkDailyForm == this) WorkDailyForm = nullptr;
}

void TWorkDailyForm::BuildControls() {
  lbl_Date = MakeHeadLabel(this, this, kTxtDate, 185, 18);
  lbl_Shimei = MakeHeadLabel(this, this, kTxtShimei, 185, 53);
  lbl_State = MakeHeadLabel(this, this, kTxtState, 185, 88);

  dbDtEx_Date = new TDBDateTimeEditEx(this);
  dbDtEx_Date->SetBounds(285, 15, 145, 20);
  dbDtEx_Date->Font().SetName(kEntryFont);
  dbDtEx_Date->SetParent(this);
  dbLookEx_Shimei = MakeLookup(this, this, Box(285, 50, 145, 20));
  // The list opens by itself while the user types. For that reason dbLookEx_ShimeiChange ignores
  // changes made while it is open, and BindDataSources also hooks the closing of the list.
  dbLookEx_Shimei->DropDownBox().SetAutoDrop(true);
  dbLookEx_State = MakeLookup(this, this, Box(285, 85, 145, 20));

  // The three entry fields share their key handlers: Enter moves to the next control and the up
  // and down keys are swallowed. Delete is let through for the note box alone, which the handler
  // recognises by its sender. The casts give the list one common type.
  for (TCustomDBEditEx* entry : {static_cast<TCustomDBEditEx*>(dbDtEx_Date), static_cast<TCustomDBEditEx*>(dbLookEx_Shimei),
                                  static_cast<TCustomDBEditEx*>(dbLookEx_State)}) {
    entry->OnKeyPress = [this](TObject* s, char& key) { dbDtEx_DateKeyPress(s, key); };
    entry->OnKeyDown = [this](TObject* s, uint16_t& key, TShiftState shift) { dbDtEx_DateKeyDown(s, key, shift); };
  }

  MakeEntryPanel(this, 120, kTxtWorkPanel, pnl_Work, lbl_Work, lbl_Comment1, dbGrdEx_Work);
  AddColumn(dbGrdEx_Work, "WORK_ID", 0, false);
  AddColumn(dbGrdEx_Work, "CLASS_ID", 0, false);
  AddColumn(dbGrdEx_Work, "REPORT_ID", 0, false);
  // Index 3, counted from 0 with the hidden columns. Its handler, dbGrdEx_WorkColumns3UpdateData,
  // is not hooked to the column but called by NewRowKeyChanged when the class of a new row
  // changes.
  TColumnEx* className = AddColumn(dbGrdEx_Work, "CLASS_NAME", 144, true);
  className->SetDropDownWidth(200);
  className->SetAlwaysShowEditButton(true);
  className->SetAutoDropDown(true);
  TColumnEx* workTime = AddColumn(dbGrdEx_Work, "WORK_TIME", 55, true);
  workTime->Title()->SetCaption(kTxtMinutesTitle);
  workTime->Title()->SetAlignment(taCenter);
  // Index 5, the tick that a line has splits. Its handler may alter the value before it is stored:
  // a line without a class cannot be ticked, and the tick stays while splits remain.
  TColumnEx* concLive = AddColumn(dbGrdEx_Work, "CONC_LIVE", 48, true);
  concLive->OnUpdateData = [this](TObject* s, std::string& text, Variant& value, bool& useText, bool& handled) {
    dbGrdEx_WorkColumns5UpdateData(s, text, value, useText, handled);
  };
  dbGrdEx_Work->OnEnter = [this](TObject* s) { dbGrdEx_WorkEnter(s); };
  dbGrdEx_Work->OnExit = [this](TObject* s) { dbGrdEx_WorkExit(s); };

  MakeEntryPanel(this, 285, kTxtConcretePanel, pnl_Concrete, lbl_Concrete, lbl_Comment2, dbGrdEx_Concrete);
  AddColumn(dbGrdEx_Concrete, "CONCRETE_ID", 0, false);
  AddColumn(dbGrdEx_Concrete, "PRODUCT_ID", 0, false);
  AddColumn(dbGrdEx_Concrete, "WORK_ID", 0, false);
  // The cell is 144 wide, but its list shows three fields under titles, hence the drop-down of
  // 580.
  TColumnEx* productName = AddColumn(dbGrdEx_Concrete, "PRODUCT_NAME", 144, true);
  productName->SetDropDownWidth(580);
  productName->SetDropDownShowTitles(true);
  productName->SetLookupDisplayFields("PRODUCT_NAME;MACHINE_NAME;PRODUCT_NOTE");
  AddColumn(dbGrdEx_Concrete, "CONCRETE_TIME", 104, true)->Title()->SetCaption(kTxtMinutesTitle);
  dbGrdEx_Concrete->OnEnter = [this](TObject* s) { dbGrdEx_ConcreteEnter(s); };
  dbGrdEx_Concrete->OnExit = [this](TObject* s) { dbGrdEx_ConcreteExit(s); };

  // The visibility of this panel also carries the mode: SetMachineMode hides it for a machine, and
  // btn_TimeCheckClick then stores no overtime and clears the note.
  pnl_Calc = MakePanel(this, this, Box(505, 120, 230, 110));
  lbl_WorkTime = MakeHeadLabel(this, pnl_Calc, kTxtWorkTotal, 10, 10);
  stxt_WorkTime = new TStaticText(this);
  stxt_WorkTime->SetCaption("00:00");
  stxt_WorkTime->SetBounds(20, 30, 60, 20);
  stxt_WorkTime->SetParent(pnl_Calc);
  MakeLabel(this, pnl_Calc, "(", 100, 34);
  lbl_WorkMinu = MakeLabel(this, pnl_Calc, "0", 110, 34);
  MakeLabel(this, pnl_Calc, kTxtMinutesTail, 150, 34);
  lbl_OverTime = MakeHeadLabel(this, pnl_Calc, kTxtOverTotal, 10, 58);
  stxt_OverTime = new TStaticText(this);
  stxt_OverTime->SetCaption("00:00");
  stxt_OverTime->SetBounds(20, 78, 60, 20);
  stxt_OverTime->SetParent(pnl_Calc);
  MakeLabel(this, pnl_Calc, "(", 100, 82);
  // Must hold a bare number once the times are worked out, because btn_TimeCheckClick reads the
  // overtime back from this caption with std::stoi. The bracket and the unit are therefore
  // separate labels.
  lbl_OverMinu = MakeLabel(this, pnl_Calc, "0", 110, 82);
  MakeLabel(this, pnl_Calc, kTxtMinutesTail, 150, 82);

  lbl_ConstTime = MakeLabel(this, this, kTxtConstTimeInitial, 520, 240);
  lbl_ConstTime->Font().SetStyle(TFontStyles{fsBold});
  // Its visibility is the mark of an unconfirmed report: CalcTimes shows or hides it and
  // CheckConfirmed tests it. It stands on the form, not on pnl_Calc, so that a machine's report
  // can be confirmed while that panel is hidden.
  btn_TimeCheck = MakeButton(this, this, kBtnTimeCheck, Box(520, 260, 170, 25));
  btn_TimeCheck->OnClick = [this](TObject* s) { btn_TimeCheckClick(s); };
  // One pass for each arrow: false makes btn_Prior at 520, true makes btn_Next at 619.
  for (const bool next : {false, true}) {
    auto* button = new TBitBtn(this);
    button->SetCaption("");
    button->SetBounds(next ? 619 : 520, 305, 70, 70);
    PaintArrowGlyph(button->Glyph(), next);
    button->SetParent(this);
    (next ? btn_Next : btn_Prior) = button;
  }
  btn_Prior->OnClick = [this](TObject* s) { btn_PriorClick(s); };
  btn_Next->OnClick = [this](TObject* s) { btn_NextClick(s); };
  btn_Delete = MakeButton(this, this, kBtnDelete, Box(520, 395, 170, 25));
  btn_Delete->OnClick = [this](TObject* s) { btn_DeleteClick(s); };

  pnl_Search = MakePanel(this, this, Box(440, 16, 290, 90));
  pnl_Search->SetVisible(false);
  btn_DateQu = MakeButton(this, pnl_Search, kBtnDateQu, Box(5, 5, 110, 22));
  cmb_Operator = new TComboBox(this);
  cmb_Operator->SetBounds(120, 5, 45, 20);
  cmb_Operator->SetParent(pnl_Search);
  // A pure drop-down list, so that no operator outside the six can be typed; index 0 makes "=" the
  // starting choice.
  cmb_Operator->SetStyle(csDropDownList);
  for (const char* op : {"=", ">=", "<=", ">", "<", "<>"}) cmb_Operator->Items().Add(op);
  cmb_Operator->SetItemIndex(0);
  dbDtEx_DateQu = new TDBDateTimeEditEx(this);
  dbDtEx_DateQu->SetBounds(170, 5, 115, 20);
  dbDtEx_DateQu->SetParent(pnl_Search);
  btn_ShimeiQu = MakeButton(this, pnl_Search, kBtnShimeiQu, Box(5, 33, 110, 22));
  dbLookEx_ShimeiQu = MakeLookup(this, pnl_Search, Box(120, 33, 165, 20));
  dbLookEx_ShimeiQu->Font().SetName(kFormFont);
  btn_DateShimeiQu = MakeButton(this, pnl_Search, kBtnDateShimeiQu, Box(5, 61, 160, 22));
  lbl_RecCount = MakeLabel(this, pnl_Search, "", 170, 66);
  lbl_RecCount->SetAlignment(taRightJustify);
  for (TButton* search : {btn_DateQu, btn_ShimeiQu, btn_DateShimeiQu})
    search->OnClick = [this](TObject* s) { btn_DateQuClick(s); };

  pnl_Menu = MakePanel(this, this, Box(0, 451, 742, 45));
  // Aligned to the bottom edge; 451 + 45 is the client height of 496.
  pnl_Menu->SetAlign(alBottom);
  pnl_Menu->SetColor(kTeal);
  btn_Admin = MakeButton(this, pnl_Menu, kBtnAdmin, Box(29, 10, 150, 25));
  btn_Admin->OnClick = [this](TObject* s) { btn_AdminClick(s); };
  btn_Product = MakeButton(this, pnl_Menu, kBtnProduct, Box(207, 10, 150, 25));
  btn_Product->OnClick = [this](TObject* s) { btn_ProductClick(s); };
  btn_PastNew = MakeButton(this, pnl_Menu, kModeNewEntry, Box(385, 10, 150, 25));
  btn_PastNew->OnClick = [this](TObject* s) { btn_PastNewClick(s); };
  btn_Exit = MakeButton(this, pnl_Menu, kBtnExit, Box(563, 10, 150, 25));
  btn_Exit->OnClick = [this](TObject* s) { btn_ExitClick(s); };
}

void TWorkDailyForm::BindDataSources() {
  // The form owns the data sources, while the queries they point to belong to DbModule.
  auto source = [this](TDataSet* dataSet) {
    auto* ds = new TDataSource(this);
    ds->SetDataSet(dataSet);
    return ds;
  };
  dsDw_Report = source(DbModule->sqlDw_Report);
  dsDw_Work = source(DbModule->sqlDw_Work);
  dsDw_Concrete = source(DbModule->sqlDw_Concrete);
  dsDr_Report = source(DbModule->sqlDr_Report);
  dsDr_Shimei = source(DbModule->sqlDr_Shimei);
  dsDr_State = source(DbModule->sqlDr_State);
  dsDr_Class = source(DbModule->sqlDr_Class);
  dsDr_Product = source(DbModule->sqlDr_Product);
  // These handlers form a chain: a line or split that enters edit state puts the report into edit
  // state, and the report's own change calls CalcTimes(false), which blanks the times and asks for
  // confirmation. Without the hooks a changed line would leave the old totals standing as
  // confirmed.
  dsDw_Report->OnStateChange = [this](TObject* s) { dsDw_ReportStateChange(s); };
  dsDw_Report->OnDataChange = [this](TObject* s, TField* f) { dsDw_ReportDataChange(s, f); };
  dsDw_Work->OnStateChange = [this](TObject* s) { dsDw_WorkStateChange(s); };
  dsDw_Concrete->OnStateChange = [this](TObject* s) { dsDw_ConcreteStateChange(s); };
  // Both sources share one handler, which tells them apart by the sender and passes the change on
  // to the matching column handler.
  dsDw_Work->OnDataChange = [this](TObject* s, TField* field) { NewRowKeyChanged(s, field); };
  dsDw_Concrete->OnDataChange = [this](TObject* s, TField* field) { NewRowKeyChanged(s, field); };
  DbModule->sqlDw_Report->OnEditError = [this](TDataSet* d, EDatabaseError& e, TDataAction& a) {
    ReportEditError(d, e, a);
  };
  // ReportEditError sets the flag before its single retry. Clearing it after a successful edit
  // gives the next edit a retry of its own.
  DbModule->sqlDw_Report->AfterEdit = [this](TDataSet*) { reportReread_ = false; };
  auto rowEditError = [this](TDataSet* d, EDatabaseError& e, TDataAction& a) { RowEditError(d, e, a); };
  DbModule->sqlDw_Work->OnEditError = rowEditError;
  DbModule->sqlDw_Concrete->OnEditError = rowEditError;

  dbDtEx_Date->SetDataSource(dsDw_Report);
  dbDtEx_Date->SetDataField("REPORT_DATE");
  dbLookEx_Shimei->SetDataSource(dsDw_Report);
  dbLookEx_Shimei->SetDataField("SHIMEI");
  SetLookupList(dbLookEx_Shimei, dsDr_Shimei, "NAME");
  // Three events lead to the same handler. A change made while the list is open is ignored there,
  // so an accepted close calls it again, and leaving the box catches a new report that is still
  // not stored.
  dbLookEx_Shimei->OnChange = [this](TObject* s) { dbLookEx_ShimeiChange(s); };
  dbLookEx_Shimei->OnCloseUp = [this](TObject* s, bool accept) {
    if (accept) dbLookEx_ShimeiChange(s);
  };
  dbLookEx_Shimei->OnExit = [this](TObject* s) {
    if (DbModule->sqlDw_Report->State() == dsInsert) dbLookEx_ShimeiChange(s);
  };
  dbLookEx_State->SetDataSource(dsDw_Report);
  dbLookEx_State->SetDataField("STATE_ID");
  SetLookupList(dbLookEx_State, dsDr_State, "STATE_ID");
  SetLookupList(dbLookEx_ShimeiQu, dsDr_Shimei, "NAME");
  dbGrdEx_Work->SetDataSource(dsDw_Work);
  dbGrdEx_Concrete->SetDataSource(dsDw_Concrete);
}

int TWorkDailyForm::MessageBox(const std::string& text, const std::string& caption, uint32_t flags) {
  // The leading :: picks the global function; without it the method would call itself without end.
  return ::MessageBox(text, caption, flags);
}

// --- Creation ---

void TWorkDailyForm::FormCreate(TObject*) {
  // Finds the database folder, creates missing tables, reads the constant time, clears left-over
  // table files and limits the minute fields. Failures on the way do not return early: the later
  // steps are still tried, and the locals above all release the splash.
  RegManager->IniFileName = apppaths::SettingsFileName();
  std::unique_ptr<TVARURUTable> adminTable = std::make_unique<TVARURUTable>(this);
  // Whatever happens below, the splash goes (it frees itself once the queue is handled) and
  // then the temporary table is closed and freed.
  struct TSplashRelease {
    ~TSplashRelease() {
      if (SplashForm != nullptr) SplashForm->Release();
      SplashForm = nullptr;
    }
  } splashRelease;
  SplashForm = new TSplashForm(&Application());
  // The link (top 260) and the button (257) fall below the new edge, but the memo begins at 170
  // and would still show, so it is hidden separately.
  SplashForm->SetHeight(200);
  SplashForm->mem_History->Hide();
  SplashForm->Show();
  // Painted at once, since nothing handles the queued paint messages until WaitOnScreen runs.
  SplashForm->Repaint();
  WaitOnScreen(1000);
  if (!os::FileExists(RegManager->IniFileName)) {
    ChooseDatabaseDir();
  } else {
    databaseDir_ = RegManager->ItemByName("DirName")->ReadString();
    // A remembered folder that has since gone is asked for again.
    if (!os::DirectoryExists(databaseDir_)) ChooseDatabaseDir();
  }
  // A settings file that cannot be written (a read-only program folder, another copy holding
  // it past the wait) must not cut the creation short: the form would run without its
  // constant time and count whole days as overtime. Its error is raised once the form is
  // whole, for the application's box to report.
  std::exception_ptr settingsError;
  auto writeDirName = [&](const std::string& value) {
    try {
      RegManager->ItemByName("DirName")->WriteString(value);
    } catch (const std::exception&) {
      settingsError = std::current_exception();
    }
  };
  // Without a usable folder the program ends, and the next start asks again.
  auto endProgram = [&](const char* text) {
    writeDirName("");
    MessageBox(text, kCapWarning, MB_OK | MB_ICONSTOP);
    // Terminate only asks the message loop to end and this method goes on; without this line the
    // main form could still come up for a moment.
    Application().SetShowMainForm(false);
    Application().Terminate();
  };
  // Tested again because the folder dialog can be cancelled, which leaves the old value, empty or
  // missing.
  if (databaseDir_.empty() || !os::DirectoryExists(databaseDir_)) {
    endProgram(kMsgNoDatabaseDir);
  } else {
    SplashForm->lbl_State->Show();
    // Creating the tables may take a while without handling messages, so the state text is painted
    // first.
    SplashForm->Repaint();
    DbModule->SetDatabaseDir(databaseDir_);
    if (DbModule->CreateMissingTables()) {
      // Stored only after the tables are there, so a folder that fails is not remembered.
      writeDirName(databaseDir_);
    } else {
      endProgram(kMsgCreateTablesFailed);
    }
  }
  // On the paths that end the program this fails too, and the application's error box
  // reports the engine's error before the program ends.
  adminTable->SetDatabaseName(DbModule->db_Tallybok->DatabaseName());
  adminTable->SetTableName("WORK_ADMIN_TBL");
  adminTable->Open();
  adminTable->First();
  // The first row alone supplies the constant time. OverTimeOf later subtracts it from a day's
  // total.
  constTime_ = adminTable->FieldByName("CONST_TIME")->AsInteger();
  DeleteStrayTableFiles();
  for (auto [query, field] : {std::pair{DbModule->sqlDw_Work, "WORK_TIME"},
                              std::pair{DbModule->sqlDw_Concrete, "CONCRETE_TIME"}}) {
    // 5999 minutes is 99:59, the most that two digits of hours can show, and the same limit
    // CalcTimes puts on a day's total. A field that is missing or not an integer one gives null
    // and is passed over.
    if (auto* minutes = dynamic_cast<TIntegerField*>(query->FindField(field))) minutes->SetMaxValue(5999);
  }
  if (settingsError) std::rethrow_exception(settingsError);
}

void TWorkDailyForm::ChooseDatabaseDir() {
  // Cancel does not give up the choice: it stands for a local folder, and the dialog follows
  // either way.
  const int answer = MessageBox(kMsgWhereIsDatabase, kCapInformation, MB_OKCANCEL | MB_ICONINFORMATION);
  // Both dialogs open on the default folder, made when missing, so that a first start takes
  // one acceptance; the network or local choice only words the dialog's caption.
  const std::string start = apppaths::DefaultDatabaseDir();
  // The dialog works on a copy, so databaseDir_ keeps its value when the dialog is cancelled. The
  // network or computer root is used only when there is no default folder.
  std::string folder = databaseDir_;
  const char* caption = answer == IDOK ? kCapChooseNetworkDir : kCapChooseLocalDir;
  if (SelectDirectory(caption, start.empty() ? (answer == IDOK ? kShellNetworkRoot : kShellComputerRoot) : start,
                      folder))
    databaseDir_ = folder;
}

void TWorkDailyForm::DeleteStrayTableFiles() {
  const std::string folder = ProgramFolder();
  for (const char* pattern : {"*.dat", "*.idx"}) {
    std::optional<std::vector<os::FindEntry>> found = os::FindFiles(folder + "/" + pattern);
    // A search that fails skips this pattern and leaves the other to be tried.
    if (!found) continue;
    for (const os::FindEntry& entry : *found) {
      // Only names that begin with a digit are left-overs; a failed delete is left for the
      // next start.
      if (entry.name.empty() || entry.name[0] < '0' || entry.name[0] > '9') continue;
      os::DeleteFile(folder + "/" + entry.name);
    }
  }
  // The results of a copy that was killed stay in the private folder under its process id.
  const std::string own = os::UserTempPath();
  // With an empty path the pattern would be a bare "*" and the search would run in the current
  // folder. The path is joined without a slash, so it has to end in one.
  if (own.empty()) return;
  std::optional<std::vector<os::FindEntry>> found = os::FindFiles(own + "*");
  if (!found) return;
  for (const os::FindEntry& entry : *found) {
    const std::optional<uint32_t> owner = TemporaryTableOwner(entry.name);
    // Both tests are needed: a name of another form is not a table file of this kind, and one
    // whose process still runs, this one included, may be in use.
    if (owner && os::ProcessIsGone(*owner)) os::DeleteFile(own + entry.name);
  }
}

void TWorkDailyForm::FormShow(TObject*) {
  TBusyScope busy(this);
  try {
    // The line queries are opened before StartNewEntry, so that they are ready when the new report
    // is set up.
    DbModule->sqlDw_Work->Open();
    DbModule->sqlDw_Concrete->Open();
    StartNewEntry();
  } catch (...) {
    // A table that cannot be read (damaged, say) leaves no entry of the user's on the form:
    // nothing waits for a confirmation, so the program can still be ended, and the admin menu
    // reached, whose repair may mend the table.
    btn_TimeCheck->Hide();
    lbl_ConstTime->Hide();
    // Thrown on so that the failure is still reported; the caption below then keeps its earlier
    // text.
    throw;
  }
  lbl_ConstTime->SetCaption(std::string(kTxtConstTimeHead) + TDbModule::MinutesToHHMM(constTime_) + " (" +
                            std::to_string(constTime_) + kTxtMinutesTail);
}

void TWorkDailyForm::FormPaint(TObject*) {
  // The admin and job forms are shown in the main form's place and give it back this way.
  HideOtherForm("TAdminForm");
  HideOtherForm("TProductForm");
}

void TWorkDailyForm::FormHide(TObject*) {
  for (TVARURUQuery* list : {DbModule->sqlDr_Report, DbModule->sqlDr_State, DbModule->sqlDr_Shimei,
                             DbModule->sqlDr_Class, DbModule->sqlDr_Product})
    list->Close();
  for (TVARURUQuery* live : {DbModule->sqlDw_Report, DbModule->sqlDw_Work, DbModule->sqlDw_Concrete}) {
    // Drops a row still being typed, so hiding the form stores nothing. The state handlers act on
    // dsEdit alone, so these cancels do not put the report back into edit state.
    live->Cancel();
    live->Close();
  }
}

// Closing is refused, with a message, while the report shown waits for confirmation.
void TWorkDailyForm::FormCloseQuery(TObject*, bool& canClose) { canClose = CheckConfirmed(); }

int32_t OverTimeOf(int32_t total, int32_t constTime, bool wholeDayIsOvertime) {
  // With a constant of 480, a total of 540 gives 60 and a total of 300 gives 0, not -180; a day
  // whose note marks it as overtime gives the full 540. The subtraction is done in 64 bits so that
  // it cannot overflow.
  const int64_t over = wholeDayIsOvertime ? int64_t{total} : int64_t{total} - constTime;
  return over < 0 ? 0 : static_cast<int32_t>(over);
}

bool AddWorkDailyFormCreator(std::vector<TFormCreator>& list) {
  return SetFormCreator(list, "TWorkDailyForm", [](TApplication& app) -> TCustomForm* {
    // CreateForm stores the new form in the global variable, which is why the next line can return
    // it.
    app.CreateForm(WorkDailyForm);
    return WorkDailyForm;
  });
}
