// Builders shared by the job, charge, master and aggregation forms: labels, buttons, panels,
// static texts, read-only result grids with a cream footer row, the record-position text, the
// caution box of a pending edit and the box call itself.
#pragma once

#include <cstdint>
#include <string>

#include "platform/gui/Types.h"

class TButton;
class TComponent;
class TDataSet;
class TDBGridEx;
class TLabel;
class TPanel;
class TStaticText;
class TWinControl;

namespace formparts {

TRect Box(int32_t left, int32_t top, int32_t width, int32_t height);
TLabel* MakeLabel(TComponent* owner, TWinControl* parent, const char* caption, int32_t left, int32_t top);
TButton* MakeButton(TComponent* owner, TWinControl* parent, const char* caption, const TRect& bounds);
TPanel* MakePanel(TComponent* owner, TWinControl* parent, const TRect& bounds);
// A sunken static text holding the caption.
TStaticText* MakeSunkenText(TComponent* owner, TWinControl* parent, const char* caption, const TRect& bounds);
// A read-only grid with one footer row in cream, a bold footer font and centred titles.
TDBGridEx* MakeResultGrid(TComponent* owner, TWinControl* parent, const TRect& bounds);

// "record number / record count" of a data set ("3 / 12").
std::string PositionText(TDataSet* dataSet);
// The data set is in insert or edit state.
bool IsEditing(TDataSet* dataSet);
// The caution "編集中のデータがあります" when the data set is in insert or edit state; true
// when it is not.
bool CheckNotEditing(TDataSet* dataSet);
// The delete question "表示中のデータを削除しますか？" with OK and Cancel; true on OK.
bool AskDeleteShown();

}  // namespace formparts
