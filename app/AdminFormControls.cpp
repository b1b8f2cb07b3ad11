/*
 * Gives the administration windows a common look and builds their named controls, opens tables of
 * the program's database and shows progress row by row. The names given to the controls matter:
 * FindRowLabel finds a label by its prefix and row number, and ShowRowStep builds on that. Opening
 * a table needs the data module to exist, as its database name is read from there.
 */
#include "app/AdminFormControls.h"

#include "app/Module.h"
#include "app/Splash.h"
#include "data/VaruruDatabase.h"
#include "data/VaruruTable.h"
#include "platform/gui/StdButtons.h"
#include "platform/gui/StdLabels.h"

namespace {

constexpr TColor kSkyBlue = static_cast<TColor>(0xF0CAA6);

}  // namespace

void SetUpAdminWindow(TForm& form, const char* name, const char* caption, TFormBorderStyle border) {
  form.SetName(name);
  form.SetCaption(caption);
  form.SetBorderStyle(border);
  form.SetPosition(poScreenCenter);
  form.SetColor(kSkyBlue);
  // A negative height measures the characters themselves, without the leading above them.
  form.Font().SetHeight(-12);
  form.Font().SetCharset(SHIFTJIS_CHARSET);
}

TLabel* MakeNamedLabel(TComponent* owner, TWinControl* parent, const std::string& name, const std::string& caption,
                       int32_t left, int32_t top, int32_t width, TAlignment alignment) {
  auto* label = new TLabel(owner);
  label->SetName(name);
  if (width > 0) {
    // Switched off first, so that the caption set later cannot change the given width.
    label->SetAutoSize(false);
    label->SetAlignment(alignment);
    label->SetBounds(left, top, width, 15);
  } else {
    label->SetLeft(left);
    label->SetTop(top);
  }
  label->SetCaption(caption);
  label->SetParent(parent);
  return label;
}

TButton* MakeNamedButton(TComponent* owner, TWinControl* parent, const std::string& name, const std::string& caption,
                         int32_t left, int32_t top, int32_t width, int32_t height) {
  auto* button = new TButton(owner);
  button->SetName(name);
  button->SetCaption(caption);
  button->SetBounds(left, top, width, height);
  button->SetParent(parent);
  return button;
}

std::unique_ptr<TVARURUTable> OpenProgramTable(const char* name) {
  auto table = std::make_unique<TVARURUTable>(nullptr);
  // DbModule is used unchecked, so it must have been created before the first call.
  table->SetDatabaseName(DbModule->db_Tallybok->DatabaseName());
  table->SetTableName(name);
  table->Open();
  return table;
}

std::string DatabaseFolder() {
  std::string folder = DbModule != nullptr ? DbModule->DatabaseDir() : std::string();
  // "/data" becomes "/data/", while a path already ending in '/' stays unchanged.
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

TLabel* FindRowLabel(TComponent& form, const std::string& prefix, int row) {
  return dynamic_cast<TLabel*>(form.FindComponent(prefix + std::to_string(row)));
}

void ShowRowStep(TComponent& form, const std::string& prefix, int row, const std::string& text) {
  // A missing label is skipped, but the pause still follows.
  if (TLabel* label = FindRowLabel(form, prefix, row)) label->SetCaption(text);
  WaitOnScreen(kStepPause);
}
