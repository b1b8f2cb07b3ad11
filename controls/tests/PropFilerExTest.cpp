#include "controls/PropFilerEx.h"

#include <gtest/gtest.h>

#include <map>

#include "controls/tests/DBGridExTestSupport.h"
#include "platform/classlib/Rtti.h"
#include "platform/gui/StdCtrls.h"

namespace {

// The test's own property store: an object's published properties as texts by name, written
// and read through the interceptor the registry gives for the object.
using TStoredProps = std::map<std::string, std::string>;

TStoredProps Save(TPersistent* object) {
  std::unique_ptr<TStoragePropertyInterceptor> interceptor = CreatePropertyInterceptor(object);
  EXPECT_NE(interceptor, nullptr);
  TStoredProps stored;
  if (!interceptor) return stored;
  for (const TPropInfo* prop : GetPropList(interceptor.get())) stored[prop->Name] = GetPropText(interceptor.get(), *prop);
  return stored;
}

void Restore(TPersistent* object, const TStoredProps& stored) {
  std::unique_ptr<TStoragePropertyInterceptor> interceptor = CreatePropertyInterceptor(object);
  ASSERT_NE(interceptor, nullptr);
  for (const auto& [name, text] : stored) {
    const TPropInfo* prop = GetPropInfo(interceptor.get(), name);
    ASSERT_NE(prop, nullptr) << name;
    SetPropText(interceptor.get(), *prop, text);
  }
  interceptor->Readed();
}

class PropFilerExTest : public DBGridExFixture {
 protected:
  // A form with an edit named Edit1, at 10, 20 and 500 x 300.
  TForm* MakeForm() {
    auto* form = new TForm(nullptr);
    forms_.emplace_back(form);
    form->SetBounds(10, 20, 500, 300);
    auto* edit = new TEdit(form);
    edit->SetName("Edit1");
    edit->SetParent(form);
    return form;
  }

