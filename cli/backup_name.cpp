/*
 * Splices a file's name into its backup pattern.
 */
#include "backup_name.h"

std::string backup_name(const std::string &base, const char *suffix) {
    std::string pattern = suffix;
    if (pattern.find('*') == std::string::npos) return base + pattern;
    std::string name;
    // Only the pattern is scanned, so a * within base is kept literally.
    for (char c : pattern)
        if (c == '*')
            name += base;
        else
            name += c;
    return name;
}
