// TAdminForm: the admin menu's controls, the admin check, the constant time, the integrity
// check and the opening of the other forms.
#include "app/AdminForm.h"

#include <cstdint>
#include <memory>
#include <string>

#include "app/AdminFormControls.h"
#include "app/Module.h"
#include "app/RegistForm.h"
#include "app/Splash.h"
#include "app/WorkDailyBusy.h"
#include "app/WorkDailyForm.h"
#include "app/WorkDailyTexts.h"
#include "data/VaruruDatabase.h"
#include "data/VaruruTable.h"
#include "platform/classlib/NumberText.h"
#include "platform/dataset/DataSource.h"
#include "platform/gui/Dialogs.h"
#include "platform/gui/StdButtons.h"
#include "platform/gui/StdLabels.h"
#include "platform/os/System.h"
#include "platform/text/Cp932.h"

TAdminForm* AdminForm = nullptr;

namespace {

// Ovaret：管理メニュー
constexpr char kAdminCaption[] =
    "Ovaret\x81" "F\x8A\xC7\x97\x9D\x83\x81\x83j\x83\x85\x81[";
// マスタ操作
constexpr char kGrpMaster[] =
    "\x83}\x83X\x83^\x91\x80\x8D\xEC";
// フォーム操作
constexpr char kGrpForm[] =
    "\x83t\x83H\x81[\x83\x80\x91\x80\x8D\xEC";
// クエリー操作
constexpr char kGrpQuery[] =
    "\x83N\x83G\x83\x8A\x81[\x91\x80\x8D\xEC";
// メンテナンス操作
constexpr char kGrpMaint[] =
    "\x83\x81\x83\x93\x83" "e\x83i\x83\x93\x83X\x91\x80\x8D\xEC";
// 氏名テーブル編集
constexpr char kBtnTblShimei[] =
    "\x8E\x81\x96\xBC\x83" "e\x81[\x83u\x83\x8B\x95\xD2\x8FW";
// 客先名テーブル編集
constexpr char kBtnTblCustomer[] =
    "\x8Bq\x90\xE6\x96\xBC\x83" "e\x81[\x83u\x83\x8B\x95\xD2\x8FW";
// 機種名テーブル編集
constexpr char kBtnTblMachine[] =
    "\x8B@\x8E\xED\x96\xBC\x83" "e\x81[\x83u\x83\x8B\x95\xD2\x8FW";
// 作業区分テーブル編集
constexpr char kBtnTblClass[] =
    "\x8D\xEC\x8B\xC6\x8B\xE6\x95\xAA\x83" "e\x81[\x83u\x83\x8B\x95\xD2\x8FW";
// 定時作業時間の設定
constexpr char kBtnConstTime[] =
    "\x92\xE8\x8E\x9E\x8D\xEC\x8B\xC6\x8E\x9E\x8A\xD4\x82\xCC\x90\xDD\x92\xE8";
// 管理者権限の登録
constexpr char kBtnAdminSet[] =
    "\x8A\xC7\x97\x9D\x8E\xD2\x8C\xA0\x8C\xC0\x82\xCC\x93o\x98^";
// 日報入力へ
constexpr char kBtnDaily[] =
    "\x93\xFA\x95\xF1\x93\xFC\x97\xCD\x82\xD6";
// 工事別情報編集へ
constexpr char kBtnProductEdit[] =
    "\x8DH\x8E\x96\x95\xCA\x8F\xEE\x95\xF1\x95\xD2\x8FW\x82\xD6";
// アプリケーション終了
constexpr char kBtnAppExit[] =
    "\x83" "A\x83v\x83\x8A\x83P\x81[\x83V\x83\x87\x83\x93\x8FI\x97\xB9";
// バージョン情報
constexpr char kBtnAbout[] =
    "\x83o\x81[\x83W\x83\x87\x83\x93\x8F\xEE\x95\xF1";
// チャージ編集へ
constexpr char kBtnCharge[] =
    "\x83`\x83\x83\x81[\x83W\x95\xD2\x8FW\x82\xD6";
// 勤務成績集計
constexpr char kBtnSqlPerfm[] =
    "\x8B\xCE\x96\xB1\x90\xAC\x90\xD1\x8FW\x8Cv";
// 作業区分集計
constexpr char kBtnSqlTotal[] =
    "\x8D\xEC\x8B\xC6\x8B\xE6\x95\xAA\x8FW\x8Cv";
// 機械区分集計
constexpr char kBtnSqlGroup[] =
    "\x8B@\x8A" "B\x8B\xE6\x95\xAA\x8FW\x8Cv";
// 修復と最適化の実行
constexpr char kBtnOptimize[] =
    "\x8F" "C\x95\x9C\x82\xC6\x8D\xC5\x93K\x89\xBB\x82\xCC\x8E\xC0\x8Ds";
// 日報の整合性チェック
constexpr char kBtnIdCheck[] =
    "\x93\xFA\x95\xF1\x82\xCC\x90\xAE\x8D\x87\x90\xAB\x83`\x83" "F\x83" "b\x83N";
// データのバックアップ
constexpr char kBtnBackup[] =
    "\x83" "f\x81[\x83^\x82\xCC\x83o\x83" "b\x83N\x83" "A\x83" "b\x83v";
// ****************************** / 管理者のみの使用を推奨します。 /  / 他のマシンで使っていないことを / 確認してから実行してください。 / ****************************** /  / 続けますか?
constexpr char kMsgConfirmAdminUse[] =
    "******************************\r\n\x8A\xC7\x97\x9D\x8E\xD2\x82\xCC\x82\xDD\x82\xCC\x8Eg\x97p\x82\xF0\x90\x84\x8F\xA7\x82\xB5\x82\xDC\x82\xB7\x81" "B\r\n\r\n\x91\xBC\x82\xCC\x83}\x83V\x83\x93\x82\xC5\x8Eg\x82\xC1\x82\xC4\x82\xA2\x82\xC8\x82\xA2\x82\xB1\x82\xC6\x82\xF0\r\n\x8Am\x94" "F\x82\xB5\x82\xC4\x82\xA9\x82\xE7\x8E\xC0\x8Ds\x82\xB5\x82\xC4\x82\xAD\x82\xBE\x82\xB3\x82\xA2\x81" "B\r\n******************************\r\n\r\n\x91\xB1\x82\xAF\x82\xDC\x82\xB7\x82\xA9?";
// 定時作業時間の設定
constexpr char kCapConstTime[] =
    "\x92\xE8\x8E\x9E\x8D\xEC\x8B\xC6\x8E\x9E\x8A\xD4\x82\xCC\x90\xDD\x92\xE8";
// 分で入力。。。（但し1分以上、999分以下）
constexpr char kPromptConstTime[] =
    "\x95\xAA\x82\xC5\x93\xFC\x97\xCD\x81" "B\x81" "B\x81" "B\x81i\x92" "A\x82\xB5" "1\x95\xAA\x88\xC8\x8F\xE3\x81" "A999\x95\xAA\x88\xC8\x89\xBA\x81j";
// 入力値不正で登録できませんでした。
constexpr char kMsgBadConstTime[] =
    "\x93\xFC\x97\xCD\x92l\x95s\x90\xB3\x82\xC5\x93o\x98^\x82\xC5\x82\xAB\x82\xDC\x82\xB9\x82\xF1\x82\xC5\x82\xB5\x82\xBD\x81" "B";
// 登録に失敗しました。
constexpr char kMsgStoreFailed[] =
    "\x93o\x98^\x82\xC9\x8E\xB8\x94s\x82\xB5\x82\xDC\x82\xB5\x82\xBD\x81" "B";
// シメイ（NAME）
constexpr char kNameShimei[] =
    "\x83V\x83\x81\x83" "C\x81iNAME\x81j";
// 作業区分名（NAME）
constexpr char kNameClass[] =
    "\x8D\xEC\x8B\xC6\x8B\xE6\x95\xAA\x96\xBC\x81iNAME\x81j";
// 客先名（NAME）
constexpr char kNameCustomer[] =
    "\x8Bq\x90\xE6\x96\xBC\x81iNAME\x81j";
// 機種名（NAME）
constexpr char kNameMachine[] =
    "\x8B@\x8E\xED\x96\xBC\x81iNAME\x81j";
// ←在職中：チェック
constexpr char kLiveShimei[] =
    "\x81\xA9\x8D\xDD\x90" "E\x92\x86\x81" "F\x83`\x83" "F\x83" "b\x83N";
// ←現行作業：チェック
constexpr char kLiveClass[] =
    "\x81\xA9\x8C\xBB\x8Ds\x8D\xEC\x8B\xC6\x81" "F\x83`\x83" "F\x83" "b\x83N";
// ←現行客先：チェック
constexpr char kLiveCustomer[] =
    "\x81\xA9\x8C\xBB\x8Ds\x8Bq\x90\xE6\x81" "F\x83`\x83" "F\x83" "b\x83N";
// ←現行機種：チェック
constexpr char kLiveMachine[] =
    "\x81\xA9\x8C\xBB\x8Ds\x8B@\x8E\xED\x81" "F\x83`\x83" "F\x83" "b\x83N";
// Ovaret：氏名テーブル編集
constexpr char kCapMasterShimei[] =
    "Ovaret\x81" "F\x8E\x81\x96\xBC\x83" "e\x81[\x83u\x83\x8B\x95\xD2\x8FW";
// Ovaret：作業区分テーブル編集
constexpr char kCapMasterClass[] =
    "Ovaret\x81" "F\x8D\xEC\x8B\xC6\x8B\xE6\x95\xAA\x83" "e\x81[\x83u\x83\x8B\x95\xD2\x8FW";
// Ovaret：客先名テーブル編集
constexpr char kCapMasterCustomer[] =
    "Ovaret\x81" "F\x8Bq\x90\xE6\x96\xBC\x83" "e\x81[\x83u\x83\x8B\x95\xD2\x8FW";
// Ovaret：機種名テーブル編集
constexpr char kCapMasterMachine[] =
    "Ovaret\x81" "F\x8B@\x8E\xED\x96\xBC\x83" "e\x81[\x83u\x83\x8B\x95\xD2\x8FW";
// Ovaret：クエリー操作(勤務成績集計)
constexpr char kCapQueryPerfm[] =
    "Ovaret\x81" "F\x83N\x83G\x83\x8A\x81[\x91\x80\x8D\xEC(\x8B\xCE\x96\xB1\x90\xAC\x90\xD1\x8FW\x8Cv)";
// Ovaret：クエリー操作(作業区分集計)
constexpr char kCapQueryTotal[] =
    "Ovaret\x81" "F\x83N\x83G\x83\x8A\x81[\x91\x80\x8D\xEC(\x8D\xEC\x8B\xC6\x8B\xE6\x95\xAA\x8FW\x8Cv)";
// Ovaret：クエリー操作(機械区分集計)
constexpr char kCapQueryMachine[] =
    "Ovaret\x81" "F\x83N\x83G\x83\x8A\x81[\x91\x80\x8D\xEC(\x8B@\x8A" "B\x8B\xE6\x95\xAA\x8FW\x8Cv)";
// Ovaret：工事別情報（編集可能）
constexpr char kCapProductEditable[] =
    "Ovaret\x81" "F\x8DH\x8E\x96\x95\xCA\x8F\xEE\x95\xF1\x81i\x95\xD2\x8FW\x89\xC2\x94\\\x81j";
// WORK_REPORT_TBL.REPORT_ID が WORK_WORK_TBL に存在するかチェックします。
constexpr char kMsgCheckReport[] =
    "WORK_REPORT_TBL.REPORT_ID \x82\xAA WORK_WORK_TBL \x82\xC9\x91\xB6\x8D\xDD\x82\xB7\x82\xE9\x82\xA9\x83`\x83" "F\x83" "b\x83N\x82\xB5\x82\xDC\x82\xB7\x81" "B";
// WORK_REPORT_TBLチェック中
constexpr char kStateCheckReport[] =
    "WORK_REPORT_TBL\x83`\x83" "F\x83" "b\x83N\x92\x86";
// WORK_REPORT_TBL(ID:
constexpr char kMsgReportHead[] =
    "WORK_REPORT_TBL(ID:";
// ) が WORK_WORK_TBL に存在しません。 / WORK_REPORT_TBL から 異常レコードを削除します。
constexpr char kMsgReportTail[] =
    ") \x82\xAA WORK_WORK_TBL \x82\xC9\x91\xB6\x8D\xDD\x82\xB5\x82\xDC\x82\xB9\x82\xF1\x81" "B\r\nWORK_REPORT_TBL \x82\xA9\x82\xE7 \x88\xD9\x8F\xED\x83\x8C\x83R\x81[\x83h\x82\xF0\x8D\xED\x8F\x9C\x82\xB5\x82\xDC\x82\xB7\x81" "B";
// 削除に失敗しましたがチェックを続けます。
constexpr char kMsgDeleteFailed[] =
    "\x8D\xED\x8F\x9C\x82\xC9\x8E\xB8\x94s\x82\xB5\x82\xDC\x82\xB5\x82\xBD\x82\xAA\x83`\x83" "F\x83" "b\x83N\x82\xF0\x91\xB1\x82\xAF\x82\xDC\x82\xB7\x81" "B";
// WORK_WORK_TBL.REPORT_ID が WORK_REPORT_TBL に存在するかチェックします。
constexpr char kMsgCheckWork[] =
    "WORK_WORK_TBL.REPORT_ID \x82\xAA WORK_REPORT_TBL \x82\xC9\x91\xB6\x8D\xDD\x82\xB7\x82\xE9\x82\xA9\x83`\x83" "F\x83" "b\x83N\x82\xB5\x82\xDC\x82\xB7\x81" "B";
// WORK_WORK_TBLチェック中
constexpr char kStateCheckWork[] =
    "WORK_WORK_TBL\x83`\x83" "F\x83" "b\x83N\x92\x86";
// WORK_WORK_TBL(ID:
constexpr char kMsgWorkHead[] =
    "WORK_WORK_TBL(ID:";
// ) の REPORT_ID は存在しません。 / WORK_WORK_TBL から 異常レコードを削除します。
constexpr char kMsgWorkTail[] =
    ") \x82\xCC REPORT_ID \x82\xCD\x91\xB6\x8D\xDD\x82\xB5\x82\xDC\x82\xB9\x82\xF1\x81" "B\r\nWORK_WORK_TBL \x82\xA9\x82\xE7 \x88\xD9\x8F\xED\x83\x8C\x83R\x81[\x83h\x82\xF0\x8D\xED\x8F\x9C\x82\xB5\x82\xDC\x82\xB7\x81" "B";
// WORK_CONCRETE_TBL.WORK_ID が WORK_WORK_TBL に存在し、詳細チェックがONであるかチェックします。
constexpr char kMsgCheckConcrete[] =
    "WORK_CONCRETE_TBL.WORK_ID \x82\xAA WORK_WORK_TBL \x82\xC9\x91\xB6\x8D\xDD\x82\xB5\x81" "A\x8F\xDA\x8D\xD7\x83`\x83" "F\x83" "b\x83N\x82\xAAON\x82\xC5\x82\xA0\x82\xE9\x82\xA9\x83`\x83" "F\x83" "b\x83N\x82\xB5\x82\xDC\x82\xB7\x81" "B";
// WORK_CONCRETE_TBLチェック中
constexpr char kStateCheckConcrete[] =
    "WORK_CONCRETE_TBL\x83`\x83" "F\x83" "b\x83N\x92\x86";
// WORK_CONCRETE_TBL(ID:
constexpr char kMsgConcreteHead[] =
    "WORK_CONCRETE_TBL(ID:";
// ) の WORK_ID は存在しません。 / WORK_CONCRETE_TBL から 異常レコードを削除します。
constexpr char kMsgConcreteTail[] =
    ") \x82\xCC WORK_ID \x82\xCD\x91\xB6\x8D\xDD\x82\xB5\x82\xDC\x82\xB9\x82\xF1\x81" "B\r\nWORK_CONCRETE_TBL \x82\xA9\x82\xE7 \x88\xD9\x8F\xED\x83\x8C\x83R\x81[\x83h\x82\xF0\x8D\xED\x8F\x9C\x82\xB5\x82\xDC\x82\xB7\x81" "B";
// ) の 詳細チェックがOFFです。 / 詳細チェックをONに修正します。
constexpr char kMsgConcLiveTail[] =
    ") \x82\xCC \x8F\xDA\x8D\xD7\x83`\x83" "F\x83" "b\x83N\x82\xAAOFF\x82\xC5\x82\xB7\x81" "B\r\n\x8F\xDA\x8D\xD7\x83`\x83" "F\x83" "b\x83N\x82\xF0ON\x82\xC9\x8F" "C\x90\xB3\x82\xB5\x82\xDC\x82\xB7\x81" "B";
// 修正に失敗しましたがチェックを続けます。
constexpr char kMsgFixFailed[] =
    "\x8F" "C\x90\xB3\x82\xC9\x8E\xB8\x94s\x82\xB5\x82\xDC\x82\xB5\x82\xBD\x82\xAA\x83`\x83" "F\x83" "b\x83N\x82\xF0\x91\xB1\x82\xAF\x82\xDC\x82\xB7\x81" "B";
// 整合性に異常がありました。何らかの問題が考えられます。
constexpr char kMsgIntegrityBad[] =
    "\x90\xAE\x8D\x87\x90\xAB\x82\xC9\x88\xD9\x8F\xED\x82\xAA\x82\xA0\x82\xE8\x82\xDC\x82\xB5\x82\xBD\x81" "B\x89\xBD\x82\xE7\x82\xA9\x82\xCC\x96\xE2\x91\xE8\x82\xAA\x8Dl\x82\xA6\x82\xE7\x82\xEA\x82\xDC\x82\xB7\x81" "B";
// 整合性のチェックの結果、異常はありません。
constexpr char kMsgIntegrityGood[] =
    "\x90\xAE\x8D\x87\x90\xAB\x82\xCC\x83`\x83" "F\x83" "b\x83N\x82\xCC\x8C\x8B\x89\xCA\x81" "A\x88\xD9\x8F\xED\x82\xCD\x82\xA0\x82\xE8\x82\xDC\x82\xB9\x82\xF1\x81" "B";

// The master editor's settings for one of the four name tables.
struct TMasterSetup {
  const char* Table;        // the table edited
  const char* Sql;          // sqlMw_Master's text
  const char* NameLabel;    // lbl_Name
  const char* LiveCaption;  // dbChk_Live
  const char* FormCaption;  // the editor's caption
  const char* KeyField;     // its key column
};

constexpr TMasterSetup kMasterShimei{"WORK_SHIMEI_TBL", "SELECT * FROM WORK_SHIMEI_TBL ORDER BY NAME", kNameShimei,
                                     kLiveShimei, kCapMasterShimei, "SHIMEI_ID"};
constexpr TMasterSetup kMasterClass{"WORK_CLASS_TBL", "SELECT * FROM WORK_CLASS_TBL ORDER BY NAME", kNameClass,
                                    kLiveClass, kCapMasterClass, "CLASS_ID"};
constexpr TMasterSetup kMasterCustomer{"WORK_CUSTOMER_TBL", "SELECT * FROM WORK_CUSTOMER_TBL ORDER BY NAME",
                                       kNameCustomer, kLiveCustomer, kCapMasterCustomer, "CUSTOMER_ID"};
constexpr TMasterSetup kMasterMachine{"WORK_MACHINE_TBL", "SELECT * FROM WORK_MACHINE_TBL ORDER BY NAME",
                                      kNameMachine, kLiveMachine, kCapMasterMachine, "MACHINE_ID"};

TButton* MakeButton(TComponent* owner, TWinControl* parent, const char* name, const char* caption, int32_t left,
                    int32_t top) {
  return MakeNamedButton(owner, parent, name, caption, left, top, 150, 25);
}

TGroupBox* MakeGroup(TComponent* owner, TWinControl* parent, const char* name, const char* caption, int32_t left,
                     int32_t top, int32_t height) {
  auto* group = new TGroupBox(owner);
  group->SetName(name);
  group->SetCaption(caption);
  group->SetBounds(left, top, 340, height);
  group->SetParent(parent);
  return group;
}

}  // namespace

