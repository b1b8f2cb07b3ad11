// TQueryForm: the aggregation dialog's controls, the run over a date range and its three
// aggregations with their footers.
#include "app/QueryForm.h"

#include <cstdint>
#include <exception>
#include <iterator>
#include <map>
#include <memory>
#include <utility>

#include "app/Module.h"
#include "app/ProductFormBuild.h"
#include "app/ProductFormTexts.h"
#include "app/WorkDailyBusy.h"
#include "app/WorkDailyTexts.h"
#include "controls/DBDateTimeEditEx.h"
#include "controls/DBGridEx.h"
#include "data/VaruruQuery.h"
#include "engine/core/DateTimeTexts.h"
#include "platform/classlib/DateTime.h"
#include "platform/classlib/DateTimeText.h"
#include "platform/classlib/StringList.h"
#include "platform/dataset/DataSource.h"
#include "platform/dataset/FieldTypes.h"
#include "platform/gui/Dialogs.h"
#include "platform/gui/Forms.h"
#include "platform/gui/StdButtons.h"
#include "platform/gui/StdLabels.h"

TQueryForm* QueryForm = nullptr;

using formparts::Box;
using formparts::MakeLabel;

namespace {

const char kReportJoin[] =
    "FROM WORK_REPORT_TBL INNER JOIN WORK_SHIMEI_TBL ON (WORK_REPORT_TBL.SHIMEI = WORK_SHIMEI_TBL.NAME) WHERE "
    "((WORK_REPORT_TBL.REPORT_DATE >= :pFDate) AND (WORK_REPORT_TBL.REPORT_DATE <= :pTDate)) ";
const char kWorkJoin[] =
    "FROM WORK_WORK_TBL INNER JOIN WORK_REPORT_TBL ON (WORK_WORK_TBL.REPORT_ID = WORK_REPORT_TBL.REPORT_ID) INNER "
    "JOIN WORK_SHIMEI_TBL ON (WORK_REPORT_TBL.SHIMEI = WORK_SHIMEI_TBL.NAME) WHERE ((WORK_REPORT_TBL.REPORT_DATE >= "
    ":pFDate) AND (WORK_REPORT_TBL.REPORT_DATE <= :pTDate)) ";

std::string AdminCondition(bool admin) {
  return std::string("AND (WORK_SHIMEI_TBL.ADMIN = ") + (admin ? "True" : "False") + ") ";
}

std::string ByWorker() {
  const std::string worker = QuotedSQLName(kColWorker);
  return "GROUP BY " + worker + " ORDER BY " + worker;
}

void SetSql(TVARURUQuery* query, const std::string& sql) {
  query->Close();
  query->SQL()->SetText(sql);
}

// Minutes of a field over the filtered rows as hours:minutes.
std::string SumText(TDataSet* dataSet, const char* field) {
  return TDbModule::MinutesToHHMM(TDbModule::SumField(dataSet, field));
}

// The rows and the sum of a field (as the data module's field sum adds: Null adds nothing,
// 32-bit wrapping) of some rows.
struct TTally {
  int rows = 0;
  uint32_t sum = 0;

  void Add(uint32_t value) {
    ++rows;
    sum += value;
  }
  std::string SumText() const { return TDbModule::MinutesToHHMM(static_cast<int32_t>(sum)); }
};

// The rows that pass the data set's filter, tallied in one walk: all of them, and per value of
// an integer key field, where key n's tally is what the filter with " AND (<key> = n)" added
// would count and sum (a Null key is no n's), without a walk over the whole result for each
// n. Without a sum field only rows are counted.
struct TTallies {
  TTally all;
  std::map<int32_t, TTally> byKey;

