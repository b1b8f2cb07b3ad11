// The charge dialog: the human-work row shown as fixed text and never deleted, new rows with the
// class combo, the pending-edit guard, a duplicate class refused, and the job's totals computed
// again when the dialog closes over the job form.
#include "app/ChargeForm.h"

#include <gtest/gtest.h>

#include <string>

#include "app/ProductForm.h"
#include "app/tests/ProductFormTestSupport.h"
#include "controls/DBCtrlsEx.h"
#include "controls/DBLookupEx.h"
#include "data/VaruruQuery.h"
#include "platform/gui/StdButtons.h"
#include "platform/gui/StdCtrls.h"
#include "platform/gui/StdLabels.h"

namespace {

using dailytest::Caution;
using dailytest::S;

// Tests drive the dialog through the data module's own query, so moving or editing that dataset is
// what makes the form's controls change.
class ChargeFormTest : public formstest::FormsTest {
 protected:
  void SetUp() override {
    FormsTest::SetUp();
    // Together with the row of CHARGE_ID 1 already in the table this makes two rows, which the "1
    // / 2" captions and the counts of 2 below rely on.
    Run("INSERT INTO WORK_CHARGE_TBL VALUES (3, 80)");  // 01:機械A
    charges = Make(ChargeForm, "TChargeForm");
  }
  void Open() {
    charges->Show();
    // Drops whatever showing the form put up, so a later ExpectBoxes sees just the boxes of the
    // step under test.
    TakeBoxes();
  }
  TVARURUQuery* Query() { return DbModule->sqlCw_Charge; }
  TChargeForm* charges = nullptr;
};

TEST_F(ChargeFormTest, TheHumanWorkRowShowsItsFixedTextAndOthersTheClassCombo) {
  Open();
  EXPECT_EQ(charges->Caption(), S("Ovaret：チャージ編集"));
  EXPECT_EQ(charges->lbl_Target->Caption(), S("設定対象"));
  EXPECT_EQ(charges->lbl_Charge->Caption(), S("分チャージ"));
  EXPECT_EQ(charges->lbl_Comment1->Caption(), S("※ 分チャージ設定の無い機械は、￥５０／分にて計算が行われます。"));
  EXPECT_EQ(charges->lbl_Comment2->Caption(), S("※ 「00:人的作業」は、データの削除ができません。"));
  EXPECT_EQ(charges->btn_Delete->Caption(), S("表示データ削除"));
  EXPECT_EQ(charges->edt_Man->Text(), S("00:人的作業"));
  EXPECT_TRUE(DbModule->sqlCr_Class->Active());
  ASSERT_EQ(Query()->FieldByName("CHARGE_ID")->AsInteger(), 1);
  EXPECT_TRUE(charges->edt_Man->Visible());
  EXPECT_FALSE(charges->dbLookEx_ClassID->Visible());
  EXPECT_EQ(charges->lbl_RecCount->Caption(), "1 / 2");
  // No form method is called here: the step to the next record alone must swap the fixed text for
  // the combo and update the counter.
  Query()->Next();
  EXPECT_FALSE(charges->edt_Man->Visible());
  EXPECT_TRUE(charges->dbLookEx_ClassID->Visible());
  EXPECT_EQ(charges->dbLookEx_ClassID->Text(), S("01:機械A"));
  EXPECT_EQ(charges->lbl_RecCount->Caption(), "2 / 2");
}

TEST_F(ChargeFormTest, TheHumanWorkRowCanBeChangedButNotDeleted) {
  Open();
  charges->btn_DeleteClick(charges->btn_Delete);
  // The refusal is the one box shown; the delete question does not come up for this row.
  ExpectBoxes({Caution("人的作業データは削除できません。")});
  EXPECT_EQ(Count("WORK_CHARGE_TBL"), 2);
  Query()->Edit();
  // Delete is disabled while the row is being edited and comes back once Post has stored the
  // change.
  EXPECT_FALSE(charges->btn_Delete->Enabled());
  Query()->FieldByName("CHARGE")->SetAsInteger(75);
  Query()->Post();
  EXPECT_TRUE(charges->btn_Delete->Enabled());
  EXPECT_EQ(Column("SELECT CHARGE FROM WORK_CHARGE_TBL WHERE CHARGE_ID = 1", "CHARGE"),
            (std::vector<std::string>{"75"}));
}

TEST_F(ChargeFormTest, AMachineRowIsDeletedOnlyAfterTheQuestion) {
  Open();
  Query()->Next();
  // This answer serves the first click alone. The second click has no answer queued, and the
  // screen's default reply lets the deletion through.
  screen.AnswerMessageBox(IDCANCEL);
  charges->btn_DeleteClick(charges->btn_Delete);
  ExpectBoxes({Question("表示中のデータを削除しますか？")});
  EXPECT_EQ(Count("WORK_CHARGE_TBL"), 2);
  charges->btn_DeleteClick(charges->btn_Delete);
  ExpectBoxes({Question("表示中のデータを削除しますか？")});
  EXPECT_EQ(Column("SELECT CHARGE_ID FROM WORK_CHARGE_TBL", "CHARGE_ID"), (std::vector<std::string>{"1"}));
}

TEST_F(ChargeFormTest, ANewRowShowsTheComboAndADuplicateClassIsRefused) {
  Open();
  Query()->Append();
  EXPECT_TRUE(charges->dbLookEx_ClassID->Visible());
  EXPECT_FALSE(charges->edt_Man->Visible());
  EXPECT_FALSE(charges->btn_Delete->Enabled());
  // Starts as true so that the false checked below can come from the handler alone.
  bool canClose = true;
  charges->FormCloseQuery(charges, canClose);
  EXPECT_FALSE(canClose);
  ExpectBoxes({Caution("編集中のデータがあります")});
  // Class 3 is the row SetUp inserted, so Post must throw; the new row then stays pending until
  // Cancel discards it, leaving the count at 2.
  Query()->FieldByName("CHARGE_ID")->SetAsInteger(3);
  Query()->FieldByName("CHARGE")->SetAsInteger(90);
  EXPECT_ANY_THROW(Query()->Post());
  Query()->Cancel();
  EXPECT_EQ(Count("WORK_CHARGE_TBL"), 2);
}

TEST_F(ChargeFormTest, ClosingOverTheJobFormComputesItsTotalsAgain) {
  // 100 minutes are charged at the rate of row 1: 100 x 60 gives the 6,000 checked first, and
  // raising the rate to 70 gives 7,000.
  BookOnJob(dailytest::kWorkerA, "2026-06-01", dailytest::kClassOther, 1, 100);
  Make(ProductForm, "TProductForm");
  ProductForm->Show();
  ASSERT_EQ(ProductForm->stxt_RealPrice->Caption(), "\\6,000");
  // The job form has to be showing already, since it is the closing dialog that makes it compute
  // again.
  Open();
  Query()->Edit();
  Query()->FieldByName("CHARGE")->SetAsInteger(70);
  Query()->Post();
  // Hiding runs the dialog's closing work: both datasets it used are closed and the job form's
  // price is refreshed without any call to that form from here.
  charges->Hide();
  EXPECT_FALSE(Query()->Active());
  EXPECT_FALSE(DbModule->sqlCr_Class->Active());
  EXPECT_EQ(ProductForm->stxt_RealPrice->Caption(), "\\7,000");
}

}  // namespace
