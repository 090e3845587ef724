/*
 * Plays a prepared list of pieces back as a stdio stream and cuts texts into such lists. The
 * stream's cookie is the caller's scripted_stream itself, so that object must outlive the stream,
 * and its counters can be read while the stream is in use.
 */
#include "scripted_stream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

static ssize_t read_piece(void *cookie, char *buf, size_t size) {
    auto *in = static_cast<scripted_stream *>(cookie);
    if (in->interruptions > 0) {
        --in->interruptions;
        errno = EINTR;
        return -1;
    }
    ++in->reads;
    if (in->next == in->pieces.size()) return 0;
    const std::string &piece = in->pieces[in->next];
    size_t n = std::min(size, piece.size() - in->offset);
    memcpy(buf, piece.data() + in->offset, n);
    in->offset += n;
    if (in->offset == piece.size()) {
        ++in->next;
        in->offset = 0;
        // An empty piece, n being 0, passes as an end of input and arms no interruptions, so the
        // read after it goes straight to the next piece.
        if (n > 0) in->interruptions = in->interruptions_after_piece;
    }
    return static_cast<ssize_t>(n);
}

FILE *open_scripted(scripted_stream &in) {
    return fopencookie(&in, "r", cookie_io_functions_t{read_piece, nullptr, nullptr, nullptr});
}

std::vector<std::string> pieces_of(const std::string &text, const std::vector<size_t> &sizes) {
    std::vector<std::string> pieces;
    size_t pos = 0;
    for (size_t size : sizes) {
        pieces.push_back(text.substr(std::min(pos, text.size()), size));
        pos += pieces.back().size();
    }
    if (pos < text.size()) pieces.push_back(text.substr(pos));
    return pieces;
}

std::vector<std::string> even_pieces(const std::string &text, size_t size) {
    std::vector<std::string> pieces;
    for (size_t pos = 0; pos < text.size(); pos += size)
        pieces.push_back(text.substr(pos, size));
    return pieces;
}
