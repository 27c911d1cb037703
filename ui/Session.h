// What start-up takes from the user's session before and after the application object exists:
// a window system to show the windows on, and the user's language for the toolkit's own texts.
#pragma once

// True when Qt has a window system to start on: QT_QPA_PLATFORM names one (Qt reports itself
// what it cannot start), or the session gives an X or a Wayland display.
bool HasWindowSystem();

// What a start without a window system prints on standard error, before any window.
extern const char kNoWindowSystemMessage[];

// Qt's own catalogue (qtbase, from Qt's translations folder) for the user's locale, so that
// the edits' context menus and the message boxes' standard buttons speak the user's language.
// The windows' texts are in no catalogue and stay as they are; the layout stays left to
// right in every language, since the windows keep the positions of their design. Without the
// catalogue (qt6-translations-l10n not installed) Qt's texts stay English.
void LoadToolkitTranslations();

// The program's own catalogue for the user's locale (built into the program from po/*.ts): the
// texts of the end-of-job notification and its buttons. Where the user's language has none, the
// English one, which gives the English plural forms. The windows' texts are in no catalogue.
void LoadDesktopTranslations();
