/*
 * Builds a borderless 400 x 296 window wholly in code: title, version, rights line, link, OK
 * button and a memo of past changes. The constructor makes the controls, then hooks OnCreate and
 * calls AfterConstruction, so that the memo exists before it is filled. The main form shows the
 * same window, shortened, as its splash, and WaitOnScreen keeps it up while messages are still
 * handled.
 */
#include "app/Splash.h"

#include "app/Pictures.h"
#include "platform/gui/ScreenDevice.h"
#include "platform/text/Cp932.h"

// Set by the main form's FormCreate, which releases the splash and puts null back on leaving.
TSplashForm* SplashForm = nullptr;

namespace {

const char* const kUiFont = mbcs::Cp932Text("ＭＳ Ｐゴシック");
const char* const kFixedFont = mbcs::Cp932Text("ＭＳ ゴシック");

// Newest first; each string becomes one memo line, an empty one a blank line. The version label in
// the constructor is a separate literal, so a new version changes both places.
const char* const kHistory[] = {
    "2005/05/17.....Ver4.09",
    mbcs::Cp932Text("  Daily   : 工事別情報閲覧にボタン名を変更する"),
    mbcs::Cp932Text("  Admin   : 工事別情報編集にボタン名を変更する"),
    "",
    "2005/04/26.....Ver4.08",
    mbcs::Cp932Text("  Daily   : 表示データ削除ボタンを常時使用可能とする"),
    "",
    "2005/04/01.....Ver4.07",
    mbcs::Cp932Text("  Module  : ADMIN_TBLにパスワードフィールドを追加する"),
    mbcs::Cp932Text("  Admin   : 管理者権限の登録ボタンを追加する"),
    "",
    "2005/03/28.....Ver4.06",
    mbcs::Cp932Text("  Module  : 集計処理時のエラー構文を厳格にする"),
    mbcs::Cp932Text("  Query   : 集計処理時のエラー構文を厳格にする"),
    "",
    "2005/03/17.....Ver4.05",
    mbcs::Cp932Text("  Daily   : 残業時間の計算表示方法を変更する"),
    mbcs::Cp932Text("  Module  : ADMIN_TBLを追加する"),
    "",
    "2005/03/16.....Ver4.04",
    mbcs::Cp932Text("  Daily   : 定時作業時間ラベルの表示動作を変更する"),
    "",
    "2005/03/15.....Ver4.03",
    mbcs::Cp932Text("  Backup  : ディレクトリ未選択時はバックアップ中止する"),
    mbcs::Cp932Text("  All     : フォーム非表示時にDataSetのCancelを追加する"),
    "",
    "2005/03/13.....Ver4.02",
    mbcs::Cp932Text("  Admin   : 日報の整合性チェック異常レコードを削除する"),
    "",
    "2005/03/12.....Ver4.01",
    mbcs::Cp932Text("  Charge  : 00:人的作業レコードの追加処理をする"),
    mbcs::Cp932Text("  Admin   : 定時作業時間の設定ボタンを追加する"),
    "",
    "2005/03/11.....Ver4.00",
    mbcs::Cp932Text("  All     : VARURUエンジンをVer4にしてリフレッシュ"),
};

template <typename T>
T* Put(TWinControl* parent, const char* name, int32_t left, int32_t top, int32_t width, int32_t height) {
  T* control = new T(parent);
  control->SetName(name);
  control->SetParent(parent);
  control->SetBounds(left, top, width, height);
  return control;
}

// No size is passed: a VCL label fits itself to its caption and font. The height is negated
// because a negative font height measures the characters without their internal leading: 45 gives
// -45.
TLabel* PutLabel(TWinControl* parent, const char* name, const std::string& caption, int32_t left, int32_t top,
                 TColor color, int32_t pixels) {
  TLabel* label = new TLabel(parent);
  label->SetName(name);
  label->SetParent(parent);
  label->SetLeft(left);
  label->SetTop(top);
  label->Font().SetColor(color);
  label->Font().SetHeight(-pixels);
  label->Font().SetStyle(TFontStyles{fsBold});
  label->SetCaption(caption);
  return label;
}

}  // namespace

