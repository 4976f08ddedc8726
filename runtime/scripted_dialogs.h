// A dialog service for tests: every call is recorded, answers come from
// queues filled in advance, and nothing is shown.
#pragma once

#include <deque>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "runtime/dialogs.h"

namespace rt {

// Raised by ScriptedDialogs::ErrorBox when ThrowOnError is set, so that a
// test sees a fatal run-time error instead of the process ending.
class ScriptedFatalError : public std::runtime_error {
public:
    explicit ScriptedFatalError(const std::string& text) : std::runtime_error("fatal run-time error"), Text(text) {}
    std::string Text;
};

class ScriptedDialogs : public DialogService {
public:
    struct MessageCall {
        std::string Text;
        int Style = 0;
        std::string Title;
    };
    struct InputCall {
        std::string Prompt;
        std::string Title;
        std::string Initial;
        int Mode = 0;
    };
    struct PopupCall {
        std::vector<PopupEntry> Entries;
        int X = 0;
        int Y = 0;
    };
    struct ErrorCall {
        std::string Text;
        std::string Title;
    };

    // Answers, taken from the front.  Without a queued answer a message box
    // answers its last button (OK, Cancel or No), an input box cancels and a
    // pop-up menu chooses nothing.
    std::deque<int> MessageAnswers;
    std::deque<std::optional<std::string>> InputAnswers;
    std::deque<int> PopupAnswers;
    bool ThrowOnError = true;
    // What OpenUrl answers: false as where no browser can be started.
    bool UrlOpens = true;

    std::vector<MessageCall> Messages;
    std::vector<InputCall> Inputs;
    std::vector<std::string> Urls;
    std::vector<PopupCall> Popups;
    std::vector<ErrorCall> Errors;

    int MessageBox(const std::string& text, int style, const std::string& title) override {
        Messages.push_back({text, style, title});
        if (!MessageAnswers.empty()) {
            int answer = MessageAnswers.front();
            MessageAnswers.pop_front();
            return answer;
        }
        switch (style & 0xF) {
            case kMbOkCancel:
            case kMbYesNoCancel:
            case kMbRetryCancel: return kIdCancel;
            case kMbAbortRetryIgnore: return kIdIgnore;
            case kMbYesNo: return kIdNo;
            default: return kIdOk;
        }
    }

    std::optional<std::string> InputBox(const std::string& prompt, const std::string& title,
                                        const std::string& initial, int mode) override {
        Inputs.push_back({prompt, title, initial, mode});
        if (InputAnswers.empty()) return std::nullopt;
        std::optional<std::string> answer = InputAnswers.front();
        InputAnswers.pop_front();
        return answer;
    }

    bool OpenUrl(const std::string& url) override {
        Urls.push_back(url);
        return UrlOpens;
    }

    int PopupMenu(const std::vector<PopupEntry>& entries, int x, int y) override {
        Popups.push_back({entries, x, y});
        if (PopupAnswers.empty()) return -1;
        int answer = PopupAnswers.front();
        PopupAnswers.pop_front();
        return answer;
    }

    void ErrorBox(const std::string& text, const std::string& title) override {
        Errors.push_back({text, title});
        if (ThrowOnError) throw ScriptedFatalError(text);
    }
};

// Installs a scripted service for the lifetime of the object.
class ScopedDialogs {
public:
    explicit ScopedDialogs(DialogService& service) : m_previous(SetDialogService(&service)) {}
    ~ScopedDialogs() { SetDialogService(m_previous); }
    ScopedDialogs(const ScopedDialogs&) = delete;
    ScopedDialogs& operator=(const ScopedDialogs&) = delete;

private:
    DialogService* m_previous;
};

}  // namespace rt