std::string AdminUserName(const std::string& loginName) {
  std::string name = loginName;
  for (size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (mbcs::IsLeadByte(c)) {
      ++i;  // the trail byte may look like a letter; it stays as it is
    } else if (c >= 'a' && c <= 'z') {
      name[i] = static_cast<char>(c - 'a' + 'A');
    }
  }
  return name;
}

TAdminForm::TAdminForm(TComponent* owner) : TForm(owner) {
  SetUpAdminWindow(*this, "AdminForm", kAdminCaption, bsSingle);
  SetBorderIcons(TBorderIcons{biSystemMenu, biMinimize});
  SetClientWidth(720);
  SetClientHeight(290);
  BuildControls();
  OnCreate = [this](TObject* s) { FormCreate(s); };
  OnPaint = [this](TObject* s) { FormPaint(s); };
  OnClose = [this](TObject* s, TCloseAction& a) { FormClose(s, a); };
}

TAdminForm::~TAdminForm() {
  if (AdminForm == this) AdminForm = nullptr;
}

void TAdminForm::BuildControls() {
  grp_Master = MakeGroup(this, this, "grp_Master", kGrpMaster, 15, 10, 130);
  btn_TblShimei = MakeButton(this, grp_Master, "btn_TblShimei", kBtnTblShimei, 15, 20);
  btn_TblCustomer = MakeButton(this, grp_Master, "btn_TblCustomer", kBtnTblCustomer, 15, 55);
  btn_TblMachine = MakeButton(this, grp_Master, "btn_TblMachine", kBtnTblMachine, 15, 90);
  btn_TblClass = MakeButton(this, grp_Master, "btn_TblClass", kBtnTblClass, 175, 20);
  btn_ConstTime = MakeButton(this, grp_Master, "btn_ConstTime", kBtnConstTime, 175, 55);
  btn_AdminSet = MakeButton(this, grp_Master, "btn_AdminSet", kBtnAdminSet, 175, 90);
  for (TButton* table : {btn_TblShimei, btn_TblCustomer, btn_TblMachine, btn_TblClass})
    table->OnClick = [this](TObject* s) { btn_TblShimeiClick(s); };
  btn_ConstTime->OnClick = [this](TObject* s) { btn_ConstTimeClick(s); };
  btn_AdminSet->OnClick = [this](TObject* s) { btn_AdminSetClick(s); };

  grp_Form = MakeGroup(this, this, "grp_Form", kGrpForm, 365, 10, 130);
  btn_Daily = MakeButton(this, grp_Form, "btn_Daily", kBtnDaily, 15, 20);
  btn_Product = MakeButton(this, grp_Form, "btn_Product", kBtnProductEdit, 15, 55);
  btn_Charge = MakeButton(this, grp_Form, "btn_Charge", kBtnCharge, 15, 90);
  btn_About = MakeButton(this, grp_Form, "btn_About", kBtnAbout, 175, 20);
  btn_Exit = MakeButton(this, grp_Form, "btn_Exit", kBtnAppExit, 175, 90);
  btn_Daily->OnClick = [this](TObject* s) { btn_DailyClick(s); };
  btn_Product->OnClick = [this](TObject* s) { btn_ProductClick(s); };
  btn_Charge->OnClick = [this](TObject* s) { btn_ChargeClick(s); };
  btn_About->OnClick = [this](TObject* s) { btn_AboutClick(s); };
  btn_Exit->OnClick = [this](TObject* s) { btn_ExitClick(s); };

  grp_Query = MakeGroup(this, this, "grp_Query", kGrpQuery, 15, 150, 130);
  btn_SqlPerfm = MakeButton(this, grp_Query, "btn_SqlPerfm", kBtnSqlPerfm, 15, 20);
  btn_SqlTotal = MakeButton(this, grp_Query, "btn_SqlTotal", kBtnSqlTotal, 15, 55);
  btn_SqlGroup = MakeButton(this, grp_Query, "btn_SqlGroup", kBtnSqlGroup, 15, 90);
  for (TButton* query : {btn_SqlPerfm, btn_SqlTotal, btn_SqlGroup})
    query->OnClick = [this](TObject* s) { btn_SqlPerfmClick(s); };

  grp_Maint = MakeGroup(this, this, "grp_Maint", kGrpMaint, 365, 150, 130);
  btn_Optimize = MakeButton(this, grp_Maint, "btn_Optimize", kBtnOptimize, 15, 20);
  btn_IdCheck = MakeButton(this, grp_Maint, "btn_IdCheck", kBtnIdCheck, 15, 55);
  btn_Backup = MakeButton(this, grp_Maint, "btn_Backup", kBtnBackup, 15, 90);
  lbl_State = MakeNamedLabel(this, grp_Maint, "lbl_State", "", 175, 60, 150);
  lbl_State->Font().SetColor(clRed);
  lbl_State->SetVisible(false);
  btn_Optimize->OnClick = [this](TObject* s) { btn_OptimizeClick(s); };
  btn_IdCheck->OnClick = [this](TObject* s) { btn_IdCheckClick(s); };
  btn_Backup->OnClick = [this](TObject* s) { btn_BackupClick(s); };
}

