// The filter's rules spelled out one by one: at each position every rule of
// the current condition is tried, the longest match wins and of equal
// lengths the lower rule number.
#include "reference_model.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <string_view>
#include <tuple>
#include <vector>

namespace {

// Splits the input into tokens by measuring each rule of the current condition, then hands them in
// input order to a callback. Both the filter and the check feed these tokens to a filter_state,
// which assigns new numbers, collects footnote texts and builds the output. The condition is
// tracked twice, by the tokenizer and by filter_state, so a change to one set of transitions must
// be made in the other too. It moves from body to section at a marker line and then alternates
// between section and definition, without a way back to body.
enum condition { body, section, definition };

// Below zero so that it loses even to an empty match, which «.*» can give.
constexpr long no_match = -1;
constexpr int rule_count = 6;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// «\[[0-9]+\]»
long bracketed_number_length(const std::string &s, size_t pos) {
    // "[12]" gives 4; "[]", "[12" and "[1a]" give no match.
    if (s[pos] != '[') return no_match;
    size_t end = pos + 1;
    while (end < s.size() && is_digit(s[end]))
        ++end;
    if (end == pos + 1 || end == s.size() || s[end] != ']') return no_match;
    return static_cast<long>(end + 1 - pos);
}

// «@footnote.*\n»: the newline must be there.
long marker_line_length(const std::string &s, size_t pos) {
    static const std::string marker = "@footnote";
    // Near the end of the input compare sees fewer bytes than the marker has and reports a
    // difference, so no length check is needed. The marker may stand anywhere in a line.
    if (s.compare(pos, marker.size(), marker) != 0) return no_match;
    size_t newline = s.find('\n', pos + marker.size());
    if (newline == std::string::npos) return no_match;
    return static_cast<long>(newline + 1 - pos);
}

// «.*»: every byte up to the newline or the end, possibly none.
long rest_of_line_length(const std::string &s, size_t pos) {
    size_t newline = s.find('\n', pos);
    return static_cast<long>((newline == std::string::npos ? s.size() : newline) - pos);
}

// «\n»
long newline_length(const std::string &s, size_t pos) { return s[pos] == '\n' ? 1 : no_match; }

// The number in "[digits]"; false when it does not fit a 32-bit signed value.
bool bracketed_value(std::string_view text, int32_t &value) {
    size_t first = 1;
    size_t end = text.size() - 1;
    // Keeps the last digit, so "[000]" is 0 and "[0007]" is 7.
    while (end - first > 1 && text[first] == '0')
        ++first;
    // Ten digits fit easily in 64 bits, so the sum below cannot overflow before it is compared:
    // 2147483647 passes, 2147483648 does not.
    if (end - first > 10) return false;
    uint64_t v = 0;
    for (size_t i = first; i < end; ++i)
        v = v * 10 + static_cast<uint64_t>(text[i] - '0');
    if (v > INT32_MAX) return false;
    value = static_cast<int32_t>(v);
    return true;
}

struct filter_state {
    condition cond = body;
    std::map<int32_t, int32_t> new_numbers;
    std::vector<std::string> texts;
    int32_t current = 0;
    std::string out;

    // New numbers count from 1 in the order of first request: after "[7] [3] [7]", 7 has become 1
    // and 3 has become 2.
    int32_t translate(int32_t old_number) {
        auto found = new_numbers.find(old_number);
        if (found != new_numbers.end()) return found->second;
        auto next = static_cast<int32_t>(new_numbers.size() + 1);
        new_numbers[old_number] = next;
        return next;
    }

    // A definition nobody referred to gets the next free number here. The resize leaves empty
    // texts for lower numbers not yet defined, a later definition replaces an earlier one, and the
    // text ends before its first NUL byte.
    void define(std::string_view text) {
        int32_t n = translate(current);
        if (texts.size() <= static_cast<size_t>(n)) texts.resize(static_cast<size_t>(n) + 1);
        texts[n] = std::string(text.substr(0, text.find('\0')));
    }

    void act(int rule, std::string_view text) {
        int32_t value;
        switch (rule) {
        case 1:
            if (bracketed_value(text, value))
                out += "[" + std::to_string(translate(value)) + "]";
            else
                out += text;
            break;
        case 2:
            out += text;
            cond = section;
            break;
        case 3:
            // Nothing is written for a definition's number; it reappears with its text in the list
            // at the end. A number too large is copied and the condition stays section, so the
            // rest of its line passes as plain text.
            if (bracketed_value(text, value)) {
                current = value;
                cond = definition;
            } else {
                out += text;
            }
            break;
        case 4: define(text); break;
        // The newline is dropped, both after a definition and elsewhere in the section.
        case 5: cond = section; break;
        default: out += text; break;
        }
    }
};

} // namespace

