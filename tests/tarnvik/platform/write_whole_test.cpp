/*
 * Exercises write_whole and PartFile. For ordinary targets they write the bytes into a part file
 * named "<target>.<pid>-<tid>.part" and only then rename it over the target, so an abandoned or
 * failed write leaves the old file as it was. Fifos, character devices and pipes reached through
 * links are written to directly instead. Other cases cover the WriteMode rules, input identities
 * that must never be overwritten, and the sweep functions that delete part files left by writers
 * that have exited. Each test runs in a fresh folder from WriteWholeTest, and most end by checking
 * that no ".part" name remains anywhere in it.
 */
#include "tarnvik/platform/write_whole.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace tarnvik::platform {
namespace {
namespace fs = std::filesystem;

// Views the text's bytes without a terminating zero, in the form write_whole takes.
std::span<const char> bytes_of(std::string_view text) { return {text.data(), text.size()}; }

// Reads a file's whole contents as raw bytes; used to compare targets, links' holders and fifo
// output.
std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

// Creates or truncates the file, then writes the text as it is.
void put(const fs::path& path, std::string_view text) { std::ofstream(path, std::ios::binary) << text; }

// Uses lstat, so for a link this is the link's own mode, not its target's.
mode_t mode_of(const fs::path& path) {
    struct stat info {};
    ::lstat(path.c_str(), &info);
    return info.st_mode;
}

class WriteWholeTest : public ::testing::Test {
protected:
    fs::path folder;
    void SetUp() override {
        // mkdtemp swaps the Xs for a unique suffix and creates the folder, so runs cannot collide.
        char pattern[] = "/tmp/write-whole-XXXXXX";
        folder = ::mkdtemp(pattern);
        // Mode 0711: others may only pass through the folder. A child that has dropped root can
        // reach paths inside it but cannot create names there.
        fs::permissions(folder, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    }
    // Owner permissions are restored on every subfolder first, so remove_all can empty folders
    // that a test made read-only, such as the 0555 "locked". Errors are ignored, so a partly
    // broken folder is still cleaned up.
    void TearDown() override {
        std::error_code ignored;
        for (const auto& entry : fs::recursive_directory_iterator(folder, ignored))
            if (entry.is_directory()) fs::permissions(entry.path(), fs::perms::owner_all, ignored);
        fs::remove_all(folder, ignored);
    }
    // Scans the whole tree, so a part file left beside a target in a subfolder is caught too.
    bool any_part_file() {
        for (const auto& entry : fs::recursive_directory_iterator(folder))
            if (entry.path().string().ends_with(".part")) return true;
        return false;
    }
    // The name this thread's part file takes beside `target`.
    fs::path part_of(const fs::path& target) {
        // Builds the exact name the writer would pick for this process and thread, so a test can
        // plant something in that place before the write.
        return target.string() + "." + std::to_string(::getpid()) + "-" + std::to_string(::syscall(SYS_gettid)) +
               ".part";
    }
    // A scratch device node, or empty where the system refuses to make one.
    fs::path device(const char* name, unsigned minor) {
        const fs::path path = folder / name;
        // Fails quietly where mknod is refused and returns an empty path, which the device test
        // turns into a skip.
        if (::mknod(path.c_str(), S_IFCHR | 0666, makedev(1, minor)) != 0) return {};
        return path;
    }
};

// Runs `write` in a child process (as nobody when the tests run as root, so
// permissions hold) and gives back its sentence, or "ok".
std::string in_child(const std::function<std::string()>& write, bool drop_root) {
    // The pipe carries the child's sentence back to the parent.
    int pipe_ends[2];
    if (::pipe(pipe_ends) != 0) return "no pipe";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe_ends[0]);
        // setgid must come before setuid, because once the user is dropped the group can no longer
        // be changed. If either call fails, the child exits with status 3 and reports nothing.
        if (drop_root && ::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
        const std::string said = write();
        // The child ends with _exit, so none of the parent's cleanup or test framework state runs
        // a second time in the copy.
        if (::write(pipe_ends[1], said.data(), said.size()) < 0) ::_exit(2);
        ::_exit(0);
    }
    ::close(pipe_ends[1]);
    std::string said;
    char chunk[256];
    // Reads until end of file, which arrives only when the child's write end closes. The parent
    // closed its own copy above; otherwise the read would never end.
    for (ssize_t n; (n = ::read(pipe_ends[0], chunk, sizeof chunk)) > 0;) said.append(chunk, static_cast<size_t>(n));
    ::close(pipe_ends[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return said;
}

// Turns a result into "ok" or its error text, so EXPECT_EQ can show the failing reason itself.
std::string outcome(const std::expected<void, std::string>& result) { return result ? "ok" : result.error(); }

TEST_F(WriteWholeTest, WritesTheWholeFileWhereverTheNameLeads) {
    struct Scene {
        fs::path name;    // what the caller writes to
        fs::path holder;  // the file that must then hold the bytes
    };
    struct Case {
        const char* name;
        // Each case builds its scene in its own subfolder, named after the case, so cases cannot
        // interfere.
        std::function<Scene(const fs::path&)> prepare;  // makes the scene in a folder of its own
    };
    const Case cases[] = {
        {"new file", [](const fs::path& at) { return Scene{at / "out.wav", at / "out.wav"}; }},
        {"missing folders", [](const fs::path& at) { return Scene{at / "a/b/out.wav", at / "a/b/out.wav"}; }},
        {"regular file",
         [](const fs::path& at) {
             // The old contents are longer than "new bytes", so any leftover tail would show in
             // the comparison.
             put(at / "out.wav", "old and longer than the new");
             return Scene{at / "out.wav", at / "out.wav"};
         }},
        {"link to a file",
         [](const fs::path& at) {
             put(at / "real", "old");
             fs::create_symlink("real", at / "out.wav");
             return Scene{at / "out.wav", at / "real"};
         }},
        {"link to a link",
         [](const fs::path& at) {
             fs::create_directories(at / "sub");
             put(at / "sub/real", "old");
             // The absolute link to sub/real plus the relative link to "middle" make two hops,
             // both of which must be followed.
             fs::create_symlink(at / "sub/real", at / "middle");
             fs::create_symlink("middle", at / "out.wav");
             return Scene{at / "out.wav", at / "sub/real"};
         }},
        {"dangling link",
         [](const fs::path& at) {
             // The link points at a name that does not exist yet; the bytes must create "not-yet"
             // and leave the link in place.
             fs::create_symlink("not-yet", at / "out.wav");
             return Scene{at / "out.wav", at / "not-yet"};
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::create_directories(folder / c.name);
        const Scene scene = c.prepare(folder / c.name);
        // Recorded before the write, so afterwards it can be checked that a link stayed a link and
        // a plain file did not become one.
        const bool was_link = fs::is_symlink(scene.name);
        ASSERT_EQ(outcome(write_whole(scene.name, bytes_of("new bytes"))), "ok");
        EXPECT_EQ(read(scene.holder), "new bytes");
        // symlink_status checks the holder itself, so the bytes must end up in a regular file, not
        // in another link.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(scene.holder)));
        EXPECT_EQ(fs::is_symlink(scene.name), was_link) << "a link stays a link";
        EXPECT_FALSE(any_part_file());
    }
}

TEST_F(WriteWholeTest, AReplacedFileKeepsItsMode) {
    const fs::path target = folder / "preset.json";
    put(target, "old");
    ::chmod(target.c_str(), 0640);
    ASSERT_EQ(outcome(write_whole(target, bytes_of("new"))), "ok");
    EXPECT_EQ(mode_of(target) & 07777, 0640u);
}

TEST_F(WriteWholeTest, AStalePartFileOrALinkInItsPlaceIsNotWrittenThrough) {
    const fs::path target = folder / "out.wav";
    const fs::path victim = folder / "victim";
    put(victim, "keep me");
    // A link sits at the exact part-file name, aimed at victim. The writer must create its part
    // file anew rather than open through the link.
    fs::create_symlink(victim, part_of(target));
    ASSERT_EQ(outcome(write_whole(target, bytes_of("new"))), "ok");
    EXPECT_EQ(read(target), "new");
    EXPECT_EQ(read(victim), "keep me");
    EXPECT_FALSE(any_part_file());
}

TEST_F(WriteWholeTest, RefusesWhatItMustNotReplaceAndLeavesItAsItWas) {
    fs::create_directory(folder / "dir");
    put(folder / "readonly", "old");
    ::chmod((folder / "readonly").c_str(), 0444);
    put(folder / "taken", "old");
    put(folder / "real", "old");
    fs::create_symlink("real", folder / "link");
    ::mkfifo((folder / "fifo").c_str(), 0666);
    struct Case {
        const char* name;
        WriteMode mode;
        const char* reason;
    };
    // Each refusal reads "<path>: <reason>"; the targets are made above and must be unchanged
    // afterwards.
    const Case cases[] = {
        {"dir", WriteMode::Replace, "not a regular file"},
        {"readonly", WriteMode::Replace, "Permission denied"},
        {"taken", WriteMode::NoReplace, "File exists"},
        {"link", WriteMode::RegularOnly, "not a regular file"},
        {"fifo", WriteMode::RegularOnly, "not a regular file"},
        {"missing/deeper", WriteMode::RegularOnly, "No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path target = folder / c.name;
        EXPECT_EQ(outcome(write_whole(target, bytes_of("new"), c.mode)), target.string() + ": " + c.reason);
    }
    EXPECT_EQ(read(folder / "readonly"), "old");
    EXPECT_EQ(read(folder / "taken"), "old");
    EXPECT_EQ(read(folder / "real"), "old");
    EXPECT_TRUE(fs::is_symlink(folder / "link"));
    EXPECT_FALSE(fs::exists(folder / "missing"));
    EXPECT_FALSE(any_part_file());
}

TEST_F(WriteWholeTest, NoReplaceAndRegularOnlyWriteNewAndRegularNames) {
    // NoReplace succeeds on a name that does not exist yet, and RegularOnly succeeds over an
    // existing regular file.
    ASSERT_EQ(outcome(write_whole(folder / "take-1.wav", bytes_of("one"), WriteMode::NoReplace)), "ok");
    put(folder / "settings", "old");
    ASSERT_EQ(outcome(write_whole(folder / "settings", bytes_of("new"), WriteMode::RegularOnly)), "ok");
    EXPECT_EQ(read(folder / "take-1.wav"), "one");
    EXPECT_EQ(read(folder / "settings"), "new");
}

TEST_F(WriteWholeTest, AFifoIsWrittenStraightToItsReader) {
    const fs::path fifo = folder / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
    std::string got;
    // The reader runs in its own thread because opening a fifo for writing waits until a reader
    // opens it.
    std::thread reader([&] { got = read(fifo); });
    // The writer must keep writing while the reader drains the pipe, so short writes have to be
    // continued.
    const std::string sent(200000, 'x');  // more than a pipe holds at once
    EXPECT_EQ(outcome(write_whole(fifo, bytes_of(sent))), "ok");
    reader.join();
    EXPECT_EQ(got, sent);
    // The fifo is still a fifo: it was written to, not replaced by a regular file.
    EXPECT_TRUE(fs::is_fifo(fifo));
    EXPECT_FALSE(any_part_file());
}

// The standard output's name: /dev/stdout leads through /proc/self/fd/N to a
// pipe whose own name ("pipe:[…]") cannot be opened; the link itself can.
TEST_F(WriteWholeTest, ALinkToThisProcesssPipeIsWrittenStraightThroughIt) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    const fs::path through = folder / "stdout";
    // The link leads to the write end of this process's own pipe, just as /dev/stdout leads to
    // descriptor 1.
    fs::create_symlink("/proc/self/fd/" + std::to_string(ends[1]), through);
    std::string got;
    std::thread reader([&] {
        char buffer[4096];
        // The loop ends only at end of file, which needs every write end closed: write_whole's own
        // descriptor and ends[1], which is closed after the write.
        for (ssize_t n; (n = ::read(ends[0], buffer, sizeof buffer)) > 0;) got.append(buffer, static_cast<std::size_t>(n));
    });
    const std::string sent(100000, 'y');
    EXPECT_EQ(outcome(write_whole(through, bytes_of(sent))), "ok");
    ::close(ends[1]);
    reader.join();
    ::close(ends[0]);
    EXPECT_EQ(got, sent);
    // The link is still a link; no part file was renamed over it.
    EXPECT_TRUE(fs::is_symlink(through));
    EXPECT_FALSE(any_part_file());
}

TEST_F(WriteWholeTest, ACharacterDeviceIsWrittenStraightAndItsErrorsNamed) {
    // Scratch device nodes named null and full, made in the test folder.
    const fs::path null = device("null", 3);
    const fs::path full = device("full", 7);
    if (null.empty() || full.empty()) GTEST_SKIP() << "this system refuses to make device nodes";
    EXPECT_EQ(outcome(write_whole(null, bytes_of("bytes"))), "ok");
    EXPECT_TRUE(fs::is_character_file(null));
    // A link to a device (as /dev/stdout is) stays a link: the device is written.
    fs::create_symlink(null, folder / "stdout");
    // Written through the link, which is left in place, while the device behind it takes the
    // bytes.
    EXPECT_EQ(outcome(write_whole(folder / "stdout", bytes_of("bytes"))), "ok");
    EXPECT_TRUE(fs::is_symlink(folder / "stdout"));
    EXPECT_TRUE(fs::is_character_file(null));
    // The device's write error comes back with the path in front of the system's reason.
    EXPECT_EQ(outcome(write_whole(full, bytes_of("bytes"))), full.string() + ": No space left on device");
    EXPECT_TRUE(fs::is_character_file(full));
    EXPECT_FALSE(any_part_file());
}

TEST_F(WriteWholeTest, AReadOnlyFolderIsRefusedWithTheSystemsReason) {
    const fs::path locked = folder / "locked";
    // A root process would ignore the 0555 mode, which is why in_child is told to drop root.
    fs::create_directory(locked);
    ::chmod(locked.c_str(), 0555);
    const fs::path target = locked / "out.wav";
    EXPECT_EQ(in_child([&] { return outcome(write_whole(target, bytes_of("new"))); }, true),
              target.string() + ": Permission denied");
    // The refused write left neither the target nor a part file behind.
    EXPECT_FALSE(fs::exists(target));
}

TEST_F(WriteWholeTest, AWriteThatRunsOutOfRoomLeavesTheOldFile) {
    const fs::path target = folder / "out.wav";
    put(target, "old");
    // 65536 bytes, far beyond the 4096-byte file size limit set in the child.
    const std::string big(1 << 16, 'x');
    const std::string said = in_child(
        [&] {
            // With SIGXFSZ ignored, going past the limit makes the write fail with "File too
            // large" instead of killing the child.
            std::signal(SIGXFSZ, SIG_IGN);
            const rlimit small{4096, 4096};
            ::setrlimit(RLIMIT_FSIZE, &small);
            return outcome(write_whole(target, bytes_of(big)));
        },
        false);
    EXPECT_EQ(said, target.string() + ": File too large");
    // The write failed in the part file before any rename, so the target still holds the old
    // bytes.
    EXPECT_EQ(read(target), "old");
    EXPECT_FALSE(any_part_file());
}

TEST_F(WriteWholeTest, ANameNearTheLimitStillGetsAPartFile) {
    // 246 a's, the two-byte "é" and ".wav" make 252 bytes. Adding ".<pid>-<tid>.part" would pass
    // the 255-byte name limit, so the writer must shorten its part file's name.
    const fs::path target = folder / (std::string(246, 'a') + "é.wav");  // 252 bytes
    ASSERT_EQ(outcome(write_whole(target, bytes_of("new"))), "ok");
    EXPECT_EQ(read(target), "new");
    EXPECT_FALSE(any_part_file());
}

TEST_F(WriteWholeTest, APartFileStreamsThenFinishesOrLeavesTheOldFile) {
    const fs::path target = folder / "render.wav";
    put(target, "old");
    {
        auto file = PartFile::open(target);
        ASSERT_TRUE(file) << file.error();
        // A regular target gets a seekable part file, so write_at can change bytes already
        // written.
        EXPECT_TRUE(file->seekable());
        ASSERT_TRUE(file->append(bytes_of("....body")));
        ASSERT_TRUE(file->write_at(0, bytes_of("HEAD")));
        // The "!" lands at the end and not after "HEAD", so append always writes at the end,
        // whatever write_at touched.
        ASSERT_TRUE(file->append(bytes_of("!")));
        EXPECT_EQ(read(target), "old") << "nothing shows before finish";
        // abandon deletes the part file, and the target is never touched.
        file->abandon();
    }
    EXPECT_EQ(read(target), "old");
    {
        auto file = PartFile::open(target);
        ASSERT_TRUE(file);
        ASSERT_TRUE(file->append(bytes_of("never finished")));
    }  // the destructor abandons
    EXPECT_EQ(read(target), "old");
    EXPECT_FALSE(any_part_file());
    auto file = PartFile::open(target);
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->append(bytes_of("....body")));
    ASSERT_TRUE(file->write_at(0, bytes_of("HEAD")));
    ASSERT_TRUE(file->append(bytes_of("!")));
    // Only finish makes the new bytes visible under the target's name.
    ASSERT_EQ(outcome(file->finish()), "ok");
    EXPECT_EQ(read(target), "HEADbody!");
    EXPECT_FALSE(any_part_file());
}

TEST_F(WriteWholeTest, NoReplaceFailsWhenTheNameAppearsWhileWriting) {
    const fs::path target = folder / "take-2.wav";
    auto file = PartFile::open(target, WriteMode::NoReplace);
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->append(bytes_of("mine")));
    // Another writer creates the name after the part file was opened. NoReplace must refuse at the
    // finish and keep their bytes.
    put(target, "theirs");
    EXPECT_EQ(outcome(file->finish()), target.string() + ": File exists");
    EXPECT_EQ(read(target), "theirs");
    EXPECT_FALSE(any_part_file());
}

// A part file ends in the folder it was made in, whatever the folder's name
// leads to by the finish; and a write given its inputs never replaces one of
// them: not when it opens, nor when a link re-pointed meanwhile makes the name
// one at the finish (the part file goes, the input stays).
TEST_F(WriteWholeTest, AFinishLandsWhereThePartFileWasMadeAndNeverOnAnInput) {
    fs::create_directories(folder / "a");
    fs::create_directories(folder / "b");
    // "dir" first leads to "a"; the part file is made there.
    fs::create_symlink("a", folder / "dir");
    {
        auto file = PartFile::open(folder / "dir" / "x.wav");
        ASSERT_TRUE(file) << file.error();
        ASSERT_TRUE(file->append(bytes_of("new")));
        fs::remove(folder / "dir");
        fs::create_symlink("b", folder / "dir");
        ASSERT_EQ(outcome(file->finish()), "ok");
    }
    EXPECT_EQ(read(folder / "a" / "x.wav"), "new");
    EXPECT_TRUE(fs::is_empty(folder / "b"));

    put(folder / "song.mid", "the song");
    // identities_of skips names that do not exist, so two paths give one identity.
    const std::vector<FileIdentity> inputs = identities_of(std::vector<fs::path>{folder / "song.mid", folder / "none"});
    ASSERT_EQ(inputs.size(), 1u);
    // The hard link shares the song's identity, so writing to "hard.mid" is refused even though
    // its name differs from the input's.
    fs::create_hard_link(folder / "song.mid", folder / "hard.mid");
    EXPECT_EQ(outcome(write_whole(folder / "hard.mid", bytes_of("report"), WriteMode::Replace, inputs)),
              (folder / "hard.mid").string() + ": would overwrite the input");
    fs::create_symlink("elsewhere", folder / "late");
    // "late" leads to "elsewhere" when the part file opens; the empty braces leave the fourth
    // parameter's predecessor at its default.
    auto file = PartFile::open(folder / "late", WriteMode::Replace, {}, inputs);
    ASSERT_TRUE(file) << file.error();
    ASSERT_TRUE(file->append(bytes_of("report")));
    fs::remove(folder / "late");
    fs::create_symlink("song.mid", folder / "late");
    // The name the rename lands on is the link's old target: not the song.
    ASSERT_EQ(outcome(file->finish()), "ok");
    EXPECT_EQ(read(folder / "elsewhere"), "report");
    // Here the name itself turns into a hard link to the song after open. The finish checks the
    // identity it would replace and refuses; the part file is removed.
    auto again = PartFile::open(folder / "elsewhere", WriteMode::Replace, {}, inputs);
    ASSERT_TRUE(again);
    ASSERT_TRUE(again->append(bytes_of("late")));
    fs::remove(folder / "elsewhere");
    fs::create_hard_link(folder / "song.mid", folder / "elsewhere");
    EXPECT_EQ(outcome(again->finish()), (folder / "elsewhere").string() + ": would overwrite the input");
    EXPECT_EQ(read(folder / "song.mid"), "the song");
    EXPECT_FALSE(any_part_file());
}

TEST_F(WriteWholeTest, AFifoTargetStreamsWithoutSeeking) {
    const fs::path fifo = folder / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
    std::string got;
    std::thread reader([&] { got = read(fifo); });
    {
        // On a fifo the PartFile writes straight into the pipe: write_at fails with "Illegal
        // seek", while append streams.
        auto file = PartFile::open(fifo);
        ASSERT_TRUE(file) << file.error();
        EXPECT_FALSE(file->seekable());
        EXPECT_EQ(outcome(file->write_at(0, bytes_of("x"))), fifo.string() + ": Illegal seek");
        ASSERT_TRUE(file->append(bytes_of("streamed")));
        ASSERT_EQ(outcome(file->finish()), "ok");
    }
    reader.join();
    EXPECT_EQ(got, "streamed");
}

// Opens `fifo` for reading after a while, so that a writer stuck opening it
// comes back (and its test fails) instead of hanging the run.
class FifoWatchdog {
public:
    // thread_ is declared last, so it starts only after fifo_, mutex_, woken_ and done_ exist,
    // since members are built in declaration order.
    explicit FifoWatchdog(fs::path fifo) : fifo_(std::move(fifo)), thread_([this] { watch(); }) {}
    // done_ is set under the lock before the wake, so watch either sees it in its wait predicate
    // or has already opened the fifo. join then waits for it to end.
    ~FifoWatchdog() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        woken_.notify_all();
        thread_.join();
    }

private:
    void watch() {
        std::unique_lock lock(mutex_);
        // If the destructor comes within five seconds, nothing is opened and the fifo is never
        // touched.
        if (woken_.wait_for(lock, std::chrono::seconds(5), [this] { return done_; })) return;
        // O_NONBLOCK lets the open for reading return at once even when no writer has the fifo
        // open. Otherwise the watchdog itself could hang.
        const int fd = ::open(fifo_.c_str(), O_RDONLY | O_NONBLOCK);
        lock.unlock();
        if (fd < 0) return;
        ::fcntl(fd, F_SETFL, 0);  // read what the writer sends until it closes
        char chunk[4096];
        while (::read(fd, chunk, sizeof chunk) > 0) {}
        ::close(fd);
    }
    fs::path fifo_;
    std::mutex mutex_;
    std::condition_variable woken_;
    bool done_ = false;
    std::thread thread_;
};

TEST_F(WriteWholeTest, KeptNamesAreRegularFilesAndNothingOutsideTheirFolderChanges) {
    const fs::path inside = folder / "presets";
    const fs::path outside = folder / "elsewhere";
    fs::create_directories(inside);
    fs::create_directories(outside);
    put(outside / "victim", "keep me");
    fs::create_symlink(outside / "victim", inside / "Link.json");
    fs::create_symlink(outside / "made" / "deeper" / "x.json", inside / "Dangling.json");
    ASSERT_EQ(::mkfifo((inside / "Fifo.json").c_str(), 0666), 0);
    put(inside / "Old.json", "old");
    struct Case {
        const char* name;
        const char* said;  // after "{path}: ", or "ok"
        const char* holds;  // what the name then holds; empty: not a regular file
    };
    const Case cases[] = {
        {"Link.json", "not a regular file", ""},
        {"Dangling.json", "not a regular file", ""},
        {"Fifo.json", "not a regular file", ""},
        {"Old.json", "ok", "new"},
        {"new/folders/New.json", "ok", "new"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path target = inside / c.name;
        // A new watchdog for each case, destroyed at the end of the iteration. If Kept mode opened
        // the fifo for writing, it would stay stuck until the watchdog opens the read end after
        // five seconds.
        const FifoWatchdog watchdog(inside / "Fifo.json");
        // In Kept mode links, dangling links and fifos are refused as "not a regular file", while
        // missing folders inside the target's folder are created.
        const std::string said = outcome(write_whole(target, bytes_of("new"), WriteMode::Kept));
        EXPECT_EQ(said, std::string(c.said) == "ok" ? "ok" : target.string() + ": " + c.said);
        if (*c.holds) {
            EXPECT_EQ(read(target), c.holds);
        }
    }
    EXPECT_EQ(read(outside / "victim"), "keep me");
    // The dangling link was not followed, so none of the folders on its target's path were made.
    EXPECT_FALSE(fs::exists(outside / "made"));
    EXPECT_TRUE(fs::is_symlink(inside / "Link.json"));
    EXPECT_TRUE(fs::is_fifo(inside / "Fifo.json"));
    EXPECT_FALSE(any_part_file());
}

// A process id that was in use a moment ago and is gone now.
pid_t gone_process() {
    // The child exits at once and is reaped, so its pid is no longer in use when the sweeps run.
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}

// Gives `path` a last write `age_s` seconds ago (negative: in the future).
void set_age_s(const fs::path& path, double age_s) {
    // Negative ages add to now, which puts the write time in the future.
    const auto at = fs::file_time_type::clock::now() -
                    std::chrono::duration_cast<fs::file_time_type::duration>(std::chrono::duration<double>(age_s));
    fs::last_write_time(path, at);
}

TEST_F(WriteWholeTest, PartFilesOfGoneWritersAreSweptAndLiveOnesKept) {
    const std::string gone = std::to_string(gone_process());
    const std::string live = std::to_string(::getpid());
    const std::string long_name = std::string(246, 'a') + "é.json";  // its part files cut it
    // STALE_SECONDS comes from the writer's header, so these ages follow any change to it.
    const double stale = static_cast<double>(STALE_SECONDS);
    struct Case {
        std::string name;
        double age_s;
        bool of_loop;        // swept by sweep_parts_of(Loop.json)
        bool of_loop_stale;  // swept by sweep_parts_of(Loop.json, PartAge::Stale)
        bool in_folder;      // swept by sweep_parts_in(folder, {".json"})
    };
    // Part names have the shape "<target>.<pid>-<tid>.part". Without PartAge::Stale,
    // sweep_parts_of deletes any part file of a gone pid, whatever its age. With Stale, and in
    // sweep_parts_in, it must also be at least STALE_SECONDS old. A live pid is never swept.
    // "oop.json" is swept only by the folder sweep, which shows that sweep_parts_of matches the
    // whole target name, not its tail.
    const Case cases[] = {
        {"Loop.json." + gone + "-" + gone + ".part", stale, true, true, true},
        {"Loop.json." + gone + "-77.part", 5000.0, true, true, true},
        {"Loop.json." + gone + "-78.part", stale - 10.0, true, false, false},  // a writer elsewhere may be at work
        {"Loop.json." + gone + "-79.part", -600.0, true, false, false},      // written in the future
        {"Loop.json." + live + "-77.part", 5000.0, false, false, false},
        {"Other.json." + gone + "-1.part", 5000.0, false, false, true},
        {"Other.json." + gone + "-2.part", 5.0, false, false, false},
        // Another program's part files of the writer's shape, stale and their process gone.
        {"notes.txt." + gone + "-1.part", 5000.0, false, false, false},
        {".json." + gone + "-1.part", 5000.0, false, false, false},
        {"Loop.json." + gone + ".part", 5000.0, false, false, false},
        {"Loop.json." + gone + "-1.part.bak", 5000.0, false, false, false},
        {"Loop.json.x" + gone + "-1.part", 5000.0, false, false, false},
        {"Loop.json.-1.part", 5000.0, false, false, false},
        {"Loop.json.0-1.part", 5000.0, false, false, false},
        {"Loop.json", 5000.0, false, false, false},
        {"oop.json." + gone + "-1.part", 5000.0, false, false, true},
    };
    auto make = [&] {
        for (const Case& c : cases) {
            put(folder / c.name, "part");
            set_age_s(folder / c.name, c.age_s);
        }
        // A folder with a part file's name must survive all three sweeps.
        fs::create_directory(folder / ("Loop.json." + gone + "-5.part"));  // a folder is never swept
    };
    // The member pointer picks one of the three bool columns, and the result is the number of
    // cases that sweep should delete.
    auto count = [&](bool Case::*swept) {
        return static_cast<std::size_t>(std::ranges::count_if(cases, [&](const Case& c) { return c.*swept; }));
    };
    make();
    EXPECT_EQ(sweep_parts_of(folder / "Loop.json"), count(&Case::of_loop));
    // Each name must exist exactly when this sweep should have left it.
    for (const Case& c : cases) EXPECT_EQ(fs::exists(folder / c.name), !c.of_loop) << c.name;
    make();
    EXPECT_EQ(sweep_parts_of(folder / "Loop.json", PartAge::Stale), count(&Case::of_loop_stale));
    for (const Case& c : cases) EXPECT_EQ(fs::exists(folder / c.name), !c.of_loop_stale) << c.name;
    make();
    const std::string_view presets[] = {".json"};
    EXPECT_EQ(sweep_parts_in(folder, presets), count(&Case::in_folder));
    for (const Case& c : cases) EXPECT_EQ(fs::exists(folder / c.name), !c.in_folder) << c.name;
    EXPECT_TRUE(fs::is_directory(folder / ("Loop.json." + gone + "-5.part")));

    // A name near the limit is cut in its part file's name as the writer cuts it.
    for (const Case& c : cases) fs::remove(folder / c.name);
    const std::string suffix = "." + gone + "-1.part";
    // The cut makes cut plus suffix 255 bytes. With a five-digit pid the suffix is 13 bytes, which
    // leaves 242 bytes, all a's.
    std::string cut = long_name.substr(0, 255 - suffix.size());
    while ((static_cast<unsigned char>(long_name[cut.size()]) & 0xC0) == 0x80) cut.pop_back();
    put(folder / (cut + suffix), "part");
    // The shortened name belongs to long_name, not to Loop.json, so only the second sweep deletes
    // it.
    EXPECT_EQ(sweep_parts_of(folder / "Loop.json"), 0u);
    EXPECT_EQ(sweep_parts_of(folder / long_name), 1u);
    EXPECT_FALSE(fs::exists(folder / (cut + suffix)));
}

}  // namespace
}  // namespace tarnvik::platform