  TTally Of(int32_t key) const {
    const auto found = byKey.find(key);
    return found != byKey.end() ? found->second : TTally{};
  }
};

// The rows of each worker, keyed by the worker's text.
using TWorkerTallies = std::map<std::string, TTallies>;

// With byWorker, each row is also tallied under its SHIMEI text (a Null one under none): the
// tallies of worker w are then those the filter WorkerFilter(w) on the data set would give.
TTallies TallyByKey(TDataSet* dataSet, const char* keyField, const char* sumField,
                    TWorkerTallies* byWorker = nullptr) {
  TTallies tallies;
  TField* key = keyField != nullptr ? dataSet->FieldByName(keyField) : nullptr;
  TField* value = sumField != nullptr ? dataSet->FieldByName(sumField) : nullptr;
  TField* worker = byWorker != nullptr ? dataSet->FieldByName("SHIMEI") : nullptr;
  auto add = [key](TTallies& into, uint32_t v) {
    into.all.Add(v);
    if (key != nullptr && !key->IsNull()) into.byKey[key->AsInteger()].Add(v);
  };
  for (dataSet->First(); !dataSet->Eof(); dataSet->Next()) {
    const uint32_t v = value != nullptr && !value->IsNull() ? static_cast<uint32_t>(value->AsInteger()) : 0;
    add(tallies, v);
    if (worker != nullptr && !worker->IsNull()) add((*byWorker)[worker->AsString()], v);
  }
  dataSet->First();
  return tallies;
}

// Whether one unfiltered walk can stand in for a filter per worker on the data set: the
// filter's = holds exactly when two texts' bytes are equal, and a variable-width text reads
// as stored. A fixed-width one reads without its trailing blanks, which the filter compares.
bool TalliesByWorker(TDataSet* dataSet) {
  const auto* worker = dynamic_cast<const TStringField*>(dataSet->FieldByName("SHIMEI"));
  return dataSet->Filter().empty() && worker != nullptr && !worker->FixedChar();
}

TTallies OfWorker(const TWorkerTallies& tallies, const std::string& worker) {
  const auto found = tallies.find(worker);
  return found != tallies.end() ? found->second : TTallies{};
}

void ProcessMessages() { Application().ProcessMessages(); }

// Each result row filled inside its own guard: a failure cancels that row's edit and the run
// goes on with the next row.
void FillRows(TDataSet* result, const std::function<void()>& fill) {
  result->First();
  while (!result->Eof()) {
    try {
      result->Edit();
      fill();
      ProcessMessages();
      result->Post();
    } catch (const std::exception&) {
      result->Cancel();
    }
    result->Next();
  }
}

void Layout(TField* field, int width) {
  field->SetDisplayWidth(width);
  field->SetAlignment(taRightJustify);
}

}  // namespace

std::string ClassColumnAlias(const std::string& className) { return QuotedSQLName("f" + className); }

std::string WorkerFilter(const std::string& worker) { return "(SHIMEI = " + QuotedSQLText(worker) + ")"; }

TQueryForm::TQueryForm(TComponent* owner) : TForm(owner) {
  SetName("QueryForm");
  SetCaption(kCapQueryForm);
  SetBorderStyle(bsDialog);
  SetPosition(poScreenCenter);
  Font().SetHeight(-12);
  Font().SetCharset(SHIFTJIS_CHARSET);
  SetClientWidth(662);
  SetClientHeight(316);

  auto dateEdit = [this](int32_t left) {
    auto* d = new TDBDateTimeEditEx(this);
    d->SetKind(dtkDateEx);
    d->SetBounds(left, 12, 110, 20);
    d->SetParent(this);
    return d;
  };
  dbDtEx_FDate = dateEdit(10);
  lbl_From = MakeLabel(this, this, kLblFrom, 125, 15);
  dbDtEx_TDate = dateEdit(160);
  lbl_To = MakeLabel(this, this, kLblTo, 275, 15);
  btn_Execute = formparts::MakeButton(this, this, kBtnExecute, Box(320, 10, 120, 25));
  btn_Execute->OnClick = [this](TObject* s) { btn_ExecuteClick(s); };
  lbl_Message = MakeLabel(this, this, kLblComputing, 10, 150);
  lbl_Message->Font().SetColor(clRed);
  lbl_Message->Font().SetStyle(TFontStyles{fsBold});
  lbl_Message->SetVisible(false);
  dbGrdEx_Extract = formparts::MakeResultGrid(this, this, Box(10, 45, 642, 260));
  dbGrdEx_Extract->SumList()->SetActive(true);

  auto source = [this](TDataSet* dataSet) {
    auto* ds = new TDataSource(this);
    ds->SetDataSet(dataSet);
    return ds;
  };
  dsQt_Extract = source(DbModule->sqlQt_Extract);
  dsQr_Calc1 = source(DbModule->sqlQr_Calc1);
  dsQr_Calc2 = source(DbModule->sqlQr_Calc2);
  dbGrdEx_Extract->SetDataSource(dsQt_Extract);

  OnShow = [this](TObject* s) { FormShow(s); };
  OnHide = [this](TObject* s) { FormHide(s); };
}

