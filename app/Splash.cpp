#include "app/Splash.h"

#include "app/Pictures.h"
#include "platform/gui/ScreenDevice.h"

TSplashForm* SplashForm = nullptr;

namespace {

const char kUiFont[] = "\x82l\x82r \x82o\x83S\x83V\x83" "b\x83N";  // ＭＳ Ｐゴシック
const char kFixedFont[] = "\x82l\x82r \x83S\x83V\x83" "b\x83N";    // ＭＳ ゴシック

const char* const kHistory[] = {
    "2005/05/17.....Ver4.09",  // 2005/05/17.....Ver4.09
    "  Daily   : \x8DH\x8E\x96\x95\xCA\x8F\xEE\x95\xF1\x89{\x97\x97\x82\xC9\x83{\x83^\x83\x93\x96\xBC\x82\xF0\x95\xCF\x8DX\x82\xB7\x82\xE9",  // Daily   : 工事別情報閲覧にボタン名を変更する
    "  Admin   : \x8DH\x8E\x96\x95\xCA\x8F\xEE\x95\xF1\x95\xD2\x8FW\x82\xC9\x83{\x83^\x83\x93\x96\xBC\x82\xF0\x95\xCF\x8DX\x82\xB7\x82\xE9",  // Admin   : 工事別情報編集にボタン名を変更する
    "",
    "2005/04/26.....Ver4.08",  // 2005/04/26.....Ver4.08
    "  Daily   : \x95\\\x8E\xA6\x83" "f\x81[\x83^\x8D\xED\x8F\x9C\x83{\x83^\x83\x93\x82\xF0\x8F\xED\x8E\x9E\x8Eg\x97p\x89\xC2\x94\\\x82\xC6\x82\xB7\x82\xE9",  // Daily   : 表示データ削除ボタンを常時使用可能とする
    "",
    "2005/04/01.....Ver4.07",  // 2005/04/01.....Ver4.07
    "  Module  : ADMIN_TBL\x82\xC9\x83p\x83X\x83\x8F\x81[\x83h\x83t\x83" "B\x81[\x83\x8B\x83h\x82\xF0\x92\xC7\x89\xC1\x82\xB7\x82\xE9",  // Module  : ADMIN_TBLにパスワードフィールドを追加する
    "  Admin   : \x8A\xC7\x97\x9D\x8E\xD2\x8C\xA0\x8C\xC0\x82\xCC\x93o\x98^\x83{\x83^\x83\x93\x82\xF0\x92\xC7\x89\xC1\x82\xB7\x82\xE9",  // Admin   : 管理者権限の登録ボタンを追加する
    "",
    "2005/03/28.....Ver4.06",  // 2005/03/28.....Ver4.06
    "  Module  : \x8FW\x8Cv\x8F\x88\x97\x9D\x8E\x9E\x82\xCC\x83G\x83\x89\x81[\x8D\\\x95\xB6\x82\xF0\x8C\xB5\x8Ai\x82\xC9\x82\xB7\x82\xE9",  // Module  : 集計処理時のエラー構文を厳格にする
    "  Query   : \x8FW\x8Cv\x8F\x88\x97\x9D\x8E\x9E\x82\xCC\x83G\x83\x89\x81[\x8D\\\x95\xB6\x82\xF0\x8C\xB5\x8Ai\x82\xC9\x82\xB7\x82\xE9",  // Query   : 集計処理時のエラー構文を厳格にする
    "",
    "2005/03/17.....Ver4.05",  // 2005/03/17.....Ver4.05
    "  Daily   : \x8E" "c\x8B\xC6\x8E\x9E\x8A\xD4\x82\xCC\x8Cv\x8EZ\x95\\\x8E\xA6\x95\xFB\x96@\x82\xF0\x95\xCF\x8DX\x82\xB7\x82\xE9",  // Daily   : 残業時間の計算表示方法を変更する
    "  Module  : ADMIN_TBL\x82\xF0\x92\xC7\x89\xC1\x82\xB7\x82\xE9",  // Module  : ADMIN_TBLを追加する
    "",
    "2005/03/16.....Ver4.04",  // 2005/03/16.....Ver4.04
    "  Daily   : \x92\xE8\x8E\x9E\x8D\xEC\x8B\xC6\x8E\x9E\x8A\xD4\x83\x89\x83x\x83\x8B\x82\xCC\x95\\\x8E\xA6\x93\xAE\x8D\xEC\x82\xF0\x95\xCF\x8DX\x82\xB7\x82\xE9",  // Daily   : 定時作業時間ラベルの表示動作を変更する
    "",
    "2005/03/15.....Ver4.03",  // 2005/03/15.....Ver4.03
    "  Backup  : \x83" "f\x83" "B\x83\x8C\x83N\x83g\x83\x8A\x96\xA2\x91I\x91\xF0\x8E\x9E\x82\xCD\x83o\x83" "b\x83N\x83" "A\x83" "b\x83v\x92\x86\x8E~\x82\xB7\x82\xE9",  // Backup  : ディレクトリ未選択時はバックアップ中止する
    "  All     : \x83t\x83H\x81[\x83\x80\x94\xF1\x95\\\x8E\xA6\x8E\x9E\x82\xC9" "DataSet\x82\xCC" "Cancel\x82\xF0\x92\xC7\x89\xC1\x82\xB7\x82\xE9",  // All     : フォーム非表示時にDataSetのCancelを追加する
    "",
    "2005/03/13.....Ver4.02",  // 2005/03/13.....Ver4.02
    "  Admin   : \x93\xFA\x95\xF1\x82\xCC\x90\xAE\x8D\x87\x90\xAB\x83`\x83" "F\x83" "b\x83N\x88\xD9\x8F\xED\x83\x8C\x83R\x81[\x83h\x82\xF0\x8D\xED\x8F\x9C\x82\xB7\x82\xE9",  // Admin   : 日報の整合性チェック異常レコードを削除する
    "",
    "2005/03/12.....Ver4.01",  // 2005/03/12.....Ver4.01
    "  Charge  : 00:\x90l\x93I\x8D\xEC\x8B\xC6\x83\x8C\x83R\x81[\x83h\x82\xCC\x92\xC7\x89\xC1\x8F\x88\x97\x9D\x82\xF0\x82\xB7\x82\xE9",  // Charge  : 00:人的作業レコードの追加処理をする
    "  Admin   : \x92\xE8\x8E\x9E\x8D\xEC\x8B\xC6\x8E\x9E\x8A\xD4\x82\xCC\x90\xDD\x92\xE8\x83{\x83^\x83\x93\x82\xF0\x92\xC7\x89\xC1\x82\xB7\x82\xE9",  // Admin   : 定時作業時間の設定ボタンを追加する
    "",
    "2005/03/11.....Ver4.00",  // 2005/03/11.....Ver4.00
    "  All     : VARURU\x83G\x83\x93\x83W\x83\x93\x82\xF0Ver4\x82\xC9\x82\xB5\x82\xC4\x83\x8A\x83t\x83\x8C\x83" "b\x83V\x83\x85",  // All     : VARURUエンジンをVer4にしてリフレッシュ
};

template <typename T>
T* Put(TWinControl* parent, const char* name, int32_t left, int32_t top, int32_t width, int32_t height) {
  T* control = new T(parent);
  control->SetName(name);
  control->SetParent(parent);
  control->SetBounds(left, top, width, height);
  return control;
}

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
  pnl_Splash->SetAlign(alClient);
  pnl_Splash->SetBevelWidth(10);
  pnl_Splash->SetColor(clMoneyGreen);
  pnl_Splash->SetCaption("");
  lbl_Report = PutLabel(pnl_Splash, "lbl_Report", "Ovaret", 105, 45, clPurple, 45);
  lbl_Version = PutLabel(pnl_Splash, "lbl_Version", "Ver4.09", 300, 70, clMaroon, 20);
  lbl_Produced = PutLabel(pnl_Splash, "lbl_Produced", kSplashRights, 30, 135, clWindowText, 16);
  lbl_State = PutLabel(pnl_Splash, "lbl_State", kSplashStateText, 120, 167, clRed, 16);
  lbl_State->SetVisible(false);
  bev_1 = Put<TBevel>(pnl_Splash, "bev_1", 10, 120, 380, 2);
  bev_1->SetShape(bsTopLine);
  bev_2 = Put<TBevel>(pnl_Splash, "bev_2", 10, 160, 380, 2);
  bev_2->SetShape(bsTopLine);
  URLLabel1 = new TURLLabel(pnl_Splash);
  URLLabel1->SetName("URLLabel1");
  URLLabel1->SetParent(pnl_Splash);
  URLLabel1->SetLeft(30);
  URLLabel1->SetTop(262);
  URLLabel1->SetCaption(kSplashLink);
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
  const uint64_t end = screen.Milliseconds() + ms;
  for (uint64_t now = screen.Milliseconds(); now < end; now = screen.Milliseconds()) {
    if (ApplicationExists()) Application().ProcessMessages();
    screen.WaitForInput(static_cast<uint32_t>(end - now));
  }
}
