// The grid's in-place editor on the Qt screen offscreen: open over a Japanese cell with its
// pick-list drop-down shown; the editor's text and every item of the list leave ink.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "controls/DBGridEx.h"
#include "controls/DBGridExEditor.h"
#include "controls/tests/qt/ControlsQtSupport.h"
#include "platform/dataset/MemDataSet.h"
#include "platform/gui/Forms.h"
#include "platform/gui/qt/QtScreen.h"

namespace {

using DBGridExEditorQtTest = ControlsQtFixture;

TEST_F(DBGridExEditorQtTest, EditorOpenOnAJapaneseCellWithItsListDroppedDown) {
  TMemDataSet data(nullptr);
  data.FieldDefs()->Add("WORKER", ftString, 20);
  data.FieldDefs()->Add("JOB", ftString, 20);
  data.CreateDataSet();
  data.AppendRecord({Variant(Sjis("山田太郎")), Variant(Sjis("機械加工"))});
  data.AppendRecord({Variant(Sjis("鈴木花子")), Variant(Sjis("組立作業"))});
  data.First();
  TDataSource source(nullptr);
  source.SetDataSet(&data);

  TForm* form = nullptr;
  app->CreateForm(form);
  form->SetBorderStyle(bsSingle);
  form->SetBounds(40, 30, 420, 200);
  form->Font().SetName(kMSGothic);
  form->Font().SetHeight(-14);
  auto* grid = new TDBGridEx(form);
  grid->SetParent(form);
  grid->SetBounds(8, 8, 400, 180);
  grid->BeginLayout();
  TColumnEx* worker = grid->Columns()->Add();
  worker->SetFieldName("WORKER");
  worker->SetWidth(120);
  TColumnEx* job = grid->Columns()->Add();
  job->SetFieldName("JOB");
  job->SetWidth(160);
  for (const char* item : {"機械加工", "組立作業", "検査"}) job->PickList()->Add(Sjis(item));
  grid->EndLayout();
  grid->SetDataSource(&source);
  form->Show();
  Settle();
  grid->SetFocus();
  grid->SetSelectedIndex(1);
  Settle();
  grid->SetEditorMode(true);
  Settle();
  auto* editor = dynamic_cast<TDBGridInplaceEdit*>(grid->InplaceEditor());
  ASSERT_NE(editor, nullptr);
  ASSERT_TRUE(editor->Visible());
  EXPECT_EQ(editor->EditStyle(), esPickList);
  editor->DropDown();
  Settle();
  ASSERT_TRUE(editor->ListVisible());
  ASSERT_TRUE(errors.empty()) << errors[0];

  const auto text = Snapshot(*editor);
  ExpectGlyphInk(*text, Sjis("機械加工"), editor->Font(), 1, 2, editor->Width() - editor->ButtonAreaWidth(), "editor");
  TPopupListboxEx* list = editor->PickListBox();
  const auto shot = Snapshot(*list);
  const int32_t itemHeight = list->ItemHeight();
  int row = 0;
  for (const char* item : {"機械加工", "組立作業", "検査"}) {
    ExpectGlyphInk(*shot, Sjis(item), list->Font(), 1, row * itemHeight, list->Width(), item);
    ++row;
  }
  editor->CloseUp(false);
  Settle();
}

}  // namespace

int main(int argc, char** argv) { return RunControlsQtTests(argc, argv); }
