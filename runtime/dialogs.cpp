/*
 * Shows the program's dialogs through whichever DialogService is installed, or through the Qt one
 * when none is. The free functions fetch the service anew for each call, so a replacement takes
 * effect with the next dialog. The Qt service keeps no state: each method builds its dialog on the
 * stack, runs it until it is closed and turns the result into plain values. Texts are converted
 * from code page 936 on the way in, and typed text is converted back on the way out.
 */
#include "runtime/dialogs.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFontMetrics>
#include <QInputDialog>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>

#include "platform/system.h"
#include "runtime/look.h"

namespace rt {

const char* const kDefaultMessageTitle = "信息：";

namespace {

// What a caption bar takes beside its title: the icon, three buttons and margins.
constexpr int kCaptionAllowance = 150;

// Qt breaks lines at LF alone, so "A\r\nB" becomes "A\nB"; a lone CR or LF stays as it is.
QString BoxText(const std::string& gbk) {
    QString text = FromGbk(gbk);
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return text;
}

class QtDialogService : public DialogService {
public:
    int MessageBox(const std::string& text, int style, const std::string& title) override {
        QMessageBox box;
        box.setWindowModality(Qt::ApplicationModal);
        box.setWindowTitle(FromGbk(title));
        // Otherwise Qt guesses the format, and a message containing something like tags could be
        // shown as markup.
        box.setTextFormat(Qt::PlainText);
        box.setText(BoxText(text));
        // The style carries two independent fields: 0x34 is the warning icon (0x34 & 0x70 = 0x30)
        // with Yes and No (0x34 & 0xF = 4).
        switch (style & 0x70) {
            case kMbIconError: box.setIcon(QMessageBox::Critical); break;
            case kMbIconQuestion: box.setIcon(QMessageBox::Question); break;
            case kMbIconWarning: box.setIcon(QMessageBox::Warning); break;
            case kMbIconInformation: box.setIcon(QMessageBox::Information); break;
            default: box.setIcon(QMessageBox::NoIcon); break;
        }
        struct Choice {
            const char* Caption;
            int Id;
            QMessageBox::ButtonRole Role;
        };
        std::vector<Choice> choices;
        switch (style & 0xF) {
            case kMbOkCancel:
                choices = {{"确定", kIdOk, QMessageBox::AcceptRole}, {"取消", kIdCancel, QMessageBox::RejectRole}};
                break;
            case kMbAbortRetryIgnore:
                choices = {{"中止(&A)", kIdAbort, QMessageBox::RejectRole},
                           {"重试(&R)", kIdRetry, QMessageBox::AcceptRole},
                           {"忽略(&I)", kIdIgnore, QMessageBox::AcceptRole}};
                break;
            case kMbYesNoCancel:
                choices = {{"是(&Y)", kIdYes, QMessageBox::YesRole},
                           {"否(&N)", kIdNo, QMessageBox::NoRole},
                           {"取消", kIdCancel, QMessageBox::RejectRole}};
                break;
            case kMbYesNo:
                choices = {{"是(&Y)", kIdYes, QMessageBox::YesRole}, {"否(&N)", kIdNo, QMessageBox::NoRole}};
                break;
            case kMbRetryCancel:
                choices = {{"重试(&R)", kIdRetry, QMessageBox::AcceptRole},
                           {"取消", kIdCancel, QMessageBox::RejectRole}};
                break;
            // Takes kMbOk and each value without a case, so the list has at least one button and
            // front() and back() below are valid.
            default: choices = {{"确定", kIdOk, QMessageBox::AcceptRole}}; break;
        }
        std::vector<std::pair<QPushButton*, int>> buttons;
        // Qt may arrange the buttons on screen by their roles; this list keeps the order of the
        // choices and ties each button to its answer. The box owns the buttons, so the pointers
        // last as long as it does.
        for (const Choice& c : choices) buttons.emplace_back(box.addButton(FromGbk(c.Caption), c.Role), c.Id);
        box.setDefaultButton(buttons.front().first);
        // Esc answers Cancel where there is one, else the single OK.
        for (auto& [button, id] : buttons)
            if (id == kIdCancel || (buttons.size() == 1 && id == kIdOk)) box.setEscapeButton(button);
        // Runs a nested event loop: timers and other events of the program are still delivered
        // while the box is open.
        box.exec();
        for (auto& [button, id] : buttons)
            if (box.clickedButton() == button) return id;
        // Reached when no button counts as clicked; for Yes and No the answer is then kIdNo.
        return buttons.back().second;
    }

