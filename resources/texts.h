// The program's own Japanese texts, UTF-8 in the source. Kept in one place so
// the core, kurvane-measure and the windows say exactly the same thing.
#pragma once

namespace kurvane::texts {

// Run failures shown in the message area.
inline constexpr const char* kImageNotWanted =
    "画像ファイルの為、データを読み込みません。\r\n\r\n『画像を読み込む』をチェックしてから\r\n実行してみてください。";
// One message covers an address typed in and a malformed address met on the page.
inline constexpr const char* kBadAddress =
    "入力されたアドレスか、ページ上に間違ったアドレスの形式ありました。確認してみてください。";
// Unlike its neighbours, this ends in CRLF, so text placed after it starts on a new line.
inline constexpr const char* kSocketError = "ソケットエラー。通信の状態を確認してみてください。\r\n";
inline constexpr const char* kCannotConnect = "ネットワークに接続できません。";
inline constexpr const char* kCannotSend = "データを送信できません。";
// Failures only kurvane-measure meets (https://, redirects).
inline constexpr const char* kTlsFailed = "安全な接続（TLS）を確立できません。";
inline constexpr const char* kTooManyRedirects = "転送（リダイレクト）が多すぎます。";
// The error box when the image queue cannot take another entry.
inline constexpr const char* kCannotInsertLine = "行を挿入できません";

// File errors, by cause.
inline constexpr const char* kFileNotFound = "ファイルが見つかりません";
inline constexpr const char* kBadFileName = "不正なファイル名です";
inline constexpr const char* kTooManyOpenFiles = "オープンしたファイルが多すぎます";
inline constexpr const char* kAccessDenied = "ファイルへのアクセスが拒否されました";
// printf-style: %d takes one int, so 5 gives "I/O エラー (5)".
inline constexpr const char* kIoErrorFormat = "I/O エラー (%d)";

// Start-up without the template.
inline constexpr const char* kNoTemplate = "header.cfg が読み込めません。";

// Report lines.
inline constexpr const char* kReportSent = "総送信バイト数：";
// The report labels end in a full-width colon, and the figure follows directly.
inline constexpr const char* kReportReceived = "総受信バイト数：";
inline constexpr const char* kReportTotal = "総送受信バイト数：";
inline constexpr const char* kReportGifCount = "GIF画像数：";
inline constexpr const char* kReportPackets = "パケット数：";
inline constexpr const char* kReportCharge = "利用料金：";
inline constexpr const char* kYen = "円";
// The note runs over five constants, one report line each; the second and third start with a
// full-width space to sit under the ※ mark, and a word breaks between the fourth and the fifth.
inline constexpr const char* kReportNote1 = "※ここではひとつのホームページごとにパケット数を計算し";
inline constexpr const char* kReportNote2 = "　ていますが、実際には月ごとに計算されます。";
inline constexpr const char* kReportNote3 = "　したがって、実際より高く表示されることがあります。";
inline constexpr const char* kReportNote4 = "正確さを求めるのではなく、あくまでも目安としてお使いく";
inline constexpr const char* kReportNote5 = "ださい。";

// kurvane-measure's line for each tariff given with --tariff, after the report.
inline constexpr const char* kTariffLabel = "料金プラン ";
inline constexpr const char* kTariffPackets = "：パケット数 ";
inline constexpr const char* kTariffCharge = "、利用料金 ";
// The report's line per kind of resource with --resources all.
inline constexpr const char* kKindLabel = "種類 ";
inline constexpr const char* kKindFetches = "：取得 ";
// Its 件 closes the fetch count, so the byte figure comes after it.
inline constexpr const char* kKindBytes = " 件、";
// The kinds of resource, as the reports name them.
inline constexpr const char* kKindDocument = "文書";
inline constexpr const char* kKindStylesheet = "スタイルシート";
inline constexpr const char* kKindScript = "スクリプト";
inline constexpr const char* kKindFont = "フォント";
inline constexpr const char* kKindImage = "画像";
inline constexpr const char* kKindFrame = "フレーム";
inline constexpr const char* kKindOther = "その他";
inline constexpr const char* kKindOverhead = "接続のオーバーヘッド";
// "接続：h2 1 本、http/1.1 2 本、オーバーヘッド 5123 Bytes"
inline constexpr const char* kConnectionsLabel = "接続：";
// Following the example above, this follows each connection count, and kConnectionsOverhead comes
// before the overhead byte figure.
inline constexpr const char* kConnectionsCount = " 本、";
inline constexpr const char* kConnectionsOverhead = "オーバーヘッド ";

// The HTML report (kurvane-measure --report).
inline constexpr const char* kHtmlTitle = "Kurvane 計測レポート";
// Follows a count, as in "3件のアドレス".
inline constexpr const char* kHtmlAddresses = "件のアドレス";
inline constexpr const char* kHtmlComparison = "アドレスごとの利用料金";
inline constexpr const char* kHtmlAddress = "アドレス";
inline constexpr const char* kHtmlNotMeasured = "計測できませんでした";
inline constexpr const char* kHtmlFetches = "取得";
// The leading space separates the text from the number it follows.
inline constexpr const char* kHtmlFetchCount = " 件";
inline constexpr const char* kHtmlTariffs = "料金プラン";
inline constexpr const char* kHtmlWhereTheYenGo = "料金の内訳";
inline constexpr const char* kHtmlByKind = "種類別";
inline constexpr const char* kHtmlByOrigin = "接続先別";
inline constexpr const char* kHtmlShare = "割合";
inline constexpr const char* kHtmlWaterfall = "ウォーターフォール";
inline constexpr const char* kHtmlFetchTable = "取得一覧";
inline constexpr const char* kHtmlKind = "種類";
inline constexpr const char* kHtmlStatus = "状態";
inline constexpr const char* kHtmlBytes = "バイト数";
inline constexpr const char* kHtmlStart = "開始";
inline constexpr const char* kHtmlTime = "所要時間";
inline constexpr const char* kHtmlConnection = "接続";
inline constexpr const char* kHtmlNoConnection = "接続なし";
inline constexpr const char* kHtmlResumed = "再開";
inline constexpr const char* kHtmlFailed = "失敗";
inline constexpr const char* kHtmlCutShort = "途中で切断";
// The phases of one fetch, in the order they happen: blocked, name lookup, connect, TLS, send,
// wait for the response, receive.
inline constexpr const char* kHtmlPhaseBlocked = "待機";
inline constexpr const char* kHtmlPhaseDns = "名前解決";
// Same text as kHtmlConnection; each can still be changed on its own.
inline constexpr const char* kHtmlPhaseConnect = "接続";
inline constexpr const char* kHtmlPhaseTls = "TLS";
inline constexpr const char* kHtmlPhaseSend = "送信";
inline constexpr const char* kHtmlPhaseWait = "応答待ち";
inline constexpr const char* kHtmlPhaseReceive = "受信";

// Status bar panels.
inline constexpr const char* kPanelSent = "送信： ";
inline constexpr const char* kPanelReceived = "受信： ";
inline constexpr const char* kPanelCharge = "利用料金： ";
inline constexpr const char* kPanelBytes = "Bytes";

// The windows: captions, labels, menus and message boxes.
inline constexpr const char* kAppTitle = "Kurvane";
inline constexpr const char* kMainWindowCaption = "Kurvaneプログラム";
// Font family names in full-width letters; they must match an installed font's name exactly, or
// another font is used.
inline constexpr const char* kGothicFont = "ＭＳ ゴシック";
inline constexpr const char* kPGothicFont = "ＭＳ Ｐゴシック";
inline constexpr const char* kAddressLabel = "アドレス";
inline constexpr const char* kStartButton = "開始";
inline constexpr const char* kSettingsGroup = "設定";
// The label names only gif, though the setting is about images.
inline constexpr const char* kImagesCheckBox = "画像(gif)を読込む";
inline constexpr const char* kPacketSizeLabel = "パケットサイズ：";
inline constexpr const char* kPacketSizeUnit = "バイト";
inline constexpr const char* kPortLabel = "ポート番号：";
inline constexpr const char* kPriceLabel = "パケット単価：";
inline constexpr const char* kMessageGroup = "メッセージ";
inline constexpr const char* kIntroLine1 = "アドレスを入力したら、『開始』ボタンを押してください。";
inline constexpr const char* kIntroLine3 = "また、コロン（:）を使って、ポート番号を指定しないでく";
inline constexpr const char* kIntroLine4 = "ださい。";
// The "&F" sets the keyboard mnemonic: F is underlined and Alt+F opens the menu. The other menu
// items and buttons work the same way.
inline constexpr const char* kFileMenu = "ファイル(&F)";
inline constexpr const char* kExitItem = "終了(&X)";
inline constexpr const char* kToolsMenu = "ツール(&T)";
inline constexpr const char* kCounterItem = "カウンター(&C)";
inline constexpr const char* kResetItem = "カウンターリセット(&R)";
inline constexpr const char* kEditTemplateItem = "ヘッダー編集(&H)...";
inline constexpr const char* kHelpMenu = "ヘルプ(&H)";
inline constexpr const char* kAboutItem = "バージョン情報(&A)...";
inline constexpr const char* kAboutText = "Kurvaneプログラム Version 1.0";
inline constexpr const char* kInformationCaption = "情報";
inline constexpr const char* kWarningCaption = "警告";
inline constexpr const char* kOkButton = "OK";
inline constexpr const char* kYesButton = "はい(&Y)";
inline constexpr const char* kNoButton = "いいえ(&N)";
// The line break here is a bare \r, unlike the \r\n in the messages above.
inline constexpr const char* kResetQuestion = "カウンターをリセットします。\rよろしいですか？";

// The template editor.
inline constexpr const char* kTemplateEditorCaption = "ヘッダー編集";
inline constexpr const char* kSaveButton = "保存";
inline constexpr const char* kCancelButton = "キャンセル";
inline constexpr const char* kInsertUriButton = "接続先のURIを挿入";
inline constexpr const char* kInsertHostButton = "接続先のホスト名を挿入";
// Label of a save option: trailing spaces and CRLFs are cut from the end of the template.
inline constexpr const char* kTrimOnSave = "保存時に文末の空白およびCRLFを取り除く";
// Written with & at both ends. kInsertUriButton and kInsertHostButton name what these two stand
// for: the resource URI and host of the destination.
inline constexpr const char* kResourcePlaceholder = "&Resource&";
inline constexpr const char* kHostAndPortPlaceholder = "&HostandPort&";

}  // namespace kurvane::texts
