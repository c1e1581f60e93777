/*
 * Gives a finished receipt a centred title and print time at the top and a three-line brand footer
 * at the end. Both steps recognise the parts to replace by the form and position of the lines
 * alone, so a change in the layout of the incoming lines must be matched by the patterns here.
 */
#include "printing/receipt_frame.h"

#include "config/deployment_settings.h"
#include "printing/receipt_chars.h"
#include "printing/receipt_text.h"

#include <algorithm>

namespace vexul::receipt_printing {

namespace chars = receipt_chars;

namespace {

// Checks form only, so 99/99/9999 99:99 passes as well as 05/03/2024 14:07.
bool is_print_time_line(std::string_view line) {
  const auto t = chars::decode(chars::trim(line));
  if (t.size() != 16) return false;
  const std::u32string_view pattern = U"dd/dd/dddd dd:dd";
  for (std::size_t i = 0; i < 16; ++i) {
    if (pattern[i] == U'd' ? !(t[i] >= U'0' && t[i] <= U'9') : t[i] != pattern[i]) return false;
  }
  return true;
}

bool is_sale_heading_line(std::string_view line) {
  const std::string t = chars::trim(line);
  return chars::count(t) >= 18 && t.rfind(sale_heading, 0) == 0;
}

// True for an empty line too, as there is no character to fail the test; is_long_dash_run excludes
// it by its length.
bool is_dash_line(std::string_view line) {
  return std::all_of(line.begin(), line.end(), [](char c) { return c == '-'; });
}

bool is_long_dash_run(std::string_view line) { return line.size() >= 16 && is_dash_line(line); }

bool blank(std::string_view line) { return chars::trim(line).empty(); }

}  // namespace

std::array<std::string, 3> footer_texts() {
  return {"Sistema de Zaduza Duzivuzed", "VEXUL", deployment::maker_web_address};
}

std::vector<std::string> apply_receipt_header(std::vector<std::string> lines, const nlohmann::json& profile,
                                              std::string_view print_time, std::size_t columns) {
  const std::size_t c = std::clamp<std::size_t>(columns, 16, 64);
  std::string title;
  const auto name = profile.is_object() ? profile.find("name") : profile.end();
  // A missing, non-text or blank name falls back to the first receipt line, which has to be read
  // before the code below erases it. With no lines either, the title is empty.
  if (profile.is_object() && name != profile.end() && name->is_string() && !blank(name->get<std::string>())) {
    title = name->get<std::string>();
  } else if (!lines.empty()) {
    title = lines.front();
  }
  title = chars::collapse(title);

  if (lines.size() >= 3 && is_print_time_line(lines[1]) && is_sale_heading_line(lines[2])) {
    std::string heading = lines[2];
    const std::size_t drop = lines.size() >= 4 && is_dash_line(lines[3]) ? 4 : 1;
    lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(drop));
    lines.insert(lines.begin(), std::move(heading));
  } else if (lines.size() >= 3 && is_print_time_line(lines[1]) && is_long_dash_run(lines[2])) {
    lines.erase(lines.begin(), lines.begin() + 3);
  } else if (!lines.empty()) {
    lines.erase(lines.begin());
  }

  std::vector<std::string> result = {centre_text(title, c), centre_text(print_time, c)};
  std::size_t next = 0;
  // A heading at the front is taken out of the body and centred. A dash line right below it is
  // passed over, since the rule added next takes its place.
  if (next < lines.size() && is_sale_heading_line(lines[next])) {
    result.push_back(centre_text(chars::trim(lines[next]), c));
    ++next;
    if (next < lines.size() && is_dash_line(lines[next])) ++next;
  }
  result.emplace_back(c, '-');
  result.insert(result.end(), std::make_move_iterator(lines.begin() + static_cast<std::ptrdiff_t>(next)),
                std::make_move_iterator(lines.end()));
  return result;
}

std::vector<std::string> append_brand_footer(std::vector<std::string> lines, std::size_t columns) {
  const auto drop_blank_tail = [&] {
    while (!lines.empty() && blank(lines.back())) lines.pop_back();
  };
  const auto footer = footer_texts();
  drop_blank_tail();
  // An earlier footer is removed before the new one is added, so a second call does not double it.
  // The lines are compared trimmed, because centring puts spaces round them.
  if (lines.size() >= 3) {
    const std::size_t at = lines.size() - 3;
    bool same = true;
    for (std::size_t i = 0; i < 3; ++i) same = same && chars::trim(lines[at + i]) == footer[i];
    if (same) {
      lines.resize(at);
      drop_blank_tail();
    }
  }
  // The blank tail is gone by now, so exactly one empty line separates the body from the footer.
  lines.emplace_back();
  for (const auto& text : footer) lines.push_back(centre_text(text, columns));
  return lines;
}

}  // namespace vexul::receipt_printing