    std::optional<std::string> InputBox(const std::string& prompt, const std::string& title,
                                        const std::string& initial, int mode) override {
        QInputDialog dialog;
        dialog.setWindowModality(Qt::ApplicationModal);
        dialog.setWindowTitle(FromGbk(title));
        dialog.setLabelText(BoxText(prompt));
        dialog.setInputMode(QInputDialog::TextInput);
        // Any mode other than kInputPassword shows the text as it is typed.
        dialog.setTextEchoMode(mode == kInputPassword ? QLineEdit::Password : QLineEdit::Normal);
        dialog.setTextValue(FromGbk(initial));
        dialog.setOkButtonText(FromGbk("确认"));
        dialog.setCancelButtonText(FromGbk("取消"));
        // A window manager shortens a title that does not fit the caption
        // bar: leave room for the whole title, in a bold caption font, beside
        // the caption's icon and buttons.
        QFont captionFont = QApplication::font();
        captionFont.setBold(true);
        const int titleWidth = QFontMetrics(captionFont).horizontalAdvance(dialog.windowTitle());
        // The dialog keeps to its layout's size, so the text field is widened.
        if (auto* edit = dialog.findChild<QLineEdit*>()) {
            const QMargins margins = dialog.layout() ? dialog.layout()->contentsMargins() : QMargins();
            // The layout's margins already add to the dialog's width, so they are taken off: a
            // title of 200 pixels with margins of 11 on both sides gives 200 + 150 - 22 = 328.
            edit->setMinimumWidth(titleWidth + kCaptionAllowance - margins.left() - margins.right());
        }
        // Cancel gives no value at all, which keeps it apart from OK on an empty field.
        if (dialog.exec() != QDialog::Accepted) return std::nullopt;
        return plat::Utf8ToGbk(dialog.textValue().toStdString(), kNotGbkByte);
    }

    bool OpenUrl(const std::string& url) override {
        // Strict parsing repairs nothing, so a malformed address gives an invalid URL and the
        // answer is false.
        return QDesktopServices::openUrl(QUrl(FromGbk(url), QUrl::StrictMode));
    }

    int PopupMenu(const std::vector<PopupEntry>& entries, int x, int y) override {
        QMenu menu;
        std::vector<QAction*> actions;
        for (const PopupEntry& entry : entries) {
            if (entry.Separator) {
                // Separators take a place in the list too, so that positions match those in
                // entries: with Cut, a separator and Paste, choosing Paste answers 2.
                actions.push_back(menu.addSeparator());
                continue;
            }
            QString caption = FromGbk(entry.Caption);
            // Qt draws what follows the tab in the shortcut column. This is display only; no key
            // is bound here.
            if (!entry.Shortcut.empty()) caption += QLatin1Char('\t') + QString::fromStdString(entry.Shortcut);
            actions.push_back(menu.addAction(caption));
        }
        // Blocks until the menu closes, and gives a null pointer when it was dismissed without a
        // choice.
        QAction* chosen = menu.exec(QPoint(x, y));
        for (size_t i = 0; i < actions.size(); ++i)
            if (chosen && actions[i] == chosen) return int(i);
        return -1;
    }

    void ErrorBox(const std::string& text, const std::string& title) override {
        QMessageBox box;
        box.setWindowModality(Qt::ApplicationModal);
        box.setWindowTitle(FromGbk(title));
        box.setTextFormat(Qt::PlainText);
        box.setText(BoxText(text));
        box.setIcon(QMessageBox::Critical);
        QPushButton* ok = box.addButton(FromGbk("确定"), QMessageBox::AcceptRole);
        box.setDefaultButton(ok);
        // Esc and the close button count as OK, the only way out of this box.
        box.setEscapeButton(ok);
        box.exec();
    }
};

// Answers a reference to the pointer, so that SetDialogService can assign through it. A null
// pointer stands for the Qt service.
DialogService*& Installed() {
    static DialogService* service = nullptr;
    return service;
}

}  // namespace

DialogService& QtDialogs() {
    static QtDialogService service;
    return service;
}

DialogService& Dialogs() {
    DialogService* service = Installed();
    return service ? *service : QtDialogs();
}

DialogService* SetDialogService(DialogService* service) {
    DialogService* old = Installed();
    // The Qt service is stored as null, so the answer for it is the same however it was installed.
    // Passing the answer back to this function restores the earlier service.
    Installed() = service == &QtDialogs() ? nullptr : service;
    return old;
}

int MessageBox(const std::string& text, int style, const std::string& title) {
    return Dialogs().MessageBox(text, style, title.empty() ? std::string(kDefaultMessageTitle) : title);
}

bool InputBox(const std::string& prompt, const std::string& title, std::string& text, int mode) {
    // The service gets `text` as the initial value and answers in a separate object, so `text` is
    // changed only after OK.
    std::optional<std::string> typed = Dialogs().InputBox(prompt, title, text, mode);
    if (!typed) return false;
    text = *typed;
    return true;
}

bool OpenUrl(const std::string& url) {
    return Dialogs().OpenUrl(url);
}

}  // namespace rt
