// The texts of the job, charge, master and aggregation forms, in code page 932 byte for byte:
// captions, labels, buttons, box texts and the result columns' names. Box captions and the
// texts these forms share with the main form come from WorkDailyTexts.h.
#pragma once

#include "platform/text/Cp932.h"

inline const char* const kCapJobForm = mbcs::Cp932Text("Ovaret：工事別情報");
inline const char* const kBtnDaily = mbcs::Cp932Text("日報入力へ");
// Names the list a click leads to, not the one on screen. As the job form reads its mode from this
// caption, it must stay different from kModeShowCurrent.
inline const char* const kModeShowFinished = mbcs::Cp932Text("終了工事情報へ");
inline const char* const kModeShowCurrent = mbcs::Cp932Text("現行工事情報へ");
inline const char* const kBtnWorker = mbcs::Cp932Text("作業一覧の表示");
inline const char* const kBtnCharge = mbcs::Cp932Text("Charge編集");
inline const char* const kBtnSearch = mbcs::Cp932Text("上記をAND条件で検索実行");
inline const char* const kBtnReset = mbcs::Cp932Text("条件リセット");
inline const char* const kLblProductName = mbcs::Cp932Text("工事名");
inline const char* const kLblCustomer = mbcs::Cp932Text("客先名");
inline const char* const kLblMachine = mbcs::Cp932Text("機種名");
inline const char* const kLblShipDate = mbcs::Cp932Text("出荷日");
inline const char* const kLblPrice = mbcs::Cp932Text("工事金額");
inline const char* const kLblNote = mbcs::Cp932Text("備考");
inline const char* const kLblLive = mbcs::Cp932Text("現行工事");
inline const char* const kLblMachineTime = mbcs::Cp932Text("機械時間");
inline const char* const kLblWorkTime = mbcs::Cp932Text("作業時間");
inline const char* const kLblRealPrice = mbcs::Cp932Text("実質金額");
inline const char* const kLblProfitLoss = mbcs::Cp932Text("損益状況");
inline const char* const kLblNameQu = mbcs::Cp932Text("工事名の一部");
inline const char* const kLblCustomerQu = mbcs::Cp932Text("客先名選択");
inline const char* const kLblMachineQu = mbcs::Cp932Text("機械名選択");
// The tilde here and in kLblShipTo is the full-width U+FF5E, which Windows code page 932 holds as
// 81 60. The look-alike wave dash U+301C has no place in that table, so keep the character when
// retyping the text.
inline const char* const kLblShipFrom = mbcs::Cp932Text("出荷日～から");
inline const char* const kLblShipTo = mbcs::Cp932Text("出荷日～まで");
inline const char* const kLblNoteQu = mbcs::Cp932Text("備考の一部");
inline const char* const kLblExtract1 = mbcs::Cp932Text("個人別作業時間一覧");
inline const char* const kLblExtract2 = mbcs::Cp932Text("機械別稼働時間一覧");
// Shown by formparts::CheckNotEditing, so one wording serves every form that calls it.
inline const char* const kMsgEditing = mbcs::Cp932Text("編集中のデータがあります");
inline const char* const kMsgBadShipDate = mbcs::Cp932Text("出荷日日付が異常です");
inline const char* const kMsgJobInUse = mbcs::Cp932Text("データが WORK_CONCRETE_TBL で使われている為削除できません");
inline const char* const kMsgDeleteShown = mbcs::Cp932Text("表示中のデータを削除しますか？");
inline const char* const kCapChargeForm = mbcs::Cp932Text("Ovaret：チャージ編集");
inline const char* const kTxtManWork = mbcs::Cp932Text("00:人的作業");
inline const char* const kLblChargeTarget = mbcs::Cp932Text("設定対象");
inline const char* const kLblCharge = mbcs::Cp932Text("分チャージ");
// The rate of 50 per minute is plain text here. If the rate used in the calculation changes, this
// sentence has to be changed by hand.
inline const char* const kLblChargeNote1 = mbcs::Cp932Text("※ 分チャージ設定の無い機械は、￥５０／分にて計算が行われます。");
// Quotes kTxtManWork word for word, so a change to that text must be repeated here.
inline const char* const kLblChargeNote2 = mbcs::Cp932Text("※ 「00:人的作業」は、データの削除ができません。");
inline const char* const kMsgManWorkUndeletable = mbcs::Cp932Text("人的作業データは削除できません。");
// Max = 20Byte
inline constexpr char kLblNameNotice[] =
    "Max = 20Byte";
