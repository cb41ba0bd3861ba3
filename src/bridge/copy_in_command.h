#pragma once

// The command "copyIn": brings a file or folder that the board tool reported (a library's
// example) into the work folder. Only what lies below the tool's own data or user folders
// can be brought in, and never over something that is already there.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "bridge/command_call.h"
#include "core/config.h"
#include "platform/dir_fd.h"

namespace mrv {

class RunCancel;

inline constexpr std::string_view kCopyInArgs = "from·to 필요";
inline constexpr std::string_view kCopyInOutside = "도구 폴더 밖은 가져올 수 없어요: ";
inline constexpr std::string_view kCopyInMissing = "가져올 것이 없어요: ";
inline constexpr std::string_view kCopyInKind = "파일이나 폴더만 가져올 수 있어요: ";
inline constexpr std::string_view kCopyInExists = "이미 있어요: ";
inline constexpr std::string_view kCopyInNoFolders = "도구의 폴더를 알 수 없어요";

/// The folders named "directories.data" and "directories.user" in the tool's
/// `config dump --format json` answer (inside "config" in newer versions, at the top in
/// older ones); the ones that are not absolute paths are left out.
std::vector<std::filesystem::path> toolFoldersFromDump(std::string_view json);

/// Asks the tool for its folders. Nothing when the tool is missing or does not answer.
std::optional<std::vector<std::filesystem::path>> toolFolders(const Config& cfg, const RunCancel* cancel);

/// The tool's folders, asked once for each tool file and then kept for the life of the
/// program: what the tool's settings say later (changed by a run the page asked for) cannot
/// widen what "copyIn" may read. Thread-safe.
class ToolFolderCache {
public:
    /// The folders of the tool `cfg` finds, asked on the first call for that tool file.
    /// Nothing when the tool is missing or does not answer (asked again next time).
    std::optional<std::vector<std::filesystem::path>> get(const Config& cfg, const RunCancel* cancel);
    /// Asks again on the next call: for the workshop's own change of the tool's folders.
    void forget();

private:
    std::mutex m_lock; ///< guards the two below, and is held while the tool is asked
    std::filesystem::path m_tool;
    std::optional<std::vector<std::filesystem::path>> m_folders;
};

/// Copies the absolute path "from", which must lie strictly below one of `folders` once
/// every link on the way is followed, to the work-folder path "to", which must not exist.
/// The copy is made under a hidden name and moved into place when whole, so a refusal or
/// a failed copy leaves nothing behind. Links inside a copied folder are copied as links.
/// Result: "ok" true and "path", the absolute location of the copy.
CommandResult copyIn(const Config& cfg, const BridgeMessage& msg, const std::vector<std::filesystem::path>& folders,
    Resolver how = Resolver::Kernel);

/// The table's row "copyIn": the tool's folders from the program's cache (CommandEnv::
/// toolFolders), or asked anew when there is none.
CommandResult copyInCommand(const CommandEnv& env, CommandCall& call);

} // namespace mrv