int TAdminForm::MessageBox(const std::string& text, const std::string& caption, uint32_t flags) {
  return ::MessageBox(text, caption, flags);
}

// --- Form events ---

void TAdminForm::FormCreate(TObject*) {
  std::unique_ptr<TVARURUTable> admins = OpenProgramTable("WORK_ADMIN_TBL");
  admins->First();
  userName_ = AdminUserName(os::UserName());
  // With only the seed row nobody is registered yet, and every user is an admin.
  if (admins->RecordCount() > 1 && !admins->Locate("NAME", Variant(userName_), TLocateOptions{}))
    SetAdminButtonsEnabled(false);
  admins->Close();
}

void TAdminForm::FormPaint(TObject*) {
  if (WorkDailyForm != nullptr && WorkDailyForm->dsDw_Report->DataSet() != nullptr)
    WorkDailyForm->dsDw_Report->DataSet()->Cancel();
  HideOtherForm("TWorkDailyForm");
  HideOtherForm("TProductForm");
}

void TAdminForm::FormClose(TObject*, TCloseAction&) {
  if (TCustomForm* main = OtherForm("TWorkDailyForm")) main->Close();
}

// --- Buttons ---

bool TAdminForm::ConfirmAdminUse() {
  return MessageBox(kMsgConfirmAdminUse, kCapCaution, MB_OKCANCEL | MB_ICONEXCLAMATION) == IDOK;
}

