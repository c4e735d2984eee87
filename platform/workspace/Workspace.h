#pragma once
// Hands things to the desktop: opens a link in the user's browser, shows a file in the file
// manager, starts another program. Programs are started directly with an argument list, never
// through a shell, so no text handed in can become a command. Tests install a recording fake
// (tests/support/RecordingWorkspace.h).

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tessura {

class Workspace {
public:
    virtual ~Workspace() = default;

    // Opens the URL with the desktop's handler for its scheme; false when none could be started.
    virtual bool openUrl(const std::string& url) = 0;
    // The same, for a caller that tells the user where the link leads when nothing opens it:
    // returns at once; `opened` runs later on the main thread, false when no program took the
    // link. By default, what openUrl answers.
    virtual void openUrl(const std::string& url, std::function<void(bool opened)> opened);
    // Shows the file or folder, selected, in the desktop's file manager. Returns at once, from any
    // thread; `shown` runs later on the main thread: true once a file manager took the request,
    // false when none did. Then the folder is handed to the desktop's opener as a last try, which
    // tells nothing of what it showed, so the caller tells the user where the file is.
    virtual void revealFile(const std::string& path, std::function<void(bool shown)> shown) = 0;
    // Starts the program (a path, or a name looked up in PATH) detached from us.
    virtual bool launchApplication(const std::string& program, const std::vector<std::string>& arguments) = 0;

    static Workspace& shared();
    // Replaces the process-wide layer (tests). Pass nullptr to return to the desktop's.
    static void setShared(std::shared_ptr<Workspace> layer);
};

// The freedesktop backing: xdg-open for URLs, org.freedesktop.FileManager1 for revealing files,
// asked without waiting (a file manager that is slow to start must not stall the interface) on the
// session bus, or on the bus at busAddress when one is given.
class DesktopWorkspace final : public Workspace {
public:
    explicit DesktopWorkspace(std::string busAddress = {});
    bool openUrl(const std::string& url) override;
    // Waits (without blocking) for xdg-open's answer: it fails when the desktop has no program
    // for the scheme.
    void openUrl(const std::string& url, std::function<void(bool opened)> opened) override;
    void revealFile(const std::string& path, std::function<void(bool shown)> shown) override;
    bool launchApplication(const std::string& program, const std::vector<std::string>& arguments) override;

private:
    std::string _busAddress;
};

}  // namespace tessura
