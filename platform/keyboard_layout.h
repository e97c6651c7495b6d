#pragma once
// Switching the keyboard between Russian and English as the focus moves between fields.
#include <QByteArray>
#include <QString>
#include <QStringView>

namespace platform {

constexpr int kLanguageRussian = 1049;
constexpr int kLanguageEnglishUS = 1033;

// Switches to the layout of the language and returns its label: "РУ" for Russian, "EN" for
// any other language. On X11 it locks the XKB group whose layout is "ru" (Russian) or "us"
// (anything else), when the desktop has such a group; elsewhere only the label is returned.
QString SwitchKeyboardLayout(int languageId);

// The group index of a layout in the X server's _XKB_RULES_NAMES property (rules, model,
// layouts, variants, options, each ended by NUL; layouts separated by commas); -1 when the
// layout is not configured.
int XkbGroupOfLayout(const QByteArray& rulesNames, QStringView layout);

}  // namespace platform
