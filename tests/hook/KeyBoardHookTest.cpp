#include <X11/keysym.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "hook/Programs.h"
#include "hook/client/KeyBoardHook.h"
#include "hook/lib/KeyChannel.h"
#include "hook/lib/KeyMap.h"

namespace orvane {
namespace {

using tapwick::FlagRelease;
using tapwick::FlagWasDown;

std::string StubLibrary(const char* name) {
    return std::string(ORVANE_BINARY_DIR) + "/tests/lib" + name + ".so";
}

// A channel path no other test run uses.
std::string UniqueChannel() {
    static std::atomic<int> counter{0};
    return hook::test::TestChannel("hook" + std::to_string(counter++));
}

struct TStarted {
    std::vector<std::string> Errors;
    std::unique_ptr<TKeyBoardHook> Hook;
};

TStarted Start(const std::string& library, const std::string& channel) {
    TStarted started;
    started.Hook = std::make_unique<TKeyBoardHook>(
        [&errors = started.Errors](const std::string& text) { errors.push_back(text); },
        TKeyBoardHook::TOptions{library, channel});
    return started;
}

void SendFromHere(const std::string& channel, const void* data, std::size_t size) {
    const auto address = tapwick::ChannelAddress(channel);
    ASSERT_TRUE(address);
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(sendto(fd, data, size, 0, reinterpret_cast<const sockaddr*>(&address->Address),
                     address->Length),
              static_cast<ssize_t>(size));
    close(fd);
}

class KeyBoardHookTest : public ::testing::Test {
  protected:
    void SetUp() override {
        started_ = Start(StubLibrary("hook_stub"), channel_);
        ASSERT_TRUE(started_.Errors.empty());
        hook_ = started_.Hook.get();
        hook_->OnKey = [this](std::uint32_t code, std::uint32_t flags) {
            seen_.push_back({code, flags});
        };
    }

