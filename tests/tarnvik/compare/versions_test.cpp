/*
 * Tests how file paths become pieces and versions, how files are collected from folders or
 * arguments, how a MIDI file is found for a piece, and how load decodes a set into an engine, a
 * control, overviews and gains. The Loading fixture writes the same samples to both channels of a
 * 48 kHz float WAV in a scratch folder. Each case therefore builds its own set of real files.
 */
#include "tarnvik/compare/versions.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "support/scratch_folder.hpp"
#include "tarnvik/compare/wav_files.hpp"

namespace tarnvik::compare {
namespace {
namespace fs = std::filesystem;
using tarnvik::testing::ScratchFolder;

std::vector<fs::path> paths(std::initializer_list<const char*> names) {
    std::vector<fs::path> out;
    for (const char* name : names) out.emplace_back(name);
    return out;
}

// A file name splits on '_' at the first number after the first word. The words before it key the
// piece, and the number with the rest names the version, with later words kept joined by '_'. When
// a name lacks that shape, or the split leaves pieces of one version each, every file goes into
// one set named files, with versions named by their stems.
TEST(Group, PiecesByTheWordsBeforeTheNumberOrOneSetOfFiles) {
    struct Case {
        const char* what;
        std::vector<fs::path> files;
        std::vector<std::pair<std::string, std::vector<std::string>>> pieces;
    };
    const Case cases[] = {
        {"one piece, three versions", paths({"r/etude_3_a.wav", "r/etude_3_b.wav", "r/etude_4_a.flac"}),
         {{"etude", {"3 a", "3 b", "4 a"}}}},
        {"two pieces in first-seen order", paths({"b_1_x.wav", "a_2_y.wav", "b_1_z.wav", "a_2_w.wav"}),
         {{"b", {"1 x", "1 z"}}, {"a", {"2 y", "2 w"}}}},
        {"keys by exact case: two pieces of one version fall back",
         paths({"Sonata_1_a.wav", "sonata_1_b.wav"}), {{"files", {"Sonata_1_a", "sonata_1_b"}}}},
        {"the number as the last word does not fit", paths({"take_1.wav", "take_2_a.wav"}),
         {{"files", {"take_1", "take_2_a"}}}},
        {"the first word never counts", paths({"01_intro_a.wav", "01_intro_b.wav"}),
         {{"files", {"01_intro_a", "01_intro_b"}}}},
        {"several words before the number and after it", paths({"a_b_7_x_y.wav", "a_b_7_z.wav"}),
         {{"a_b", {"7 x_y", "7 z"}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto sets = group(c.files);
        ASSERT_EQ(sets.size(), c.pieces.size());
        for (std::size_t i = 0; i < sets.size(); ++i) {
            EXPECT_EQ(sets[i].name, c.pieces[i].first);
            std::vector<std::string> names;
            for (const Version& v : sets[i].versions) names.push_back(v.name);
            EXPECT_EQ(names, c.pieces[i].second);
            EXPECT_FALSE(sets[i].midi);
        }
    }
}

// Folder entries are kept when they are regular files ending in .wav or .flac in any case, sorted
// so B.wav comes before a.wav. The directory sub.wav and notes.txt are left out. Files named one
// by one are kept as given, even notes.txt.
TEST(Collect, FoldersSortedFilesAsGivenAndFailures) {
    ScratchFolder scratch("collect");
    const fs::path& dir = scratch.path();
    for (const char* name : {"B.wav", "a.wav", "notes.txt", "c.FLAC"}) std::ofstream(dir / name) << "x";
    fs::create_directory(dir / "sub.wav");
    const auto found = collect({dir});
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(*found, (std::vector<fs::path>{dir / "B.wav", dir / "a.wav", dir / "c.FLAC"}));

    const auto named = collect({dir / "notes.txt", dir / "a.wav"});
    ASSERT_TRUE(named);
    EXPECT_EQ(named->front(), dir / "notes.txt");

    // A missing path is named in the error. Fewer than two files, including none at all, give the
    // same request for more.
    EXPECT_EQ(collect({dir / "gone.wav", dir / "a.wav"}).error(), (dir / "gone.wav").string() + ": not found");
    EXPECT_EQ(collect({dir / "a.wav"}).error(), "give at least two audio files (or a folder holding them).");
    EXPECT_EQ(collect({}).error(), "give at least two audio files (or a folder holding them).");
}

// find_midi looks in the folder of the set's version file, which itself need not exist. The piece
// name matches in any case, and a lone MIDI file serves any piece. Of two files named alike,
// Sonata.mid sorts first, as 'S' comes before 's'.
TEST(FindMidi, NamedAsThePieceOrTheOnlyOneInNameOrder) {
    struct Case {
        const char* what;
        std::vector<const char*> midis;
        const char* piece;
        const char* found;  // "" for none
    };
    const Case cases[] = {
        {"named as the piece, any case", {"other.mid", "Sonata.MID"}, "sonata", "Sonata.MID"},
        {"the only one serves every piece", {"x.midi"}, "etude", "x.midi"},
        {"two that do not match: none", {"one.mid", "two.mid"}, "etude", ""},
        {"two named alike: the first by name, every run", {"sonata.MID", "Sonata.mid"}, "sonata", "Sonata.mid"},
        {"none at all", {}, "sonata", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchFolder scratch("find-midi");
        for (const char* name : c.midis) std::ofstream(scratch.path() / name) << "x";
        const Set set{c.piece, {{"1 a", scratch.path() / "p_1_a.wav"}}, std::nullopt};
        const auto midi = find_midi(set);
        if (*c.found == '\0') EXPECT_FALSE(midi);
        else EXPECT_EQ(midi, scratch.path() / c.found);
    }
}

class Loading : public ::testing::Test {
protected:
    ScratchFolder scratch{"compare-load"};
    static constexpr double RATE = 48000.0;

    fs::path wav(const char* name, std::vector<float> sound) {
        const fs::path path = scratch.path() / name;
        testing::write_float_wav(path, sound, sound, static_cast<std::uint32_t>(RATE));
        return path;
    }
};

// The common length is the shorter 432000 frames, and the tail is 24000 frames, half a second.
// Halving the amplitude is 20·log10(2) ≈ 6.02 dB, the gain gap that matches the two. The peak
// after matching is 10^(−1/20) ≈ 0.8912509.
TEST_F(Loading, CommonLengthMatchedGainsAndTheLoudestPeakAtMinusOneDb) {
    // The same tone 6 dB apart, 10 s and 9 s long.
    const Set set{"p",
                  {{"1 a", wav("p_1_a.wav", testing::sine(480000, 1000.0, RATE, 0.5))},
                   {"1 b", wav("p_1_b.wav", testing::sine(432000, 1000.0, RATE, 0.25))}},
                  std::nullopt};
    auto loaded = load(set, RATE, true);
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(loaded->control.length, 432000u);
    EXPECT_EQ(loaded->control.tail, 24000u);
    ASSERT_EQ(loaded->gains_db.size(), 2u);
    EXPECT_NEAR(loaded->gains_db[1] - loaded->gains_db[0], 6.02, 0.01);
    ASSERT_EQ(loaded->overviews.size(), 2u);
    EXPECT_EQ(loaded->overviews[0].size(), OVERVIEW_COLUMNS);
    // Both play at the same level; the peak of either is −1 dBFS.
    std::vector<float> left(48000), right(48000);
    loaded->engine->process(left, right);
    float peak = 0.0f;
    for (float s : left) peak = std::max(peak, std::abs(s));
    EXPECT_NEAR(peak, 0.8912509f, 1e-4);
    EXPECT_NEAR(loaded->overviews[0][10], loaded->overviews[1][10], 1e-4);
}

TEST_F(Loading, WithoutMatchingTheSamplesStayAndGainsReadZero) {
    const Set set{"p",
                  {{"1 a", wav("p_1_a.wav", std::vector<float>(4800, 0.25f))},
                   {"1 b", wav("p_1_b.wav", std::vector<float>(4800, 0.5f))}},
                  std::nullopt};
    // Passing false turns matching off: the gains read 0, the samples pass through as decoded, and
    // a constant 0.5 gives an overview value of 0.5.
    auto loaded = load(set, RATE, false);
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(loaded->gains_db, (std::vector<double>{0.0, 0.0}));
    std::vector<float> left(10), right(10);
    loaded->engine->process(left, right);
    EXPECT_EQ(left[5], 0.25f);
    EXPECT_FLOAT_EQ(loaded->overviews[1][0], 0.5f);
}

// The MIDI file is never decoded. Its version plays silence, and its overview pools the two audio
// versions as the root of their mean square, sqrt((0.09 + 0.16) / 2).
TEST_F(Loading, TheMidiVersionIsSilentWithThePooledOverview) {
    const fs::path midi = scratch.path() / "p.mid";
    std::ofstream(midi) << "not decoded";
    Set set{"p",
            {{"1 a", wav("p_1_a.wav", std::vector<float>(4800, 0.3f))},
             {"1 b", wav("p_1_b.wav", std::vector<float>(4800, 0.4f))},
             {"3 MIDI out", midi}},
            midi};
    auto loaded = load(set, RATE, false);
    ASSERT_TRUE(loaded) << loaded.error();
    ASSERT_EQ(loaded->overviews.size(), 3u);
    EXPECT_NEAR(loaded->overviews[2][7], std::sqrt((0.09 + 0.16) / 2.0), 1e-6);
    EXPECT_EQ(loaded->gains_db.size(), 3u);
    loaded->control.version->store(2);
    std::vector<float> left(1000), right(1000);
    loaded->engine->process(left, right);
    EXPECT_EQ(left[999], 0.0f);
}

// The fourth argument is the free bytes. The estimate, two versions of 48000 frames at 8 bytes
// each, is 768000 bytes, so 500000 is refused before decoding and 800000 loads. The message shows
// both amounts rounded to whole MB.
TEST_F(Loading, RefusedBeforeDecodingWhenTheVersionsNeedMoreThanIsFree) {
    const Set set{"p",
                  {{"1 a", wav("p_1_a.wav", std::vector<float>(48000, 0.1f))},
                   {"1 b", wav("p_1_b.wav", std::vector<float>(48000, 0.1f))}},
                  std::nullopt};
    // 2 × 48000 frames × 8 bytes: 768000 bytes.
    EXPECT_EQ(load(set, RATE, true, 500'000).error(), "p: its versions need 1 MB decoded, more than is free (0 MB)");
    EXPECT_TRUE(load(set, RATE, true, 800'000));
}

// A file that is neither FLAC nor WAV fails with an error naming the file; an empty WAV fails with
// an error naming the piece.
TEST_F(Loading, DecodingFailuresAndEmptyVersions) {
    const fs::path text = scratch.path() / "notes.txt";
    std::ofstream(text) << "hello";
    const Set bad{"p", {{"1 a", wav("p_1_a.wav", std::vector<float>(100, 0.1f))}, {"notes", text}}, std::nullopt};
    EXPECT_EQ(load(bad, RATE, true).error(), text.string() + ": neither a FLAC nor a WAV file");
    const Set empty{"q", {{"1 a", wav("q_1_a.wav", {})}, {"1 b", wav("q_1_b.wav", std::vector<float>(10, 0.1f))}},
                    std::nullopt};
    EXPECT_EQ(load(empty, RATE, true).error(), "q: an audio file is empty");
}

}  // namespace
}  // namespace tarnvik::compare
