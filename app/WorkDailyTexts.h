// The main daily form's texts, in code page 932 byte for byte: box texts and captions, labels,
// button captions and the two mode captions that tell the form's mode.
#pragma once

#include "platform/text/Cp932.h"

// Box captions: the weight of what the box says.
inline const char* const kCapWarning = mbcs::Cp932Text("警告");
// `inline` gives every source file that includes this header the same single pointer, so the
// constants can be defined here without a matching .cpp file.
inline const char* const kCapCaution = mbcs::Cp932Text("注意");
inline const char* const kCapInfo = mbcs::Cp932Text("情報");
// A second, longer title for information beside kCapInfo. The two are different strings, so code
// or tests that compare a box's caption must use the one the box was opened with.
inline const char* const kCapInformation = mbcs::Cp932Text("インフォメーション");
inline const char* const kCapConfirm = mbcs::Cp932Text("確認");

// Form creation: the database folder and the tables.
// データベース格納ディレクトリが存在しません。 / 接続可能なディレクトリを事前に作成してください。 / アプリケーションを終了します。
inline const char* const kMsgNoDatabaseDir = mbcs::Cp932Text("データベース格納ディレクトリが存在しません。\r\n接続可能なディレクトリを事前に作成してください。\r\nアプリケーションを終了します。");
// テーブルの作成に失敗しました。 / ディレクトリのアクセス権も確認してください。 / アプリケーションを終了します。
inline const char* const kMsgCreateTablesFailed = mbcs::Cp932Text("テーブルの作成に失敗しました。\r\nディレクトリのアクセス権も確認してください。\r\nアプリケーションを終了します。");
// データベース格納ディレクトリが / ・・・ネットワーク上の場合は「ＯＫ」を... / ・・・ローカルマシン上の場合は「キャンセル」を... / 選択してください。 /  / ※ テーブルが存在しない場合は新規に作成します。
inline const char* const kMsgWhereIsDatabase = mbcs::Cp932Text("データベース格納ディレクトリが\r\n・・・ネットワーク上の場合は「ＯＫ」を...\r\n・・・ローカルマシン上の場合は「キャンセル」を...\r\n選択してください。\r\n\r\n※ テーブルが存在しない場合は新規に作成します。");
// These two titles belong to the two answers of kMsgWhereIsDatabase: by its wording OK stands for
// the network folder and Cancel for the local machine. Cancel is a choice there, not a way out, so
// question and titles must change together.
inline const char* const kCapChooseNetworkDir = mbcs::Cp932Text("ネットワークのデータベース格納ディレクトリを選択してください");
inline const char* const kCapChooseLocalDir = mbcs::Cp932Text("ローカルマシンのデータベース格納ディレクトリを選択してください");
inline const char* const kTxtConstTimeHead = mbcs::Cp932Text("※ 定時作業時間＝");
// Shows the whole pattern that kTxtConstTimeHead and kTxtMinutesTail enclose: head, hours and
// minutes, an opening bracket, the same time in minutes, tail. In that pattern 480 minutes read
// 08:00 and 480. A change to the head or tail must be repeated here, or the initial text no longer
// matches them.
inline const char* const kTxtConstTimeInitial = mbcs::Cp932Text("※ 定時作業時間＝00:00(000分)");
inline const char* const kTxtMinutesTail = mbcs::Cp932Text("分)");

// Labels, buttons and titles of the form.
inline const char* const kTxtDate = mbcs::Cp932Text(" 日付");
inline const char* const kTxtShimei = mbcs::Cp932Text(" シメイ");
inline const char* const kTxtState = mbcs::Cp932Text(" 特記事項");
inline const char* const kTxtWorkPanel = mbcs::Cp932Text(" 作業別入力");
inline const char* const kTxtEscCancels = mbcs::Cp932Text("※ Escキーでキャンセル");
inline const char* const kTxtConcretePanel = mbcs::Cp932Text("工事別入力");
inline const char* const kTxtWorkTotal = mbcs::Cp932Text(" 作業時間合計");
inline const char* const kTxtOverTotal = mbcs::Cp932Text(" 残業時間集計");
inline const char* const kTxtMinutesTitle = mbcs::Cp932Text("時間(分)");
inline const char* const kBtnTimeCheck = mbcs::Cp932Text("入力内容の確定");
inline const char* const kBtnDelete = mbcs::Cp932Text("表示データ削除");
inline const char* const kBtnDateQu = mbcs::Cp932Text("日付で検索");
inline const char* const kBtnShimeiQu = mbcs::Cp932Text("シメイで検索");
inline const char* const kBtnDateShimeiQu = mbcs::Cp932Text("日付とシメイで検索");
inline const char* const kBtnAdmin = mbcs::Cp932Text("管理メニューへ");
// Says viewing, in line with the read-only caption in kTxtJobFormReadOnly; the admin menu's own
// button for the job list says editing instead.
inline const char* const kBtnProduct = mbcs::Cp932Text("工事別情報閲覧へ");
// Each mode caption names the place a click leads to, not the present mode: in new entry the
// button offers the past data, and with past data it offers new entry. Since the captions tell the
// mode, the two texts must stay different.
inline const char* const kModeNewEntry = mbcs::Cp932Text("過去の修正と確認へ");
inline const char* const kModePast = mbcs::Cp932Text("新規入力へ");
inline const char* const kBtnExit = mbcs::Cp932Text("アプリケーション終了");
// The job form's caption when the daily screen opens it to look only.
inline const char* const kTxtJobFormReadOnly = mbcs::Cp932Text("Ovaret：工事別情報（閲覧のみ）");


