// The About box: the edition's icon and name, the version, the maker's notice
// and site, a button that copies the details for a fault report, and on
// request the credits of the typefaces the program carries, each with the
// statement its licence asks for. The licences' own texts are installed with
// the program, in share/doc/bellowyn.
#include <algorithm>
#include <cstdint>
#include <string>

#include <fmt/format.h>
#include <imgui.h>

#include "tarnvik/base/maker.hpp"
#include "tarnvik/live/app.hpp"
#include "tarnvik/live/gui/box_bodies.hpp"
#include "tarnvik/live/gui/popup.hpp"
#include "tarnvik/live/gui/text.hpp"
#include "tarnvik/live/gui/widgets.hpp"
#include "tarnvik/platform/shell.hpp"
#include "tarnvik/product.hpp"
#include "tarnvik/version.hpp"

namespace tarnvik::live::gui {
namespace about_box {

constexpr float BOX_WIDTH = 600.0f;
constexpr float ICON_SIDE = 64.0f;
constexpr float NAME_PT = 28.0f;
constexpr float LINE_PT = 14.0f;
constexpr float CREDITS_PT = 12.5f;
constexpr float CREDITS_MARGIN = 8.0f;
constexpr Colour CREDITS_FILL = palette::PANEL;  // rgb(16,18,22)
constexpr Colour LINK = palette::SKY_BLUE;

constexpr std::string_view DETAILS_TIP =
    "The version, this build, the system and how it is playing, as text for a fault report.";
constexpr std::string_view NOTE =
    "Questions, faults and wishes are welcome: write to us through the site. For a fault, Copy details and "
    "paste them into your message.";

// clang-format off
constexpr CreditRow CREDITS[] = {
    {"The sound is modeled, not recorded: it plays no samples, and no recording was measured for it."},
    {"Fonts carried in the program:"},
    {"Manrope (Regular, SemiBold and ExtraBold), copyright 2018-2020 Mikhail Sharanda and The Manrope Project "
     "Authors, under the SIL Open Font License 1.1."},
    {"Hack, copyright 2018 Christopher Simpkins, under the MIT License. It is made from Bitstream Vera Sans Mono, "
     "copyright 2003 Bitstream, Inc., under the Bitstream Vera License (Bitstream and Vera are reserved font "
     "names); DejaVu's changes to it are in the public domain."},
    {"DejaVu Sans, DejaVu Sans Bold and DejaVu Sans Mono: Bitstream Vera fonts, copyright 2003 Bitstream, Inc., "
     "under the Bitstream Vera License; Bitstream Vera is a trademark of Bitstream, Inc. DejaVu's changes are in "
     "the public domain."},
    {"Each licence's whole text, with its copyright notice, is installed with the program in share/doc/bellowyn: "
     "fonts-manrope.copyright, fonts-hack.copyright and fonts-dejavu-core.copyright."},
};
// clang-format on
constexpr CreditRow TRADEMARK{"VST\u00ae is a registered trademark of Steinberg Media Technologies GmbH."};

// The version without its build: "1.0.0".
std::string_view version_number() { return VERSION.substr(0, VERSION.find(' ')); }

// The edition's icon, and its name beside it.
void title_row(platform::TextureId icon) {
    // The icon is drawn at the cursor, and the name sits 14 points to its right, centred on the
    // icon's height.
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImDrawList* list = ImGui::GetWindowDrawList();
    list->AddImage(reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(icon)), at,
                   ImVec2(at.x + ICON_SIDE, at.y + ICON_SIDE));
    draw_text(list, product::get().name, Family::strong, NAME_PT, Anchor::left_centre,
              {at.x + ICON_SIDE + 14.0f, at.y + ICON_SIDE / 2.0f}, palette::TEXT);
    // Reserves the box's full width at the icon's height, so the lines after it start below the
    // row.
    take_room(Rect{at.x, at.y, at.x + BOX_WIDTH, at.y + ICON_SIDE});
}

// The maker's site as a link: underlined while pointed at. True when clicked.
bool link(std::string_view address) {
    // Drawn at the cursor in the line size, reserving its own area so the next line flows below
    // it.
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float width = text_width(address, Family::words, LINE_PT);
    // The area is as wide as the text and two points taller than a line.
    const Rect rect{at.x, at.y, at.x + width, at.y + LINE_PT + 2.0f};
    take_room(Rect{rect.left, rect.top, rect.right, rect.bottom});
    const Sensed sensed = sense_area("about link", address, rect);
    ImDrawList* list = ImGui::GetWindowDrawList();
    draw_text(list, address, Family::words, LINE_PT, Anchor::left_centre, {rect.left, at.y + LINE_PT / 2.0f}, LINK);
    // The underline, one point above the area's bottom, and the hand cursor appear only while the
    // link is pointed at.
    if (sensed.hovered) {
        list->AddLine(ImVec2(rect.left, rect.bottom - 1.0f), ImVec2(rect.right, rect.bottom - 1.0f), LINK);
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    }
    return sensed.clicked;
}

// The credits in their frame, scrolling within the height the window leaves.
std::optional<AboutPress> credits(bool host) {
    // Only a click on a link row in the credits yields a press; otherwise none.
    std::optional<AboutPress> press;
    // The frame's height follows the display height through credits_height, staying between 80 and
    // 220 points and scrolling when the rows need more.
    const float height = credits_height(ImGui::GetIO().DisplaySize.y);
    ImGui::PushStyleColor(ImGuiCol_ChildBg, CREDITS_FILL);
    ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, 4.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(CREDITS_MARGIN, CREDITS_MARGIN));
    ImGui::BeginChild("##credits", ImVec2(BOX_WIDTH, height + 2.0f * CREDITS_MARGIN), false,
                      ImGuiWindowFlags_AlwaysUseWindowPadding | ImGuiWindowFlags_NoNav);
    // Text wraps inside the margins and leaves a scrollbar's width free, so no line runs under it
    // when the rows scroll.
    const float width = BOX_WIDTH - 2.0f * CREDITS_MARGIN - ImGui::GetStyle().ScrollbarSize;
    for (const CreditRow& row : credits_rows(host)) {
        if (row.link) {
            // A link row's press carries the row's link, not the text it shows.
            if (link(row.text)) press = AboutPress{AboutPress::Kind::OpenLink, std::string(*row.link)};
        } else {
            text_lines(row.text, Family::words, CREDITS_PT, palette::DIM_TEXT, width);
        }
        space(3.0f);
    }
    ImGui::EndChild();
    // Pops the two style variables and the one colour pushed above; the counts must match the
    // pushes.
    ImGui::PopStyleVar(2);
    ImGui::PopStyleColor();
    return press;
}

}  // namespace about_box