void TAdminForm::SetAdminButtonsEnabled(bool enabled) {
  for (TButton* guarded : {btn_TblShimei, btn_TblClass, btn_TblCustomer, btn_TblMachine, btn_ConstTime,
                           btn_Optimize, btn_Backup, btn_IdCheck, btn_Product, btn_Charge})
    guarded->SetEnabled(enabled);
}

void TAdminForm::btn_TblShimeiClick(TObject* sender) {
  if (!ConfirmAdminUse()) return;
  const TMasterSetup& setup = sender == btn_TblClass      ? kMasterClass
                              : sender == btn_TblCustomer ? kMasterCustomer
                              : sender == btn_TblMachine  ? kMasterMachine
                                                          : kMasterShimei;
  TCustomForm* master = OtherForm("TMasterForm");
  if (master == nullptr) return;
  DbModule->sqlMw_Master->SQL()->SetText(setup.Sql);
  if (auto* label = dynamic_cast<TControl*>(master->FindComponent("lbl_Name"))) label->SetCaption(setup.NameLabel);
  if (auto* live = dynamic_cast<TControl*>(master->FindComponent("dbChk_Live"))) live->SetCaption(setup.LiveCaption);
  master->SetCaption(setup.FormCaption);
  if (auto* target = dynamic_cast<IMasterTableSetup*>(master)) {
    target->SetMasterTable(setup.Table);
    target->SetMasterKeyField(setup.KeyField);
  }
  master->ShowModal();
}