// Daily entry and confirmation.
// 他のマシンで変更されていたため、最新の内容を表示しました。\r\nもう一度入力してください。
inline const char* const kMsgChangedElsewhere = mbcs::Cp932Text("他のマシンで変更されていたため、最新の内容を表示しました。\r\nもう一度入力してください。");
inline const char* const kMsgDateOrShimei = mbcs::Cp932Text("日付orシメイ異常の可能性あり");
// Differs from kMsgChooseShimei further down by the closing full stop alone. They are separate
// texts, so neither can stand in for the other where bytes are compared.
inline const char* const kMsgChooseShimeiFirst = mbcs::Cp932Text("シメイを選択してください。");
inline const char* const kMsgWorkLineSuspect = mbcs::Cp932Text("作業別入力に異常の可能性があります");
// 5999 minutes are 99:59, the highest total that two hour digits can show; one minute more makes
// 100 hours.
inline const char* const kMsgTotalOver5999 = mbcs::Cp932Text("作業時間合計が100時間(5999分)以上です");
inline const char* const kMsgBadInput = mbcs::Cp932Text("入力に異常データがあり登録できませんでした");
inline const char* const kTxtWorkPrefix = mbcs::Cp932Text("作業別");
inline const char* const kTxtConcretePrefix = mbcs::Cp932Text("工事別");
// 作業別入力をしてください。 / キャンセルボタンで新規入力状態に戻ります。
inline const char* const kMsgEnterWorkLines = mbcs::Cp932Text("作業別入力をしてください。\r\nキャンセルボタンで新規入力状態に戻ります。");
inline const char* const kMsgNonMachineClass = mbcs::Cp932Text("機械集計以外の作業区分があります");
// The wording covers a line whose time is below the sum of its splits: 60 minutes on the line
// against splits of 40 and 30, which make 70. A sum equal to the line's time does not fit it.
inline const char* const kMsgSplitsAboveLine = mbcs::Cp932Text("作業別時間が工事別合計より少ないです");
// 現在の抽出条件で該当データがゼロとなりました / 新規データ入力画面になります。
inline const char* const kMsgListNowEmpty = mbcs::Cp932Text("現在の抽出条件で該当データがゼロとなりました\r\n新規データ入力画面になります。");
// Quotes the caption of kBtnTimeCheck word for word, so renaming that button means changing this
// text too.
inline const char* const kMsgConfirmFirst = mbcs::Cp932Text("「入力内容の確定」をしてください");

// Modes, navigation, search and delete.
inline const char* const kMsgNoPastData = mbcs::Cp932Text("過去のデータはありません");
inline const char* const kMsgReopened = mbcs::Cp932Text("DataSetが削除されているため再Openします");
inline const char* const kMsgNoMatch = mbcs::Cp932Text("該当条件でデータはありません");
inline const char* const kMsgNoneAfter = mbcs::Cp932Text("後にデータはありません");
inline const char* const kMsgNoneBefore = mbcs::Cp932Text("前にデータはありません");
inline const char* const kMsgChooseShimei = mbcs::Cp932Text("シメイを選択してください");
inline const char* const kMsgBadSearchDate = mbcs::Cp932Text("検索日付が異常です");
// 表示中のデータを削除しますか？ /  / 削除をすると表示中のデータは完全に消えます！！
inline const char* const kMsgDeleteQuestion = mbcs::Cp932Text("表示中のデータを削除しますか？\r\n\r\n削除をすると表示中のデータは完全に消えます！！");
// ******************************* / 本当に削除して良いですか？ / ******************************* /  / ******************************* / 過去のデータです。。。 / 慎重に判断してください！！ / *******************************
inline const char* const kMsgDeletePastQuestion = mbcs::Cp932Text("*******************************\r\n本当に削除して良いですか？\r\n*******************************\r\n\r\n*******************************\r\n過去のデータです。。。\r\n慎重に判断してください！！\r\n*******************************");
inline const char* const kMsgDeleteFailed = mbcs::Cp932Text("データ削除に失敗");

