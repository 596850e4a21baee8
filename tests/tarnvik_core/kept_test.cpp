/*
 * Tests the kept on-disk cache: each fixture test points QUORZEL_KEPT_DIR at its own scratch
 * folder, calls write, read and file, and then checks the files those calls leave behind. The
 * helpers below read, plant, size and age files directly, so a test can set up stale, sparse,
 * foreign or linked files before a call. Entries are expected at <root>/<store>/<16 hex
 * digits>.<ext>, holding the key, a newline and then the data. One test starts this program again
 * with KEPT_TEST_CHILD_DIR set, which makes SetUp reuse the first process's folder instead of
 * making one and deleting it later.
 */
#include "tarnvik_core/kept.hpp"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tarnvik_core/siphash.hpp"

// The process environment, copied in full into the second process so it sees the same cache
// settings.
extern char** environ;

namespace tarnvik_core::kept {
namespace {

namespace fs = std::filesystem;

// Store name and extension that entry(), put() and get() pass to file, write and read.
constexpr std::string_view WORD = "quorzel-rooms";
constexpr std::string_view EXT = "irs";
constexpr std::uint64_t MIB = 1024 * 1024;

// Set only in the copy of this test program that a test starts as a second process.
constexpr const char* CHILD_DIR = "KEPT_TEST_CHILD_DIR";

// Copies the characters as raw bytes, with no terminator, for write and for comparing with read.
std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// Reads the whole file in binary mode; a missing file gives an empty string, because the stream
// simply fails.
std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The temporary stream truncates any existing file, so a test can overwrite an entry with content
// of its choosing.
void put_file(const fs::path& path, std::string_view content) {
    std::ofstream(path, std::ios::binary) << content;
}

// A file of `size_bytes` that takes no room on disk.
void put_sparse(const fs::path& path, std::uint64_t size_bytes) {
    // ftruncate grows the new empty file to its full size as a hole, so the 200 MiB cases report
    // that size through stat without filling the disk.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size_bytes)), 0);
    ::close(fd);
}

// CLOCK_REALTIME is the clock that file times use, so these values can be compared with st_mtim.
timespec now_time() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return now;
}

// Sets access and modification times alike; AT_SYMLINK_NOFOLLOW changes a link itself, not its
// target.
void set_modified(const fs::path& path, timespec when) {
    const timespec times[2] = {when, when};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// For example, age_s 7200 sets the modification time two hours before now.
void set_age(const fs::path& path, std::int64_t age_s) {
    timespec when = now_time();
    when.tv_sec -= age_s;
    set_modified(path, when);
}

// lstat reads a link's own time; the result is in whole seconds, so 0 means touched within the
// current second.
std::int64_t age_s(const fs::path& path) {
    struct stat status{};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return now_time().tv_sec - status.st_mtim.tv_sec;
}

// Restores an environment variable when the test ends.
class SavedVariable {
public:
    // value_ stays empty when the variable was unset, so the destructor unsets it rather than
    // leaving it set to an empty string.
    explicit SavedVariable(const char* name) : name_(name) {
        if (const char* value = std::getenv(name)) value_ = value;
    }
    ~SavedVariable() {
        if (value_) ::setenv(name_, value_->c_str(), 1);
        else ::unsetenv(name_);
    }
    // nullptr unsets the variable, while "" sets it to an empty value; RootFollowsTheEnvironment
    // needs both.
    void set(const char* value) const {
        if (value != nullptr) ::setenv(name_, value, 1);
        else ::unsetenv(name_);
    }

private:
    // Not owned; every caller passes a string literal, which outlives the object.
    const char* name_;
    std::optional<std::string> value_;
};

// Every test gets a scratch cache root of its own through QUORZEL_KEPT_DIR.
class Kept : public ::testing::Test {
protected:
    // In the second process the folder belongs to the first one, so it is neither made here nor
    // removed in TearDown.
    void SetUp() override {
        if (const char* given = std::getenv(CHILD_DIR)) {
            scratch_ = given;
            owns_scratch_ = false;
        } else {
            std::string pattern = (fs::path(::testing::TempDir()) / "kept-XXXXXX").string();
            // mkdtemp replaces the XXXXXX in place, which is why pattern is a writable string.
            ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
            scratch_ = pattern;
        }
        // The cache root is scratch/kept, which root() rebuilds for the checks.
        kept_dir_.set((scratch_ / "kept").c_str());
    }
    void TearDown() override {
        if (!owns_scratch_) return;
        std::error_code ignored;
        // Failures are ignored so that a leftover folder never fails a test that has already
        // passed.
        fs::remove_all(scratch_, ignored);
    }

    fs::path root() const { return scratch_ / "kept"; }
    fs::path store() const { return root() / WORD; }
    // file only computes the path; it is expected to find a root because QUORZEL_KEPT_DIR is set.
    fs::path entry(std::string_view key) const {
        const std::optional<fs::path> path = file(WORD, key, EXT);
        EXPECT_TRUE(path.has_value());
        return path.value_or(fs::path());
    }
    // The default cap of 1 GiB is far above anything written here, so ordinary tests never trigger
    // eviction.
    void put(std::string_view key, std::string_view data, std::uint64_t cap = 1 << 30) const {
        write(WORD, key, EXT, bytes_of(data), cap);
    }
    std::optional<std::string> get(std::string_view key, std::uint64_t most_bytes = 1 << 30) const {
        const auto data = read(WORD, key, EXT, most_bytes);
        if (!data) return std::nullopt;
        return std::string(data->begin(), data->end());
    }

    fs::path scratch_;
    bool owns_scratch_ = true;
    // Restores QUORZEL_KEPT_DIR after every test, including tests that change it on purpose.
    SavedVariable kept_dir_{"QUORZEL_KEPT_DIR"};
};

// [section] the hash

TEST(KeptSipHash, MatchesReferenceValues) {
    // Bytes 0, 1, ... 63; each case hashes a prefix of this message.
    std::vector<std::uint8_t> message(64);
    for (std::size_t i = 0; i < message.size(); ++i) message[i] = static_cast<std::uint8_t>(i);
    const std::span<const std::uint8_t> all(message);

    // The published SipHash-2-4 values for the key 00 01 .. 0f.
    const siphash::Key key{0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL};
    // first(0) checks the empty message.
    EXPECT_EQ((siphash::siphash<2, 4>(key, all.first(0))), 0x726fdb47dd0e0e31ULL);
    EXPECT_EQ((siphash::siphash<2, 4>(key, all.first(1))), 0x74f839c593dc67fdULL);
    EXPECT_EQ((siphash::siphash<2, 4>(key, all.first(15))), 0xa129ca6149be45e5ULL);

    // SipHash-1-3 with both keys zero, as another implementation computes it, over
    // lengths that end inside, on and past a word boundary.
    struct Case { std::size_t length; std::uint64_t hash; };
    // Lengths 7, 8, 9, 15 and 16 sit around the 8-byte word edges, where the tail handling
    // changes.
    const Case cases[] = {
        {1, 0x68a914128e01e473ULL},  {7, 0x2f098ab0c751325aULL},  {8, 0xead411e67ebe2eeaULL},
        {9, 0x75927f9d95124362ULL},  {15, 0xf30eb725bb91c9eaULL}, {16, 0x8972188433a5c5b7ULL},
        {63, 0x385d3e39e5f37359ULL},
    };
    for (const Case& c : cases)
        EXPECT_EQ(siphash::siphash13({}, all.first(c.length)), c.hash) << c.length;
}

// [section] names and places

TEST_F(Kept, EntryNameHashesKeyAndProgramFile) {
    // 16 hex digits plus ".irs" gives the 20 characters checked below.
    const fs::path path = entry("hall at 48000 seed 7");
    EXPECT_EQ(path.parent_path(), store());
    const std::string name = path.filename().string();
    EXPECT_EQ(name.size(), 20u) << name;
    EXPECT_TRUE(name.ends_with(".irs")) << name;
    EXPECT_EQ(name.substr(0, 16).find_first_not_of("0123456789abcdef"), std::string::npos) << name;
    EXPECT_EQ(entry("hall at 48000 seed 7"), path);
    EXPECT_NE(entry("hall at 48000 seed 8"), path);

    // The program file is the one holding the engine library: this test program.
    struct stat program{};
    // stat on /proc/self/exe describes the running program file, whose size and time go into the
    // name.
    ASSERT_EQ(::stat("/proc/self/exe", &program), 0);
    // Rebuilds the hash input: the key bytes, a 0xFF byte, the size and then the modification time
    // as 8 little-endian bytes each, the text "1.0.0", and a final 0xFF. For example, a size of
    // 0x1234 contributes the bytes 34 12 00 00 00 00 00 00.
    auto stream_for = [](std::string_view key, std::uint64_t size, std::uint64_t modified_ns) {
        std::vector<std::uint8_t> stream(key.begin(), key.end());
        stream.push_back(0xFF);
        for (int i = 0; i < 8; ++i) stream.push_back(static_cast<std::uint8_t>(size >> (8 * i)));
        for (int i = 0; i < 8; ++i)
            stream.push_back(static_cast<std::uint8_t>(modified_ns >> (8 * i)));
        for (char c : std::string_view("1.0.0")) stream.push_back(static_cast<std::uint8_t>(c));
        stream.push_back(0xFF);
        return stream;
    };
    const auto size = static_cast<std::uint64_t>(program.st_size);
    // Nanoseconds since the epoch, for example 2 s and 5 ns gives 2000000005.
    const auto modified_ns = static_cast<std::uint64_t>(program.st_mtim.tv_sec) * 1'000'000'000u +
                             static_cast<std::uint64_t>(program.st_mtim.tv_nsec);
    // {:016x} pads with zeros to 16 lowercase hex digits, matching the checks above.
    const std::string expected = fmt::format(
        "{:016x}.irs", siphash::siphash13({}, stream_for("hall at 48000 seed 7", size, modified_ns)));
    EXPECT_EQ(path.filename(), expected);
    // A rebuilt program (another time) looks for another name.
    EXPECT_NE(fmt::format("{:016x}.irs",
                          siphash::siphash13({}, stream_for("hall at 48000 seed 7", size,
                                                            modified_ns + 1))),
              expected);
}

// The cases expect this order: a non-empty QUORZEL_KEPT_DIR, then an absolute XDG_CACHE_HOME, then
// HOME/.cache, with the store folder inside the chosen root.
TEST_F(Kept, RootFollowsTheEnvironment) {
    const SavedVariable xdg("XDG_CACHE_HOME");
    const SavedVariable home("HOME");
    struct Case { const char* kept_dir; const char* xdg; const char* home; const char* root; };
    const Case cases[] = {
        {"/x/kept", "/x/cache", "/x/home", "/x/kept"},
        {"", "/x/cache", "/x/home", "/x/cache"},             // empty counts as unset
        {nullptr, nullptr, "/x/home", "/x/home/.cache"},
        {nullptr, "", "/x/home", "/x/home/.cache"},
        {nullptr, "relative/cache", "/x/home", "/x/home/.cache"},  // XDG paths must be absolute
    };
    for (const Case& c : cases) {
        kept_dir_.set(c.kept_dir);
        xdg.set(c.xdg);
        home.set(c.home);
        // Uses its own store name and extension, so the rule is not tied to the fixture's WORD and
        // EXT.
        const std::optional<fs::path> path = file("quorzel-dynamics", "k", "levels");
        ASSERT_TRUE(path.has_value()) << c.root;
        EXPECT_EQ(path->parent_path(), fs::path(c.root) / "quorzel-dynamics") << c.root;
        EXPECT_EQ(path->extension(), ".levels");
    }
}

// [section] reading and writing

TEST_F(Kept, WrittenEntryReadsBack) {
    // The newline and 0xFF bytes show that everything after the first line is kept as raw bytes.
    const std::vector<std::uint8_t> data = {0, 1, '\n', 0xFF, '\n', 42};
    write(ROOMS, "room one", data);
    EXPECT_EQ(read(ROOMS, "room one"), data);
    // The expected file layout is the key, a newline and the data, with nothing after it.
    EXPECT_EQ(slurp(entry("room one")), std::string("room one\n") +
                                            std::string(data.begin(), data.end()));

    // Private to the user, as the folder holding it.
    struct stat status{};
    ASSERT_EQ(::stat(entry("room one").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(store().c_str(), &status), 0);
    // Only the group and other bits are checked for the folder, because its owner bits need not be
    // exactly 0700.
    EXPECT_EQ(status.st_mode & 0077, 0u);

    // Keys are UTF-8 texts.
    put("Kathedrale \u2013 gro\u00df at 48000", "organ");
    EXPECT_EQ(get("Kathedrale \u2013 gro\u00df at 48000"), "organ");

    // Empty data is a hit with no bytes, not a miss.
    put("silent", "");
    EXPECT_EQ(get("silent"), "");

    // A second write replaces the entry; no temporary file stays behind.
    put("room one", "newer");
    EXPECT_EQ(get("room one"), "newer");
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(store()))
        names.push_back(item.path().filename().string());
    // Three names: "room one", the UTF-8 key and "silent", so replacing "room one" left no .part
    // file behind.
    EXPECT_EQ(names.size(), 3u);
    for (const std::string& name : names) EXPECT_TRUE(name.ends_with(".irs")) << name;
}

// Each case writes the bad content straight to the entry's path, so only the first-line check can
// turn it away.
TEST_F(Kept, MissesUnlessTheFirstLineIsTheKey) {
    const std::string key = "plate at 44100 seed 3";
    struct Case { const char* what; std::string content; };
    const Case cases[] = {
        {"one character off", "plate at 44100 seed 4\ndata"},
        {"key without newline", key},
        {"key with a longer first line", key + " \ndata"},
        {"empty file", ""},
    };
    put("anything", "x");  // makes the store folder
    for (const Case& c : cases) {
        put_file(entry(key), c.content);
        EXPECT_EQ(get(key), std::nullopt) << c.what;
        // A miss only reads the file; it must not delete or rewrite it.
        EXPECT_EQ(slurp(entry(key)), c.content) << c.what << ": a miss leaves the file alone";
    }
    fs::remove(entry(key));
    EXPECT_EQ(get(key), std::nullopt) << "no file";

    // A file over the reader's limit is a miss, however it starts; at the limit it is read.
    put(key, "12345");
    // The key has 21 characters, so the file is 21 + 1 + 5 = 27 bytes; a limit of 27 reads it, and
    // 26 misses.
    const std::uint64_t whole = key.size() + 1 + 5;
    EXPECT_EQ(get(key, whole), "12345");
    EXPECT_EQ(get(key, whole - 1), std::nullopt);

    // A key holding a newline can be written but never matches its first line.
    put("two\nlines", "data");
    EXPECT_TRUE(fs::exists(entry("two\nlines")));
    EXPECT_EQ(get("two\nlines"), std::nullopt);
}

TEST_F(Kept, HitMakesTheEntryNewSoOlderEntriesGoFirst) {
    put("kept in use", std::string(100, 'a'));
    put("forgotten", std::string(100, 'b'));
    // "kept in use" is made the older of the two, so only the read below can save it from
    // eviction.
    set_age(entry("kept in use"), 3 * 86400);
    set_age(entry("forgotten"), 2 * 86400);

    EXPECT_EQ(get("kept in use"), std::string(100, 'a'));
    // The hit sets the file time to now, so the read moved it to the newest end.
    EXPECT_LT(age_s(entry("kept in use")), 60);

    // Room for two entries of this size: the one not read lately goes.
    const std::string newest(100, 'c');
    // "kept in use\n" is 12 bytes, so the cap is 2 * 112 = 224. The three files take 112 + 110 +
    // 107 = 329 bytes; deleting the oldest one, "forgotten", leaves 219.
    const std::uint64_t cap = 2 * (std::string_view("kept in use\n").size() + 100);
    put("newest", newest, cap);
    EXPECT_FALSE(fs::exists(entry("forgotten")));
    EXPECT_EQ(get("kept in use"), std::string(100, 'a'));
    EXPECT_EQ(get("newest"), newest);
}

// [section] the sweep

TEST_F(Kept, SweepDeletesStaleFilesEvenWhenTheWriteFails) {
    put("first", "x");
    // The stem is the entry's 16 hex digits, the prefix that temporary files use.
    const std::string stem = entry("stale").stem().string();
    struct Case { std::string name; std::int64_t age_s; bool stays; };
    // The cases pin the age limits: parts go between 600 s and 2 h old, entries between 6 and 8
    // days old, and only exact lowercase entry or part names are touched.
    const Case cases[] = {
        {stem + ".part4242", 2 * 3600, false},
        {stem + ".part4242-4243", 2 * 3600, false},
        {stem + ".part77-78", 600, true},
        {"00000000000000aa.irs", 8 * 86400, false},
        {"00000000000000bb.irs", 6 * 86400, true},
        // Names this cache never makes are not its to delete, however old.
        {"notes.txt", 30 * 86400, true},
        {"00000000000000cc.levels", 30 * 86400, true},
        {"00000000000000CC.irs", 30 * 86400, true},
        {"00000000000000dd.partial", 30 * 86400, true},
        {"00000000000000dd.part12x", 30 * 86400, true},
        {"0000000000000ee.irs", 30 * 86400, true},
    };
    for (const Case& c : cases) {
        put_file(store() / c.name, "something");
        set_age(store() / c.name, c.age_s);
    }
    // A folder in the entry's place makes the rename fail; the sweep still runs.
    fs::create_directory(entry("doomed"));
    put("doomed", "never stored");
    EXPECT_EQ(get("doomed"), std::nullopt);

    for (const Case& c : cases) EXPECT_EQ(fs::exists(store() / c.name), c.stays) << c.name;
    // The failed write must also leave the folder in place.
    EXPECT_TRUE(fs::is_directory(entry("doomed")));
}

TEST_F(Kept, CapDeletesOldestFirst) {
    struct Listed { const char* name; std::uint64_t size_bytes; std::int64_t modified_s; };
    struct Case {
        const char* what;
        std::vector<Listed> entries;
        // The new entry "new\n!" is 5 bytes, so each cap leaves room for it plus what should stay.
        std::uint64_t cap_bytes;  // the entry written adds a few bytes, left room for
        std::vector<const char*> gone;
    };
    const std::int64_t now = now_time().tv_sec;
    // Case one: 600 MiB is over the cap, so the oldest entry (7200 s old) goes and 400 MiB + 5
    // fits. The middle cases break ties by size, then by name. At 500 + 5 bytes nothing goes. With
    // a cap of 0, even the new entry is not kept.
    const Case cases[] = {
        {"three 200 MiB entries, 400 MiB cap",
         {{"0000000000000001.irs", 200 * MIB, now - 3600},
          {"0000000000000002.irs", 200 * MIB, now - 7200},
          {"0000000000000003.irs", 200 * MIB, now - 60}},
         400 * MIB + 1024,
         {"0000000000000002.irs"}},
        {"same time: the smaller first",
         {{"0000000000000001.irs", 300, now - 60}, {"0000000000000002.irs", 200, now - 60}},
         300 + 100,
         {"0000000000000002.irs"}},
        {"same time and size: by name",
         {{"0000000000000002.irs", 200, now - 60}, {"0000000000000001.irs", 200, now - 60}},
         200 + 100,
         {"0000000000000001.irs"}},
        {"at the cap nothing goes",
         {{"0000000000000001.irs", 500, now - 60}},
         500 + std::string_view("new\n!").size(),
         {}},
        {"a cap below every entry empties the store",
         {{"0000000000000001.irs", 500, now - 60}},
         0,
         {"0000000000000001.irs"}},
    };
    for (const Case& c : cases) {
        // Each case starts from an empty store.
        fs::remove_all(store());
        put("first", "");  // makes the store folder
        // Removes the helper entry so only the listed files and the new one count against the cap.
        fs::remove(entry("first"));
        for (const Listed& e : c.entries) {
            put_sparse(store() / e.name, e.size_bytes);
            // Times are whole seconds, which lets the tie cases give files the very same time.
            set_modified(store() / e.name, timespec{e.modified_s, 0});
        }
        put("new", "!", c.cap_bytes);
        for (const Listed& e : c.entries) {
            const bool gone = std::ranges::find_if(c.gone, [&](const char* name) {
                                  return std::string_view(name) == e.name;
                              }) != c.gone.end();
            EXPECT_EQ(fs::exists(store() / e.name), !gone) << c.what << ": " << e.name;
        }
        // With a cap of 0 the new entry itself does not fit, so it is missing afterwards.
        EXPECT_EQ(fs::exists(entry("new")), c.cap_bytes > 0) << c.what;
    }
}

// [section] refused folders and planted links

TEST_F(Kept, RefusedStoreFolderTurnsTheCacheOff) {
    struct Case { const char* what; bool needs_root; void (*spoil)(const fs::path& store); };
    const Case cases[] = {
        {"a link to a folder", false,
         [](const fs::path& store) {
             // Moves the real folder aside and puts a relative link to it at the store's path.
             fs::rename(store, store.parent_path() / "elsewhere");
             fs::create_directory_symlink("elsewhere", store);
         }},
        {"writable by its group", false,
         [](const fs::path& store) { ::chmod(store.c_str(), 0770); }},
        {"writable by others", false,
         [](const fs::path& store) { ::chmod(store.c_str(), 0703); }},
        {"owned by another user", true,
         [](const fs::path& store) { ASSERT_EQ(::chown(store.c_str(), 65534, 65534), 0); }},
    };
    for (const Case& c : cases) {
        if (c.needs_root && ::geteuid() != 0) continue;  // only root can give a folder away
        // Removing the whole root lets put() create a fresh, valid store for each case.
        fs::remove_all(root());
        put("planted", "data");
        ASSERT_EQ(get("planted"), "data") << c.what;
        c.spoil(store());
        // canonical follows the link, so the checks below look inside the real folder.
        const fs::path real = fs::canonical(store());
        EXPECT_EQ(get("planted"), std::nullopt) << c.what;
        put("dropped", "data");
        EXPECT_FALSE(fs::exists(real / entry("dropped").filename())) << c.what;
        // Only the planted entry remains, so the refused store got neither a new entry nor a
        // temporary file.
        EXPECT_EQ(std::distance(fs::directory_iterator(real), fs::directory_iterator()), 1)
            << c.what;
    }
}

TEST_F(Kept, PlantedLinksAreNeverFollowed) {
    put("first", "x");
    const fs::path victim = scratch_ / "victim";
    put_file(victim, "precious");

    // At this thread's temporary name: the write goes to a file of its own.
    const fs::path temporary = store() / fmt::format("{}.part{}-{}", entry("room").stem().string(),
                                                     ::getpid(), ::gettid());
    fs::create_symlink(victim, temporary);
    put("room", "fresh");
    EXPECT_EQ(slurp(victim), "precious");
    EXPECT_EQ(get("room"), "fresh");
    // symlink_status checks the link itself, since exists on a followed link would look at the
    // victim.
    EXPECT_FALSE(fs::exists(fs::symlink_status(temporary)));

    // At the entry's own name: a miss (even when the target looks like the entry),
    // and a write replaces the link, not its target.
    put_file(victim, "hall\nfake");
    // The victim starts with "hall" and a newline, so following the link would have looked like a
    // hit.
    fs::create_symlink(victim, entry("hall"));
    EXPECT_EQ(get("hall"), std::nullopt);
    put("hall", "real");
    EXPECT_EQ(slurp(victim), "hall\nfake");
    EXPECT_FALSE(fs::is_symlink(entry("hall")));
    EXPECT_EQ(get("hall"), "real");
}

// [section] sharing

// Runs this test program again as a second process that reads what this one
// wrote and writes an answer.
TEST_F(Kept, SecondProcessFindsEntries) {
    const std::vector<std::uint8_t> from_first = {1, 2, 3, '\n', 4};
    // Only the second process has this variable set; there it checks the entry and writes its
    // answer.
    if (std::getenv(CHILD_DIR) != nullptr) {
        EXPECT_EQ(read(ROOMS, "from the first process"), from_first);
        write(ROOMS, "from the second process", bytes_of("answer"));
        return;
    }
    write(ROOMS, "from the first process", from_first);

    std::vector<std::string> environment;
    for (char** variable = environ; *variable != nullptr; ++variable)
        environment.emplace_back(*variable);
    // Tells the second process's SetUp to use this scratch folder.
    environment.push_back(std::string(CHILD_DIR) + "=" + scratch_.string());
    std::vector<char*> envp;
    for (std::string& variable : environment) envp.push_back(variable.data());
    envp.push_back(nullptr);
    std::string program = "/proc/self/exe";
    // The second process runs only this test, taking the branch above.
    std::string filter = "--gtest_filter=Kept.SecondProcessFindsEntries";
    char* argv[] = {program.data(), filter.data(), nullptr};

    pid_t child = 0;
    // No file actions or attributes, so the second process inherits the open descriptors and runs
    // with envp as its entire environment.
    ASSERT_EQ(::posix_spawn(&child, program.c_str(), nullptr, nullptr, argv, envp.data()), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // A failed EXPECT in the second process makes its gtest run exit nonzero.
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the second process missed the entry";
    EXPECT_EQ(read(ROOMS, "from the second process"), bytes_of("answer"));
}

// Readers racing writers of one entry see a whole entry every time.
TEST_F(Kept, ConcurrentWritersNeverShowHalfAnEntry) {
    constexpr int WRITERS = 3;
    constexpr std::size_t SIZE = 256 * 1024;
    std::atomic<bool> torn = false;
    std::atomic<int> hits = 0;
    std::vector<std::thread> threads;
    for (int w = 0; w < WRITERS; ++w) {
        threads.emplace_back([w] {
            // Each writer's data is SIZE + w bytes of the byte 'a' + w, so a reader can tell which
            // writer wrote it and spot a mix.
            const std::vector<std::uint8_t> data(SIZE + static_cast<std::size_t>(w),
                                                 static_cast<std::uint8_t>('a' + w));
            for (int i = 0; i < 20; ++i) write(ROOMS, "contended", data);
        });
    }
    threads.emplace_back([&] {
        for (int i = 0; i < 60; ++i) {
            const auto data = read(ROOMS, "contended");
            if (!data) continue;
            ++hits;
            // A short read wraps this unsigned subtraction to a huge value, which counts as torn
            // below.
            const std::size_t w = data->size() - SIZE;
            if (w >= WRITERS || std::ranges::count(*data, static_cast<std::uint8_t>('a' + w)) != std::ssize(*data))
                torn = true;
        }
    });
    for (std::thread& thread : threads) thread.join();
    EXPECT_FALSE(torn);
    // Some writer finished last, so the entry must exist once all threads have joined.
    EXPECT_TRUE(read(ROOMS, "contended").has_value());
    // Every temporary file was renamed or removed; only entries remain.
    for (const auto& item : fs::directory_iterator(store()))
        EXPECT_EQ(item.path().extension(), ".irs") << "left behind: " << item.path();
}

}  // namespace
}  // namespace tarnvik_core::kept