std::vector<CreditRow> credits_rows(bool host) {
    // Copies the fixed rows on each call so that the host's row can be appended.
    std::vector<CreditRow> rows(std::begin(about_box::CREDITS), std::end(about_box::CREDITS));
    // The trademark row comes last, and only when `host` is set.
    if (host) rows.push_back(about_box::TRADEMARK);
    return rows;
}

std::string maker_address() { return fmt::format("https://{}", MAKER_DOMAIN); }

// For example, a scroll height of 600 gives 380, held at 220; one of 250 gives 30, raised to 80.
float credits_height(float window_height) { return std::clamp(scroll_height(window_height) - 220.0f, 80.0f, 220.0f); }

std::optional<AboutPress> about_body(const dialog::About& box, bool host, platform::TextureId icon) {
    // Each press below overwrites `press`, so when more than one lands in a frame, the later one
    // in this order is returned.
    std::optional<AboutPress> press;
    content_width(about_box::BOX_WIDTH);
    // No title and no gap above the icon: the width's line takes no room.
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() - ImGui::GetStyle().ItemSpacing.y);
    about_box::title_row(icon);
    space(10.0f);
    text_line(fmt::format("Version {}", about_box::version_number()), Family::words, about_box::LINE_PT, palette::TEXT);
    text_line(fmt::format("\u00a9 2026 {}. All rights reserved.", MAKER_FOLDER), Family::words, about_box::LINE_PT, palette::TEXT);
    const std::string address = maker_address();
    if (about_box::link(address)) press = AboutPress{AboutPress::Kind::OpenLink, address};
    text_lines(about_box::NOTE, Family::words, about_box::LINE_PT, palette::TEXT, about_box::BOX_WIDTH);
    space(10.0f);

    if (box_button("Copy details", palette::BUTTON_FILL, about_box::DETAILS_TIP)) press = AboutPress{AboutPress::Kind::CopyDetails};
    if (box_button("Credits", box.credits ? palette::SELECTED_ROW : palette::BUTTON_FILL))
        press = AboutPress{AboutPress::Kind::Credits};
    if (box.copied) {
        // "Copied" is drawn at the cursor after the Credits button, 13 points below its top,
        // without taking room.
        const ImVec2 at = ImGui::GetCursorScreenPos();
        draw_text(ImGui::GetWindowDrawList(), "Copied", Family::words, 13.0f, Anchor::left_centre, {at.x, at.y + 13.0f},
                  palette::GREEN);
    }
    // Close at the row's right end.
    const float close_width = text_width("Close", Family::words, WIDGET_TEXT_PT) + 26.0f;
    // Places Close so its right edge meets the box's right edge; its width is the label's width
    // plus 26 points.
    ImGui::SetCursorPosX(ImGui::GetWindowContentRegionMin().x + about_box::BOX_WIDTH - close_width);
    if (box_button("Close", palette::BUTTON_FILL)) press = AboutPress{AboutPress::Kind::Close};
    // Ends the row of buttons before the credits or the Esc hint.
    ImGui::NewLine();
    space(8.0f);

    // When open, the credits take the Esc hint's place, and a link clicked there replaces any
    // press above.
    if (box.credits) {
        if (auto opened = about_box::credits(host)) press = std::move(opened);
    } else {
        text_line("Esc: close", Family::words, 12.5f, palette::DIM_TEXT);
    }
    return press;
}

void apply_about(App& app, const AboutPress& press) {
    switch (press.kind) {
        // Each press other than a link maps to one action run on the app.
        case AboutPress::Kind::CopyDetails: return app.run_action(act::CopyDetails{});
        case AboutPress::Kind::Credits: return app.run_action(act::Credits{});
        case AboutPress::Kind::Close: return app.run_action(act::CloseDialog{});
        case AboutPress::Kind::OpenLink:
            // Opening the address can fail; the failure's reason is handed on as a Report action.
            if (const auto opened = desktop::open(press.address); !opened) {
                app.run_action(act::Report{opened.error()});
            }
            return;
    }
}

}  // namespace tarnvik::live::gui
