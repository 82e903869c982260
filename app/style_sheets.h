#pragma once

// The window's style sheets: its colours, fonts and the shapes of its
// buttons, in one place. The main sheet is set on the window and so reaches
// every widget and box inside it; the others are set on single widgets.

namespace sorvane {

// The whole window, its message boxes included.
inline constexpr char MAIN_STYLE[] = R"(
QWidget { background-color: #0D1117; color: #FFFFFF; font-family: 'Segoe UI', sans-serif; }
QLabel { font-weight: 500; color: #8B949E; background: transparent; }
#TitleLabel { color: #FFFFFF; font-size: 30px; font-weight: bold; }
QLineEdit { background-color: #010409; border: 1px solid #30363D; border-radius: 6px; padding: 10px; color: #C9D1D9; }
QPushButton { background-color: #21262D; border: 1px solid #30363D; border-radius: 6px; padding: 10px 18px; color: #C9D1D9; font-weight: 600; font-size: 13px; }
QPushButton:hover { background-color: #30363D; border: 1px solid #484F58; color: #C9D1D9; }
QPushButton#primary { background-color: #26FFB1; color: #0D1117; border: none; font-weight: bold; font-size: 15px; letter-spacing: 0.5px; }
QPushButton#primary:hover { background-color: #1FE09B; }
QPushButton#secondary { background-color: #21262D; border: 1px solid #30363D; border-radius: 6px; color: #C9D1D9; font-weight: bold; font-size: 15px; letter-spacing: 0.5px; }
QPushButton#secondary:hover { background-color: #30363D; border-color: #8B949E; }
QPushButton:disabled { color: #484F58; border: 1px solid #21262D; }
QPushButton#primary:disabled { background-color: #145845; color: #0D1117; }
QPushButton#secondary:disabled { color: #484F58; border: 1px solid #21262D; }
QRadioButton::indicator { width: 18px; height: 18px; border-radius: 11px; border: 2px solid #30363D; background-color: #161B22; }
QRadioButton::indicator:checked { background-color: #26FFB1; border: 2px solid #26FFB1; }
#Separator { border-top: 2px solid #26FFB1; max-height: 2px; }
QProgressBar { border: none; background-color: #161B22; height: 4px; selection-color: #0D1117; }
QProgressBar::chunk { background-color: #26FFB1; }
QMessageBox { background-color: #0D1117; icon-size: 40px; }
QMessageBox QLabel { color: #C9D1D9; font-size: 13px; padding-left: 10px; }
QMessageBox QPushButton { min-width: 70px; font-size: 12px; }
)";

// The header buttons ABOUT and SUPPORT.
inline constexpr char MINI_STYLE[] = R"(
QPushButton { background-color: #21262D; border: 1px solid #30363D; border-radius: 4px; color: #8B949E; font-size: 11px; font-weight: bold; padding: 2px 10px; }
QPushButton:hover { background-color: #30363D; color: #C9D1D9; }
QPushButton:disabled { color: #484F58; border: 1px solid #21262D; }
)";

// Secure Delete: a red outline button.
inline constexpr char SECURE_DELETE_STYLE[] = R"(
QPushButton { background-color: transparent; color: #FF6B6B; border: 1px solid #442D2D; border-radius: 6px; padding: 10px 18px; font-weight: 600; }
QPushButton:hover { background-color: #1A1F24; border: 1px solid #FF6B6B; color: #FF8787; }
QPushButton:pressed { background-color: #2A1A1A; border: 1px solid #FF8787; color: #FFB3B3; }
QPushButton:disabled { color: #5A2E2E; border: 1px solid #2A1A1A; }
)";

// The result text's scroll area: a slim scroll bar in the colours of the
// buttons, with no arrows.
inline constexpr char RESULT_AREA_STYLE[] = R"(
QScrollBar:vertical { background: transparent; border: none; width: 8px; margin: 0px; }
QScrollBar::handle:vertical { background-color: #30363D; border-radius: 4px; min-height: 12px; }
QScrollBar::handle:vertical:hover { background-color: #484F58; }
QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0px; border: none; background: none; }
QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }
)";

// The area that holds the window's contents, on a screen too small for
// them: scroll bars of the same kind, both ways.
inline constexpr char WINDOW_AREA_STYLE[] = R"(
QScrollBar:vertical { background: transparent; border: none; width: 8px; margin: 0px; }
QScrollBar:horizontal { background: transparent; border: none; height: 8px; margin: 0px; }
QScrollBar::handle { background-color: #30363D; border-radius: 4px; min-height: 12px; min-width: 12px; }
QScrollBar::handle:hover { background-color: #484F58; }
QScrollBar::add-line, QScrollBar::sub-line { width: 0px; height: 0px; border: none; background: none; }
QScrollBar::add-page, QScrollBar::sub-page { background: none; }
)";

// The live counts and the result counts.
inline constexpr char COUNT_LABEL_STYLE[] = "color: #C9D1D9; font-weight: 600;";
// The status line.
inline constexpr char STATUS_STYLE[] = "color: #26FFB1; font-weight: bold;";

// The confirmation box: its question and its small Yes and No buttons.
inline constexpr char CONFIRM_LABEL_STYLE[] =
    "color: #C9D1D9; font-size: 13px; border: none; background: transparent; padding: 10px;";
inline constexpr char CONFIRM_BUTTON_STYLE[] =
    "QPushButton { background-color: #21262D; border: 1px solid #30363D; border-radius: 4px; "
    "color: #C9D1D9; font-size: 10px; font-weight: bold; padding: 0px; }"
    "QPushButton:hover { background-color: #30363D; }";

}  // namespace sorvane
