#pragma once
// The interface as tests see it: records every call, answers dialogs and code requests from a
// script.

#include "core/AppUi.h"

#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace tessura::test {

class RecordingUi : public AppUi {
public:
    struct Dialog {
        std::string message, caption, first, second;
        bool modal;
    };

    bool licenseAnswer = true;
    int licenseShown = 0;
    // Codes the user "types" in order; 0 cancels. When empty the request waits.
    std::deque<std::int32_t> codesToType;
    std::vector<std::int32_t> codeAnswers;  // what the check answered for each code
    bool autoDismissDialogs = true;

    bool runLicenseAgreement() override
    {
        ++licenseShown;
        return licenseAnswer;
    }
    void setStatusItemEnabled(bool enabled) override { record(std::string("statusItemEnabled=") + (enabled ? "1" : "0")); }
    void setStatusItem(const StatusItemState& state) override
    {
        std::lock_guard lock(mutex);
        statusItem = state;
    }
    void showDialog(const std::string& message, const std::string& caption, const std::string& first,
                    const std::string& second, bool modal, std::function<void(int)> complete) override
    {
        {
            std::lock_guard lock(mutex);
            dialogs.push_back({message, caption, first, second, modal});
        }
        record("dialog:" + message);
        if (autoDismissDialogs && complete) complete(1);
        else pendingDialogs.push_back(std::move(complete));
    }
    void endModalSession() override {}
    void forRoomNameAskPin(const std::string& room, const std::string& hubKey, CodeCheck checkCode,
                           std::function<void(std::int32_t)> done) override
    {
        record("askPin:" + room + ":" + hubKey);
        _check = std::move(checkCode);
        _done = std::move(done);
        typeNextCode();
    }
    // Types the next scripted code, as the popover would.
    void typeNextCode()
    {
        if (codesToType.empty() || !_done) return;
        const std::int32_t code = codesToType.front();
        codesToType.pop_front();
        if (code == 0) {
            auto done = std::move(_done);
            done(0);
            return;
        }
        _check(code, [this](std::int32_t accepted) {
            codeAnswers.push_back(accepted);
            if (accepted >= 1) {
                auto done = std::move(_done);
                done(accepted);
            } else {
                typeNextCode();
            }
        });
    }
    void setHeaderSearchFieldHidden(bool) override {}
    void setHeaderTitle(const std::string&) override {}
    void setHeaderCancelIconHidden(bool) override {}
    void setHubItems(const MenuRows& rows) override
    {
        std::lock_guard lock(mutex);
        hubItems = rows;
    }
    void closeMainPopover() override { record("closeMainPopover"); }
    bool presenterWindowExists() const override { return presenterWindowOpen; }
    void openPresenterWindow(bool) override
    {
        presenterWindowOpen = true;
        record("openPresenterWindow");
    }
    void closePresenterWindow() override
    {
        if (presenterWindowOpen) record("closePresenterWindow");
        presenterWindowOpen = false;
    }
    std::uint64_t presenterContentView() const override { return presenterWindowOpen ? 7 : 0; }
    void setPresenterContentHidden(bool) override {}
    void setPresenterWaitingIndicator(bool) override {}
    void closeSessionWindows() override { record("closeSessionWindows"); }
    void orderOutVideoWindows() override {}
    std::uint64_t multicamPreviewView() const override { return multicamView; }

    std::vector<std::string> calls()
    {
        std::lock_guard lock(mutex);
        return _calls;
    }
    bool called(const std::string& call)
    {
        std::lock_guard lock(mutex);
        for (const auto& c : _calls)
            if (c == call) return true;
        return false;
    }

    std::mutex mutex;
    StatusItemState statusItem;
    MenuRows hubItems;
    std::vector<Dialog> dialogs;
    std::vector<std::function<void(int)>> pendingDialogs;
    bool presenterWindowOpen = false;
    std::uint64_t multicamView = 0;

private:
    void record(const std::string& call)
    {
        std::lock_guard lock(mutex);
        _calls.push_back(call);
    }
    std::vector<std::string> _calls;
    CodeCheck _check;
    std::function<void(std::int32_t)> _done;
};

}  // namespace tessura::test