inline const char* const kChkMachineClass = mbcs::Cp932Text("← 機械稼働時間集計用データはON");
inline const char* const kLblShimeiName = mbcs::Cp932Text("シメイ（NAME）");
inline const char* const kChkShimeiLive = mbcs::Cp932Text("←在職中：チェック");
inline const char* const kCapShimeiForm = mbcs::Cp932Text("Ovaret：氏名テーブル編集");
inline const char* const kLblClassName = mbcs::Cp932Text("作業区分名（NAME）");
inline const char* const kChkClassLive = mbcs::Cp932Text("←現行作業：チェック");
inline const char* const kCapClassForm = mbcs::Cp932Text("Ovaret：作業区分テーブル編集");
inline const char* const kLblCustomerName = mbcs::Cp932Text("客先名（NAME）");
inline const char* const kChkCustomerLive = mbcs::Cp932Text("←現行客先：チェック");
inline const char* const kCapCustomerForm = mbcs::Cp932Text("Ovaret：客先名テーブル編集");
inline const char* const kLblMachineName = mbcs::Cp932Text("機種名（NAME）");
inline const char* const kChkMachineLive = mbcs::Cp932Text("←現行機種：チェック");
inline const char* const kCapMachineForm = mbcs::Cp932Text("Ovaret：機種名テーブル編集");
// WORK_REPORT_TBLのデータ更新も必要となります。 / WORK_REPORT_TBLが開いていないことを確認ください。 / データ更新を実行しても良いですか？
inline const char* const kMsgRenameQuestion = mbcs::Cp932Text("WORK_REPORT_TBLのデータ更新も必要となります。\r\nWORK_REPORT_TBLが開いていないことを確認ください。\r\nデータ更新を実行しても良いですか？");
inline const char* const kMsgRenameDone = mbcs::Cp932Text("正常に更新が終了しました。");
// Says the update broke off partway, not that nothing was changed.
inline const char* const kMsgRenameFailed = mbcs::Cp932Text("WORK_REPORT_TBL更新が途中で失敗！");
// The two refusals to switch ON differ in what holds the class: daily reports here, machine
// charges in the next text.
inline const char* const kMsgClassUsedByReports = mbcs::Cp932Text("日報で機械集計用データとして使っているためON変更できません。");
inline const char* const kMsgClassUsedByCharges = mbcs::Cp932Text("機械稼働チャージにデータを使っているためON変更できません。");
inline const char* const kMsgMachineRowUndeletable = mbcs::Cp932Text("機械集計用データは削除できません。");
// First half of a sentence completed by kMsgUsedInTail. The space at the end here and at the start
// of the tail set off the name put between them, as in "データは WORK_WORK_TBL で使われている為削除できません".
inline const char* const kMsgUsedInHead = mbcs::Cp932Text("データは ");
inline const char* const kMsgUsedInTail = mbcs::Cp932Text(" で使われている為削除できません");
inline const char* const kCapQueryForm = mbcs::Cp932Text("Ovaret：クエリー操作");
inline const char* const kBtnExecute = mbcs::Cp932Text("集計を実行");
// Stands in red where the result grid was while an aggregation runs; TQueryForm hides it again on
// every way out of the run.
inline const char* const kLblComputing = mbcs::Cp932Text("只今、計算中。。。しばらくお待ちください");
// Both ends of the range count: the queries compare with >= on the first date and <= on the last.
inline const char* const kLblFrom = mbcs::Cp932Text("から");
inline const char* const kLblTo = mbcs::Cp932Text("まで");
// Shown when either date text cannot be read; the run then stops before any query is touched.
inline const char* const kMsgBadDate = mbcs::Cp932Text("日付が異常です");
// The result columns' texts are also SQL aliases, field names and the grid's column names in
// TQueryForm. They must stay distinct from one another, since FieldByName and the footers find a
// column by this text alone.
inline const char* const kColWorker = mbcs::Cp932Text("作業者名");
// The query fills this column with SHIMEI merely to get a text field; each row is then overwritten
// with the worker's summed overtime as hours:minutes.
inline const char* const kColOverTime = mbcs::Cp932Text("残業");
// This and the next two columns count a worker's reports with STATE_ID 2, 4 and 5 in turn. A count
// of zero is cleared, so the cell stays empty.
inline const char* const kColEarlyLeave = mbcs::Cp932Text("早退");
inline const char* const kColLate = mbcs::Cp932Text("遅刻");
inline const char* const kColAbsent = mbcs::Cp932Text("欠勤");
// Sums all of a worker's minutes, including those of a class id the class table no longer holds,
// so it can exceed the sum of the class columns. Those are named "f" plus the class name, which
// keeps a class called 全区分 from clashing with this one.
inline const char* const kColAllClasses = mbcs::Cp932Text("全区分");
// Static footer text under the worker column, beside the totals.
inline const char* const kTxtTotal = mbcs::Cp932Text("合計");
