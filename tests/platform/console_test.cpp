// The terminal guard and the secret reader against a real pseudo-terminal: echo comes back
// however the guarded scope is left, and a secret is read whole into its wiping buffer.
#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "platform/console.hpp"

namespace tavrel::platform {
namespace {

class PseudoTerminal {
public:
    PseudoTerminal() {
        if (::openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) throw std::runtime_error("openpty failed");
    }
    ~PseudoTerminal() {
        ::close(master_);
        ::close(slave_);
    }
    PseudoTerminal(const PseudoTerminal &) = delete;
    PseudoTerminal &operator=(const PseudoTerminal &) = delete;

    int terminal() const { return slave_; }
    bool echoes() const {
        termios mode{};
        ::tcgetattr(slave_, &mode);
        return (mode.c_lflag & ECHO) != 0;
    }
    void type(const std::string &keys) const {
        ASSERT_EQ(::write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }

private:
    int master_ = -1;
    int slave_ = -1;
};

TEST(ConsoleEchoGuard, EchoComesBackWhenAnExceptionLeavesTheScope) {
    PseudoTerminal pty;
    ASSERT_TRUE(pty.echoes());
    try {
        const ConsoleEchoGuard quiet(pty.terminal());
        ASSERT_TRUE(quiet.active());
        EXPECT_FALSE(pty.echoes());
        throw std::runtime_error("the token went away while the PIN was typed");
    } catch (const std::runtime_error &) {
    }
    EXPECT_TRUE(pty.echoes());

    // Not a terminal: nothing to switch, nothing to restore.
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    {
        const ConsoleEchoGuard none(pipeEnds[0]);
        EXPECT_FALSE(none.active());
    }
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
}

TEST(ConsoleEchoGuard, ASecretIsReadWholeWithoutEcho) {
    PseudoTerminal pty;
    std::optional<core::SecureString> secret;
    {
        const ConsoleEchoGuard quiet(pty.terminal());
        // Longer than any first buffer, so the reader's growth is exercised too.
        pty.type(std::string(300, '7') + "\n");
        secret = readSecretLine(pty.terminal());
    }
    ASSERT_TRUE(secret.has_value());
    EXPECT_EQ(secret->view(), std::string(300, '7'));
    EXPECT_TRUE(pty.echoes());

    // A pipe with "\r\n" line ends and an empty last line.
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    const std::string input = "Kx9\r\n";
    ASSERT_EQ(::write(pipeEnds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    ::close(pipeEnds[1]);
    auto line = readSecretLine(pipeEnds[0]);
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(line->view(), "Kx9");
    EXPECT_FALSE(readSecretLine(pipeEnds[0]).has_value());  // end of input
    ::close(pipeEnds[0]);
}

}  // namespace
}  // namespace tavrel::platform