void TAdminForm::btn_ConstTimeClick(TObject*) {
  if (!ConfirmAdminUse()) return;
  std::string answer = std::to_string(WorkDailyForm != nullptr ? WorkDailyForm->ConstTime() : 0);
  if (!InputQuery(kCapConstTime, kPromptConstTime, answer)) return;
  int32_t minutes = 0;
  if (!TryStrToInt(answer, minutes) || minutes < 1 || minutes > 999) {
    MessageBox(kMsgBadConstTime, kCapWarning, MB_OK | MB_ICONSTOP);
    return;
  }
  std::unique_ptr<TVARURUTable> admins;
  try {
    admins = OpenProgramTable("WORK_ADMIN_TBL");
    admins->First();
    admins->Edit();
    admins->FieldByName("CONST_TIME")->SetAsInteger(minutes);
    admins->Post();
    if (WorkDailyForm != nullptr) WorkDailyForm->SetConstTime(minutes);
  } catch (const std::exception&) {
    MessageBox(kMsgStoreFailed, kCapWarning, MB_OK | MB_ICONSTOP);
    if (admins != nullptr) admins->Cancel();
  }
}

void TAdminForm::btn_AdminSetClick(TObject*) {
  if (!ConfirmAdminUse() || RegistForm == nullptr) return;
  // Whoever holds the admin buttons registers directly; others first give an admin's password.
  RegistForm->SetRegistMode(btn_ConstTime->Enabled());
  RegistForm->ShowModal();
}