    std::string channel_ = UniqueChannel();
    TStarted started_;
    TKeyBoardHook* hook_ = nullptr;
    std::vector<tapwick::TKeyEvent> seen_;
};

TEST_F(KeyBoardHookTest, TableFollowsPressRepeatAndRelease) {
    struct TStep {
        std::uint32_t Code;
        std::uint32_t Flags;
        std::uint8_t Down;  // table entry of the low 16 bits of Code afterwards
    };
    const std::vector<TStep> steps = {
        {123, 0x00580001, 1},                     // press
        {123, 0x40580001, 1},                     // auto-repeat
        {123, 0xC0580001, 0},                     // release
        {123, 0x40580001, 0},                     // repeat of a key that is up
        {65, FlagRelease, 0},                     // release with no press before
        {65, 1, 1},                               // press
        {65, 1, 1},                               // a second first press
        {0x10041, FlagRelease | FlagWasDown, 0},  // high bits: only 65 counts
        {0xFFFF0042, 1, 1},                       // 66 down
        {0x7B, FlagRelease, 0},                   // bit 31 alone releases
        {255, 1, 1},
    };
    for (const TStep& s : steps) {
        hook_->KeyMessage(s.Code, s.Flags);
        EXPECT_EQ(hook_->IsKeyDown(s.Code & 0xFFFF), s.Down) << s.Code << " " << s.Flags;
    }
    EXPECT_EQ(hook_->IsKeyDown(66), 1);
    EXPECT_EQ(hook_->IsKeyDown(255), 1);
    EXPECT_EQ(seen_.size(), steps.size());
}

TEST_F(KeyBoardHookTest, CodesAbove255NeverChangeTheTable) {
    for (std::uint32_t code : {256u, 300u, 65535u, 0x1FFFFu}) hook_->KeyMessage(code, 1);
    for (std::uint32_t code : {256u, 65535u, 0x10000u}) EXPECT_EQ(hook_->IsKeyDown(code), 0);
    for (std::uint32_t code = 0; code < 256; ++code) EXPECT_EQ(hook_->IsKeyDown(code), 0);
    // 0x1FFFF has 0xFFFF as its low 16 bits, also above 255.
}

TEST_F(KeyBoardHookTest, TakesOnlyWellFormedDatagramsOfItsOwnProcess) {
    const auto press = tapwick::EncodeKeyEvent({123, 1});
    SendFromHere(channel_, press.data(), 7);
    SendFromHere(channel_, press.data(), press.size());
    const std::uint8_t longer[9] = {65, 0, 0, 0, 1, 0, 0, 0, 0};
    SendFromHere(channel_, longer, sizeof longer);
    // Another process sends a well-formed press of "A".
    const pid_t child = fork();
    if (child == 0) {
        const auto address = tapwick::ChannelAddress(channel_);
        const auto other = tapwick::EncodeKeyEvent({65, 1});
        const int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
        const bool sent =
            sendto(fd, other.data(), other.size(), 0,
                   reinterpret_cast<const sockaddr*>(&address->Address), address->Length) == 8;
        _exit(sent ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    hook_->ReadPending();
    EXPECT_EQ(hook_->IsKeyDown(123), 1);
    EXPECT_EQ(hook_->IsKeyDown(65), 0);
    ASSERT_EQ(seen_.size(), 1u);
    EXPECT_EQ(seen_[0].Code, 123u);
    EXPECT_EQ(seen_[0].Flags, 1u);
}

TEST_F(KeyBoardHookTest, ReadingIsBoundedPerCall) {
    const auto press = tapwick::EncodeKeyEvent({65, 1});
    const auto address = tapwick::ChannelAddress(channel_);
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    ASSERT_EQ(connect(fd, reinterpret_cast<const sockaddr*>(&address->Address), address->Length),
              0);
    // As many as the client's queue takes; each call reads at most 256 of them.
    int queued = 0;
    while (queued < 1000 && send(fd, press.data(), press.size(), 0) == 8) ++queued;
    hook_->ReadPending();
    EXPECT_EQ(seen_.size(), static_cast<std::size_t>(std::min(queued, 256)));
    close(fd);
}

TEST_F(KeyBoardHookTest, WindowKeysFeedTheTable) {
    hook_->WindowKey(XK_F12, 88 + 8, false, false);
    EXPECT_EQ(hook_->IsKeyDown(123), 1);
    ASSERT_EQ(seen_.size(), 1u);
    EXPECT_EQ(seen_[0].Flags, 0x00580001u);
    hook_->WindowKey(XK_F12, 88 + 8, false, true);
    EXPECT_EQ(seen_.back().Flags, 0x40580001u);
    hook_->WindowKey(XK_F12, 88 + 8, true, false);
    EXPECT_EQ(hook_->IsKeyDown(123), 0);
    EXPECT_EQ(seen_.back().Flags, 0xC0580001u);
    // Shifted keysym of a digit key: the key's position names it.
    hook_->WindowKey(XK_exclam, 2 + 8, false, false);
    EXPECT_EQ(hook_->IsKeyDown('1'), 1);
    // The window loses the focus while "1" is held: its release will never come.
    hook_->WindowFocusLost();
    EXPECT_EQ(hook_->IsKeyDown('1'), 0);
}

TEST_F(KeyBoardHookTest, WindowAutoRepeatKeepsTheKeyHeld) {
    // Held past the auto-repeat delay, the toolkit reports each repeat as a release and a
    // press, both marked as repeats: the key stays down all through, up only at the real
    // release.
    constexpr std::uint32_t f12 = 88 + 8;
    hook_->WindowKey(XK_F12, f12, false, false);
    for (int repeat = 0; repeat < 40; ++repeat) {
        hook_->WindowKey(XK_F12, f12, true, true);
        EXPECT_EQ(hook_->IsKeyDown(123), 1) << repeat;
        hook_->WindowKey(XK_F12, f12, false, true);
        EXPECT_EQ(hook_->IsKeyDown(123), 1) << repeat;
    }
    hook_->WindowKey(XK_F12, f12, true, false);
    EXPECT_EQ(hook_->IsKeyDown(123), 0);
    // A repeat whose first press went to another window still sets the key.
    hook_->WindowKey(XK_F12, f12, false, true);
    EXPECT_EQ(hook_->IsKeyDown(123), 1);
    hook_->WindowKey(XK_F12, f12, true, false);
    EXPECT_EQ(hook_->IsKeyDown(123), 0);
}

TEST_F(KeyBoardHookTest, GlobalKeysFollowPressAndReleaseWhateverTheFocus) {
    hook_->GlobalKey(123, false);
    EXPECT_EQ(hook_->IsKeyDown(123), 1);
    EXPECT_EQ(seen_.back().Flags & (FlagRelease | FlagWasDown), 0u);
    // A repeated activation is a repeat; the focus leaving the window does not end the key.
    hook_->GlobalKey(123, false);
    EXPECT_EQ(seen_.back().Flags & (FlagRelease | FlagWasDown), FlagWasDown);
    hook_->WindowFocusLost();
    EXPECT_EQ(hook_->IsKeyDown(123), 1);
    hook_->GlobalKey(123, true);
    EXPECT_EQ(hook_->IsKeyDown(123), 0);
    EXPECT_EQ(seen_.back().Flags & (FlagRelease | FlagWasDown), FlagRelease | FlagWasDown);
    hook_->GlobalKey(300, false);  // beyond the table: seen, not stored
    EXPECT_EQ(hook_->IsKeyDown(300), 0);
    EXPECT_EQ(seen_.size(), 4u);
}

TEST_F(KeyBoardHookTest, FocusLossKeepsKeysTheListenerSawDown) {
    const auto press = tapwick::EncodeKeyEvent({123, 0x00580001});
    SendFromHere(channel_, press.data(), press.size());
    hook_->ReadPending();
    hook_->WindowKey(XK_a, 30 + 8, false, false);
    hook_->WindowFocusLost();
    EXPECT_EQ(hook_->IsKeyDown(123), 1);
    EXPECT_EQ(hook_->IsKeyDown('A'), 0);
}

TEST(KeyBoardHookStart, FailuresShowTheirTextOnce) {
    const std::string taken = UniqueChannel();
    const TStarted holder = Start(StubLibrary("hook_stub"), taken);
    ASSERT_TRUE(holder.Errors.empty());
    const std::vector<std::pair<TStarted, std::string>> cases = [&] {
        std::vector<std::pair<TStarted, std::string>> c;
        c.emplace_back(Start(StubLibrary("hook_stub"), taken), "Program is already running");
        c.emplace_back(
            Start(StubLibrary("hook_stub"), hook::test::TestChannel(std::string(100, 'n'))),
            "Error while create filemapping");
        c.emplace_back(Start(StubLibrary("no_such_library"), UniqueChannel()),
                       "Could not find/load DLL");
        // Only a path counts: no search of the loader's directories.
        c.emplace_back(Start("libtapwick.so", UniqueChannel()), "Could not find/load DLL");
        // The default place is beside the running program (the test binary has none there).
        c.emplace_back(Start("", UniqueChannel()), "Could not find/load DLL");
        c.emplace_back(Start(StubLibrary("hook_stub_partial"), UniqueChannel()),
                       "Cannot find the required DLL functions");
        return c;
    }();
    for (const auto& [started, text] : cases) {
        ASSERT_EQ(started.Errors.size(), 1u) << text;
        EXPECT_EQ(started.Errors[0], text);
        EXPECT_EQ(started.Hook->Error(), text);
        EXPECT_FALSE(started.Hook->ListenerActive());
    }
    // The refused second copy left the first one's lock in place.
    EXPECT_GE(holder.Hook->SocketHandle(), 0);
    EXPECT_EQ(Start(StubLibrary("hook_stub"), taken).Errors,
              std::vector<std::string>{"Program is already running"});
}

TEST(KeyBoardHookStart, NameIsFreeAgainAfterDestroyAndNothingIsLeftBehind) {
    const std::string channel = UniqueChannel();
    Start(StubLibrary("hook_stub"), channel);
    EXPECT_NE(access(channel.c_str(), F_OK), 0);
    EXPECT_NE(access((channel + ".lock").c_str(), F_OK), 0);
    const TStarted again = Start(StubLibrary("hook_stub"), channel);
    EXPECT_TRUE(again.Errors.empty());
    EXPECT_FALSE(again.Hook->ListenerActive());  // the stand-in never listens
    struct stat st {};
    ASSERT_EQ(lstat(channel.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
}

TEST(KeyBoardHookStart, SocketLeftByACrashIsReplaced) {
    const std::string channel = UniqueChannel();
    const auto address = tapwick::ChannelAddress(channel);
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address->Address), address->Length), 0);
    close(fd);  // the file stays, as after a crash; so may a lock file
    close(open((channel + ".lock").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
    const TStarted started = Start(StubLibrary("hook_stub"), channel);
    EXPECT_TRUE(started.Errors.empty());
    const auto press = tapwick::EncodeKeyEvent({123, 1});
    SendFromHere(channel, press.data(), press.size());
    started.Hook->ReadPending();
    EXPECT_EQ(started.Hook->IsKeyDown(123), 1);
}

// Runs body in a child process of user nobody; its exit status (100: could not become nobody).
int AsAnotherUser(const std::function<int()>& body) {
    const pid_t child = fork();
    if (child == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(100);
        _exit(body());
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The channel's folder admits only its user: another user can neither send (a flood costs the
// client nothing), nor take the lock, nor bind the name before the client.
TEST(KeyBoardHookStart, AnotherUserCannotReachTheChannelOrTheLock) {
    const std::string channel = UniqueChannel();
    const std::string folder = channel.substr(0, channel.rfind('/'));
    TStarted started = Start(StubLibrary("hook_stub"), channel);
    ASSERT_TRUE(started.Errors.empty());
    struct stat st {};
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u);
    EXPECT_EQ(st.st_uid, getuid());
    // Becoming another user needs root; without it the folder's mode above is what keeps
    // others out.
    if (geteuid() != 0) return;
    const auto address = tapwick::ChannelAddress(channel);
    const auto press = tapwick::EncodeKeyEvent({65, 1});
    const int status = AsAnotherUser([&] {
        const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        for (int i = 0; i < 100000; ++i) {
            if (sendto(fd, press.data(), press.size(), 0,
                       reinterpret_cast<const sockaddr*>(&address->Address),
                       address->Length) >= 0 ||
                errno != EACCES)
                return 1;
        }
        if (open((channel + ".lock").c_str(), O_RDWR | O_CREAT, 0666) >= 0 || errno != EACCES)
            return 2;
        const auto other = tapwick::ChannelAddress(folder + "/Taken");
        if (bind(fd, reinterpret_cast<const sockaddr*>(&other->Address), other->Length) == 0 ||
            errno != EACCES)
            return 3;
        return 0;
    });
    EXPECT_EQ(status, 0);
    started.Hook->ReadPending();
    EXPECT_EQ(started.Hook->IsKeyDown(65), 0);
}

TEST(KeyBoardHookStart, RefusesAFolderOthersMayEnterOrThatIsNotItsOwn) {
    const std::string base = UniqueChannel();
    ASSERT_EQ(mkdir(base.c_str(), 0700), 0);
    const std::string open = base + "/open", link = base + "/link", file = base + "/file";
    ASSERT_EQ(mkdir(open.c_str(), 0700), 0);
    ASSERT_EQ(chmod(open.c_str(), 0755), 0);
    ASSERT_EQ(symlink(base.c_str(), link.c_str()), 0);
    ASSERT_EQ(mkdir(file.c_str(), 0700), 0);
    close(::open((file + "/chan").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
    struct TCase {
        std::string Channel;
        std::string Detail;
    };
    std::vector<TCase> cases = {
        {open + "/chan", open + " may be entered by other users (it must be mode 0700)"},
        {link + "/chan", link + " is a symbolic link"},
        {file + "/chan", file + "/chan is not a socket"},
        {base + "/missing/deeper/chan", ""},  // made, 0700
    };
    if (geteuid() == 0) {
        const std::string theirs = base + "/theirs";
        ASSERT_EQ(mkdir(theirs.c_str(), 0700), 0);
        ASSERT_EQ(chown(theirs.c_str(), 65534, 65534), 0);
        cases.push_back({theirs + "/chan", theirs + " belongs to another user"});
    }
    for (const TCase& c : cases) {
        const TStarted started = Start(StubLibrary("hook_stub"), c.Channel);
        if (c.Detail.empty()) {
            EXPECT_TRUE(started.Errors.empty()) << c.Channel;
            continue;
        }
        EXPECT_EQ(started.Errors, std::vector<std::string>{"Error while create filemapping"});
        EXPECT_EQ(started.Hook->ErrorDetail(), c.Detail);
        EXPECT_EQ(started.Hook->SocketHandle(), -1);
    }
    struct stat st {};
    ASSERT_EQ(stat((base + "/missing").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

}  // namespace
}  // namespace orvane
