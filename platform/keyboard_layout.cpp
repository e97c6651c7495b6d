/*
 * Maps a language id to a label and, on X11, locks the XKB group whose layout matches.
 * SwitchKeyboardLayout picks "ru" or "us". LockLayoutGroup reads the root window's rules property
 * through the shared display, XkbGroupOfLayout finds the group index, and the group is locked and
 * flushed. With no display, no property or no matching layout, the keyboard is left as it is.
 */
#include "platform/keyboard_layout.h"

#include <QList>

#ifdef VELORUM_HAVE_XKB
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "platform/x11_display.h"
#endif

namespace platform {

int XkbGroupOfLayout(const QByteArray& rulesNames, QStringView layout) {
    // The layouts are the third NUL-separated field, so with fewer than three fields there is no
    // layout list.
    const QList<QByteArray> fields = rulesNames.split('\0');
    if (fields.size() < 3) return -1;
    const QList<QByteArray> layouts = fields[2].split(',');
    for (qsizetype group = 0; group < layouts.size(); ++group) {
        const QByteArray name = layouts[group].trimmed();
        // Only the part before a variant's '(' is compared, exactly and case-sensitively: with
        // layouts "us,ru(phonetic)", "ru" gives group 1.
        const qsizetype variant = name.indexOf('(');
        if (QString::fromLatin1(variant < 0 ? name : name.left(variant)) == layout) return group;
    }
    return -1;
}

#ifdef VELORUM_HAVE_XKB
namespace {

QByteArray RulesNames(Display* display) {
    // With only_if_exists True the atom is not created; None means no server ever set the rules,
    // so there is nothing to read.
    const Atom atom = XInternAtom(display, "_XKB_RULES_NAMES", True);
    if (atom == None) return {};
    Atom type = None;
    int format = 0;
    unsigned long items = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    // Reads at most 1024 32-bit units without deleting the property, and keeps the data only when
    // it came as 8-bit items.
    const int status = XGetWindowProperty(display, DefaultRootWindow(display), atom, 0, 1024, False,
                                          XA_STRING, &type, &format, &items, &remaining, &data);
    QByteArray names;
    if (status == Success && data && format == 8)
        names = QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(items));
    if (data) XFree(data);
    return names;
}

void LockLayoutGroup(QStringView layout) {
    Display* display = X11Display();
    if (!display) return;
    const int group = XkbGroupOfLayout(RulesNames(display), layout);
    if (group < 0) return;
    XkbLockGroup(display, XkbUseCoreKbd, static_cast<unsigned int>(group));
    XFlush(display);
}

}  // namespace
#else
namespace {
void LockLayoutGroup(QStringView) {}
}  // namespace
#endif

QString SwitchKeyboardLayout(int languageId) {
    const bool russian = languageId == kLanguageRussian;
    LockLayoutGroup(russian ? u"ru" : u"us");
    return russian ? QStringLiteral("РУ") : QStringLiteral("EN");
}

}  // namespace platform
