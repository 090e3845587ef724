// A stream whose reads deliver a text in pieces, as a pipe or a terminal
// may: each read gives at most the rest of the piece in hand. fread keeps
// reading until it has its whole request, so each piece that delivered data
// is followed by reads interrupted by a signal: the refill takes the short
// count as it is, and the next read, interrupted with nothing read, is
// retried after the stream's error is cleared. An empty piece reads as an
// end of input that later pieces go on after, as on a terminal.
#ifndef FNRENUM_TESTS_SCRIPTED_STREAM_H
#define FNRENUM_TESTS_SCRIPTED_STREAM_H

#include <cstdio>
#include <string>
#include <vector>

struct scripted_stream {
    std::vector<std::string> pieces;
    int interruptions_after_piece = 2;
    size_t next = 0;
    size_t offset = 0;
    int interruptions = 0;
    int reads = 0; // calls that delivered data or an end, not the interruptions
};

FILE *open_scripted(scripted_stream &in);

// The text cut into pieces of the sizes given, in turn, the rest in one last
// piece; a size of 0, or one past the text's end, gives an empty piece.
std::vector<std::string> pieces_of(const std::string &text, const std::vector<size_t> &sizes);

// The text cut into pieces of one size, the last one shorter.
std::vector<std::string> even_pieces(const std::string &text, size_t size);

#endif
