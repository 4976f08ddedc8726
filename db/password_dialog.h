// The dialog in which the user types a database's access password.  The
// engine drives it; the window runtime shows it through DbPasswordUi, so the
// engine stays free of any toolkit and tests can answer for the user.
#pragma once

#include <cstdint>
#include <string>

class CDbPasswordDlg;

// Answers of a modal showing.
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;

class DbPasswordUi {
public:
    virtual ~DbPasswordUi() = default;
    // Shows the dialog modally, built afresh with an empty entry field and
    // dlg.MessageLine() as its message line.  On OK it calls dlg.OnOK with
    // the typed text and answers IDOK; otherwise it answers IDCANCEL.
    virtual int ShowPasswordDialog(CDbPasswordDlg& dlg) = 0;
};

// Installs the user interface that shows the dialog (nullptr: none, and every
// showing counts as cancelled).  Answers the one installed before.
DbPasswordUi* DbSetPasswordUi(DbPasswordUi* ui);

class CDbPasswordDlg {
public:
    explicit CDbPasswordDlg(void* parent = nullptr);
    ~CDbPasswordDlg();
    CDbPasswordDlg(const CDbPasswordDlg&) = delete;
    CDbPasswordDlg& operator=(const CDbPasswordDlg&) = delete;

    int DoModal();

    // The message line: empty while TryCount is 0, else
    // "密码错误，您还有 %d 次重新输入的机会。" with 3 - TryCount.
    std::string MessageLine() const;
    // Takes the entry field's text when OK is pressed.
    void OnOK(const std::string& typed);
    // Overwrites every byte of Password with a blank; the destructor does it.
    void Wipe();

    std::string Password;
    int32_t TryCount = 0;
};
