#include "support/scratch_folder.hpp"
#include "tarnvik/video/mp4_index.hpp"

#include "tarnvik/platform/write_whole.hpp"

#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace tarnvik::video::mp4 {
namespace mp4_index_test {
namespace fs = std::filesystem;

// ---- box builders ----

using Bytes = std::vector<std::uint8_t>;

void append_be(Bytes& out, std::uint64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

// A box with a 32-bit size (the usual form).
Bytes box(std::string_view type, const Bytes& payload) {
    Bytes out;
    append_be(out, 8 + payload.size(), 4);
    return cat({out, text(type), payload});
}

// A box whose 32-bit size is 1 and whose 64-bit size follows its type.
Bytes large_box(std::string_view type, const Bytes& payload) {
    Bytes out;
    append_be(out, 1, 4);
    out = cat({out, text(type)});
    append_be(out, 16 + payload.size(), 8);
    return cat({out, payload});
}

// A box whose size is 0: it runs to the end of the file.
Bytes open_box(std::string_view type, const Bytes& payload) { return cat({Bytes(4, 0), text(type), payload}); }

// A chunk offset table: 32-bit entries ("stco") or 64-bit ones ("co64").
Bytes offsets(std::string_view type, const std::vector<std::uint64_t>& entries) {
    Bytes payload(4, 0);  // version and flags
    append_be(payload, entries.size(), 4);
    for (std::uint64_t e : entries) append_be(payload, e, type == "co64" ? 8 : 4);
    return box(type, payload);
}

// An index of one track whose sample table holds `stbl` (boxes), with `trak`
// (boxes) beside the media box.
Bytes index(const Bytes& stbl, const Bytes& trak = {}) {
    const Bytes minf = box("minf", cat({box("vmhd", Bytes(12, 0)), box("stbl", cat({box("stsz", Bytes(12, 0)), stbl}))}));
    return box("moov", cat({box("mvhd", Bytes(100, 7)), box("trak", cat({trak, box("mdia", minf)}))}));
}

const Bytes FTYP = box("ftyp", text("isom\0\0\2\0isomiso2avc1mp41"));
const Bytes MDAT = box("mdat", Bytes(300, 0xAB));

Bytes repeat(std::uint8_t byte, std::size_t n) { return Bytes(n, byte); }

// ---- the move through files ----

class Mp4IndexTest : public ::testing::Test {
   protected:
    tarnvik::testing::ScratchFolder scratch{"mp4-index"};
    fs::path folder = scratch.path();

    static Bytes read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }

    // The second file that the move makes of `work`, or its error; the work
    // file stays as it was, and a failed move leaves nothing in the folder.
    std::expected<Bytes, std::string> moved(const Bytes& work) {
        const fs::path work_path = folder / "work.mp4.part";
        const fs::path out_path = folder / "video.mp4";
        std::ofstream(work_path, std::ios::binary).write(reinterpret_cast<const char*>(work.data()),
                                                         static_cast<std::streamsize>(work.size()));
        auto out = platform::PartFile::open(out_path, platform::WriteMode::NoReplace);
        if (!out) return std::unexpected("open: " + out.error());
        auto done = index_first(work_path, *out);
        if (done) done = out->finish();
        if (!done) out->abandon();
        EXPECT_EQ(read(work_path), work) << "the work file is never changed";
        fs::remove(work_path);
        if (!done) {
            EXPECT_TRUE(fs::is_empty(folder)) << "a failed move leaves nothing";
            return std::unexpected(done.error());
        }
        Bytes made = read(out_path);
        fs::remove(out_path);
        return made;
    }
};

// The index of an ftyp, mdat, moov file comes to stand after ftyp, and each
// chunk offset grows by the index's size.
TEST_F(Mp4IndexTest, IndexMovesInFrontAndOffsetsGrowByItsSize) {
    for (std::string_view table : {"stco", "co64"}) {
        SCOPED_TRACE(std::string(table));
        const std::uint64_t first = FTYP.size() + 8;  // the first chunk, just inside mdat
        const Bytes moov = index(offsets(table, {first, first + 100, first + 250}));
        const Bytes shifted = index(offsets(table, {first + moov.size(), first + 100 + moov.size(), first + 250 + moov.size()}));
        const Bytes free = box("free", Bytes(5, 1));
        EXPECT_EQ(moved(cat({FTYP, MDAT, free, moov})), cat({FTYP, shifted, MDAT, free}));
    }
}

// Files whose layout decides what comes out, byte for byte.
TEST_F(Mp4IndexTest, LayoutsComeOutAsExpected) {
    const Bytes moov = index(offsets("stco", {40}));
    const Bytes grown = index(offsets("stco", {40 + moov.size()}));
    const Bytes large_mdat = large_box("mdat", Bytes(70, 3));
    struct Case {
        const char* name;
        Bytes work;
        Bytes made;
    };
    const std::vector<Case> cases = {
        {"an index already first is copied as it is", cat({FTYP, moov, box("free", {}), MDAT}),
         cat({FTYP, moov, box("free", {}), MDAT})},
        {"fewer than 8 bytes after the last box are dropped", cat({FTYP, moov, MDAT, repeat(9, 7)}),
         cat({FTYP, moov, MDAT})},
        {"and so when the index moves", cat({FTYP, MDAT, moov, repeat(9, 7)}), cat({FTYP, grown, MDAT})},
        {"8 bytes after the last box are a box", cat({FTYP, moov, MDAT, box("free", {})}),
         cat({FTYP, moov, MDAT, box("free", {})})},
        {"a size-1 box is measured by its 64-bit size", cat({FTYP, large_mdat, moov}), cat({FTYP, grown, large_mdat})},
        {"a size-0 box reaches to the end", cat({FTYP, moov, open_box("mdat", Bytes(50, 4))}),
         cat({FTYP, moov, open_box("mdat", Bytes(50, 4))})},
        // A size-0 index stands last; in front it must say its size.
        {"a size-0 index moved says its size", cat({FTYP, MDAT, open_box("moov", Bytes(moov.begin() + 8, moov.end()))}),
         cat({FTYP, grown, MDAT})},
        {"only the first index is moved; the others go", cat({FTYP, MDAT, moov, box("moov", {})}),
         cat({FTYP, grown, MDAT})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto made = moved(c.work);
        ASSERT_TRUE(made) << made.error();
        EXPECT_EQ(*made, c.made);
    }
}

// A 32-bit table cannot hold an offset past 4294967295; a 64-bit one grows.
TEST_F(Mp4IndexTest, OffsetPast32BitsRefusedInStcoGrownInCo64) {
    const std::uint64_t moov_size = index(offsets("stco", {0, 0})).size();
    const std::uint64_t last = 0xFFFFFFFFull - moov_size;  // the highest offset that still fits
    EXPECT_TRUE(moved(cat({FTYP, MDAT, index(offsets("stco", {40, last}))})));
    EXPECT_EQ(moved(cat({FTYP, MDAT, index(offsets("stco", {40, last + 1}))})).error(),
              "the video is too large for its index");
    const std::uint64_t wide_size = index(offsets("co64", {0, 0})).size();
    const auto grown = moved(cat({FTYP, MDAT, index(offsets("co64", {40, 0xFFFFFFFFull}))}));
    ASSERT_TRUE(grown) << grown.error();
    EXPECT_EQ(*grown, cat({FTYP, index(offsets("co64", {40 + wide_size, 0xFFFFFFFFull + wide_size})), MDAT}));
}

// An edit box anywhere in the index's containers refuses the file, whether
// or not the index moves.
TEST_F(Mp4IndexTest, EditListRefusedWhereverItStands) {
    const Bytes edts = box("edts", box("elst", Bytes(8, 0)));
    const Bytes table = offsets("stco", {40});
    const std::vector<std::pair<const char*, Bytes>> indexes = {
        {"in the track", index(table, edts)},
        {"in the sample table", index(cat({edts, table}))},
        {"a bare elst after the offsets", index(cat({table, box("elst", {})}))},
        {"in the index itself", cat({box("moov", cat({edts, box("trak", {})}))})},
    };
    for (const auto& [where, moov] : indexes) {
        SCOPED_TRACE(where);
        EXPECT_EQ(moved(cat({FTYP, MDAT, moov})).error(), "the video has an edit list");
        EXPECT_EQ(moved(cat({FTYP, moov, MDAT})).error(), "the video has an edit list");
    }
    // An edit box outside the searched containers is not the index's.
    const Bytes aside = index(table, box("udta", edts));
    EXPECT_TRUE(moved(cat({FTYP, MDAT, aside})));
}

// Files that cannot be moved, each with its sentence and nothing written.
TEST_F(Mp4IndexTest, DamagedAndIncompleteFilesAreRefused) {
    const Bytes moov = index(offsets("stco", {40}));
    Bytes past_end = cat({FTYP, MDAT, moov});
    past_end[FTYP.size() + 3] += 1;  // mdat one byte longer than the file has
    Bytes huge_large = large_box("mdat", Bytes(8, 0));
    for (int i = 8; i < 16; ++i) huge_large[i] = 0xFF;  // a 64-bit size that wraps any sum
    Bytes under_header = large_box("mdat", {});
    under_header[15] = 12;  // 12 bytes: less than its own 16-byte header
    Bytes cut_large = large_box("mdat", {});
    cut_large.resize(12);  // its 64-bit size cut short
    Bytes count_past_box = offsets("stco", {40});
    count_past_box[15] = 2;  // two entries in a box with room for one
    Bytes count_wraps = offsets("stco", {40});
    count_wraps[12] = 0x40;  // 0x40000001 entries: × 4 wraps to 4 in 32 bits
    const Bytes wide_wraps = offsets("co64", {0xFFFFFFFFFFFFFFF0ull});

    struct Case {
        const char* name;
        Bytes work;
        const char* sentence;
    };
    const std::vector<Case> cases = {
        {"an empty file", {}, "no index in the video"},
        {"7 bytes", repeat(0, 7), "no index in the video"},
        {"no index", cat({FTYP, MDAT}), "no index in the video"},
        {"no media data", cat({FTYP, moov, box("free", {})}), "no pictures in the video"},
        {"a box of size 4", cat({FTYP, Bytes{0, 0, 0, 4}, text("mdat"), MDAT, moov}), "a damaged box"},
        {"a box past the end", past_end, "a damaged box"},
        {"a 64-bit size that wraps", cat({FTYP, huge_large, moov}), "a damaged box"},
        {"a 64-bit size under its header", cat({FTYP, under_header, moov, MDAT}), "a damaged box"},
        {"a 64-bit size cut short", cat({FTYP, moov, cut_large}), "a damaged box"},
        {"an index child of size 4", cat({FTYP, MDAT, box("moov", Bytes{0, 0, 0, 4, 'f', 'r', 'e', 'e'})}),
         "a damaged index"},
        {"an index child past its parent", cat({FTYP, MDAT, box("moov", box("trak", Bytes{0, 0, 0, 9, 'f', 'r', 'e', 'e'}))}),
         "a damaged index"},
        {"a size-1 child in the index", cat({FTYP, MDAT, box("moov", large_box("trak", {}))}), "a damaged index"},
        {"entries past their box", cat({FTYP, MDAT, index(count_past_box)}), "a damaged index"},
        {"an entry count whose bytes wrap 32 bits", cat({FTYP, MDAT, index(count_wraps)}), "a damaged index"},
        {"a table too short for its count", cat({FTYP, MDAT, index(box("stco", Bytes(4, 0)))}), "a damaged index"},
        {"a 64-bit offset that wraps", cat({FTYP, MDAT, index(wide_wraps)}), "a damaged index"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto made = moved(c.work);
        ASSERT_FALSE(made);
        EXPECT_EQ(made.error(), c.sentence);
    }
}

TEST_F(Mp4IndexTest, SystemErrorsGiveTheSystemsMessageAndCode) {
    auto out = platform::PartFile::open(folder / "video.mp4", platform::WriteMode::NoReplace);
    ASSERT_TRUE(out);
    EXPECT_EQ(index_first(folder / "missing.mp4.part", *out).error(), "No such file or directory (os error 2)");
}

// The offset arithmetic on the index's bytes alone.
TEST(Mp4Shift, ShiftsInPlaceAndTellsOfEdits) {
    Bytes moov = index(cat({offsets("stco", {1, 2}), offsets("co64", {3})}));
    auto edits = shift(moov, 10);
    ASSERT_TRUE(edits);
    EXPECT_FALSE(*edits);
    EXPECT_EQ(moov, index(cat({offsets("stco", {11, 12}), offsets("co64", {13})})));

    // A large index box keeps its 64-bit size in front of its children.
    Bytes large = large_box("moov", box("trak", box("mdia", box("minf", box("stbl", offsets("stco", {5}))))));
    ASSERT_TRUE(shift(large, 1));
    EXPECT_EQ(large, large_box("moov", box("trak", box("mdia", box("minf", box("stbl", offsets("stco", {6})))))));

    Bytes edited = index(offsets("stco", {1}), box("edts", {}));
    EXPECT_EQ(shift(edited, 0), true);
    EXPECT_EQ(edited, index(offsets("stco", {1}), box("edts", {}))) << "a delta of 0 changes nothing";

    // Nesting as deep as the bytes allow takes no stack of the walk's depth.
    constexpr std::uint32_t LEVELS = 200000;
    Bytes deep;
    for (std::uint32_t i = 0; i < LEVELS; ++i) {
        append_be(deep, 8 * (LEVELS - i), 4);
        deep.insert(deep.end(), {'t', 'r', 'a', 'k'});
    }
    EXPECT_EQ(shift(deep, 1), false);
}

}  // namespace mp4_index_test
}  // namespace tarnvik::video::mp4
