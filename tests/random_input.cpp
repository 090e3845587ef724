/*
 * Builds an input by drawing a number of pieces, choosing a kind for each from weights rescaled
 * for that input, and appending what random_piece returns. Pieces get their numbers from
 * random_number and their text from random_run, directly or through random_line_text. The caller's
 * generator is the only state that carries over between calls, so adding or removing a draw shifts
 * what later draws from the same seed produce.
 */
#include "random_input.h"

#include <iterator>
#include <vector>

std::string random_number(std::mt19937 &rng) {
    // Besides the neighbours of 2147483647, these hold the longest ten-digit value, the shortest
    // eleven-digit one, and two numbers that wrap to 1: 4294967297 in 32 bits and
    // 18446744073709551617 in 64.
    static const char *const edges[] = {
        "2147483646", "2147483647", "2147483648",   "02147483647",          "4294967295",
        "4294967296", "4294967297", "9999999999",   "10000000000",          "99999999999",
        "0",          "00000",      "000000000001", "00000000002147483648", "18446744073709551617"};
    switch (std::uniform_int_distribution<int>(0, 9)(rng)) {
    case 0: return edges[std::uniform_int_distribution<size_t>(0, std::size(edges) - 1)(rng)];
    // "007" and "7" are different spellings of one value, so they must be renumbered alike.
    case 1: return "00" + std::to_string(std::uniform_int_distribution<int>(0, 12)(rng));
    case 2: {
        std::string digits(std::uniform_int_distribution<size_t>(11, 40)(rng), '0');
        for (char &d : digits)
            d = static_cast<char>('0' + rng() % 10);
        return digits;
    }
    default: return std::to_string(std::uniform_int_distribution<int>(0, 12)(rng));
    }
}

std::string random_run(size_t length, std::mt19937 &rng) {
    // There is no '[', '@' or newline here, so a run alone cannot open a bracketed number, start a
    // marker or end a line.
    static const std::string bytes = "abxyz ,.;:-etonf0123456789]\t";
    std::string run(length, ' ');
    for (size_t i = 0; i < length; ++i)
        run[i] = i < 256 ? bytes[rng() % bytes.size()] : run[i - 256];
    return run;
}

namespace {

// A line of text without a newline; sometimes with NUL, CR and bytes above 127.
std::string random_line_text(size_t length, std::mt19937 &rng) {
    std::string text = random_run(length, rng);
    // Half of the texts get up to four bytes overwritten; the emptiness test keeps the modulo
    // below from dividing by zero.
    if (rng() % 2)
        for (int k = 0; k < 4 && !text.empty(); ++k) {
            static const char odd[] = {'\0', '\r', '[', '@', '\xff', '\x80'};
            text[rng() % text.size()] = odd[rng() % sizeof odd];
        }
    return text;
}

// The order must match base_weights in random_input, which is indexed by these values.
enum piece_kind {
    ordinary_text,
    open_bracket,
    close_bracket,
    digits,
    reference,
    marker,
    marker_part,
    newline,
    carriage_return,
    nul,
    other_byte,
    long_run,
    long_marker_line,
    long_definition,
    long_digit_run,
    piece_kind_count
};

std::string random_piece(piece_kind kind, std::mt19937 &rng) {
    static const char *const marker_parts[] = {"@",        "@f", "@foot", "@footnot", "@footnotf",
                                               "footnote", "@@", "e",     "f",        "n",
                                               "o",        "t",  "note",  "@Footnote"};
    // Yields 0 to n - 1; n must be at least 1, or n - 1 wraps around.
    auto below = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
    switch (kind) {
    case ordinary_text: return random_run(1 + below(8), rng);
    case open_bracket: return "[";
    case close_bracket: return "]";
    case digits: return std::to_string(below(1000));
    case reference: return "[" + random_number(rng) + "]";
    case marker: return below(2) ? "@footnote" : "@footnote" + random_line_text(below(12), rng);
    case marker_part: return marker_parts[below(std::size(marker_parts))];
    case newline: return "\n";
    case carriage_return: return below(2) ? "\r" : "\r\n";
    case nul: return std::string(1 + below(2), '\0');
    case other_byte:
        return std::string(1, static_cast<char>(below(2) ? 128 + below(128) : below(256)));
    case long_run: {
        size_t length = 100 + below(20000);
        switch (below(5)) {
        // Index 3 picks the NUL written in the literal, so all four bytes can be drawn.
        case 0: return std::string(length, "[@\n\0"[below(4)]);
        case 1: return std::string(length, static_cast<char>('0' + below(10)));
        default: return random_run(length, rng);
        }
    }
    case long_marker_line: return "@footnote" + random_line_text(16000 + below(8000), rng) + "\n";
    case long_definition:
        // One definition in four lacks its newline and runs on into whatever piece follows, or to
        // the end of the input.
        return "[" + random_number(rng) + "]" + random_line_text(16000 + below(8000), rng) +
               (below(4) ? "\n" : "");
    case long_digit_run:
        return "[" + std::string(1 + below(20000), static_cast<char>('0' + below(10))) + "]";
    default: return {};
    }
}

} // namespace

std::string random_input(std::mt19937 &rng) {
    static const double base_weights[piece_kind_count] = {8, 3, 3, 2,    6,    1.5,  2,   4,
                                                          1, 1, 1, 0.02, 0.02, 0.02, 0.02};
    std::vector<double> weights(std::begin(base_weights), std::end(base_weights));
    // A factor of 0 removes the kind from this input.
    for (double &w : weights)
        w *= std::uniform_int_distribution<int>(0, 3)(rng);
    // Keeps the sum above zero even when every factor came out 0, as the distribution needs.
    weights[ordinary_text] += 1;
    std::discrete_distribution<int> pick(weights.begin(), weights.end());

    std::string input;
    size_t pieces = std::uniform_int_distribution<size_t>(0, 60)(rng);
    for (size_t i = 0; i < pieces; ++i)
        input += random_piece(static_cast<piece_kind>(pick(rng)), rng);
    if (rng() % 16 == 0) {
        static const piece_kind long_kinds[] = {long_marker_line, long_definition, long_run};
        std::string piece = random_piece(long_kinds[rng() % 3], rng);
        // The + 1 allows insertion at the very end and keeps the modulo valid for an empty input.
        input.insert(rng() % (input.size() + 1), piece);
    }
    return input;
}
