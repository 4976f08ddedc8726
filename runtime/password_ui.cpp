/*
 * Builds the password dialog from a fixed layout in dialog units and runs it modally for the
 * database code. The constructor scales each rectangle to pixels, creates the child widgets and
 * connects the two buttons to accept and reject. ShowPasswordDialog turns that outcome into IDOK
 * or IDCANCEL and hands the entry text over only on acceptance.
 */
#include "runtime/password_ui.h"

#include <cmath>

#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>

#include "runtime/look.h"
#include "runtime/pictures.h"

namespace rt {

namespace {

// A rectangle of the dialog's layout in dialog units, in pixels.
QRect Units(double x, double y, double w, double h) {
    // Each value is rounded on its own, halves away from zero: at 1.5 pixels a unit, y = 15 gives
    // 22.5 and so 23.
    const double u = PasswordDialog::kDialogUnit;
    return QRect(int(std::lround(x * u)), int(std::lround(y * u)), int(std::lround(w * u)), int(std::lround(h * u)));
}

// One line of static text: at least one line of the font tall, keeping the
// rectangle's vertical centre.
QRect TextLine(QRect r, const QFont& font) {
    // The font is set in points but the layout in pixels, so a line may need more room. For 12
    // pixels and a need of 15, the top moves up 1 and the bottom down 2.
    const int need = QFontMetrics(font).height();
    if (r.height() < need) r.adjust(0, -(need - r.height()) / 2, 0, need - r.height() - (need - r.height()) / 2);
    return r;
}

}  // namespace

PasswordDialog::PasswordDialog(const std::string& messageLine, QWidget* parent) : QDialog(parent) {
    // CustomizeWindowHint drops the default decorations, so just the ones listed here are asked
    // for.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    setWindowTitle(FromGbk("密码输入"));
    QFont font(MatchFamily("宋体"));
    font.setPointSize(9);
    setFont(font);
    const QRect whole = Units(0, 0, 222, 80);
    setFixedSize(whole.size());

    m_prompt = new QLabel(FromGbk("请输入数据库访问密码："), this);
    m_prompt->setGeometry(TextLine(Units(7, 15, 94, 8), font));
    m_prompt->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);

    m_icon = new QLabel(this);
    QImage icon = LoadPicture("app_icon.png");
    const QRect iconRect = Units(191, 8, 20, 20);
    if (!icon.isNull()) {
        // Shown at its own size.
        m_icon->setPixmap(QPixmap::fromImage(icon));
        // The corner is at (287, 12) in a window 333 pixels wide, so a picture wider than 46
        // pixels is cut off.
        m_icon->setGeometry(iconRect.x(), iconRect.y(), icon.width(), icon.height());
    } else {
        m_icon->setGeometry(iconRect);
    }

    m_message = new QLabel(FromGbk(messageLine), this);
    m_message->setGeometry(TextLine(Units(7, 36, 208, 8), font));
    m_message->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);

    m_entry = new QLineEdit(this);
    m_entry->setEchoMode(QLineEdit::Password);
    m_entry->setGeometry(Units(107, 13, 78, 12));

    m_ok = new QPushButton(FromGbk("确认(&O)"), this);
    m_ok->setGeometry(Units(104, 56, 50, 17));
    m_ok->setDefault(true);
    m_cancel = new QPushButton(FromGbk("取消(&C)"), this);
    m_cancel->setGeometry(Units(165, 56, 50, 17));
    // Push buttons in a dialog are auto-default; without this Cancel would take over as the
    // default button when it gets the focus.
    m_cancel->setAutoDefault(false);
    connect(m_ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);

    m_prompt->setFocusPolicy(Qt::NoFocus);
    m_message->setFocusPolicy(Qt::NoFocus);
    setTabOrder(m_entry, m_ok);
    setTabOrder(m_ok, m_cancel);
    m_entry->setFocus();

    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        move(area.x() + (area.width() - width()) / 2, area.y() + (area.height() - height()) / 2);
    }
}

int QtPasswordUi::ShowPasswordDialog(CDbPasswordDlg& dlg) {
    // Built afresh for every showing, so the entry starts empty.
    PasswordDialog dialog(dlg.MessageLine());
    dialog.setWindowModality(Qt::ApplicationModal);
    // Cancel, Escape and the close button all end in a rejected result, and dlg.OnOK is then not
    // called.
    if (dialog.exec() != QDialog::Accepted) return IDCANCEL;
    dlg.OnOK(ToGbk(dialog.Entry()->text()));
    dialog.Entry()->clear();
    return IDOK;
}

QtPasswordUi& PasswordUi() {
    static QtPasswordUi ui;
    return ui;
}

}  // namespace rt
