// What the admin menu and the forms it opens (registration, repair and optimisation, backup)
// share: the look of their windows, the makers of their named labels and buttons, and the
// maintenance forms' rows of tables with their visible steps.
//
// Belongs to the screen thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/gui/Forms.h"

class TButton;
class TLabel;
class TVARURUTable;

// The pause after each label change of a maintenance form, in milliseconds.
inline constexpr uint32_t kStepPause = 300;

// The program's eleven tables in the order of the maintenance forms' rows.
inline constexpr const char* kMaintainedTables[] = {
    "WORK_ADMIN_TBL",    "WORK_CHARGE_TBL",  "WORK_CLASS_TBL",  "WORK_CONCRETE_TBL",
    "WORK_CUSTOMER_TBL", "WORK_MACHINE_TBL", "WORK_PRODUCT_TBL", "WORK_REPORT_TBL",
    "WORK_SHIMEI_TBL",   "WORK_STATE_TBL",   "WORK_WORK_TBL"};
inline constexpr int kMaintainedTableCount = 11;

// Name, caption, sky-blue colour, 12-pixel Japanese font, centred on the screen, and the
// border (a dialog's unless given).
void SetUpAdminWindow(TForm& form, const char* name, const char* caption, TFormBorderStyle border = bsDialog);

// A label of the owner on the parent. With width 0 it sizes itself to its caption; otherwise
// it has that width and the alignment.
TLabel* MakeNamedLabel(TComponent* owner, TWinControl* parent, const std::string& name, const std::string& caption,
                       int32_t left, int32_t top, int32_t width = 0, TAlignment alignment = taLeftJustify);
TButton* MakeNamedButton(TComponent* owner, TWinControl* parent, const std::string& name, const std::string& caption,
                         int32_t left, int32_t top, int32_t width, int32_t height);

// A table of the program's database, opened, owned by the caller.
std::unique_ptr<TVARURUTable> OpenProgramTable(const char* name);
// The database folder of the data module with a trailing '/'.
std::string DatabaseFolder();
// The label named prefix + row of the form; nullptr when there is none.
TLabel* FindRowLabel(TComponent& form, const std::string& prefix, int row);
// A maintenance form's step on one row: the row's label of the prefix shows the text, then
// the pause of the screen's clock passes with messages handled.
void ShowRowStep(TComponent& form, const std::string& prefix, int row, const std::string& text);
