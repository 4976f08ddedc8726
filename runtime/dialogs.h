// The program's dialogs go through one replaceable service: message box,
// input box, web addresses, pop-up menus and the fatal-error box.  A Qt
// implementation is installed by default; tests install a scripted one
// (runtime/scripted_dialogs.h) so that nothing waits for a person.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace rt {

// Message box answers.
inline constexpr int kIdOk = 1;
inline constexpr int kIdCancel = 2;
inline constexpr int kIdAbort = 3;
inline constexpr int kIdRetry = 4;
inline constexpr int kIdYes = 5;
inline constexpr int kIdNo = 6;
inline constexpr int kIdIgnore = 7;

// Message box styles: the buttons in the low four bits, an icon in bits 4 to 6.
inline constexpr int kMbOk = 0;
inline constexpr int kMbOkCancel = 1;
inline constexpr int kMbAbortRetryIgnore = 2;
inline constexpr int kMbYesNoCancel = 3;
inline constexpr int kMbYesNo = 4;
inline constexpr int kMbRetryCancel = 5;
inline constexpr int kMbIconError = 0x10;
inline constexpr int kMbIconQuestion = 0x20;
inline constexpr int kMbIconWarning = 0x30;
inline constexpr int kMbIconInformation = 0x40;

// Input box modes.
inline constexpr int kInputText = 1;
inline constexpr int kInputPassword = 2;

// The byte that the input box puts for a typed character that code page 936
// cannot hold (Thai, say): no code page 936 text holds it, so the caller
// tells such a text from one with a typed "?".
inline constexpr char kNotGbkByte = '\xff';

// The title of a message box for which none is given.
extern const char* const kDefaultMessageTitle;  // "信息："

// One line of a pop-up menu.
struct PopupEntry {
    std::string Caption;
    std::string Shortcut;  // shown beside the caption, e.g. "Ctrl+A"
    bool Separator = false;
};

class DialogService {
public:
    virtual ~DialogService() = default;
    // Modal to the program.  Text lines may be separated by CR LF.  Answers
    // one of the kId... values (the box's last button when it is closed
    // without one, as the platform does).
    virtual int MessageBox(const std::string& text, int style, const std::string& title) = 0;
    // The typed text on OK, each character that code page 936 cannot hold
    // as kNotGbkByte; nothing on cancel.
    virtual std::optional<std::string> InputBox(const std::string& prompt, const std::string& title,
                                                const std::string& initial, int mode) = 0;
    // Opens the address in the default browser.  Answers false when the
    // system could not hand it to a browser (none is installed, say).
    virtual bool OpenUrl(const std::string& url) = 0;
    // Shows the entries as a context menu with its top-left corner at the
    // screen point (x, y); answers the index of the chosen entry, -1 for none.
    virtual int PopupMenu(const std::vector<PopupEntry>& entries, int x, int y) = 0;
    // The fatal run-time error box (error icon, one OK button).
    virtual void ErrorBox(const std::string& text, const std::string& title) = 0;
};

// The service in use.
DialogService& Dialogs();
// Installs a service (not owned; nullptr: the Qt one) and answers the one
// installed before (nullptr when it was the Qt one).
DialogService* SetDialogService(DialogService* service);
// The Qt implementation.
DialogService& QtDialogs();

// What the handlers call.  An empty title becomes kDefaultMessageTitle.
int MessageBox(const std::string& text, int style = kMbOk, const std::string& title = {});
// True on OK, the typed text then in `text` (a character that code page 936
// cannot hold as kNotGbkByte); false on cancel (`text` kept).  `text` holds
// the initial text on entry.
bool InputBox(const std::string& prompt, const std::string& title, std::string& text,
              int mode = kInputText);
// Opens the address in the default browser; false when it could not be opened.
bool OpenUrl(const std::string& url);

}  // namespace rt
