/*
 * Decides whether a name can be written as it stands, and spells it in shell quoting when it
 * cannot. Both steps rest on printable_length: is_plain walks the name by it and stops at the
 * first 0, while escaped uses it to copy whole characters and rewrite other bytes one at a time.
 */
#include "quote.h"

#include <cstdio>
#include <unistd.h>

// The length of the well-formed UTF-8 sequence at s that encodes a printable
// character, 1 for a printable ASCII byte; 0 for a control byte (C0, DEL, or
// a C1 control in either encoding), a stray byte or a broken sequence.
static size_t printable_length(const unsigned char *s, size_t left) {
    unsigned char c = s[0];
    if (c >= 0x20 && c < 0x7f) return 1;
    // Lead bytes c0 and c1 could only begin overlong forms, and those above f4 only codes past
    // 10ffff.
    size_t length = c >= 0xc2 && c <= 0xdf   ? 2
                    : c >= 0xe0 && c <= 0xef ? 3
                    : c >= 0xf0 && c <= 0xf4 ? 4
                                             : 0;
    if (length == 0 || length > left) return 0;
    for (size_t i = 1; i < length; ++i)
        if ((s[i] & 0xc0) != 0x80) return 0;
    // The shift leaves the lead byte's own bits: 1f, 0f or 07 for lengths 2, 3 and 4. Bytes c3 a9
    // give 3 << 6 | 29 = e9.
    unsigned long code = c & (0x7f >> length);
    for (size_t i = 1; i < length; ++i)
        code = code << 6 | (s[i] & 0x3f);
    // Indexed by length, to reject a code spelled in more bytes than it needs, such as e0 80 80.
    static const unsigned long smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    bool fits = code >= smallest[length] && code <= 0x10ffff && (code < 0xd800 || code > 0xdfff);
    return fits && code >= 0xa0 ? length : 0;
}

static bool is_plain(const std::string &name) {
    auto s = reinterpret_cast<const unsigned char *>(name.data());
    for (size_t i = 0, length; i < name.size(); i += length)
        if ((length = printable_length(s + i, name.size() - i)) == 0) return false;
    return true;
}

static std::string escaped(const std::string &name) {
    std::string out = "$'";
    auto s = reinterpret_cast<const unsigned char *>(name.data());
    for (size_t i = 0; i < name.size();) {
        size_t length = printable_length(s + i, name.size() - i);
        if (length > 1 || (length == 1 && s[i] != '\'' && s[i] != '\\')) {
            out.append(name, i, length);
            i += length;
            continue;
        }
        static const char simple[] = "\a\b\t\n\v\f\r";
        static const char letters[] = "abtnvfr";
        // Advances one byte only, so the bytes after a broken lead are judged afresh.
        char c = name[i++];
        if (c == '\'' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c != '\0' && std::string(simple).find(c) != std::string::npos) {
            out += '\\';
            out += letters[std::string(simple).find(c)];
        } else {
            char octal[5];
            // Three digits keep a digit that follows in the name from joining the escape: byte 1
            // before "7" gives \0017.
            snprintf(octal, sizeof octal, "\\%03o", static_cast<unsigned char>(c));
            out += octal;
        }
    }
    return out + "'";
}

std::string shown_name(const std::string &name) { return is_plain(name) ? name : escaped(name); }

std::string quoted_name(const std::string &name) {
    if (!is_plain(name)) return escaped(name);
    std::string out = "'";
    // Closes the quotes, adds an escaped quote and reopens them: it's becomes 'it'\''s'.
    for (char c : name)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::string listed_name(const std::string &name, char terminator) {
    // Asked once, at the first call, and kept for the rest of the run.
    static const bool to_terminal = isatty(STDOUT_FILENO);
    return (terminator == '\n' && to_terminal ? shown_name(name) : name) + terminator;
}
