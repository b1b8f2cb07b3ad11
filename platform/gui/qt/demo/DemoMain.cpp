// The demo of the Qt screen: one form in the program's style (sky-blue face, yellow labels in
// "ＭＳ Ｐゴシック", text in "ＭＳ ゴシック") with drawn buttons that open the message box, the
// input box, the folder dialog and a web address, and a field that shows what is typed into it
// (input-method text included).
//
//   gui_qt_demo                      opens the form; closing it ends the demo
//   gui_qt_demo --grab FILE.png      shows the form, saves a picture of it and ends
//   gui_qt_demo --grab-box FILE.png  the same with a message box over the form
#include <QtGui/QImage>
#include <QtWidgets/QWidget>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "platform/gui/Dialogs.h"
#include "platform/gui/Forms.h"
#include "platform/gui/FrameDrawing.h"
#include "platform/gui/MessageLoop.h"
#include "platform/gui/Shell.h"
#include "platform/gui/WindowCore.h"
#include "platform/gui/qt/QtScreen.h"
#include "platform/text/Cp932.h"

namespace {

std::string Sjis(const char* utf8) { return mbcs::Utf8ToCp932(utf8).value_or("?"); }

// A push button drawn through the canvas.
class TDemoButton : public TCustomControl {
 public:
  TDemoButton(TComponent* owner, const std::string& caption) : TCustomControl(owner) {
    SetText(caption);
    SetTabStop(true);
    SetControlStyle(TControlStyle{csCaptureMouse, csClickEvents, csOpaque});
  }

 protected:
  void Paint() override {
    TRect r = ClientRect();
    TCanvas& c = Canvas();
    DrawFrameControl(c, r, DFC_BUTTON, DFCS_BUTTONPUSH | (MouseCapture() ? DFCS_PUSHED : 0));
    c.Font().Assign(&Font());
    c.Brush().SetStyle(bsClear);
    TRect t = ClientRect();
    c.DrawText(Text(), t, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    if (Focused()) {
      c.Brush().SetStyle(bsSolid);
      c.DrawFocusRect(InflateRectBy(ClientRect(), -4, -4));
    }
  }
  void MouseDown(TMouseButton b, TShiftState s, int32_t x, int32_t y) override {
    if (CanFocus()) SetFocus();
    Invalidate();
    TCustomControl::MouseDown(b, s, x, y);
  }
  void MouseUp(TMouseButton b, TShiftState s, int32_t x, int32_t y) override {
    Invalidate();
    TCustomControl::MouseUp(b, s, x, y);
  }
  void KeyDown(uint16_t& key, TShiftState shift) override {
    if (key == VK_SPACE || key == VK_RETURN) Click();
    TCustomControl::KeyDown(key, shift);
  }
  void WMSetFocus(TWMSetFocus& m) override {
    TCustomControl::WMSetFocus(m);
    Invalidate();
  }
  void WMKillFocus(TWMKillFocus& m) override {
    TCustomControl::WMKillFocus(m);
    Invalidate();
  }
};

// A field that shows the characters typed into it (code page 932, lead and trail bytes joined).
class TDemoField : public TCustomControl {
 public:
  explicit TDemoField(TComponent* owner) : TCustomControl(owner) {
    SetTabStop(true);
    SetColor(clWindow);
    SetImeMode(imOpen);
  }

 protected:
  void Paint() override {
    TRect r = ClientRect();
    TCanvas& c = Canvas();
    c.Brush().SetColor(clWindow);
    c.FillRect(r);
    DrawEdge(c, r, EDGE_SUNKEN, BF_RECT | BF_ADJUST);
    c.Font().Assign(&Font());
    c.TextOut(r.Left + 3, r.Top + 3, text_);
  }
  void KeyPress(char& key) override {
    const auto ch = static_cast<unsigned char>(key);
    if (ch == 8) {
      if (!text_.empty()) text_.erase(mbcs::CharStartAt(text_, text_.size() - 1));
    } else if (ch >= 0x20) {
      text_ += key;
    }
    Invalidate();
    TCustomControl::KeyPress(key);
  }
  void MouseDown(TMouseButton b, TShiftState s, int32_t x, int32_t y) override {
    if (CanFocus()) SetFocus();
    TCustomControl::MouseDown(b, s, x, y);
  }

