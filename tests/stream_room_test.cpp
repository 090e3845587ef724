// Writing straight into a stream's buffer: room is given only where the
// stream need not see each write, only for as many bytes as its buffer has
// left, and never in a build that takes the portable path; either way the
// bytes reach the file as fwrite would put them there.
#include "scanner/scanner.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

#if defined(__GLIBC__) && !defined(YY_PORTABLE_STDIO)
constexpr bool writes_into_buffers = true;
#else
constexpr bool writes_into_buffers = false;
#endif

// Large enough that glibc puts a first short write into the buffer, not
// straight into the file.
constexpr size_t buffer_size = 256;

// What has reached the stream's file so far, whatever its buffer holds.
std::string file_text(FILE *stream) {
    std::string text(buffer_size * 2, '\0');
    ssize_t n = pread(fileno(stream), text.data(), text.size(), 0);
    text.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return text;
}

TEST(StreamRoom, OnlyWhereTheStreamNeedNotSeeEachWrite) {
    struct Case {
        const char *name;
        int buffering;
        std::string before; // written through the stream first
        std::string piece;  // then written into the room, or through the stream without one
        bool room;          // where the stream's buffer may be written into
        bool seen_at_once;  // whether the file holds every byte before a flush
    };
    const std::string left(buffer_size - 3, 'x');
    const Case cases[] = {
        {"not yet written to", _IOFBF, "", "abc", false, false},
        {"fully buffered, as many bytes as are left", _IOFBF, "abc", left, true, false},
        {"fully buffered, one byte more than is left", _IOFBF, "abc", left + "y", false, false},
        {"line-buffered", _IOLBF, "abc", "de\n", false, true},
        {"unbuffered", _IONBF, "abc", "d", false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FILE *stream = tmpfile();
        ASSERT_NE(stream, nullptr);
        static char buffer[buffer_size];
        ASSERT_EQ(
            setvbuf(stream, c.buffering == _IONBF ? nullptr : buffer, c.buffering, buffer_size), 0);
        fwrite(c.before.data(), 1, c.before.size(), stream);

        char *room = yy_stream_room(stream, c.piece.size());
        EXPECT_EQ(room != nullptr, c.room && writes_into_buffers);
        if (room) {
            memcpy(room, c.piece.data(), c.piece.size());
            yy_stream_commit(stream, room + c.piece.size());
        } else {
            fwrite(c.piece.data(), 1, c.piece.size(), stream);
        }
        if (c.seen_at_once) {
            EXPECT_EQ(file_text(stream), c.before + c.piece);
        }
        ASSERT_EQ(fflush(stream), 0);
        EXPECT_EQ(file_text(stream), c.before + c.piece);
        fclose(stream);
    }
}

} // namespace
