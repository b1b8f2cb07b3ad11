// TSplashForm: the start-up splash while the main form connects to the database, and the
// About box with the version history.
//
// Components (left, top; size), all on pnl_Splash:
//   pnl_Splash    panel filling the form, bevel width 10, money green
//   lbl_Report    "Ovaret", purple, bold 45 px                      105, 45
//   lbl_Version   "Ver4.09", maroon, bold 20 px                     300, 70
//   lbl_Produced  the rights line, bold 16 px                       30, 135
//   URLLabel1     the link to the project's page, blue, bold underlined 16 px  25, 260
//   lbl_State     "テーブル接続処理中。。。", red, bold 16 px, hidden 120, 167
//   bev_1, bev_2  horizontal lines 380 x 2                          10, 120 / 10, 160
//   btn_OK        "OK" 75 x 25, modal result Cancel                 305, 257
//   mem_History   read-only memo 360 x 80, vertical scroll bar      20, 170
//   Image1        the program's 48 x 48 emblem                      40, 45
// Events: OnCreate -> FormCreate (fills the history memo).
//
// As the splash the main form sets the height to 200 so that only the title part shows,
// hides the memo, shows and repaints it, waits (WaitOnScreen) and releases it at the end of
// its creation.
#pragma once

#include <cstdint>
#include <string>

#include "app/URLLabel.h"
#include "platform/gui/ExtCtrls.h"
#include "platform/gui/Forms.h"
#include "platform/gui/StdButtons.h"
#include "platform/gui/StdCtrls.h"
#include "platform/gui/StdLabels.h"
#include "platform/text/Cp932.h"

inline const char* const kSplashStateText = mbcs::Cp932Text("テーブル接続処理中。。。");
inline constexpr char kSplashRights[] = "(C) The Ovaret developers";
inline constexpr char kSplashLink[] = "https://example.org/ovaret/";

class TSplashForm : public TForm {
 public:
  explicit TSplashForm(TComponent* owner);

  TPanel* pnl_Splash;
  TLabel* lbl_Report;
  TLabel* lbl_Version;
  TLabel* lbl_Produced;
  TURLLabel* URLLabel1;
  TLabel* lbl_State;
  TBevel* bev_1;
  TBevel* bev_2;
  TButton* btn_OK;
  TMemo* mem_History;
  TImage* Image1;

  void FormCreate(TObject* Sender);
};

extern TSplashForm* SplashForm;

// Lets `ms` milliseconds of the screen's clock pass while the screen's messages are handled
// (paints included); on the headless screen the fake clock moves and nothing sleeps.
void WaitOnScreen(uint32_t ms);
