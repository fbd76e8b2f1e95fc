// The object names of the windows' widgets, the names the controls have in the design.
// Kept so that the tests (and anyone comparing a window with its design) find each control
// by name; the code itself refers to the widgets through named members.
#pragma once

namespace kurvane::gui::main_window_names {

inline constexpr const char* kWindow = "Form1";
inline constexpr const char* kClientArea = "ClientArea";
inline constexpr const char* kToolBar = "ToolBar1";
inline constexpr const char* kAddressLabel = "Label1";
inline constexpr const char* kAddressField = "Edit1";
inline constexpr const char* kStartButton = "Button1";
inline constexpr const char* kSettingsGroup = "GroupBox2";
inline constexpr const char* kImagesCheckBox = "CheckBox1";
inline constexpr const char* kPacketSizeLabel = "Label4";
inline constexpr const char* kPacketSizeField = "Edit2";
inline constexpr const char* kPacketSizeUnitLabel = "Label5";
inline constexpr const char* kPortLabel = "Label2";
inline constexpr const char* kPortField = "SpinEdit1";
inline constexpr const char* kPriceLabel = "Label3";
inline constexpr const char* kPriceField = "Edit3";
inline constexpr const char* kPriceUnitLabel = "Label6";
inline constexpr const char* kMessageGroup = "GroupBox1";
inline constexpr const char* kMessageArea = "Memo1";
inline constexpr const char* kStatusBar = "StatusBar1";
inline constexpr const char* kSentPanel = "SentPanel";
inline constexpr const char* kReceivedPanel = "ReceivedPanel";
inline constexpr const char* kChargePanel = "ChargePanel";
inline constexpr const char* kMenuBar = "MainMenu1";
inline constexpr const char* kFileMenu = "File1";
inline constexpr const char* kExitAction = "Exit1";
inline constexpr const char* kToolsMenu = "Tools1";
inline constexpr const char* kCounterAction = "Counter1";
inline constexpr const char* kResetAction = "Reset1";
inline constexpr const char* kToolsSeparator = "N1";
inline constexpr const char* kEditTemplateAction = "N2";
inline constexpr const char* kHelpMenu = "Help1";
inline constexpr const char* kAboutAction = "About1";

}  // namespace kurvane::gui::main_window_names

namespace kurvane::gui::template_editor_names {

inline constexpr const char* kWindow = "Form2";
inline constexpr const char* kTemplateText = "Memo1";
inline constexpr const char* kSaveButton = "Button1";
inline constexpr const char* kCancelButton = "Button2";
inline constexpr const char* kInsertPathButton = "Button3";
inline constexpr const char* kInsertHostButton = "Button4";
inline constexpr const char* kTrimCheckBox = "CheckBox1";

}  // namespace kurvane::gui::template_editor_names
