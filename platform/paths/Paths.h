#pragma once
// Where the client keeps its files.
//
//   home()                   $HOME
//   applicationSupport()     $XDG_DATA_HOME/Varnesk/Tessura   (devices.json, reg.dat)
//   configDir()              $XDG_CONFIG_HOME/tessura         (preferences, trusted hub certificates)
//   stateDir()               $XDG_STATE_HOME/tessura          (first-run marker)
//   runtimeDir()             $XDG_RUNTIME_DIR/tessura, else $TMPDIR (/tmp)/tessura-<uid>, which its
//                            users check to be a private folder of ours
//
// The XDG values fall back to their standard defaults under $HOME when unset or not absolute.

#include <string>

namespace tessura::paths {

std::string home();
std::string dataHome();
std::string configHome();
std::string stateHome();

std::string applicationSupport();
std::string configDir();
std::string stateDir();
std::string runtimeDir();

// Opens the folder, creating it (0700, with its missing parents) when missing, and answers its
// descriptor (O_DIRECTORY, close-on-exec) only when it is a real folder (not a link), owned by us
// and closed to everyone else; a folder of ours that is open to others is closed to them (0700)
// first when `tighten`, refused otherwise. On refusal -1 with the reason in words in failure. The
// caller closes the descriptor.
int openPrivateFolder(const std::string& folder, bool tighten, std::string& failure);
// openPrivateFolder of runtimeDir(), never tightened: a runtime folder open to others was not
// made by us.
int openPrivateRuntimeDir(std::string& failure);

// Creates the folder and its missing parents with the given mode; true when it exists afterwards.
bool makeDirs(const std::string& path, unsigned mode = 0700);

// Writes the file through a temporary file in the same folder and a rename, so readers see the
// old or the new content, never a part. The file gets the given mode.
bool writeFileAtomically(const std::string& path, const std::string& content, unsigned mode = 0600);

// Reads a whole regular file; false when it cannot be read or is larger than maxBytes.
bool readFile(const std::string& path, std::string& content, size_t maxBytes = 16 * 1024 * 1024);

}  // namespace tessura::paths
