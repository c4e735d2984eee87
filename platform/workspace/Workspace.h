#pragma once
// Hands things to the desktop: opens a link in the user's browser, shows a file in the file
// manager, starts another program. Programs are started directly with an argument list, never
// through a shell, so no text handed in can become a command. Tests install a recording fake
// (tests/support/RecordingWorkspace.h).

#include <memory>
#include <string>
#include <vector>

namespace tessura {

class Workspace {
public:
    virtual ~Workspace() = default;

    // Opens the URL with the desktop's handler for its scheme; false when none could be started.
    virtual bool openUrl(const std::string& url) = 0;
    // Shows the file, selected, in the desktop's file manager; where no file manager answers, its
    // folder is opened instead.
    virtual bool revealFile(const std::string& path) = 0;
    // Starts the program (a path, or a name looked up in PATH) detached from us.
    virtual bool launchApplication(const std::string& program, const std::vector<std::string>& arguments) = 0;

    static Workspace& shared();
    // Replaces the process-wide layer (tests). Pass nullptr to return to the desktop's.
    static void setShared(std::shared_ptr<Workspace> layer);
};

// The freedesktop backing: xdg-open for URLs, org.freedesktop.FileManager1 over the session bus
// for revealing files.
class DesktopWorkspace final : public Workspace {
public:
    bool openUrl(const std::string& url) override;
    bool revealFile(const std::string& path) override;
    bool launchApplication(const std::string& program, const std::vector<std::string>& arguments) override;
};

}  // namespace tessura
