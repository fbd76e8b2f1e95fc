// The kinds of resource in the reports' own words: Japanese in the text and
// HTML reports (JSON and HAR keep KindName's English values).
#pragma once

#include "page/requisites.h"

namespace kurvane {

// "文書", "スタイルシート", "スクリプト", "フォント", "画像" or "その他", as UTF-8.
const char* KindLabel(RequisiteKind kind);

}  // namespace kurvane