void TAdminForm::btn_SqlPerfmClick(TObject* sender) {
  TCustomForm* query = OtherForm("TQueryForm");
  if (query == nullptr) return;
  const bool total = sender == btn_SqlTotal;
  const bool machine = sender == btn_SqlGroup;
  query->SetCaption(total ? kCapQueryTotal : machine ? kCapQueryMachine : kCapQueryPerfm);
  if (auto* target = dynamic_cast<IQueryModeSetup*>(query)) target->SetQueryMode(total ? "Total" : machine ? "Machine" : "Perfm");
  query->ShowModal();
}

void TAdminForm::btn_OptimizeClick(TObject*) {
  if (!ConfirmAdminUse()) return;
  if (TCustomForm* optimize = OtherForm("TOptimizeForm")) optimize->ShowModal();
}

void TAdminForm::btn_BackupClick(TObject*) {
  if (!ConfirmAdminUse()) return;
  if (TCustomForm* backup = OtherForm("TBackupForm")) backup->ShowModal();
}

void TAdminForm::btn_DailyClick(TObject*) { ShowOtherForm("TWorkDailyForm"); }

void TAdminForm::btn_ProductClick(TObject*) {
  if (!ConfirmAdminUse()) return;
  TCustomForm* jobs = OtherForm("TProductForm");
  if (jobs == nullptr) return;
  // Opened from here the job list may delete jobs and edit charges.
  for (const char* button : {"btn_Delete", "btn_Charge"}) {
    if (auto* control = dynamic_cast<TControl*>(jobs->FindComponent(button))) control->Show();
  }
  jobs->SetCaption(kCapProductEditable);
  jobs->Show();
}