 private:
  std::string text_;
};

class TDemoForm : public TForm {
 public:
  explicit TDemoForm(TComponent* owner) : TForm(owner) {
    SetCaption(Sjis("Ovaret：画面のデモ"));
    SetBorderStyle(bsSingle);
    SetBorderIcons({biSystemMenu, biMinimize});
    SetPosition(poScreenCenter);
    SetColor(static_cast<TColor>(0xF0CAA6));  // sky blue
    Font().SetName(kMSPGothic);
    Font().SetHeight(-12);
    SetClientWidth(480);
    SetClientHeight(300);
    field_ = new TDemoField(this);
    field_->SetBounds(120, 96, 300, 24);
    field_->Font().SetName(kMSGothic);
    field_->Font().SetHeight(-14);
    field_->SetParent(this);
    AddButton(Sjis("メッセージ"), 20, [] {
      MessageBox(Sjis("編集中のデータがあります"), Sjis("注意"), MB_OK | MB_ICONEXCLAMATION);
    });
    AddButton(Sjis("入力ボックス"), 130, [] {
      std::string value = "480";
      if (InputQuery(Sjis("定時作業時間の設定"), Sjis("分で入力。。。（但し1分以上、999分以下）"), value)) {
        MessageBox(value, Sjis("情報"), MB_OK | MB_ICONINFORMATION);
      }
    });
    AddButton(Sjis("フォルダ選択"), 240, [] {
      std::string folder;
      if (SelectDirectory(Sjis("ローカルマシンのデータベース格納ディレクトリを選択してください"), kShellComputerRoot, folder)) {
        MessageBox(folder, Sjis("情報"), MB_OK | MB_ICONINFORMATION);
      }
    });
    AddButton(Sjis("ウェブを開く"), 350, [] { ShellOpen("https://www.example.com/"); });
    OnPaint = [this](TObject*) { PaintLabels(); };
  }

 private:
  void AddButton(const std::string& caption, int32_t left, std::function<void()> action) {
    auto* b = new TDemoButton(this, caption);
    b->SetBounds(left, 240, 100, 28);
    b->OnClick = [action](TObject*) { action(); };
    b->SetParent(this);
  }
  void PaintLabels() {
    TCanvas& c = Canvas();
    const char* labels[] = {" 日付", " シメイ", " 特記事項"};
    for (int i = 0; i < 3; ++i) {
      const TRect r = Bounds(20, 20 + 25 * i, 98, 18);
      c.Brush().SetColor(clYellow);
      c.FillRect(r);
      c.Font().SetName(kMSPGothic);
      c.Font().SetHeight(-12);
      c.Font().SetColor(clMaroon);
      c.Font().SetStyle(TFontStyles{fsBold});
      c.TextOut(r.Left, r.Top + 2, Sjis(labels[i]));
    }
    c.Font().SetStyle({});
    c.Font().SetColor(clBlack);
    c.Brush().SetStyle(bsClear);
    c.Font().SetName(kMSGothic);
    c.Font().SetHeight(-14);
    c.TextOut(130, 22, Sjis("2005/05/17 99:機械稼働時間"));
    c.TextOut(130, 47, Sjis("入力内容の確定 ※ Escキーでキャンセル"));
    c.Font().SetName(kMSPGothic);
    c.TextOut(20, 100, Sjis("入力欄："));
    c.TextOut(20, 200, Sjis("※ 定時作業時間＝08:00 (480分)"));
  }

  TDemoField* field_;  // owned by the form
};

}  // namespace

// Shows the form (and a message box over it), saves a picture of the active window, ends.
int Grab(TQtScreen& screen, TApplication& app, TDemoForm* form, const char* file, bool box) {
  form->Show();
  bool saved = false;
  int idles = 0;
  app.OnIdle = [&](TObject*, bool& done) {
    done = false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (++idles < 40) return;
    if (QWidget* w = screen.WidgetOf(GetActiveWindow())) saved = w->grab().toImage().save(QString::fromLocal8Bit(file));
    if (TCustomForm* active = ActiveForm(); active && active != form) active->SetModalResult(mrCancel);
    app.Terminate();
  };
  if (box) {
    MessageBox(Sjis("データベース格納ディレクトリが存在しません。\r\n接続可能なディレクトリを事前に作成してください。\r\nアプリケーションを終了します。"),
               Sjis("警告"), MB_OK | MB_ICONSTOP);
  } else {
    app.Run();
  }
  std::fprintf(stderr, saved ? "saved %s\n" : "could not save %s\n", file);
  return saved ? 0 : 1;
}

int main(int argc, char** argv) {
  const char* grab = nullptr;
  bool box = false;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--grab") == 0 || std::strcmp(argv[i], "--grab-box") == 0) {
      grab = argv[i + 1];
      box = std::strcmp(argv[i], "--grab-box") == 0;
    }
  }
  TQtScreen screen(argc, argv);
  TApplication app(nullptr);
  app.SetTitle("Ovaret");
  TDemoForm* form = nullptr;
  app.CreateForm(form);
  if (grab) return Grab(screen, app, form, grab, box);
  app.Run();
  return 0;
}
