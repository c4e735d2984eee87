#pragma once
// A workspace that only records what it was asked to hand to the desktop.

#include "platform/dispatch/Dispatch.h"
#include "platform/workspace/Workspace.h"

#include <mutex>
#include <string>
#include <vector>

namespace tessura::test {

class RecordingWorkspace final : public Workspace {
public:
    struct Launch {
        std::string program;
        std::vector<std::string> arguments;
    };

    // The link opened with an answer comes here too, and answers later, as the desktop's does.
    using Workspace::openUrl;
    bool openUrl(const std::string& url) override
    {
        std::lock_guard lock(_mutex);
        _urls.push_back(url);
        return answer;
    }
    // Answers on the main queue, later, as the desktop's does.
    void revealFile(const std::string& path, std::function<void(bool shown)> shown) override
    {
        bool result;
        {
            std::lock_guard lock(_mutex);
            _revealed.push_back(path);
            result = answer;
        }
        dispatch::mainQueue().async([shown = std::move(shown), result] {
            if (shown) shown(result);
        });
    }
    bool launchApplication(const std::string& program, const std::vector<std::string>& arguments) override
    {
        std::lock_guard lock(_mutex);
        _launches.push_back({program, arguments});
        return answer;
    }

    std::vector<std::string> urls() const { std::lock_guard lock(_mutex); return _urls; }
    std::vector<std::string> revealed() const { std::lock_guard lock(_mutex); return _revealed; }
    std::vector<Launch> launches() const { std::lock_guard lock(_mutex); return _launches; }

    // What every call answers (set before the calls: read under the lock, written by the test).
    bool answer = true;

private:
    mutable std::mutex _mutex;
    std::vector<std::string> _urls, _revealed;
    std::vector<Launch> _launches;
};

}  // namespace tessura::test
