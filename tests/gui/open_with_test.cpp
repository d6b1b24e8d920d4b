/*
 * Checks how a file is opened with the program associated with its type. First the splitting of a
 * command line into words is tested by itself, then the whole call with a recorded lookup and a
 * recorded start, and finally with a real process. In the last two the lookup returns a command
 * for the extension, the command is cut into arguments and the starter receives them.
 * WindowStarted must be set first, or the call gives up before the lookup.
 */
#include <fstream>
#include <iterator>

#include "platform/path_map.h"
#include "tests/gui/window_harness.h"
#include "ui/gui/open_with.h"
#include "ui/gui/wx_gui.h"

namespace open_with_test {
namespace {

using Words = std::vector<std::string>;

TEST(OpenCommandWords, PathIsOneWordWhereThePlaceholderStands) {
    struct Case {
        const char* command;
        Words expected;
    };
    // Blanks, quotes and a closing backslash would break the path apart if it were put into the
    // command before the splitting.
    const std::string path = "/tmp/a \"b\" c\\";
    // A placeholder may be bare, quoted or part of a longer word. A redirection sign is dropped, a
    // command without a placeholder gets the path as its last word, and an empty command gives no
    // words even though there is a path.
    const Case cases[] = {
        {"viewer PH", {"viewer", path}},
        {"viewer 'PH'", {"viewer", path}},
        {"viewer \"PH\" --new", {"viewer", path, "--new"}},
        {"viewer --file=PH", {"viewer", "--file=" + path}},
        {"pager < \"PH\"", {"pager", path}},
        {"viewer", {"viewer", path}},
        {"", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(OpenCommandArguments(c.command, "PH", path), c.expected) << c.command;
}

class OpenWithProgram : public guitest::WindowFrontEndTest {
protected:
    void SetUp() override {
        guitest::WindowFrontEndTest::SetUp();
        SetOpenCommandLookup([this](const std::string& extension, const std::string& file) -> std::string {
            extensions_.push_back(extension);
            return extension == "txt" ? "textviewer --view " + file : "";
        });
        SetProgramStarter([this](const Words& arguments, bool wait) {
            starts_.push_back({arguments, wait});
            return true;
        });
    }

    std::vector<std::string> extensions_;
    std::vector<std::pair<Words, bool>> starts_;
};

TEST_F(OpenWithProgram, OnlyOnceTheWindowHasStartedAndForATypedFile) {
    EXPECT_EQ(OpenWithAssociatedProgram("/tmp/readme.txt", 0), 0);
    EXPECT_TRUE(extensions_.empty());
    WindowStarted = 1;
    EXPECT_EQ(OpenWithAssociatedProgram("/tmp/picture.xyz", 0), 0);
    EXPECT_EQ(OpenWithAssociatedProgram("/tmp/no.extension/file", 0), 0);
    EXPECT_EQ(OpenWithAssociatedProgram(nullptr, 0), 0);
    // Only two lookups took place: the null path made none, and the dot in the folder name
    // no.extension does not count as the file's extension, which is empty.
    EXPECT_EQ(extensions_, (Words{"xyz", ""}));
    EXPECT_TRUE(starts_.empty());
}

TEST_F(OpenWithProgram, PathReachesTheProgramAsOneArgument) {
    WindowStarted = 1;
    for (const char* path :
         {"/tmp/notes.txt", "/tmp/my \"best\" notes.txt", "/tmp/a b/c d.txt", "C:\\Docs\\odd\\.txt"}) {
        SCOPED_TRACE(path);
        starts_.clear();
        std::string mapped;
        ASSERT_EQ(plat::mapPath(path, mapped), 0);
        for (const int wait : {1, 0}) {
            EXPECT_EQ(OpenWithAssociatedProgram(path, wait), 1);
            // starts_ is emptied for each path, so the waiting start is its first entry and the
            // start without waiting its second.
            ASSERT_EQ(starts_.size(), wait ? 1u : 2u);
            EXPECT_EQ(starts_.back().first, (Words{"textviewer", "--view", mapped}));
            EXPECT_EQ(starts_.back().second, wait != 0);
        }
    }
    SetProgramStarter([](const Words&, bool) { return false; });
    EXPECT_EQ(OpenWithAssociatedProgram("/tmp/notes.txt", 1), 0);
}

// The toolkit's own process start, with a shell script standing in for the
// program, which writes the argument it got into a file.
class OpenWithRealStart : public guitest::WindowFrontEndTest {
protected:
    void SetUp() override {
        guitest::WindowFrontEndTest::SetUp();
        ASSERT_NE(mkdtemp(folder_), nullptr);
        witness_ = std::string(folder_) + "/argument";
        // sh -c takes the first word after the script as $0 and the next as $1, so the script
        // writes the path it received into the witness file.
        SetOpenCommandLookup([this](const std::string&, const std::string& file) {
            return "sh -c 'printf %s \"$1\" > \"$0\"' " + witness_ + " " + file;
        });
        WindowStarted = 1;
    }
    void TearDown() override {
        std::filesystem::remove_all(folder_);
        guitest::WindowFrontEndTest::TearDown();
    }
    std::string Witnessed() const {
        std::ifstream in(witness_, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    char folder_[32] = "/tmp/kavo_open_with_XXXXXX";
    std::string witness_;
};

TEST_F(OpenWithRealStart, ProgramGetsThePathWithQuotesBlanksAndBackslash) {
    // A shell that saw this path unquoted would expand $HOME and run x.
    const std::string path = std::string(folder_) + "/say \"hi\" $HOME `x`.txt";
    EXPECT_EQ(OpenWithAssociatedProgram(path.c_str(), 1), 1);
    EXPECT_EQ(Witnessed(), path);

    // The second start does not wait, so its result has to be polled for. With the old witness
    // gone, Witnessed() gives an empty string until the script has written.
    std::filesystem::remove(witness_);
    const std::string trailing = std::string(folder_) + "/odd name.txt\\";
    std::string mapped;
    ASSERT_EQ(plat::mapPath(trailing.c_str(), mapped), 0);
    EXPECT_EQ(OpenWithAssociatedProgram(trailing.c_str(), 0), 1);
    EXPECT_TRUE(eventually([&] { return Witnessed() == mapped; })) << Witnessed();
}

}  // namespace
}  // namespace open_with_test