void TAdminForm::btn_ChargeClick(TObject*) {
  if (!ConfirmAdminUse()) return;
  if (TCustomForm* charges = OtherForm("TChargeForm")) charges->ShowModal();
}

void TAdminForm::btn_AboutClick(TObject*) {
  auto* about = new TSplashForm(this);
  try {
    about->ShowModal();
  } catch (...) {
    FreeForm(about);
    throw;
  }
  FreeForm(about);
}

void TAdminForm::btn_ExitClick(TObject*) { Close(); }

// --- Integrity check ---

void TAdminForm::btn_IdCheckClick(TObject*) {
  if (!ConfirmAdminUse()) return;
  TBusyScope busy(nullptr);
  // The label goes again on every way out, as the tables close.
  struct THideState {
    TLabel* label;
    ~THideState() {
      label->SetCaption("");
      label->Hide();
    }
  } hideState{lbl_State};
  std::unique_ptr<TVARURUTable> reports = OpenProgramTable("WORK_REPORT_TBL");
  std::unique_ptr<TVARURUTable> works = OpenProgramTable("WORK_WORK_TBL");
  std::unique_ptr<TVARURUTable> concretes = OpenProgramTable("WORK_CONCRETE_TBL");
  lbl_State->Show();
  bool failed = false;
  CheckReports(*reports, *works, failed);
  CheckWorks(*works, *reports, failed);
  CheckConcretes(*concretes, *works, failed);
  lbl_State->SetCaption("");
  MessageBox(failed ? kMsgIntegrityBad : kMsgIntegrityGood, kCapConfirm, MB_OK | MB_ICONINFORMATION);
}