void reference_tokens(
    const std::string &input,
    const std::function<void(int rule, size_t pos, std::string_view text)> &token) {
    condition cond = body;
    size_t pos = 0;
    while (pos < input.size()) {
        long length[rule_count + 1];
        for (long &l : length)
            l = no_match;
        switch (cond) {
        case body:
            length[1] = bracketed_number_length(input, pos);
            length[2] = marker_line_length(input, pos);
            break;
        case section:
            length[3] = bracketed_number_length(input, pos);
            length[5] = newline_length(input, pos);
            break;
        case definition:
            length[4] = rest_of_line_length(input, pos);
            length[5] = newline_length(input, pos);
            break;
        }
        // One byte of any kind matches in every condition, so the winner is at least one byte long
        // and the loop advances.
        length[6] = 1;

        int rule = 1;
        for (int r = 2; r <= rule_count; ++r)
            if (length[r] > length[rule]) rule = r;
        std::string_view text =
            std::string_view(input).substr(pos, static_cast<size_t>(length[rule]));
        int32_t value;
        if (rule == 2 || rule == 5) cond = section;
        if (rule == 3 && bracketed_value(text, value)) cond = definition;
        token(rule, pos, text);
        pos += text.size();
    }
}

std::string reference_filter(const std::string &input) {
    filter_state f;
    reference_tokens(input, [&f](int rule, size_t, std::string_view text) { f.act(rule, text); });
    // Entry 0 is unused. If 7 became 1 and 3 became 2 but only 3 has a text, "[1]" is listed with
    // nothing after it; if only 7 has one, the list ends at 1.
    for (size_t i = 1; i < f.texts.size(); ++i)
        f.out += "[" + std::to_string(i) + "]" + f.texts[i] + "\n";
    return f.out;
}

namespace {

// The digits of a bracketed number without their leading zeros, by which
// numbers are told apart.
std::string value_digits(std::string_view text) {
    std::string_view digits = text.substr(1, text.size() - 2);
    size_t first = std::min(digits.find_first_not_of('0'), digits.size() - 1);
    return std::string(digits.substr(first));
}

} // namespace

std::string reference_check(const std::string &name, const std::string &input) {
    filter_state f;
    // Findings by place in the input, with their line and text.
    std::map<size_t, std::string> findings;
    auto line_of = [&input](size_t pos) {
        return 1 + std::count(input.begin(), input.begin() + static_cast<long>(pos), '\n');
    };
    // Keyed by position, so findings made late, such as those after the last token, still come out
    // in input order.
    auto find = [&](size_t pos, std::string_view text, const std::string &message) {
        findings.emplace(pos, name + ":" + std::to_string(line_of(pos)) + ": " +
                                  (text.empty() ? "" : std::string(text) + " ") + message);
    };
    std::map<int32_t, std::pair<size_t, std::string_view>> first_body_use;
    std::set<int32_t> given_text, reported_empty;
    std::set<std::string> too_large;
    bool after_definition_start = false;
    int32_t pending = 0;
    size_t pending_pos = 0;
    std::string_view pending_text;
    // Reports a definition whose line or input ended before any text came, once for each number.
    // Rule 4 clears the flag, so even a single space counts as text.
    auto close_empty = [&] {
        if (after_definition_start && reported_empty.insert(pending).second)
            find(pending_pos, pending_text, "has an empty definition");
        after_definition_start = false;
    };
    reference_tokens(input, [&](int rule, size_t pos, std::string_view text) {
        int32_t value;
        if ((rule == 1 || rule == 3) && !bracketed_value(text, value) &&
            too_large.insert(value_digits(text)).second)
            find(pos, text, "is too large for a footnote number and stays text");
        if (rule == 1 && bracketed_value(text, value))
            first_body_use.emplace(value, std::make_pair(pos, text));
        if (rule == 3 && bracketed_value(text, value)) {
            after_definition_start = true;
            pending = value;
            pending_pos = pos;
            pending_text = text;
        }
        if (rule == 4) {
            // Can be decided at once: definitions come only after the body has ended, when every
            // use in it is known.
            if (!first_body_use.count(pending) && !given_text.count(pending))
                find(pending_pos, pending_text, "is defined but never used");
            if (given_text.count(pending))
                find(pending_pos, pending_text,
                     "is defined again; the later text replaces the earlier");
            given_text.insert(pending);
            after_definition_start = false;
        }
        if (rule == 5) close_empty();
        f.act(rule, text);
    });
    close_empty();
    for (const auto &[value, use] : first_body_use) {
        size_t n = static_cast<size_t>(f.new_numbers[value]);
        // An empty entry may be a gap left by a higher number or a text cut at a leading NUL.
        if (n >= f.texts.size() || f.texts[n].empty())
            find(use.first, use.second, "is used but never defined");
    }
    // An unterminated marker can only be on the last line, as any earlier one would have matched
    // rule 2 and ended the body.
    size_t last_line = input.rfind('\n') == std::string::npos ? 0 : input.rfind('\n') + 1;
    size_t marker = input.find("@footnote", last_line);
    if (f.cond == body && !input.empty() && input.back() != '\n' && marker != std::string::npos)
        find(marker, "", "@footnote without a newline opens no section");
    std::string report;
    for (const auto &[pos, line] : findings)
        report += line + "\n";
    return report;
}
