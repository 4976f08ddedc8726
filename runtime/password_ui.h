// The database password dialog as a window of the runtime.
#pragma once

#include <QDialog>

#include "db/password_dialog.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace rt {

// The dialog as built for one showing: prompt, program icon, message line,
// masked entry, OK (the default) and Cancel.
class PasswordDialog : public QDialog {
public:
    explicit PasswordDialog(const std::string& messageLine, QWidget* parent = nullptr);

    QLabel* Prompt() const { return m_prompt; }
    QLabel* Icon() const { return m_icon; }
    QLabel* MessageLine() const { return m_message; }
    QLineEdit* Entry() const { return m_entry; }
    QPushButton* OkButton() const { return m_ok; }
    QPushButton* CancelButton() const { return m_cancel; }

    // One dialog unit of the layout in pixels.
    static constexpr double kDialogUnit = 1.5;

private:
    QLabel* m_prompt;
    QLabel* m_icon;
    QLabel* m_message;
    QLineEdit* m_entry;
    QPushButton* m_ok;
    QPushButton* m_cancel;
};

class QtPasswordUi : public DbPasswordUi {
public:
    int ShowPasswordDialog(CDbPasswordDlg& dlg) override;
};

// The runtime's password interface (installed by StartUp).
QtPasswordUi& PasswordUi();

}  // namespace rt