namespace {

constexpr int64_t NoneRemembered = INT64_MIN;

// Deletes the current row; after a failure the box says so and the table moves on, so that
// the check goes on with the next row either way.
void DeleteOrStepOver(TVARURUTable& table) {
  try {
    table.Delete();
  } catch (const std::exception&) {
    MessageBox(kMsgDeleteFailed, kCapWarning, MB_OK | MB_ICONSTOP);
    table.Next();
  }
}

// Starts a step: its box, then its text in the state label.
void BeginStep(TLabel* state, const char* text, const char* stateText) {
  MessageBox(text, kCapConfirm, MB_OK | MB_ICONINFORMATION);
  state->SetCaption(stateText);
  Application().ProcessMessages();
}

}  // namespace

void TAdminForm::CheckReports(TVARURUTable& reports, TVARURUTable& works, bool& failed) {
  BeginStep(lbl_State, kMsgCheckReport, kStateCheckReport);
  reports.First();
  while (!reports.Eof()) {
    const int32_t id = reports.FieldByName("REPORT_ID")->AsInteger();
    if (works.Locate("REPORT_ID", Variant(id), TLocateOptions{})) {
      reports.Next();
    } else {
      failed = true;
      MessageBox(std::string(kMsgReportHead) + std::to_string(id) + kMsgReportTail, kCapWarning, MB_OK | MB_ICONSTOP);
      DeleteOrStepOver(reports);
    }
    Application().ProcessMessages();
  }
}

void TAdminForm::CheckWorks(TVARURUTable& works, TVARURUTable& reports, bool& failed) {
  BeginStep(lbl_State, kMsgCheckWork, kStateCheckWork);
  // The report id found last: its other lines need no look-up. Ids are 32-bit, so no id is
  // NoneRemembered (a plain integer: GCC 12 warns wrongly on an optional's value here).
  int64_t remembered = NoneRemembered;
  works.First();
  while (!works.Eof()) {
    const int32_t reportId = works.FieldByName("REPORT_ID")->AsInteger();
    if (remembered == reportId) {
      works.Next();
    } else {
      remembered = reportId;
      if (reports.Locate("REPORT_ID", Variant(reportId), TLocateOptions{})) {
        works.Next();
      } else {
        failed = true;
        MessageBox(std::string(kMsgWorkHead) + works.FieldByName("WORK_ID")->AsString() + kMsgWorkTail, kCapWarning,
                   MB_OK | MB_ICONSTOP);
        // Forgotten again, so that the missing report's other lines are found too.
        remembered = NoneRemembered;
        DeleteOrStepOver(works);
      }
    }
    Application().ProcessMessages();
  }
}

void TAdminForm::CheckConcretes(TVARURUTable& concretes, TVARURUTable& works, bool& failed) {
  BeginStep(lbl_State, kMsgCheckConcrete, kStateCheckConcrete);
  int64_t remembered = NoneRemembered;  // the work line found last
  concretes.First();
  while (!concretes.Eof()) {
    const int32_t workId = concretes.FieldByName("WORK_ID")->AsInteger();
    if (remembered == workId) {
      concretes.Next();
      Application().ProcessMessages();
      continue;
    }
    remembered = workId;
    if (!works.Locate("WORK_ID", Variant(workId), TLocateOptions{})) {
      failed = true;
      MessageBox(std::string(kMsgConcreteHead) + concretes.FieldByName("CONCRETE_ID")->AsString() + kMsgConcreteTail,
                 kCapWarning, MB_OK | MB_ICONSTOP);
      remembered = NoneRemembered;
      DeleteOrStepOver(concretes);
      Application().ProcessMessages();
      continue;
    }
    TField* concLive = works.FieldByName("CONC_LIVE");
    if (concLive->IsNull() || !concLive->AsBoolean()) {
      failed = true;
      MessageBox(std::string(kMsgWorkHead) + std::to_string(workId) + kMsgConcLiveTail, kCapWarning,
                 MB_OK | MB_ICONSTOP);
      try {
        works.Edit();
        concLive->SetAsBoolean(true);
        works.Post();
      } catch (const std::exception&) {
        MessageBox(kMsgFixFailed, kCapWarning, MB_OK | MB_ICONSTOP);
        works.Cancel();
      }
    }
    concretes.Next();
    Application().ProcessMessages();
  }
}

bool AddAdminFormCreator(std::vector<TFormCreator>& list) {
  return SetFormCreator(list, "TAdminForm", [](TApplication& app) -> TCustomForm* {
    app.CreateForm(AdminForm);
    return AdminForm;
  });
}