TQueryForm::~TQueryForm() {
  if (QueryForm == this) QueryForm = nullptr;
}

void TQueryForm::FormShow(TObject*) {
  uint16_t year = 0;
  uint16_t month = 0;
  uint16_t day = 0;
  DecodeDate(Date(), year, month, day);
  const TDateTime first = EncodeDate(year, month, 1);
  const TDateTime next = month == 12 ? EncodeDate(static_cast<uint16_t>(year + 1), 1, 1)
                                     : EncodeDate(year, static_cast<uint16_t>(month + 1), 1);
  dbDtEx_FDate->SetValue(Variant(first));
  dbDtEx_TDate->SetValue(Variant(next - 1));
}

void TQueryForm::FormHide(TObject*) {
  DbModule->sqlQt_Extract->Cancel();
  for (TVARURUQuery* query : {DbModule->sqlQt_Extract, DbModule->sqlQr_Calc1, DbModule->sqlQr_Calc2}) query->Close();
}

void TQueryForm::btn_ExecuteClick(TObject*) {
  TDateTime from = 0;
  TDateTime to = 0;
  if (!TryStrToDate(dbDtEx_FDate->Text(), from) || !TryStrToDate(dbDtEx_TDate->Text(), to)) {
    MessageBox(kMsgBadDate, kCapWarning, MB_OK | MB_ICONSTOP);
    return;
  }
  fromDateText_ = DateToSQLText(from);
  toDateText_ = DateToSQLText(to);

  TBusyScope busy(nullptr);
  dbGrdEx_Extract->SetVisible(false);
  lbl_Message->SetVisible(true);
  Repaint();
  // The message goes and the grid comes back on every path out of the run.
  struct TRestore {
    TQueryForm* form;
    ~TRestore() {
      form->lbl_Message->SetVisible(false);
      form->dbGrdEx_Extract->SetVisible(true);
    }
  } restore{this};

  DbModule->sqlQt_Extract->Close();
  for (TVARURUQuery* calc : {DbModule->sqlQr_Calc1, DbModule->sqlQr_Calc2}) {
    calc->Close();
    calc->SetFilterText("");
  }
  dbGrdEx_Extract->Columns()->Clear();
  if (queryMode_ == "Perfm") RunPerformance();
  if (queryMode_ == "Total") RunClasses(true);
  if (queryMode_ == "Machine") RunClasses(false);
}

void TQueryForm::SetDates(TVARURUQuery* query) {
  query->ParamByName("pFDate")->SetAsString(fromDateText_);
  query->ParamByName("pTDate")->SetAsString(toDateText_);
}

void TQueryForm::MakeColumns(const std::vector<std::string>& fieldNames) {
  dbGrdEx_Extract->Columns()->Clear();
  for (const std::string& name : fieldNames) dbGrdEx_Extract->Columns()->Add()->SetFieldName(name);
}

void TQueryForm::SetStaticFooter(const std::string& fieldName, const std::string& text) {
  for (int i = 0; i < dbGrdEx_Extract->Columns()->Count(); ++i) {
    TColumnEx* column = dbGrdEx_Extract->Columns()->Items(i);
    if (column->FieldName() != fieldName) continue;
    column->Footer()->SetValueType(fvtStaticText);
    column->Footer()->SetValue(text);
  }
}

