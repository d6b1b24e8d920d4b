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

#include "tests/support/fixtures.h"

namespace guitest {

inline void FailOnWxAssert(const wxString& file, int line, const wxString& function, const wxString& condition,
                           const wxString& message) {
    ADD_FAILURE() << "wxWidgets assertion at " << file << ":" << line << " in " << function << ": " << condition << " "
                  << message;
}

// The toolkit is started by the first fixture that needs it, never at static
// initialisation (listing the tests runs without a display), and ends with the
// program. Without a DISPLAY, a private Xvfb serves the program.
class Toolkit : public ::testing::Environment {
public:
    static bool Start() {
        static Toolkit* toolkit = [] {
            auto* created = new Toolkit;
            ::testing::AddGlobalTestEnvironment(created);
            created->started_ = created->Launch();
            return created;
        }();
        wxSetAssertHandler(FailOnWxAssert);
        return toolkit->started_;
    }

    void TearDown() override {
        if (started_) wxEntryCleanup();
        StopServer();
    }

    // A display and the environment every window test runs in, also a child
    // process that starts the toolkit through wxEntry itself (where an
    // assertion fails the test too, rather than wait in a box): a private Xvfb
    // without a DISPLAY, and the GTK settings of the fixtures, whose pinned
    // font makes measured text the same in every run.
    static bool PrepareDisplay() {
        wxSetAssertHandler(FailOnWxAssert);
        static const bool prepared = [] {
            if (!getenv("DISPLAY") && !StartServer()) return false;
            setenv("GDK_BACKEND", "x11", 0);
            setenv("NO_AT_BRIDGE", "1", 0);
            setenv("LANG", "C.UTF-8", 1);
            setenv("XDG_CONFIG_HOME", (testsupport::fixturesFolder() / "gui" / "gtk-config").c_str(), 1);
            return true;
        }();
        return prepared;
    }

private:
    bool Launch() {
        if (!PrepareDisplay()) return false;
        wxApp::SetInstance(new wxApp);
        int argc = 1;
        char name[] = "gui_tests";
        char* argv[] = {name, nullptr};
        return wxEntryStart(argc, argv);
    }

    static pid_t& server() {
        static pid_t pid = -1;
        return pid;
    }

    static void StopServer() {
        if (server() <= 0) return;
        kill(server(), SIGTERM);
        waitpid(server(), nullptr, 0);
        server() = -1;
    }

    // A child process that started its own server (run by hand, without the
    // parent's display) stops it at exit.
    static bool StartServer() {
        atexit(StopServer);
        pid_t& pid = server();
        int pipeEnds[2];
        if (pipe(pipeEnds) != 0) return false;
        pid = fork();
        if (pid == 0) {
            close(pipeEnds[0]);
            std::string fd = std::to_string(pipeEnds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        close(pipeEnds[1]);
        std::string number;
        char c;
        while (read(pipeEnds[0], &c, 1) == 1 && c != '\n') number += c;
        close(pipeEnds[0]);
        if (pid < 0 || number.empty()) return false;
        setenv("DISPLAY", (":" + number).c_str(), 1);
        return true;
    }

    bool started_ = false;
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
