/*
 * Checks listSketches, which reads a work folder and answers with sketch paths, a time for each in
 * a parallel array, the other visible top-level names as "taken", and whether the listing is
 * complete. A folder is a sketch when it holds a regular file of its own name plus .ino. The
 * search covers the top level and, one level down, folders that are not sketches themselves.
 */
#include "bridge/sketch_list_command.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>

#include <algorithm>
#include <map>
#include <set>

#include "support/temp_dir.h"

namespace mrv {
namespace {

namespace fs = std::filesystem;
using test::ScopedTempDir;
using test::writeFile;

// Also checks that each path has a time. The set drops the order, so callers do not depend on it.
std::set<std::string> paths(const CommandResult& r)
{
    EXPECT_EQ(r["paths"].size(), r["t"].size());
    return std::set<std::string>(r["paths"].begin(), r["paths"].end());
}

// Sets access and modification time in whole seconds, without following a link. A failed ASSERT
// here leaves only this helper, not the calling test.
void setTime(const fs::path& p, time_t t)
{
    struct timeval times[2] = { { t, 0 }, { t, 0 } };
    ASSERT_EQ(::lutimes(p.c_str(), times), 0) << p;
}

TEST(SketchList, EverySketchOfTheTopLevelAndOfFoldersThatAreNone)
{
    ScopedTempDir tmp;
    fs::path work = tmp.path() / "work";
    writeFile(work / "Blink/Blink.ino", "x");
    writeFile(work / "Blink/helper.h", "x");
    writeFile(work / "Blink/Inner/Inner.ino", "x"); // inside a sketch: not one of the sketchbook's
    writeFile(work / "projects/Robot/Robot.ino", "x");
    writeFile(work / "projects/deeper/Far/Far.ino", "x"); // two levels below: not looked for
    writeFile(work / "notes/readme.ino", "x"); // a folder without notes.ino
    writeFile(work / "cli-args", "x");
    writeFile(work / ".hidden/.hidden.ino", "x");
    writeFile(work / ".백업/Old/Old.ino", "x");
    fs::create_directories(work / "Linked");
    writeFile(tmp.path() / "far/Linked.ino", "x");
    fs::create_symlink(tmp.path() / "far/Linked.ino", work / "Linked/Linked.ino"); // a link is no sketch file
    fs::create_symlink(work / "Blink", work / "Alias"); // nor is a link to a sketch
    writeFile(work / "한글/한글.ino", "x");
    // The ending on a folder's name does not make it a sketch: it holds no main file, so it is
    // only a taken name.
    fs::create_directories(work / "Empty.ino");

    CommandResult r = listSketches(work);
    EXPECT_EQ(r["ok"], true);
    EXPECT_EQ(r["complete"], true);
    EXPECT_EQ(paths(r), (std::set<std::string> { "Blink", "projects/Robot", "한글" }));
    std::set<std::string> taken(r["taken"].begin(), r["taken"].end());
    // Hidden entries and the sketches themselves are absent, while "projects" is listed although a
    // sketch was found inside it.
    EXPECT_EQ(taken, (std::set<std::string> { "projects", "notes", "cli-args", "Linked", "Alias", "Empty.ino" }));
    for (const auto& t : r["t"])
        EXPECT_GT(t.get<int64_t>(), 0);
}

TEST(SketchList, TimeIsTheNewerOfTheFolderAndItsMainFile)
{
    ScopedTempDir tmp;
    fs::path work = tmp.path() / "work";
    writeFile(work / "A/A.ino", "x");
    writeFile(work / "B/B.ino", "x");
    // Times are set after the files are written, since creating a file renews its folder's time. A
    // then gives max(2000, 1000) = 2000 and B max(1000, 3000) = 3000.
    setTime(work / "A/A.ino", 2000);
    setTime(work / "A", 1000);
    setTime(work / "B/B.ino", 1000);
    setTime(work / "B", 3000);
    CommandResult r = listSketches(work);
    std::map<std::string, int64_t> t;
    for (size_t i = 0; i < r["paths"].size(); ++i)
        t[r["paths"][i]] = r["t"][i];
    EXPECT_EQ(t, (std::map<std::string, int64_t> { { "A", 2000 }, { "B", 3000 } }));
}

TEST(SketchList, ManySketchesAreAllThereAndTheBoundIsSaid)
{
    ScopedTempDir tmp;
    fs::path work = tmp.path() / "work";
    for (int i = 0; i < 2001; ++i)
        writeFile(work / ("Sketch" + std::to_string(i)) / ("Sketch" + std::to_string(i) + ".ino"), "");
    CommandResult all = listSketches(work);
    EXPECT_EQ(all["complete"], true);
    EXPECT_EQ(all["paths"].size(), 2001u);
    EXPECT_TRUE(paths(all).count("Sketch200"));

    // At the bound: what was read, and the answer says it is not all.
    CommandResult cut = listSketches(work, 1500);
    // 2001 sketches against a bound of 1500 leave some unread, so the answer is cut short and
    // marked so.
    EXPECT_EQ(cut["complete"], false);
    EXPECT_EQ(cut["paths"].size(), 1500u);
    // Exactly the bound is still complete.
    EXPECT_EQ(listSketches(work, 2001)["complete"], true);
    static_assert(kSketchListLimit >= 10000);
}

TEST(SketchList, AMissingWorkFolderIsAnEmptySketchbook)
{
    ScopedTempDir tmp;
    CommandResult r = listSketches(tmp.path() / "none");
    // Compares the whole answer, so an extra or missing key fails too. A folder that does not
    // exist is a success with empty arrays, not an error.
    EXPECT_EQ(r,
        (CommandResult { { "ok", true }, { "paths", Json::array() }, { "t", Json::array() }, { "taken", Json::array() },
            { "complete", true } }));
}

} // namespace
} // namespace mrv
