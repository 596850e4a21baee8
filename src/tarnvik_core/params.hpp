#pragma once
// The parameter table and the parameter set: every sound is one value per row.
//
// `SPECS` is the fixed table of 181 rows (code name, hint, range, default); a
// row's position is the index of its value inside a `Params`. `Params` is a
// plain value (copied, never shared) that engines, presets, the command line,
// the window and OSC all read and write by code name.
//
// Names given to a set resolve in this order: the sister piano edition's names
// (accepted and ignored by `set` and `set_curve`, unknown everywhere else), then
// the aliases, then an exact, case-sensitive match against the rows' code names.
//
// Refusals a user can cause come back as finished sentences; a name that is not
// a row handed to `get` is a programming error and ends the program.
//
// Sections: [section] table · [section] name lists · [section] parameter set
#include <array>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnvik_core::params {

// [section] table

// One row of the parameter table; read-only, shared by every thread without locking.
struct ParamSpec {
    std::string_view name;  // code name: small ASCII letters, digits, underscores; unique
    std::string_view hint;  // the user-facing explanation of the parameter and its values
    double min;             // lowest accepted value
    double max;             // highest accepted value
    double default_value;   // value of the "default" base preset; within [min, max]
};

inline constexpr std::size_t ROW_COUNT = 181;

// The rows in their fixed order; the row index is the index into `Params::values`.
// Row `engine`, rounded: 1 the tonewheel organ, 2 the pipe organ, else the synthesizer.
extern const std::array<ParamSpec, ROW_COUNT> SPECS;

// A row of the table known to exist: only `Params::row` makes one, so whoever
// holds one (an action of the window, say) never has to ask whether it names a
// parameter.
class Row {
public:
    std::size_t index() const { return index_; }
    std::string_view name() const { return SPECS[index_].name; }
    bool operator==(const Row&) const = default;

private:
    friend struct Params;
    explicit Row(std::size_t index) : index_(index) {}
    std::size_t index_;
};

// [section] name lists

// A second name that resolves to a row for every operation that takes a name.
struct Alias {
    std::string_view alias;
    std::string_view row;  // the code name it stands for
};
extern const std::array<Alias, 8> ALIASES;

// The sister piano edition's parameter names, in their stored order: setting them
// (or their curves) succeeds and changes nothing, so its presets read without error.
extern const std::array<std::string_view, 104> SISTER_NAMES;

// The rows that the velocity dynamics calibration sets to their defaults, in this
// order, before it measures a sound: its result must not depend on them.
extern const std::array<std::string_view, 17> DYNAMICS_RESET_ROWS;

// The rows the tonewheel organ takes live, without a rebuild: its drawbars,
// percussion, vibrato, click, leakage, drive and speaker. Any other changed row
// rebuilds the engine.
extern const std::array<std::string_view, 37> TONEWHEEL_LIVE_ROWS;

// [section] parameter set

// Eight bars of a per-key curve, one for each of the keys C1, C2, ..., C8.
using Bars = std::array<double, 8>;

struct Curve {
    std::size_t row;  // the row the curve belongs to
    Bars bars;
    bool operator==(const Curve&) const = default;
};

// One (code name, value) pair of `Params::iter`.
struct Entry {
    std::string_view name;
    double value;
};

// The pairs (code name, value) in table order; a light view over a set that must outlive it.
class Entries {
public:
    class iterator {
    public:
        using value_type = Entry;
        using difference_type = std::ptrdiff_t;

        iterator() = default;
        iterator(const double* values, std::size_t row) : values_(values), row_(row) {}
        Entry operator*() const { return {SPECS[row_].name, values_[row_]}; }
        iterator& operator++() {
            ++row_;
            return *this;
        }
        iterator operator++(int) {
            iterator before = *this;
            ++row_;
            return before;
        }
        bool operator==(const iterator& other) const { return row_ == other.row_; }

    private:
        const double* values_ = nullptr;
        std::size_t row_ = 0;
    };

    Entries(const double* values, std::size_t count) : values_(values), count_(count) {}
    iterator begin() const { return {values_, 0}; }
    iterator end() const { return {values_, count_}; }
    std::size_t size() const { return count_; }

private:
    const double* values_;
    std::size_t count_;
};

// The complete description of one sound. A default-constructed set is the default
// set: every row at its table default, no curves.
struct Params {
    std::vector<double> values;  // one per table row, in table order; always ROW_COUNT long
    std::vector<Curve> curves;   // per-key curves; no row takes one, so always empty

    Params();

    bool operator==(const Params&) const = default;

    // The row of a code name or alias; none for sister-edition and unknown names.
    static std::optional<std::size_t> index(std::string_view name);
    // The same row, as a value only this lookup makes.
    static std::optional<Row> row(std::string_view name);

    // The value of a row by code name or alias. A name that is not a row ends the
    // program with "unknown param {name}": callers pass only row names.
    double get(std::string_view name) const;

    // Stores a finite value within the row's range (both ends included). Sister-edition
    // names succeed without change. On refusal the set is unchanged and the sentence
    // names the parameter as the caller typed it.
    std::expected<void, std::string> set(std::string_view name, double value);

    // No row takes a curve: every name except the sister-edition ones is refused,
    // and `curves` never changes.
    std::expected<void, std::string> set_curve(std::string_view name, const Bars& bars);

    // The bars of the first curve of the named row, or none.
    std::optional<Bars> curve(std::string_view name) const;

    // The command line's curve text "knob=b1,...,b8" (white space around the name,
    // the "=" and each number allowed), handed to `set_curve`.
    std::expected<void, std::string> apply_curve(std::string_view text);

    // The command line's "key=value" (white space allowed around both), handed to `set`.
    std::expected<void, std::string> apply_override(std::string_view text);

    // The level an engine applies at its output: `gain` plus `space_level`, dB.
    double output_gain_db() const;

    // The pairs (code name, value) in table order, as many as the table and
    // `values` both have.
    Entries iter() const;

    // One line, the same for equal sets (it goes into cache keys):
    // "Params { values: [0.0, 0.5, ...], curves: [(3, [1.0, ...])] }".
    std::string text() const;
};

// The command-line tool that refusals send people to ("see `bellowyn-cli
// params`"): "bellowyn-cli" until the program names its edition's tool, once at
// start-up before other threads run. The name must live as long as the process.
void name_tool(std::string_view cli_name) noexcept;
std::string_view tool_name() noexcept;

// The named base preset: only "default" (exact bytes) exists; any other name is
// refused with "unknown preset '{name}' (see `{tool} presets`)".
std::expected<Params, std::string> preset(std::string_view name);

// Reads a decimal number the way every parameter text is read: optional sign, digits
// with an optional point, an optional exponent, or the spellings of infinity and
// not-a-number (any case). The whole text must be the number; none otherwise.
std::optional<double> read_number(std::string_view text);

}  // namespace tarnvik_core::params
