/*
 * Hands the password prompt to the installed user interface and holds the typed text in the dialog
 * object until it is overwritten.
 */
#include "db/password_dialog.h"

#include <cstdio>

#include "platform/system.h"

namespace {

DbPasswordUi* g_ui = nullptr;

}  // namespace

DbPasswordUi* DbSetPasswordUi(DbPasswordUi* ui) {
    DbPasswordUi* old = g_ui;
    g_ui = ui;
    return old;
}

CDbPasswordDlg::CDbPasswordDlg(void* /*parent*/) {}

CDbPasswordDlg::~CDbPasswordDlg() {
    Wipe();
}

int CDbPasswordDlg::DoModal() {
    if (!g_ui) return IDCANCEL;
    return g_ui->ShowPasswordDialog(*this) == IDOK ? IDOK : IDCANCEL;
}

std::string CDbPasswordDlg::MessageLine() const {
    if (TryCount <= 0) return {};
    char buffer[100];
    // After one wrong try TryCount is 1 and the text offers 2 more chances.
    std::snprintf(buffer, sizeof buffer, "密码错误，您还有 %d 次重新输入的机会。", 3 - TryCount);
    return buffer;
}

void CDbPasswordDlg::OnOK(const std::string& typed) {
    // The old text is blanked first because the assignment may release its buffer or overwrite
    // only part of it.
    Wipe();
    Password = typed;
}

void CDbPasswordDlg::Wipe() {
    plat::SecureFill(Password.data(), Password.size(), ' ');
}