 private:
  std::vector<std::unique_ptr<TForm>> forms_;
};

TEST_F(PropFilerExTest, FormPlacementIsScaledToTheScreensDensity) {
  TForm* form = MakeForm();
  form->SetActiveControl(static_cast<TWinControl*>(form->FindComponent("Edit1")));
  TStoredProps stored = Save(form);
  EXPECT_EQ(stored["Left"], "10");
  EXPECT_EQ(stored["Top"], "20");
  EXPECT_EQ(stored["Width"], "500");
  EXPECT_EQ(stored["Height"], "300");
  EXPECT_EQ(stored["PixelsPerInch"], "96");
  EXPECT_EQ(stored["WindowState"], "wsNormal");
  EXPECT_EQ(stored["ActiveControl"], "Edit1");

  // Stored on a screen of 120 pixels per inch, restored on this one of 96: four fifths.
  stored["PixelsPerInch"] = "120";
  TForm* other = MakeForm();
  other->SetBounds(0, 0, 100, 100);
  Restore(other, stored);
  EXPECT_EQ(other->BoundsRect(), (TRect{8, 16, 8 + 400, 16 + 240}));
  EXPECT_EQ(other->ActiveControl(), other->FindComponent("Edit1"));

  // A store without a density keeps the sizes as they are.
  stored["PixelsPerInch"] = "0";
  Restore(other, stored);
  EXPECT_EQ(other->BoundsRect(), (TRect{10, 20, 510, 320}));
}

TEST_F(PropFilerExTest, CentredFormKeepsTheStoredPlace) {
  TForm* form = MakeForm();
  form->SetPosition(poScreenCenter);
  Restore(form, {{"Left", "30"}, {"Top", "40"}, {"Width", "200"}, {"Height", "100"}, {"PixelsPerInch", "96"}});
  EXPECT_EQ(form->Position(), poDesigned);
  form->Show();
  screen.Process();
  EXPECT_EQ(form->BoundsRect(), (TRect{30, 40, 230, 140}));

  // Only the size stored: the form is still centred.
  TForm* sized = MakeForm();
  sized->SetPosition(poDesktopCenter);
  Restore(sized, {{"Width", "200"}, {"Height", "100"}});
  EXPECT_EQ(sized->Position(), poDesktopCenter);
}

TEST_F(PropFilerExTest, MaximisedFormGetsItsNormalRectangle) {
  TForm* form = MakeForm();
  form->Show();
  screen.Process();
  form->SetWindowState(wsMaximized);
  const TStoredProps stored = Save(form);
  EXPECT_EQ(stored.at("WindowState"), "wsMaximized");
  EXPECT_EQ(stored.at("Width"), "500");  // the rectangle it returns to, not the maximised one

  TForm* other = MakeForm();
  other->Show();
  screen.Process();
  TStoredProps moved = stored;
  moved["Left"] = "50";
  Restore(other, moved);
  EXPECT_EQ(other->WindowState(), wsMaximized);
  EXPECT_EQ(other->NormalBounds(), (TRect{50, 20, 550, 320}));
  EXPECT_NE(other->BoundsRect(), other->NormalBounds());
  other->SetWindowState(wsNormal);
  EXPECT_EQ(other->BoundsRect(), (TRect{50, 20, 550, 320}));
}

class TWidthOnlyInterceptor : public TStoragePropertyInterceptor {
 public:
  using TStoragePropertyInterceptor::TStoragePropertyInterceptor;
};

TEST_F(PropFilerExTest, RegistrationOfAClassIsReplaced) {
  TForm* form = MakeForm();
  const auto formClass = TPersistentClassEx::Of<TCustomForm>();
  RegisterClassPropertyInterceptor(formClass, TInterceptorClassEx::Of<TWidthOnlyInterceptor>());
  EXPECT_NE(dynamic_cast<TWidthOnlyInterceptor*>(CreatePropertyInterceptor(form).get()), nullptr);
  RegisterClassPropertyInterceptor(formClass, TInterceptorClassEx::Of<TFormStoragePropertyInterceptor>());
  EXPECT_NE(dynamic_cast<TFormStoragePropertyInterceptor*>(CreatePropertyInterceptor(form).get()), nullptr);
  UnregisterClassPropertyInterceptor(formClass, TInterceptorClassEx::Of<TWidthOnlyInterceptor>());  // not registered
  EXPECT_NE(CreatePropertyInterceptor(form), nullptr);
  UnregisterClassPropertyInterceptor(formClass, TInterceptorClassEx::Of<TFormStoragePropertyInterceptor>());
  EXPECT_EQ(CreatePropertyInterceptor(form), nullptr);
  RegisterClassPropertyInterceptor(formClass, TInterceptorClassEx::Of<TFormStoragePropertyInterceptor>());
  EXPECT_EQ(CreatePropertyInterceptor(&source), nullptr);  // nothing for a data source
}

TEST_F(PropFilerExTest, ColumnsReorderedByFieldName) {
  Open();
  CustomColumns({"ID", "NAME", "AMT"});
  EXPECT_EQ(Save(grid->Columns())["ColumnsIndex"], "\"ID\",\"NAME\",\"AMT\"");
  // A name no column shows is skipped; the comparison keeps letter case.
  Restore(grid->Columns(), {{"ColumnsIndex", "\"AMT\",\"X\",\"name\",\"ID\""}});
  std::string order;
  for (int i = 0; i < grid->Columns()->Count(); ++i) order += grid->Columns()->Items(i)->FieldName() + " ";
  EXPECT_EQ(order, "AMT NAME ID ");
  EXPECT_EQ(grid->Columns()->Items(0)->Field(), ds->FieldByName("AMT"));
}

TEST_F(PropFilerExTest, ColumnWidthOrItsWidthBeforeFitting) {
  Open();
  TColumnEx* column = grid->Columns()->Items(1);
  Restore(column, {{"Width", "77"}});
  EXPECT_EQ(column->Width(), 77);
  EXPECT_EQ(Save(column)["Width"], "77");

  // With fitted widths the stored width is where fitting starts: the columns share the room
  // by it.
  grid->SetAutoFitColWidths(true);
  screen.Process();
  TColumnEx* first = grid->Columns()->Items(0);
  const int fitted = first->Width();
  const int wanted = first->BaseWidth() * 3;
  Restore(first, {{"Width", std::to_string(wanted)}});
  EXPECT_EQ(first->BaseWidth(), wanted);
  EXPECT_GT(first->Width(), fitted);
}

}  // namespace
