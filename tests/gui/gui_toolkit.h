#pragma once

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <wx/app.h>
#include <wx/debug.h>
#include <wx/init.h>

namespace guitest {

inline void FailOnWxAssert(const wxString& file, int line, const wxString& function, const wxString& condition,
                           const wxString& message)
{
    ADD_FAILURE() << "wxWidgets assertion at " << file << ":" << line << " in " << function << ": " << condition
                  << " " << message;
}

// The toolkit is started by the first fixture that needs it, never at static
// initialisation (listing the tests runs without a display), and ends with the
// program. Without a DISPLAY, a private Xvfb serves the program.
class Toolkit : public ::testing::Environment {
public:
    static bool Start()
    {
        static Toolkit* toolkit = [] {
            auto* created = new Toolkit;
            ::testing::AddGlobalTestEnvironment(created);
            created->started_ = created->Launch();
            return created;
        }();
        wxSetAssertHandler(FailOnWxAssert);
        return toolkit->started_;
    }

    void TearDown() override
    {
        if (started_)
            wxEntryCleanup();
        if (server_ > 0) {
            kill(server_, SIGTERM);
            waitpid(server_, nullptr, 0);
        }
    }

private:
    bool Launch()
    {
        if (!getenv("DISPLAY") && !StartServer())
            return false;
        setenv("GDK_BACKEND", "x11", 0);
        setenv("NO_AT_BRIDGE", "1", 0);
        wxApp::SetInstance(new wxApp);
        int argc = 1;
        char name[] = "gui_tests";
        char* argv[] = {name, nullptr};
        return wxEntryStart(argc, argv);
    }

    bool StartServer()
    {
        int pipeEnds[2];
        if (pipe(pipeEnds) != 0)
            return false;
        server_ = fork();
        if (server_ == 0) {
            close(pipeEnds[0]);
            std::string fd = std::to_string(pipeEnds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        close(pipeEnds[1]);
        std::string number;
        char c;
        while (read(pipeEnds[0], &c, 1) == 1 && c != '\n')
            number += c;
        close(pipeEnds[0]);
        if (server_ < 0 || number.empty())
            return false;
        setenv("DISPLAY", (":" + number).c_str(), 1);
        return true;
    }

    bool started_ = false;
    pid_t server_ = -1;
};

// Fails every wxWidgets assertion; images need no display.
class WxImageTest : public ::testing::Test {
protected:
    void SetUp() override { wxSetAssertHandler(FailOnWxAssert); }
};

// Windows and bitmaps: the toolkit on a display.
class WxWindowTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(Toolkit::Start()) << "the toolkit could not start on a display"; }
};

}  // namespace guitest
