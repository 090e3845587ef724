// The filter's rules spelled out one by one: at each position every rule of
// the current condition is tried, the longest match wins and of equal
// lengths the lower rule number.
#include "reference_model.h"

#include <cstdint>
#include <map>
#include <string_view>
#include <vector>

namespace {

// The filter starts in body and never returns to it: a marker line leads to section, a number
// there to definition, and a newline back to section.
enum condition { body, section, definition };

// Below zero, because rule 4 can match zero bytes and that must still beat no match.
constexpr long no_match = -1;
constexpr int rule_count = 6;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// «\[[0-9]+\]»
long bracketed_number_length(const std::string &s, size_t pos) {
    if (s[pos] != '[') return no_match;
    size_t end = pos + 1;
    while (end < s.size() && is_digit(s[end]))
        ++end;
    // Rejects "[]", "[12" at the end of the input and "[1a]"; "[12]" gives 4.
    if (end == pos + 1 || end == s.size() || s[end] != ']') return no_match;
    return static_cast<long>(end + 1 - pos);
}

// «@footnote.*\n»: the newline must be there.
long marker_line_length(const std::string &s, size_t pos) {
    static const std::string marker = "@footnote";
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
    // Stops at the last digit, so "[000]" still yields 0.
    while (end - first > 1 && text[first] == '0')
        ++first;
    // More than ten significant digits cannot fit, and ten at most make 9999999999, which the
    // 64-bit sum holds without overflow.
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

    int32_t translate(int32_t old_number) {
        auto found = new_numbers.find(old_number);
        if (found != new_numbers.end()) return found->second;
        // New numbers count up from 1 in order of first use, whether that use is a reference or a
        // definition.
        auto next = static_cast<int32_t>(new_numbers.size() + 1);
        new_numbers[old_number] = next;
        return next;
    }

    void define(std::string_view text) {
        int32_t n = translate(current);
        // Slots skipped by the resize stay empty and are still listed; a second definition of the
        // same number replaces the first.
        if (texts.size() <= static_cast<size_t>(n)) texts.resize(static_cast<size_t>(n) + 1);
        // The stored text ends at the first NUL, although the match consumed the whole line.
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
            // A number that does not fit is echoed and the condition stays section, so the rest of
            // its line is scanned there too.
            if (bracketed_value(text, value)) {
                current = value;
                cond = definition;
            } else {
                out += text;
            }
            break;
        case 4: define(text); break;
        // The newline is dropped, not echoed.
        case 5: cond = section; break;
        default: out += text; break;
        }
    }
};

} // namespace

std::string reference_filter(const std::string &input) {
    filter_state f;
    size_t pos = 0;
    while (pos < input.size()) {
        // Slot 0 is unused so that the index equals the rule number.
        long length[rule_count + 1];
        for (long &l : length)
            l = no_match;
        switch (f.cond) {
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
        // Rule 6 takes any single byte, so the position moves forward on each pass.
        length[6] = 1;

        int rule = 1;
        // The strict comparison gives ties to the lower rule. In definition, a last character
        // before the newline ties rules 4 and 6 at 1, and 4 wins. Right at a newline rule 4 has
        // length 0 and rule 5 has 1, so "[5]" with nothing after it never reaches define.
        for (int r = 2; r <= rule_count; ++r)
            if (length[r] > length[rule]) rule = r;
        f.act(rule, std::string_view(input).substr(pos, static_cast<size_t>(length[rule])));
        pos += static_cast<size_t>(length[rule]);
    }

    // Numbers start at 1, so slot 0 is skipped. The listing ends at the highest defined number;
    // numbers above it that were only referenced do not appear.
    for (size_t i = 1; i < f.texts.size(); ++i)
        f.out += "[" + std::to_string(i) + "]" + f.texts[i] + "\n";
    return f.out;
}
