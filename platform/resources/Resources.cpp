/*
 * Finds the resource folder and turns resource names into full paths. searchFolders() lists the
 * candidates, findRoot() picks the first with the marker file, and root() keeps that answer for
 * the process. path() builds on root() and imagePath() on path(), so a lookup that fails ends as
 * an empty string.
 */
#include "platform/resources/Resources.h"

#include "platform/log/Log.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace tessura::resources {

namespace {

// The file whose presence marks a resource folder.
constexpr const char* kMarker = "strings.json";

std::string programDir()
{
    // The error_code overload reports a failed read instead of throwing; searchFolders() then
    // leaves out both folders relative to the program.
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : exe.parent_path().string();
}

bool isRegularFile(const fs::path& p)
{
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

}  // namespace

std::vector<std::string> searchFolders()
{
    std::vector<std::string> folders;
    if (const char* env = std::getenv("TESSURA_RESOURCES"); env && *env) folders.emplace_back(env);
    if (std::string dir = programDir(); !dir.empty()) {
        // Resolved on the text alone: /usr/bin/../share/tessura becomes /usr/share/tessura.
        folders.push_back((fs::path(dir) / ".." / "share" / "tessura").lexically_normal().string());
        folders.push_back((fs::path(dir) / "resources").string());
    }
    folders.emplace_back(TESSURA_RESOURCE_BUILD_DIR);
    return folders;
}

std::string findRoot(const std::vector<std::string>& folders)
{
    for (const std::string& folder : folders)
        if (!folder.empty() && isRegularFile(fs::path(folder) / kMarker)) return folder;
    return {};
}

std::string root()
{
    // Later changes to the environment do not move the root, and a failed search is neither
    // repeated nor logged again.
    static const std::string found = [] {
        std::vector<std::string> folders = searchFolders();
        std::string r = findRoot(folders);
        if (r.empty()) {
            std::string tried;
            for (const auto& f : folders) tried += (tried.empty() ? "" : ", ") + f;
            tlog("[Resources root] No resource folder found (tried %s)", tried.c_str());
        }
        return r;
    }();
    return found;
}

std::string path(const std::string& name, const std::string& type)
{
    const std::string base = root();
    if (base.empty() || name.empty()) return {};
    // The type is appended, not substituted, so a dot in the name stays: "a.b" with "png" gives
    // "a.b.png".
    fs::path p = fs::path(base) / (type.empty() ? name : name + "." + type);
    return isRegularFile(p) ? p.string() : std::string();
}

std::string imagePath(const std::string& name)
{
    std::string p = path("images/" + name, "png");
    return p.empty() ? path("images/" + name, "svg") : p;
}

std::string bundleDisplayName()
{
    return "Tessura";
}

std::string bundleVersion()
{
    return TESSURA_BUNDLE_VERSION;
}

}  // namespace tessura::resources