TSplashForm::TSplashForm(TComponent* owner) : TForm(owner) {
  SetName("SplashForm");
  SetBorderStyle(bsNone);
  SetPosition(poScreenCenter);
  SetClientSize(400, 296);
  Font().SetName(kUiFont);
  Font().SetHeight(-12);
  Font().SetCharset(SHIFTJIS_CHARSET);

  pnl_Splash = Put<TPanel>(this, "pnl_Splash", 0, 0, 400, 296);
  // The alignment makes the panel and its bevel follow the form when the main form shortens it to
  // 200.
  pnl_Splash->SetAlign(alClient);
  pnl_Splash->SetBevelWidth(10);
  pnl_Splash->SetColor(clMoneyGreen);
  pnl_Splash->SetCaption("");
  lbl_Report = PutLabel(pnl_Splash, "lbl_Report", "Ovaret", 105, 45, clPurple, 45);
  lbl_Version = PutLabel(pnl_Splash, "lbl_Version", "Ver4.09", 300, 70, clMaroon, 20);
  lbl_Produced = PutLabel(pnl_Splash, "lbl_Produced", kSplashRights, 30, 135, clWindowText, 16);
  lbl_State = PutLabel(pnl_Splash, "lbl_State", kSplashStateText, 120, 167, clRed, 16);
  // Its place (top 167) overlaps the memo (170 to 250), so the memo has to be hidden before this
  // label is shown, as the main form does.
  lbl_State->SetVisible(false);
  bev_1 = Put<TBevel>(pnl_Splash, "bev_1", 10, 120, 380, 2);
  bev_1->SetShape(bsTopLine);
  bev_2 = Put<TBevel>(pnl_Splash, "bev_2", 10, 160, 380, 2);
  bev_2->SetShape(bsTopLine);
  URLLabel1 = new TURLLabel(pnl_Splash);
  URLLabel1->SetName("URLLabel1");
  URLLabel1->SetParent(pnl_Splash);
  URLLabel1->SetLeft(25);
  URLLabel1->SetTop(260);
  URLLabel1->Font().SetHeight(-16);
  URLLabel1->Font().SetStyle(TFontStyles{fsBold, fsUnderline});
  URLLabel1->SetCaption(kSplashLink);
  // Needed besides the caption: URL starts out non-empty, and a click prefers it to the caption.
  URLLabel1->URL = kSplashLink;
  btn_OK = Put<TButton>(pnl_Splash, "btn_OK", 305, 257, 75, 25);
  btn_OK->SetCaption("OK");
  btn_OK->SetModalResult(mrCancel);
  mem_History = Put<TMemo>(pnl_Splash, "mem_History", 20, 170, 360, 80);
  mem_History->SetReadOnly(true);
  mem_History->SetScrollBars(ssVertical);
  mem_History->SetWordWrap(false);
  mem_History->Font().SetName(kFixedFont);
  Image1 = Put<TImage>(pnl_Splash, "Image1", 40, 45, kEmblemSize, kEmblemSize);
  PaintEmblem(Image1->Picture().Bitmap());

  OnCreate = [this](TObject* sender) { FormCreate(sender); };
  AfterConstruction();
}

void TSplashForm::FormCreate(TObject*) {
  for (const char* line : kHistory) mem_History->Lines().Add(line);
}

void WaitOnScreen(uint32_t ms) {
  IScreenDevice& screen = ScreenDevice();
  // The end is fixed once and the remainder worked out on each pass: a start at 5000 with 1000 ms
  // ends at 6000, and input at 5400 leaves 600 to wait. With 0 the loop is not entered.
  const uint64_t end = screen.Milliseconds() + ms;
  for (uint64_t now = screen.Milliseconds(); now < end; now = screen.Milliseconds()) {
    if (ApplicationExists()) Application().ProcessMessages();
    screen.WaitForInput(static_cast<uint32_t>(end - now));
  }
}
