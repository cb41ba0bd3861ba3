#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace mrv {

/// What becomes of one sketch named on the command line (a file opened from the file manager).
struct SketchArg {
    bool ok = false; ///< false: refused, nothing to open
    std::string pagePath; ///< the sketch's path relative to the work folder, "/"-separated, for the page
    std::string notice; ///< what the user is told; empty when there is nothing to say
};

/// Texts of the notices.
inline constexpr const char* kNotSketch = "스케치 파일(.ino)만 열 수 있어요: ";
inline constexpr const char* kSketchMissing = "스케치 파일을 찾을 수 없어요: ";
inline constexpr const char* kSketchCopied = "작업 폴더 밖에 있던 스케치를 작업 폴더로 복사했어요: ";
inline constexpr const char* kSketchCopyFailed = "스케치를 작업 폴더로 복사하지 못했어요: ";
inline constexpr const char* kSketchIsLink = "링크인 스케치 파일은 열지 않아요: ";
inline constexpr const char* kLinksSkipped = "링크라서 복사하지 않은 파일: ";

/// Makes `file` openable in the workshop, whose files live in `work`.
///
/// A file whose name does not end in ".ino" (any case) is refused, as is one that is not
/// an existing regular file; a symbolic link is refused too, whatever it points to. A
/// sketch inside the work folder (its folder's links resolved) is opened where it is. A
/// sketch outside is first copied into the work folder as a new sketch folder named after
/// it, or after it with "_2", "_3", ... when the name is taken; its main file is renamed to
/// match the folder, as the tool requires. When the sketch sits in a sketch folder (a
/// folder named like the file), the folder's other .ino, .h, .cpp and .c files come along;
/// a loose file comes alone. Files are opened below a descriptor of their folder without
/// following links: a link among the sketch's files is not copied, and the notice names
/// it beside where the sketch went. Creates the work folder when missing.
SketchArg prepareSketchArg(const std::filesystem::path& work, const std::filesystem::path& file);

/// The script that hands a work-folder path to the page's MRV.CMDS.open once the page
/// defines it (it waits up to ten seconds for a page that sets itself up late).
std::string sketchOpenScript(std::string_view pagePath);

} // namespace mrv
