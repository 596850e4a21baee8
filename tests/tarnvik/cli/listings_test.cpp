/*
 * Checks the tool's listing and loudness functions called in-process, with string streams standing
 * in for the output and error streams. The parameter list is checked in plain and JSON form, then
 * presets and selections for one product, then loudness measurement: its text lines, its JSON, and
 * the one-line errors for inputs it refuses. The Loudness fixture writes stereo 32-bit float WAV
 * sine tones into a temporary folder and removes the folder after each test. JSON output is parsed
 * with nlohmann::json, so counts and fields are checked rather than exact bytes.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <limits>
#include <optional>
#include <span>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "tarnvik/audio_out/wav.hpp"
#include "tarnvik/cli/runners.hpp"
#include "tarnvik/product.hpp"

namespace {

namespace fs = std::filesystem;

// Splits text at '\n' with getline. A trailing newline gives no empty last entry, and empty text
// gives no lines at all.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

TEST(Listings, ParamsPlainAndJson) {
    std::ostringstream out, err;
    // The second argument is the pair of out and err streams; false selects the plain text form.
    tarnvik::list_params(false, {out, err});
    const auto plain = lines(out.str());
    // 181 parameters. The same count is checked again for the JSON rows and for the default
    // preset's params.
    ASSERT_EQ(plain.size(), 181u);
    bool saw_whole = false;
    for (const auto& line : plain)
        if (line.starts_with("filter_cutoff ")) {
            // The name is padded so the default starts at a fixed column. The plain form prints
            // the whole number 2000 without decimals, while the JSON form below shows 2000.0.
            EXPECT_TRUE(line.starts_with("filter_cutoff           2000 [")) << line;
            saw_whole = true;
        }
    EXPECT_TRUE(saw_whole);

    std::ostringstream json;
    tarnvik::list_params(true, {json, err});
    EXPECT_EQ(json.str().back(), '\n');
    EXPECT_NE(json.str().find("\"default\": 2000.0"), std::string::npos);
    const auto doc = nlohmann::json::parse(json.str());
    ASSERT_EQ(doc.size(), 181u);
    // Every row has curve false and a null zizazid_azerur_curve. "engine" is checked for a null
    // panel, and "eq_1k" for its panel and label.
    for (const auto& row : doc) {
        EXPECT_EQ(row["curve"], false);
        EXPECT_TRUE(row["zizazid_azerur_curve"].is_null());
        if (row["name"] == "engine") {
            EXPECT_TRUE(row["panel"].is_null());
        }
        if (row["name"] == "eq_1k") {
            EXPECT_EQ(row["panel"], "EQ");
            EXPECT_EQ(row["label"], "EQ 1 kHz");
        }
    }
}

TEST(Listings, PresetsAndSelections) {
    // Presets and selections are listed for the product set here, so the counts below are those of
    // ORGAN.
    tarnvik::product::set(tarnvik::product::ORGAN);
    std::ostringstream out, err;
    tarnvik::list_presets(true, {out, err});
    const auto doc = nlohmann::json::parse(out.str());
    ASSERT_EQ(doc.size(), 1u);
    EXPECT_EQ(doc[0]["name"], "default");
    EXPECT_EQ(doc[0]["params"].size(), 181u);

    std::ostringstream space;
    tarnvik::list_selections(false, {space, err});
    const auto shown = lines(space.str());
    // Thirteen plain lines: the heading and then one line per choice, matching the 12 choices in
    // the JSON form.
    ASSERT_EQ(shown.size(), 13u);
    EXPECT_EQ(shown[0], "Space (--space): sets Reverb & output");
    EXPECT_TRUE(shown[3].starts_with("  Player Perspective heard")) << shown[3];
    EXPECT_TRUE(shown[1].starts_with("  Dry             ")) << shown[1];

    std::ostringstream space_json;
    tarnvik::list_selections(true, {space_json, err});
    const auto list = nlohmann::json::parse(space_json.str());
    EXPECT_EQ(list[0]["name"], "Space");
    EXPECT_EQ(list[0]["choices"].size(), 12u);
    EXPECT_EQ(list[0]["panels"], nlohmann::json::array({"Reverb & output"}));
}

class Loudness : public ::testing::Test {
protected:
    // The folder is named from the process id only.
    fs::path folder = fs::path(::testing::TempDir()) / ("loudness-" + std::to_string(::getpid()));
    void SetUp() override { fs::create_directories(folder); }
    void TearDown() override { fs::remove_all(folder); }
    // Writes 2 s (96000 frames) of a 997 Hz sine at 48 kHz, identical in both channels, as a
    // 32-bit float WAV under `name`, and returns its path. An amplitude of 0 gives a silent file.
    fs::path tone(const std::string& name, float amplitude = 0.25f) {
        std::vector<float> left(48000 * 2), right;
        for (std::size_t i = 0; i < left.size(); ++i) left[i] = amplitude * std::sin(2 * M_PI * 997.0 * i / 48000.0);
        right = left;
        const std::span<const float> channels[] = {left, right};
        auto bytes = tarnvik::audio_out::wav_file(channels, 48000, tarnvik::audio_out::Format::F32);
        std::ofstream(folder / name, std::ios::binary).write(bytes->data(), static_cast<std::streamsize>(bytes->size()));
        return folder / name;
    }
};

TEST_F(Loudness, LinesJsonAndTheFirstUnreadableFile) {
    // The 45-character name is wider than a short name, so the columns must stretch to fit it.
    const fs::path long_name = tone(std::string(45, 'n') + ".wav");
    std::ostringstream out, err;
    // The fields are the files, the target loudness for levelling (-14 LUFS here) and the JSON
    // switch.
    tarnvik::LoudnessArgs args{{long_name, tone("b.wav")}, -14.0, false};
    EXPECT_EQ(tarnvik::measure_loudness(args, {out, err}), 0);
    const auto shown = lines(out.str());
    // With a target each file prints two lines, its measurement and then its levelled result, so
    // two files give four lines.
    ASSERT_EQ(shown.size(), 4u);
    EXPECT_TRUE(shown[0].starts_with(std::string(45, 'n') + ".wav ")) << shown[0];
    EXPECT_NE(shown[0].find(" LUFS   true peak "), std::string::npos);
    // 44 spaces plus one separator make 45 columns, the long name's width, so the levelled figure
    // lines up under the measurement.
    EXPECT_TRUE(shown[1].starts_with(std::string(44, ' ') + " -14.0 LUFS")) << shown[1];

    std::ostringstream json, json_err;
    // With no target, "levelled" is null in the JSON. "seconds" is 96000 frames / 48000 Hz = 2.0.
    args.to.reset();
    args.json = true;
    EXPECT_EQ(tarnvik::measure_loudness(args, {json, json_err}), 0);
    const auto doc = nlohmann::json::parse(json.str());
    ASSERT_EQ(doc.size(), 2u);
    EXPECT_TRUE(doc[0]["levelled"].is_null());
    EXPECT_NEAR(doc[0]["seconds"].get<double>(), 2.0, 1e-9);

    std::ostringstream failed, failed_err;
    args.files = {tone("c.wav"), folder / "missing.wav"};
    // One unreadable file makes the status 1. In JSON mode nothing at all reaches stdout, not even
    // the readable c.wav, and the error names the path a single time.
    EXPECT_EQ(tarnvik::measure_loudness(args, {failed, failed_err}), 1);
    EXPECT_TRUE(failed.str().empty());  // JSON: nothing printed
    const std::string missing = (folder / "missing.wav").string();
    EXPECT_EQ(failed_err.str(), "error: " + missing + ": No such file or directory\n") << "the path stands once";

    std::ostringstream none;
    args.files.clear();
    // An empty file list is no failure: the status is 0 and the JSON is an empty array.
    EXPECT_EQ(tarnvik::measure_loudness(args, {none, failed_err}), 0);
    EXPECT_EQ(none.str(), "[]\n");
}

// Silence has no loudness and no peak: both "-inf", as the README says; its
// peak over loudness is the project's "NaN", never "-nan".
TEST_F(Loudness, SilenceShowsMinusInfinityAndNaN) {
    std::ostringstream out, err;
    EXPECT_EQ(tarnvik::measure_loudness({{tone("silent.wav", 0.0f)}, std::nullopt, false}, {out, err}), 0);
    EXPECT_NE(out.str().find("  -inf LUFS   true peak  -inf dB   peak over loudness  NaN dB"), std::string::npos)
        << out.str();
    // No lowercase "nan" may appear anywhere, which rules out both "nan" and "-nan".
    EXPECT_EQ(out.str().find("nan"), std::string::npos) << out.str();
}

// The listing measures a file in blocks (the levelling of --to holds it
// whole): both print the same figures.
TEST_F(Loudness, BlocksPrintTheWholeFilesFigures) {
    const fs::path file = tone("tone.wav", 0.7f);
    std::ostringstream blocks, whole, err;
    EXPECT_EQ(tarnvik::measure_loudness({{file}, std::nullopt, false}, {blocks, err}), 0);
    // A target adds the levelled line, and the first line must still equal the block-measured one.
    EXPECT_EQ(tarnvik::measure_loudness({{file}, -14.0, false}, {whole, err}), 0);
    const auto in_blocks = lines(blocks.str()), held = lines(whole.str());
    ASSERT_EQ(in_blocks.size(), 1u);
    ASSERT_EQ(held.size(), 2u);
    EXPECT_EQ(in_blocks[0], held[0]);
    // The peak of a 0.7 sine is 20·log10(0.7) ≈ −3.1 dB, and the expected loudness has that same
    // figure.
    EXPECT_NE(in_blocks[0].find("  -3.1 LUFS   true peak  -3.1 dB"), std::string::npos) << in_blocks[0];
}

}  // namespace

namespace {

// Each input loudness cannot take ends the listing with one line naming it once.
TEST_F(Loudness, UnreadableInputsAreNamedOnceAndNeverBlock) {
    // Opening a FIFO for reading blocks until some writer opens it. The FIFO must therefore be
    // refused before any open for reading, or the test would hang.
    const fs::path fifo = folder / "pipe.wav";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path sparse = folder / "huge.wav";
    { std::ofstream(sparse) << "RIFF"; }
    // This grows the 4-byte file to 3 GiB as a sparse file, with nothing written. Its size alone
    // is what refuses it.
    fs::resize_file(sparse, std::uintmax_t{3} << 30);
    // A 64-bit float WAV was measured as silence with status 0.
    std::string doubles = "RIFF";
    // Little-endian writers for the hand-built header fields.
    auto put32 = [&](std::uint32_t v) { for (int b = 0; b < 4; ++b) doubles += static_cast<char>((v >> (8 * b)) & 0xFF); };
    auto put16 = [&](std::uint32_t v) { for (int b = 0; b < 2; ++b) doubles += static_cast<char>((v >> (8 * b)) & 0xFF); };
    // RIFF size: the 36 header bytes that follow this field, plus 16 data bytes.
    put32(36 + 16);
    doubles += "WAVEfmt ";
    // fmt chunk: length 16, format tag 3 (IEEE float), 1 channel, 8000 Hz, byte rate 64000 = 8000
    // × 8, block align 8, 64 bits per sample.
    put32(16), put16(3), put16(1), put32(8000), put32(64000), put16(8), put16(64);
    doubles += "data";
    put32(16);
    // Sixteen data bytes, which is two 64-bit samples.
    doubles += std::string(16, '\x10');
    std::ofstream(folder / "double.wav", std::ios::binary) << doubles;
    // A 16-bit WAV whose header counts one frame more than is read: sparse, so
    // nothing is on disk, and refused from its header, never decoded.
    const std::uint64_t too_many = (std::uint64_t{1} << 28) + 1;
    const fs::path long_wav = folder / "long.wav";
    {
        std::string header = "RIFF";
        auto put = [&](std::uint64_t v, int bytes) { for (int b = 0; b < bytes; ++b) header += static_cast<char>((v >> (8 * b)) & 0xFF); };
        put(36 + too_many * 4, 4);
        header += "WAVEfmt ";
        // PCM tag 1, 2 channels, 48000 Hz, byte rate 192000 = 48000 × 4, block align 4, 16 bits
        // per sample.
        put(16, 4), put(1, 2), put(2, 2), put(48000, 4), put(192000, 4), put(4, 2), put(16, 2);
        header += "data";
        put(too_many * 4, 4);
        std::ofstream(long_wav, std::ios::binary) << header;
        // The file grows to the header plus (2^28 + 1) × 4 data bytes, just over 1 GiB. That is
        // under the 2 GiB size limit, so only the frame count can refuse it.
        fs::resize_file(long_wav, header.size() + too_many * 4);
    }
    // Samples that are not numbers were measured as silence (NaN) or as a peak of "+inf".
    const auto floats = [&](const std::string& name, float sample) {
        const std::vector<float> samples(4800, sample);
        const std::span<const float> channels[] = {samples, samples};
        auto bytes = tarnvik::audio_out::wav_file(channels, 48000, tarnvik::audio_out::Format::F32);
        std::ofstream(folder / name, std::ios::binary).write(bytes->data(), static_cast<std::streamsize>(bytes->size()));
        return folder / name;
    };
    const std::string not_finite = "the file holds a sample that is not a finite number (NaN or infinity)";
    struct Case {
        fs::path path;
        std::string reason;
    };
    const Case cases[] = {
        {fifo, "not a regular file"},
        {sparse, "the file is larger than 2 GiB"},
        {folder / "double.wav", "64-bit float WAV is not read; save it as 32-bit float or 24-bit"},
        {long_wav, "the file holds more than 268435456 sample frames, the most that is read"},
        {floats("nan.wav", std::numeric_limits<float>::quiet_NaN()), not_finite},
        {floats("inf.wav", std::numeric_limits<float>::infinity()), not_finite},
        {"", "No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.string());
        // Each input is tried twice: once with no target, the block measurement, and once with a
        // -14 target, the whole-file levelling. Both runs must refuse it with the same single line
        // and print nothing on stdout.
        for (const std::optional<double> to : {std::optional<double>(), std::optional<double>(-14.0)}) {
            std::ostringstream out, err;
            tarnvik::LoudnessArgs args{{c.path}, to, false};
            EXPECT_EQ(tarnvik::measure_loudness(args, {out, err}), 1);
            // An empty path is named in words, because printing it as it is would show nothing.
            const std::string named = c.path.empty() ? "an empty path" : c.path.string();
            EXPECT_EQ(err.str(), "error: " + named + ": " + c.reason + "\n");
            EXPECT_TRUE(out.str().empty());
        }
    }
}

}  // namespace