void TQueryForm::RunPerformance() {
  TVARURUQuery* calc1 = DbModule->sqlQr_Calc1;
  TVARURUQuery* calc2 = DbModule->sqlQr_Calc2;
  TVARURUQuery* result = DbModule->sqlQt_Extract;
  const std::string people = std::string(kReportJoin) + "AND (WORK_SHIMEI_TBL.ADMIN = False)";
  SetSql(calc1, "SELECT WORK_REPORT_TBL.SHIMEI, WORK_REPORT_TBL.STATE_ID " + people);
  SetSql(calc2, "SELECT WORK_REPORT_TBL.SHIMEI, WORK_REPORT_TBL.OVER_TIME " + people);
  const std::string count = "COUNT(WORK_REPORT_TBL.STATE_ID) AS ";
  SetSql(result, "SELECT WORK_REPORT_TBL.SHIMEI AS " + QuotedSQLName(kColWorker) + ", WORK_REPORT_TBL.SHIMEI AS " +
                     QuotedSQLName(kColOverTime) + ", " + count + QuotedSQLName(kColEarlyLeave) + ", " + count +
                     QuotedSQLName(kColLate) + ", " + count + QuotedSQLName(kColAbsent) + " " + people + " " +
                     ByWorker());
  SetDates(calc1);
  calc1->Open();
  ProcessMessages();
  SetDates(calc2);
  calc2->Open();
  ProcessMessages();
  MakeColumns({kColWorker, kColOverTime, kColEarlyLeave, kColLate, kColAbsent});
  SetDates(result);
  result->Open();
  result->First();
  ProcessMessages();

  const std::pair<int, const char*> states[] = {{2, kColEarlyLeave}, {4, kColLate}, {5, kColAbsent}};
  // Each worker's overtime and states from one walk over each query, not a filter and a walk
  // per worker, where a walk can stand in for the filters.
  const bool byWalk = TalliesByWorker(calc1) && TalliesByWorker(calc2);
  TWorkerTallies overTimes;
  TWorkerTallies statesByWorker;
  if (byWalk) {
    TallyByKey(calc2, nullptr, "OVER_TIME", &overTimes);
    TallyByKey(calc1, "STATE_ID", nullptr, &statesByWorker);
  }
  std::string lastFilter;
  std::string lastWorkerFilter;
  FillRows(result, [&] {
    const std::string worker = result->FieldByName(kColWorker)->AsString();
    const std::string wf = WorkerFilter(worker);
    if (!byWalk) calc2->SetFilterText(wf);
    result->FieldByName(kColOverTime)
        ->SetAsString(byWalk ? OfWorker(overTimes, worker).all.SumText() : SumText(calc2, "OVER_TIME"));
    // The worker's rows counted by state in one walk, not one filter and walk per state.
    if (!byWalk) calc1->SetFilterText(wf);
    lastWorkerFilter = wf;
    const TTallies byState = byWalk ? OfWorker(statesByWorker, worker) : TallyByKey(calc1, "STATE_ID", nullptr);
    lastFilter = wf + " AND (STATE_ID = " + std::to_string(states[std::size(states) - 1].first) + ")";
    for (const auto& [state, column] : states) {
      const int n = byState.Of(state).rows;
      if (n != 0) {
        result->FieldByName(column)->SetAsInteger(n);
      } else {
        result->FieldByName(column)->Clear();
      }
    }
  });
  // The filter a state at a time leaves behind, set from where the last worker's filter and
  // walk left the query.
  if (byWalk && !lastWorkerFilter.empty()) {
    calc1->SetFilterText(lastWorkerFilter);
    calc1->First();
  }
  if (!lastFilter.empty()) calc1->SetFilterText(lastFilter);
  Layout(result->FieldByName(kColOverTime), 10);
  SetStaticFooter(kColWorker, kTxtTotal);
  calc2->SetFilterText("");
  SetStaticFooter(kColOverTime, SumText(calc2, "OVER_TIME"));
  for (const auto& [state, column] : states) {
    for (int i = 0; i < dbGrdEx_Extract->Columns()->Count(); ++i) {
      TColumnEx* c = dbGrdEx_Extract->Columns()->Items(i);
      if (c->FieldName() == column) c->Footer()->SetValueType(fvtSum);
    }
  }
  result->First();
}

void TQueryForm::RunClasses(bool people) {
  TVARURUQuery* calc1 = DbModule->sqlQr_Calc1;
  TVARURUQuery* calc2 = DbModule->sqlQr_Calc2;
  TVARURUQuery* result = DbModule->sqlQt_Extract;
  auto classes = std::make_unique<TVARURUQuery>(nullptr);
  classes->SetDatabaseName(DbModule->db_Tallybok->DatabaseName());
  classes->SQL()->SetText("SELECT * FROM WORK_CLASS_TBL ORDER BY NAME");
  classes->Open();
  classes->First();
  ProcessMessages();

  const std::string admin = std::string("(WORK_SHIMEI_TBL.ADMIN = ") + (people ? "False" : "True") + ") ";
  SetSql(calc1, std::string("SELECT DISTINCT WORK_WORK_TBL.CLASS_ID ") + kWorkJoin + "AND " + admin);
  SetSql(calc2, std::string("SELECT WORK_WORK_TBL.WORK_TIME, WORK_WORK_TBL.CLASS_ID, WORK_REPORT_TBL.SHIMEI ") +
                    kWorkJoin + "AND " + admin);
  SetDates(calc1);
  calc1->Open();
  ProcessMessages();
  SetDates(calc2);
  calc2->Open();

  // One column per class used in the range, in class-name order.
  std::string columns;
  std::vector<std::string> fieldNames = {kColWorker, kColAllClasses};
  for (classes->First(); !classes->Eof(); classes->Next()) {
    if (!calc1->Locate("CLASS_ID", classes->FieldByName("CLASS_ID")->Value(), {})) continue;
    const std::string name = classes->FieldByName("NAME")->AsString();
    columns += ", WORK_REPORT_TBL.SHIMEI AS " + ClassColumnAlias(name);
    fieldNames.push_back("f" + name);
  }
  SetSql(result, "SELECT WORK_REPORT_TBL.SHIMEI AS " + QuotedSQLName(kColWorker) + ", WORK_REPORT_TBL.SHIMEI AS " +
                     QuotedSQLName(kColAllClasses) + " " + columns + " " + kReportJoin + AdminCondition(!people) +
                     ByWorker());
  MakeColumns(fieldNames);
  SetDates(result);
  result->Open();
  result->First();
  ProcessMessages();

  // The used classes as (id, name): an id the class table no longer holds has no column.
  struct TUsedClass {
    int32_t id;
    std::string name;
  };
  std::vector<TUsedClass> used;
  for (calc1->First(); !calc1->Eof(); calc1->Next()) {
    TField* id = calc1->FieldByName("CLASS_ID");
    if (classes->Locate("CLASS_ID", id->Value(), {}))
      used.push_back({id->AsInteger(), classes->FieldByName("NAME")->AsString()});
  }

  // Each worker's minutes summed by class, and the footers' totals, from one walk over all
  // rows where it can stand in for a filter and walk per worker; else a walk over each
  // worker's rows.
  const bool byWalk = TalliesByWorker(calc2);
  TWorkerTallies byWorker;
  const TTallies total = byWalk ? TallyByKey(calc2, "CLASS_ID", "WORK_TIME", &byWorker) : TTallies{};
  FillRows(result, [&] {
    const std::string worker = result->FieldByName(kColWorker)->AsString();
    if (!byWalk) calc2->SetFilterText(WorkerFilter(worker));
    const TTallies byClass = byWalk ? OfWorker(byWorker, worker) : TallyByKey(calc2, "CLASS_ID", "WORK_TIME");
    result->FieldByName(kColAllClasses)->SetAsString(byClass.all.SumText());
    for (const TUsedClass& c : used) {
      const std::string t = byClass.Of(c.id).SumText();
      result->FieldByName("f" + c.name)->SetAsString(t == "00:00" ? std::string() : t);
    }
  });
  Layout(result->FieldByName(kColAllClasses), 12);
  for (const TUsedClass& c : used) {
    TField* field = result->FieldByName("f" + c.name);
    field->SetDisplayLabel(c.name);
    Layout(field, 12);
  }
  SetStaticFooter(kColWorker, kTxtTotal);
  calc2->SetFilterText("");
  if (byWalk) calc2->First();  // where the footers' walk leaves it
  const TTallies byClass = byWalk ? total : TallyByKey(calc2, "CLASS_ID", "WORK_TIME");
  SetStaticFooter(kColAllClasses, byClass.all.SumText());
  for (const TUsedClass& c : used) {
    SetStaticFooter("f" + c.name, byClass.Of(c.id).SumText());
    ProcessMessages();
  }
  // The filter a class at a time leaves behind.
  if (!used.empty()) calc2->SetFilterText("(CLASS_ID = " + std::to_string(used.back().id) + ")");
  result->First();
}

bool AddQueryFormCreator(std::vector<TFormCreator>& list) {
  return SetFormCreator(list, "TQueryForm", [](TApplication& app) -> TCustomForm* {
    app.CreateForm(QueryForm);
    return QueryForm;
  });
}
